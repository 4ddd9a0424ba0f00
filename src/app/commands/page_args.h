#pragma once
// Reading the records of the page commands from their JSON arguments.

#include "app/args.h"
#include "pdf/pages/crop.h"
#include "pdf/pages/split.h"

namespace qv {

// An object with the optional keys "top", "right", "bottom", "left" (absent
// is 0, other keys ignored), or an array of at most four numbers in that order.
template <>
struct Decode<Margins> {
  static std::expected<Margins, std::string> from(const Json& v);
};

// An object tagged by its "mode" key: {"mode": "ranges", "ranges": text},
// {"mode": "every", "pages": u32} or {"mode": "bookmarks"}.
template <>
struct Decode<SplitMode> {
  static std::expected<SplitMode, std::string> from(const Json& v);
};

}  // namespace qv
