#pragma once
// JSON helpers shared by every subsystem: numbers of single precision in the
// shortest round-trip form, and a strict reader that refuses duplicate keys.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pdf/engine/json_fwd.h"

namespace qv {

// An f32 as a JSON number that prints in the shortest decimal form reading
// back as the same f32 (612 prints as 612.0); non-finite values become null.
Json json_f32(float value);
// A [width, height] pair of f32.
Json write_size_pair(float width, float height);

// Parses one JSON text. With reject_duplicates, an object naming one key
// twice is an error. The error text is the parser's own.
std::expected<Json, std::string> parse_json(std::string_view text, bool reject_duplicates = false);

// Compact text of a JSON value (non-finite numbers written as null).
std::string dump_json(const Json& value);

}  // namespace qv
