#include "pdf/info/outline_places.h"

#include <cmath>
#include <unordered_map>

#include "base/matrix.h"
#include "pdf/engine/content.h"
#include "pdf/engine/document.h"
#include "pdf/geometry/page_box.h"
#include "pdf/geometry/view_geometry.h"
#include "pdf/model/helpers.h"

namespace qv {

namespace {

bool any_place(const std::vector<OutlineNode>& nodes) {
  for (const auto& n : nodes) {
    if (n.page && (n.place.left || n.place.top)) return true;
    if (any_place(n.children)) return true;
  }
  return false;
}

struct PageMap {
  Matrix view;
  PageBox box;
};

class Placer {
 public:
  explicit Placer(const model::ObjectModel& model) : model_(model), pages_(page_ids(model)) {}

  void place(std::vector<OutlineNode>& nodes) {
    for (auto& n : nodes) {
      if (n.page && *n.page < pages_.size() && (n.place.left || n.place.top)) {
        const PageMap& m = map_of(*n.page);
        // A coordinate the destination leaves open is the visible box's own
        // edge: the place then lies on the page's top or left edge.
        auto p = apply_matrix(m.view, n.place.left.value_or(m.box.x0), n.place.top.value_or(m.box.y1));
        if (std::isfinite(p.x) && std::isfinite(p.y)) n.at = std::array<float, 2>{p.x, p.y};
      }
      place(n.children);
    }
  }

 private:
  const PageMap& map_of(uint32_t page) {
    auto it = maps_.find(page);
    if (it == maps_.end()) {
      const model::ObjectId id = pages_[page];
      it = maps_.emplace(page, PageMap{page_view_geometry(model_, id), page_box(model_, id)}).first;
    }
    return it->second;
  }

  const model::ObjectModel& model_;
  std::vector<model::ObjectId> pages_;
  std::unordered_map<uint32_t, PageMap> maps_;
};

// What the places are read from: the pages' boxes and rotation, not the
// whole document. Where the content's model is not held, the model that
// reads its objects as they are asked for (touched_content_model) reads the
// page tree and those pages' entries alone, not every object of a file of
// thousands of pages; else the content's model.
ObjectView place_view(EngineContext& ctx, uint32_t doc) {
  if (auto found = find_document(ctx, doc)) {
    if (auto touched = touched_content_model(**found)) return touched;
  }
  auto view = content_model(ctx, doc, "PDF_PARSE_FAILED");
  return view ? *view : nullptr;
}

}  // namespace

Result<std::vector<OutlineNode>> read_outline_with_places(EngineContext& ctx, uint32_t doc) {
  auto nodes = read_outline(ctx, doc);
  if (!nodes || !any_place(*nodes)) return nodes;
  const ObjectView view = place_view(ctx, doc);
  if (!view) return nodes;
  Placer(*view).place(*nodes);
  return nodes;
}

}  // namespace qv
