#pragma once
// Reading a call's arguments by key, with the router's rejection texts.
// Records are read through Decode<T> specialisations beside their types.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/call.h"
#include "pdf/engine/channel.h"
#include "base/json.h"

namespace qv {

// Reads a T from JSON. Each record type specialises `from` beside its type
// (declared before its first use); the containers below are read through
// their elements' readers.
template <class T>
struct Decode {
  static std::expected<T, std::string> from(const Json& v);
};

// The reader's own messages, in the usual form of a typed JSON reader:
// "invalid type: string \"x\", expected u32", "invalid value: integer `-1`, expected u32".
std::string unexpected_json(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Calls are read with repeated keys marked (DuplicateKeys::marked). An
// object that names a key twice is refused with "duplicate field `key`":
// which value was meant cannot be told. The one refusal for every record
// type, for a call's arguments (Args) and for the call's envelope itself
// ("cmd", "args" and the transport's own keys) wherever it is read.
inline std::optional<std::string> repeated_key_refusal(const Json& value) {
  auto key = duplicate_key(value);
  if (!key) return std::nullopt;
  return "duplicate field `" + *key + "`";
}

// A record that names a key twice is refused here, for every record type; a
// plain JSON value passed through keeps the later value.
template <class T>
std::expected<T, std::string> decode(const Json& value) {
  if constexpr (!std::is_same_v<T, Json>) {
    if (auto refused = repeated_key_refusal(value)) return std::unexpected(std::move(*refused));
  }
  return Decode<T>::from(value);
}

// Decodes `value` into `out`; `out` is left as it was on failure.
template <class T>
std::expected<void, std::string> read_into(const Json& value, T& out) {
  auto decoded = decode<T>(value);
  if (!decoded) return std::unexpected(decoded.error());
  out = std::move(*decoded);
  return {};
}

// Sets `out` from the key when the object has it (null counts as a value for
// T to judge); an absent key keeps the default.
template <class T>
std::expected<void, std::string> read_key_into(const Json& object, std::string_view key, T& out) {
  auto it = object.find(std::string(key));
  if (it == object.end()) return {};
  return read_into(*it, out);
}

template <>
std::expected<bool, std::string> Decode<bool>::from(const Json& v);
template <>
std::expected<uint32_t, std::string> Decode<uint32_t>::from(const Json& v);
template <>
std::expected<uint64_t, std::string> Decode<uint64_t>::from(const Json& v);
template <>
std::expected<int32_t, std::string> Decode<int32_t>::from(const Json& v);
template <>
std::expected<uint8_t, std::string> Decode<uint8_t>::from(const Json& v);
template <>
std::expected<float, std::string> Decode<float>::from(const Json& v);
template <>
std::expected<double, std::string> Decode<double>::from(const Json& v);
template <>
std::expected<std::string, std::string> Decode<std::string>::from(const Json& v);
template <>
inline std::expected<Json, std::string> Decode<Json>::from(const Json& v) {
  return v;
}
template <class T>
struct Decode<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> from(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = decode<T>(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};
template <class T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> from(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto one = decode<T>(item);
      if (!one) return std::unexpected(one.error());
      out.push_back(std::move(*one));
    }
    return out;
  }
};

// Reading the fields of a record from a JSON object (for Decode<Record>).
class FieldReader {
 public:
  explicit FieldReader(const Json& object) : object_(object) {}
  // "missing field `key`" when absent.
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    auto it = object_.find(std::string(key));
    if (it == object_.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    return decode<T>(*it);
  }
  // Absent or null gives nothing.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    auto it = object_.find(std::string(key));
    if (it == object_.end() || it->is_null()) return std::optional<T>();
    auto v = decode<T>(*it);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

 private:
  const Json& object_;
};

// Arguments of one call. A failure is the rejection value (a JSON string).
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  template <class T>
  std::expected<T, Json> required(std::string_view key) const {
    if (auto refused = repeated_key()) return std::unexpected(std::move(*refused));
    const Json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    auto out = decode<T>(*v);
    if (!out) return std::unexpected(invalid(key, out.error()));
    return std::move(*out);
  }

  template <class T>
  std::expected<std::optional<T>, Json> optional(std::string_view key) const {
    if (auto refused = repeated_key()) return std::unexpected(std::move(*refused));
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto out = decode<T>(*v);
    if (!out) return std::unexpected(invalid(key, out.error()));
    return std::optional<T>(std::move(*out));
  }

  // As above, for a command with an error code of its own for the value: a
  // number outside what a PDF can hold is answered with that code (as the
  // error record) instead of the reader's text.
  template <class T>
  std::expected<T, Json> required(std::string_view key, std::string_view range_code) const {
    if (auto refused = repeated_key()) return std::unexpected(std::move(*refused));
    const Json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    auto out = decode<T>(*v);
    if (!out) return std::unexpected(out_of_range(key, out.error(), range_code));
    return std::move(*out);
  }
  template <class T>
  std::expected<std::optional<T>, Json> optional(std::string_view key, std::string_view range_code) const {
    if (auto refused = repeated_key()) return std::unexpected(std::move(*refused));
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto out = decode<T>(*v);
    if (!out) return std::unexpected(out_of_range(key, out.error(), range_code));
    return std::optional<T>(std::move(*out));
  }

  // The event channel passed under `key` (normally "onEvent").
  std::expected<Channel, Json> channel(std::string_view key = "onEvent") const;

  Json missing(std::string_view key) const;
  Json invalid(std::string_view key, std::string_view message) const;
  Json out_of_range(std::string_view key, std::string_view message, std::string_view code) const;

 private:
  const Json* find(std::string_view key) const;
  // The rejection of a call whose arguments name a key twice, as a record
  // naming a field twice is refused: which value was meant cannot be told.
  std::optional<Json> repeated_key() const;
  const Call& call_;
};

// "invalid args `{key}` for command `{cmd}`: {message}" as a JSON string.
Json invalid_args_text(std::string_view command, std::string_view key, std::string_view message);

}  // namespace qv
