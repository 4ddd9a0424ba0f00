#pragma once
// Reading the compare records from call arguments: the job's options, and
// the result and labels that the front end hands back to the report command.

#include "app/args.h"
#include "pdf/compare/records.h"

namespace qv {

// An object with an optional bool "visual"; an array that is empty or holds
// one bool. (Absent or null is handled by the caller: every default.)
template <>
struct Decode<CompareOptions> {
  static std::expected<CompareOptions, std::string> from(const Json& v);
};

// [pageA, pageB], each a u32 or null.
template <>
struct Decode<PagePair> {
  static std::expected<PagePair, std::string> from(const Json& v);
};

// An object (id, kind, rectsA, rectsB, textA, textB required; pageA and
// pageB optional) or an array of the eight values in that key order.
template <>
struct Decode<Change> {
  static std::expected<Change, std::string> from(const Json& v);
};

// An object with pagesA, pagesB, pairs and changes, or an array of the four.
template <>
struct Decode<CompareResult> {
  static std::expected<CompareResult, std::string> from(const Json& v);
};

// An object with the eight texts ("kinds" optional, an object of strings),
// or an array of the eight values.
template <>
struct Decode<ReportLabels> {
  static std::expected<ReportLabels, std::string> from(const Json& v);
};

}  // namespace qv
