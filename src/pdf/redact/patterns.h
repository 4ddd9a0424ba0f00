#pragma once
// The text patterns of the find job: the four presets, the custom pattern,
// their compilation and the filters that keep only plausible hits.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace qv {

enum class RedactPreset : uint8_t { email = 0, phone = 1, card = 2, url = 3 };

// "email", "phone", "card", "url".
std::string_view redact_preset_name(RedactPreset preset);
std::optional<RedactPreset> redact_preset_from_name(std::string_view name);
std::string_view redact_preset_pattern(RedactPreset preset);

// What to look for; every field optional.
struct FindQuery {
  std::optional<std::string> text;     // plain query
  std::optional<std::string> pattern;  // custom regular expression
  std::vector<RedactPreset> presets;
  bool match_case = false;
  bool whole_word = false;
  std::optional<std::vector<uint32_t>> pages;
};

struct RedactPattern {
  std::string label;  // the preset's name, or "pattern"
  std::shared_ptr<const re2::RE2> expression;
  std::optional<RedactPreset> kind;  // none for the custom pattern
};

// Compiles a pattern, case-insensitive unless match_case: \d, \s and \w
// (and their negations) stand for their Unicode classes. "INVALID_PATTERN"
// (code and message) for any failure, also for look-around, back-references
// and patterns nested deeper than 250 levels or larger than 10 MiB compiled.
Result<std::shared_ptr<const re2::RE2>> compile_redact_pattern(std::string_view pattern, bool match_case);

// The presets in the query's order, then the custom pattern when it has at
// least one character. Presets are always case-insensitive.
Result<std::vector<RedactPattern>> build_redact_patterns(const FindQuery& query);

// Whether a match of the pattern's kind passes its filter (phone: 8 to 15
// ASCII digits; card: 13 to 19 digits passing the Luhn test).
bool redact_hit_passes(const RedactPattern& pattern, std::string_view matched);

// Every non-overlapping match (byte ranges) of the expression in the text:
// leftmost-first, each search from the end of the previous match, one
// character further after an empty match.
std::vector<std::pair<size_t, size_t>> redact_matches(const re2::RE2& expression, std::string_view text);

}  // namespace qv
