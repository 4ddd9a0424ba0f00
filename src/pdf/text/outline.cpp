#include "pdf/text/outline.h"

#include <cmath>
#include <vector>

#include "pdf/engine/content.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/text/outline_objects.h"
#include "base/json.h"
#include "base/utf8.h"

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

// The destination within the document an entry leads to, if any.
FPDF_DEST bookmark_dest(FPDF_DOCUMENT document, FPDF_BOOKMARK entry) {
  const pdfium::Api& a = pdfium::api();
  FPDF_DEST dest = a.FPDFBookmark_GetDest(document, entry);
  FPDF_ACTION action = a.FPDFBookmark_GetAction(entry);
  bool go_to = action && a.FPDFAction_GetType(action) == pdfium::kActionGoTo;
  // Without a destination of its own, PDFium answers the action's target,
  // which for a go-to into another file names a page of that file.
  if (dest && action && !go_to && dest == a.FPDFAction_GetDest(document, action)) dest = nullptr;
  if (dest) return dest;
  if (!go_to) return nullptr;
  return a.FPDFAction_GetDest(document, action);
}

DestPlace dest_place(FPDF_DEST dest) {
  DestPlace place;
  if (!dest) return place;
  const pdfium::Api& a = pdfium::api();
  unsigned long count = 0;
  FS_FLOAT params[4] = {0, 0, 0, 0};
  const unsigned long view = a.FPDFDest_GetView(dest, &count, params);
  auto param = [&](unsigned long i) -> std::optional<float> {
    if (i >= count || !std::isfinite(params[i])) return std::nullopt;
    return params[i];
  };
  switch (view) {
    case pdfium::kDestViewXyz: {
      // Only this call tells a coordinate left null ("keep where it is") from 0.
      FPDF_BOOL has_x = 0, has_y = 0, has_zoom = 0;
      FS_FLOAT x = 0, y = 0, zoom = 0;
      if (a.FPDFDest_GetLocationInPage(dest, &has_x, &has_y, &has_zoom, &x, &y, &zoom)) {
        if (has_x && std::isfinite(x)) place.left = x;
        if (has_y && std::isfinite(y)) place.top = y;
      }
      break;
    }
    case pdfium::kDestViewFitH:
    case pdfium::kDestViewFitBH:
      // A null top reads as 0, the page's foot, where no entry leads.
      if (auto top = param(0); top && *top != 0) place.top = top;
      break;
    case pdfium::kDestViewFitV:
    case pdfium::kDestViewFitBV:
      if (auto left = param(0); left && *left != 0) place.left = left;
      break;
    case pdfium::kDestViewFitR:
      place.left = param(0);
      place.top = param(3);
      break;
    default:
      break;
  }
  return place;
}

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
    FPDF_DEST dest = bookmark_dest(document, e);
    node.page = page_of(document, dest);
    if (node.page) node.place = dest_place(dest);
    level.push_back(std::move(node));
  }
  return level;
}

}  // namespace

Result<std::vector<OutlineNode>> read_outline(EngineContext& ctx, uint32_t doc, OutlineRoad* road) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  Document& d = **found;
  // The document's own objects, where they are what PDFium reads: the model
  // the record holds (unless it was read from a repair, which PDFium may
  // read otherwise), else the model that reads the file's objects as they
  // are asked for (none for a file our reader refuses: encrypted, or
  // damaged so that its cross-reference does not read).
  std::shared_ptr<const model::ObjectModel> view;
  if (d.content->model && !d.content->model_repaired && !d.edited_in_place) {
    view = d.content->model;
  } else {
    view = touched_content_model(d);
  }
  if (view) {
    if (auto nodes = read_outline_objects(*view, uint32_t(d.pdf.page_count()))) {
      if (road) *road = OutlineRoad::objects;
      return std::move(*nodes);
    }
  }
  // The same job on a file our reader cannot stand for: PDFium's calls.
  if (road) *road = OutlineRoad::pdfium;
  FPDF_DOCUMENT document = d.pdf.get();
  const pdfium::Api& a = pdfium::api();
  FPDF_BOOKMARK first = a.FPDFBookmark_GetFirstChild(document, nullptr);
  if (!first) return std::vector<OutlineNode>{};
  // PDFium tells an entry's page by walking the page tree from its root for
  // every page it has not met yet: with thousands of entries into thousands
  // of pages (a long manual), that walk was most of the outline's time.
  // Meeting every page once, in order, lets each entry find its page in
  // PDFium's list of pages met.
  const int pages = d.pdf.page_count();
  for (int i = 0; i < pages; ++i) {
    FS_SIZEF size{};
    a.FPDF_GetPageSizeByIndexF(document, i, &size);
  }
  uint32_t budget = kOutlineEntryBudget;
  return read_outline_level(first, document, 0, budget);
}

Json write_outline_json(const std::vector<OutlineNode>& nodes) {
  Json out = Json::array();
  for (const auto& n : nodes) {
    Json one = Json::object();
    one["title"] = n.title;
    one["page"] = n.page ? Json(*n.page) : Json(nullptr);
    if (n.at) {
      Json at = Json::object();
      at["x"] = (*n.at)[0];
      at["y"] = (*n.at)[1];
      one["at"] = std::move(at);
    } else {
      one["at"] = nullptr;
    }
    one["children"] = write_outline_json(n.children);
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace qv
