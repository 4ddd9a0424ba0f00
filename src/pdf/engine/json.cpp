/*
 * Converts between JSON values and text, keeping single-precision numbers short and optionally
 * refusing repeated keys. Parse errors come back as text in the result instead of as exceptions.
 */
#include "pdf/engine/json.h"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace qv {

Json json_f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // The shortest decimal text of the f32, read back as a double, prints as
  // that same text through the double printer.
  char buf[64];
  // Widening 0.1f directly would print as 0.10000000149011612; going through the text "0.1" gives
  // the double that prints as 0.1.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  double wide = 0;
  std::from_chars(buf, res.ptr, wide);
  return Json(wide);
}

Json write_size_pair(float width, float height) { return Json::array({json_f32(width), json_f32(height)}); }

namespace {

// Thrown from the parser callback to stop at the first repeat; a type of its own keeps it apart
// from the parser's exceptions.
struct DuplicateKey {
  std::string key;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text, bool reject_duplicates) {
  try {
    if (!reject_duplicates) return Json::parse(text.begin(), text.end());
    // One key set per open object, innermost last: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> keys;
    Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start: keys.emplace_back(); break;
        case Json::parse_event_t::object_end: keys.pop_back(); break;
        case Json::parse_event_t::key:
          if (!keys.back().insert(parsed.get<std::string>()).second) throw DuplicateKey{parsed.get<std::string>()};
          break;
        default: break;
      }
      return true;
    };
    return Json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateKey& dup) {
    return std::unexpected("duplicate field `" + dup.key + "`");
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Invalid UTF-8 in a string becomes U+FFFD, where the default handler would throw.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace qv
