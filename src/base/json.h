#pragma once
// JSON helpers shared by every subsystem: numbers of single precision in the
// shortest round-trip form, and the one JSON reader of the program.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_fwd.h"

namespace qv {

// An f32 as a JSON number that prints in the shortest decimal form reading
// back as the same f32 (612 prints as 612.0); non-finite values become null.
Json json_f32(float value);
// A [width, height] pair of f32.
Json write_size_pair(float width, float height);

// Deepest nesting of arrays and objects that the reader takes. Every JSON
// text from outside (settings files, the front end's calls, downloads) goes
// through the reader, so no text can make a later walk of the value run out
// of stack.
inline constexpr size_t kMaxJsonDepth = 512;

// What the reader does with an object that names a key twice.
enum class DuplicateKeys {
  last_wins,  // the later value replaces the earlier one, at the earlier place
  refused,    // the text is refused ("duplicate field `key`")
  marked,     // the later value wins and the object is marked (duplicate_key)
};

// Parses one JSON text in time linear in its length. The error texts are
// plain sentences naming the failure and the character it was met at,
// "duplicate field `key`" and "nesting deeper than 512 levels".
std::expected<Json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::last_wins);

// The value read from a text that may be damaged: everything that stood
// complete before the damage (the containers open at that point closed where
// the text broke off; a number cut by the end of the text left out), and the
// parser's text for the damage. A clean text gives no error.
struct PartialJson {
  Json value;
  std::optional<std::string> error;
};
PartialJson parse_json_prefix(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::last_wins);

// The first key that an object read with DuplicateKeys::marked named twice;
// nothing for any other value.
std::optional<std::string> duplicate_key(const Json& value);
// Whether an object member is the reader's mark rather than a key of the text
// (readers that walk every member of a marked object skip it).
bool is_duplicate_mark(std::string_view key);

// A JSON integer that is not negative and fits in T ("-0" counts as 0);
// nothing for anything else: a negative or too large number, a fraction, a
// text. The one reader of counts, sizes and indices from stored or sent JSON.
template <class T = uint64_t>
std::optional<T> json_unsigned(const Json& value) {
  static_assert(std::is_unsigned_v<T>);
  uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<uint64_t>();
  } else if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    number = static_cast<uint64_t>(value.get<int64_t>());
  } else {
    return std::nullopt;
  }
  if (number > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(number);
}

// Compact text of a JSON value (non-finite numbers written as null).
std::string dump_json(const Json& value);

}  // namespace qv
