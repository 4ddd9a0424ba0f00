#include "pdf/text/outline.h"

#include <vector>

#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/text/unicode.h"

namespace qv {

namespace {

std::string bookmark_title(FPDF_BOOKMARK entry) {
  const pdfium::Api& a = pdfium::api();
  unsigned long length = a.FPDFBookmark_GetTitle(entry, nullptr, 0);
  if (length == 0) return {};
  std::vector<uint8_t> buffer(length);
  unsigned long written = a.FPDFBookmark_GetTitle(entry, buffer.data(), length);
  if (written < buffer.size()) buffer.resize(written);
  auto text = decode_utf16le(buffer.data(), buffer.size());
  if (!text) return {};
  while (!text->empty() && text->back() == 0) text->pop_back();
  return to_utf8(trim_white_space(*text));
}

std::optional<uint32_t> page_of(FPDF_DOCUMENT document, FPDF_DEST dest) {
  if (!dest) return std::nullopt;
  int index = pdfium::api().FPDFDest_GetDestPageIndex(document, dest);
  if (index < 0) return std::nullopt;
  return static_cast<uint32_t>(index);
}

std::optional<uint32_t> bookmark_page(FPDF_DOCUMENT document, FPDF_BOOKMARK entry) {
  const pdfium::Api& a = pdfium::api();
  FPDF_DEST dest = a.FPDFBookmark_GetDest(document, entry);
  FPDF_ACTION action = a.FPDFBookmark_GetAction(entry);
  bool go_to = action && a.FPDFAction_GetType(action) == pdfium::kActionGoTo;
  // Without a destination of its own, PDFium answers the action's target,
  // which for a go-to into another file names a page of that file.
  if (dest && action && !go_to && dest == a.FPDFAction_GetDest(document, action)) dest = nullptr;
  if (dest) return page_of(document, dest);
  if (!go_to) return std::nullopt;
  return page_of(document, a.FPDFAction_GetDest(document, action));
}

}  // namespace

std::vector<OutlineNode> read_outline_level(FPDF_BOOKMARK first, FPDF_DOCUMENT document, uint32_t depth,
                                            uint32_t& budget) {
  const pdfium::Api& a = pdfium::api();
  std::vector<OutlineNode> level;
  for (FPDF_BOOKMARK e = first; e && budget > 0; e = a.FPDFBookmark_GetNextSibling(document, e)) {
    budget -= 1;
    OutlineNode node;
    // The subtree is read before the entry's own title, so the budget is
    // spent in depth-first pre-order.
    if (depth < kOutlineMaxDepth) {
      node.children = read_outline_level(a.FPDFBookmark_GetFirstChild(document, e), document, depth + 1, budget);
    }
    node.title = bookmark_title(e);
    node.page = bookmark_page(document, e);
    level.push_back(std::move(node));
  }
  return level;
}

Result<std::vector<OutlineNode>> read_outline(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  FPDF_DOCUMENT document = (*found)->pdf.get();
  uint32_t budget = kOutlineEntryBudget;
  return read_outline_level(pdfium::api().FPDFBookmark_GetFirstChild(document, nullptr), document, 0, budget);
}

Json write_outline_json(const std::vector<OutlineNode>& nodes) {
  Json out = Json::array();
  for (const auto& n : nodes) {
    Json one = Json::object();
    one["title"] = n.title;
    one["page"] = n.page ? Json(*n.page) : Json(nullptr);
    one["children"] = write_outline_json(n.children);
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace qv
