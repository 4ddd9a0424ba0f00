/*
 * Reads rectangles and numbers out of JSON arguments, and writes rectangles back. deserialize_area
 * calls read_area for each element, read_area passes each coordinate to read_pdf_f32, and that
 * leaves the range check to read_pdf_f64. The first failure ends the whole read, and its text
 * travels up unchanged, so callers see one message and no partial result.
 */
#include "base/area.h"

#include <array>
#include <cmath>

#include "base/json.h"

namespace qv {

namespace {

// is_out_of_pdf_range recognises a refusal by this ending, so no other error text may end with it.
constexpr std::string_view kOutOfRange = ", expected a finite number within \u00b114400000";

// Names the kind of value found, with its content for scalars. dump() quotes and escapes strings,
// so the text a comes out as: string "a".
std::string value_text(const Json& value) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "unit value"; break;
    case Json::value_t::boolean: found = value.get<bool>() ? "boolean `true`" : "boolean `false`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    case Json::value_t::string: found = "string " + value.dump(); break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  return found;
}

std::expected<float, std::string> f32_of(const Json& value) { return read_pdf_f32(value); }

}  // namespace

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return "invalid type: " + value_text(value) + ", expected " + std::string(expected);
}

std::expected<double, std::string> read_pdf_f64(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type_text(value, "f64"));
  const double number = value.get<double>();
  // The bound itself is allowed: 14400000 passes and 14400001 is refused.
  if (!std::isfinite(number) || std::fabs(number) > kMaxPdfMagnitude) {
    return std::unexpected("invalid value: " + value_text(value) + std::string(kOutOfRange));
  }
  return number;
}

std::expected<float, std::string> read_pdf_f32(const Json& value) {
  // The type is checked here first so that the message says f32; read_pdf_f64 would say f64.
  if (!value.is_number()) return std::unexpected(invalid_type_text(value, "f32"));
  auto number = read_pdf_f64(value);
  if (!number) return std::unexpected(number.error());
  // Cannot overflow, as the range was checked in double. Whole numbers stay exact too, because the
  // bound lies below 2^24 (16777216).
  return static_cast<float>(*number);
}

bool is_out_of_pdf_range(std::string_view reader_text) { return reader_text.ends_with(kOutOfRange); }

Json area_to_json(const Area& area) {
  Json out = Json::object();
  out["x"] = json_f32(area.x);
  out["y"] = json_f32(area.y);
  out["w"] = json_f32(area.w);
  out["h"] = json_f32(area.h);
  return out;
}

std::expected<Area, std::string> read_area(const Json& value) {
  if (auto repeated = duplicate_key(value)) return std::unexpected("duplicate field `" + *repeated + "`");
  if (value.is_object()) {
    std::array<float, 4> fields{};
    const char* keys[] = {"x", "y", "w", "h"};
    // Fields are looked up in key order, not input order, so {"y": "a"} is reported as missing
    // `x`. Only the magnitude is checked, so a negative w or h is accepted.
    for (size_t i = 0; i < 4; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end()) return std::unexpected(std::string("missing field `") + keys[i] + "`");
      auto number = f32_of(*it);
      if (!number) return std::unexpected(number.error());
      fields[i] = *number;
    }
    return Area{fields[0], fields[1], fields[2], fields[3]};
  }
  if (value.is_array()) {
    std::array<float, 4> fields{};
    // Elements are read before the length is judged: [1, "a"] reports the string, while [1, 2]
    // reports invalid length 2. A fifth element is never read, only counted.
    for (size_t i = 0; i < value.size() && i < 4; ++i) {
      auto number = f32_of(value[i]);
      if (!number) return std::unexpected(number.error());
      fields[i] = *number;
    }
    if (value.size() < 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct Area with 4 elements");
    }
    if (value.size() > 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return Area{fields[0], fields[1], fields[2], fields[3]};
  }
  return std::unexpected(invalid_type_text(value, "struct Area"));
}

std::expected<std::vector<Area>, std::string> deserialize_area(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
  std::vector<Area> areas;
  areas.reserve(value.size());
  for (const Json& element : value) {
    auto area = read_area(element);
    if (!area) return std::unexpected(area.error());
    areas.push_back(*area);
  }
  return areas;
}

}  // namespace qv
