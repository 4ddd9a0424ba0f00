#pragma once
// Reading the records of the redaction commands from their JSON arguments.

#include "app/args.h"
#include "pdf/redact/apply_options.h"
#include "pdf/redact/hidden_data.h"
#include "pdf/redact/marks.h"
#include "pdf/redact/patterns.h"
#include "pdf/redact/rects.h"

namespace qv {

// {"page", "rects", "text", "source"} or [page, rects, text?, source?].
template <>
struct Decode<Mark> {
  static std::expected<Mark, std::string> from(const Json& v);
};

// {"fill", "overlayText", "rasterize", "touchedPaths", "rasterDpi"} (all
// optional) or an array of at most five values in that order.
template <>
struct Decode<ApplyOptions> {
  static std::expected<ApplyOptions, std::string> from(const Json& v);
};

// {"text", "pattern", "presets", "matchCase", "wholeWord", "pages"} (all
// optional) or an array of at most six values in that order.
template <>
struct Decode<FindQuery> {
  static std::expected<FindQuery, std::string> from(const Json& v);
};

template <>
struct Decode<RedactPreset> {
  static std::expected<RedactPreset, std::string> from(const Json& v);
};

// Five booleans by key, or an array of at most five.
template <>
struct Decode<SanitizeOptions> {
  static std::expected<SanitizeOptions, std::string> from(const Json& v);
};

// [start, end]: exactly two non-negative integers.
template <>
struct Decode<RedactRange> {
  static std::expected<RedactRange, std::string> from(const Json& v);
};

// The "marks" argument of the analysis and apply commands.
std::expected<std::vector<Mark>, Json> read_mark_list(const Args& args, std::string_view key);

}  // namespace qv
