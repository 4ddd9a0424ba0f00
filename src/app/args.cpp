/*
 * Turns the JSON arguments of a call into typed C++ values and words the refusals. A key is looked
 * up in the call's argument object, a `Decode` specialisation checks the value's JSON type and
 * range, and its plain message is then wrapped with the key and command name into a JSON string.
 * Integers share one template, while real numbers also pass through the PDF range readers. Nothing
 * here answers the call: each refusal is returned, and the caller passes it on.
 */
#include "app/args.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/error.h"
#include "base/area.h"

namespace qv {

namespace {

// Gives the shortest text that reads back as the same double, with ".0" added when it would look
// like an integer: 3.0 prints as "3" and becomes "3.0", while 1e+30 stays. The "n" in the search
// set keeps "nan" and "inf" from getting the suffix. That shortest form fits easily in 64
// characters, so the conversion's error code is not looked at.
std::string float_text(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Quotes a string for a message, putting a backslash before quotes and backslashes. Newline, tab
// and carriage return become two-character escapes; other control characters pass through
// unchanged.
std::string debug_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\t') { out += "\\t"; continue; }
    if (c == '\r') { out += "\\r"; continue; }
    out.push_back(c);
  }
  return out + "\"";
}

// The unsigned test must come first, because `is_number_integer` is true for unsigned values too
// and `get<int64_t>` would misread those above the int64 maximum. For `uint8_t`, 300 and -1 are
// both an invalid value, while 3.0 is an invalid type since it is stored as a float.
template <class T>
std::expected<T, std::string> read_integer(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    // The upper bound is compared as unsigned because the maximum of `uint64_t` does not fit in
    // `int64_t`. Testing `i > 0` first keeps a negative number from wrapping to a huge one in that
    // comparison.
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  return std::unexpected(invalid_type(v, name));
}

}  // namespace

std::string unexpected_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_string(v.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected_json(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + unexpected_json(v) + ", expected " + std::string(expected);
}

template <>
std::expected<bool, std::string> Decode<bool>::from(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}
template <>
std::expected<uint32_t, std::string> Decode<uint32_t>::from(const Json& v) { return read_integer<uint32_t>(v, "u32"); }
template <>
std::expected<uint64_t, std::string> Decode<uint64_t>::from(const Json& v) { return read_integer<uint64_t>(v, "u64"); }
template <>
std::expected<int32_t, std::string> Decode<int32_t>::from(const Json& v) { return read_integer<int32_t>(v, "i32"); }
template <>
std::expected<uint8_t, std::string> Decode<uint8_t>::from(const Json& v) { return read_integer<uint8_t>(v, "u8"); }

// Real numbers from a call end up as coordinates, sizes, angles and scales
// written into PDF content: one that is not finite, or larger than any PDF
// can hold, is refused here rather than written.
template <>
std::expected<float, std::string> Decode<float>::from(const Json& v) {
  // Integers count as numbers here, so 5 is accepted where a float is wanted; strings and null are
  // not.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return read_pdf_f32(v);
}

template <>
std::expected<double, std::string> Decode<double>::from(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return read_pdf_f64(v);
}

template <>
std::expected<std::string, std::string> Decode<std::string>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Json invalid_args_text(std::string_view command, std::string_view key, std::string_view message) {
  return Json("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
              std::string(message));
}

// The pointer leads into the call's own arguments, so it must not outlive the call. A key holding
// null is still found, which lets callers tell null from absent; arguments that are not an object
// have no keys at all.
const Json* Args::find(std::string_view key) const {
  const Json& args = call_.args();
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::optional<Json> Args::repeated_key() const {
  auto key = duplicate_key(call_.args());
  if (!key) return std::nullopt;
  // The second dereference needs no check: the refusal runs `duplicate_key` on the same value,
  // which has just found a key.
  return invalid(*key, *repeated_key_refusal(call_.args()));
}

Json Args::missing(std::string_view key) const {
  if (call_.bytes_payload()) {
    return Json("command " + call_.name() + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  return Json("command " + call_.name() + " missing required key " + std::string(key));
}

// The range case is recognised by the message text alone, so the wording that
// `is_out_of_pdf_range` looks for must survive unchanged from the number reader to here. Other
// messages get the usual invalid-args text.
Json Args::out_of_range(std::string_view key, std::string_view message, std::string_view code) const {
  if (is_out_of_pdf_range(message)) return write_error_json(app_error(code));
  return invalid(key, message);
}

Json Args::invalid(std::string_view key, std::string_view message) const {
  return invalid_args_text(call_.name(), key, message);
}

std::expected<Channel, Json> Args::channel(std::string_view key) const {
  if (auto refused = repeated_key()) return std::unexpected(std::move(*refused));
  const Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  // An empty hook is skipped, as calling an empty `std::function` throws. A transport without
  // channels therefore gives the same refusal as a value that names none.
  if (call_.transport().open_channel) {
    if (auto ch = call_.transport().open_channel(*v)) return std::move(*ch);
  }
  return std::unexpected(invalid(key, "invalid type: " + unexpected_json(*v) + ", expected a channel"));
}

}  // namespace qv
