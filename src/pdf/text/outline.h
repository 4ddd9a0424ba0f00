#pragma once
// A document's outline (bookmarks) as a tree. Reading is bounded, so that a
// malformed outline whose entries point back at each other still ends:
// 20,000 entries in the whole tree, children read down to depth 32.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace qv {

struct EngineContext;

inline constexpr uint32_t kOutlineEntryBudget = 20'000;
inline constexpr uint32_t kOutlineMaxDepth = 32;

// A place on a page as a destination names it, in the page's user space:
// its left edge, its top edge, either or neither (a destination that shows
// the whole page names none).
struct DestPlace {
  std::optional<float> left;
  std::optional<float> top;
};

struct OutlineNode {
  std::string title;            // trimmed; empty when missing or not valid UTF-16
  std::optional<uint32_t> page;  // the page it leads to, when that can be told
  DestPlace place;               // where on that page
  // The place in the page's view space, once mapped (pdf/info/outline_places.h);
  // written as "at".
  std::optional<std::array<float, 2>> at;
  std::vector<OutlineNode> children;
};

// Which way an outline was read (for tests): from the document's own
// objects, or through PDFium's bookmark calls where those objects cannot
// stand for PDFium's reading of the file.
enum class OutlineRoad { objects, pdfium };

// "DOCUMENT_NOT_FOUND" only.
Result<std::vector<OutlineNode>> read_outline(EngineContext& ctx, uint32_t doc, OutlineRoad* road = nullptr);

Json write_outline_json(const std::vector<OutlineNode>& nodes);

}  // namespace qv
