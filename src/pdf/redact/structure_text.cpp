#include "pdf/redact/structure_text.h"

#include <array>
#include <string_view>
#include <vector>

#include "pdf/model/helpers.h"
#include "pdf/redact/optional_content.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;

constexpr std::array<std::string_view, 3> kStructureTextKeys = {"ActualText", "Alt", "E"};
constexpr uint32_t kMaxStructureDepth = 256;

struct StructureWalk {
  model::ObjectModel& model;
  ObjectId page;
  const std::set<int64_t>& mcids;
  bool whole_page = false;
  std::set<ObjectId> visited;

  bool emptied(int64_t mcid) const { return whole_page || mcids.contains(mcid); }
  uint32_t changed = 0;

  std::optional<ObjectId> page_of(const Dictionary& d, std::optional<ObjectId> inherited) {
    const Object* pg = d.get("Pg");
    if (pg && pg->as_reference()) return *pg->as_reference();
    return inherited;
  }

  bool owns(const Object& kid, std::optional<ObjectId> pg) {
    if (auto n = kid.as_integer()) return pg == page && emptied(*n);
    const Dictionary* d = kid.as_dict();
    if (!d) return false;
    const Object* type = d->get("Type");
    if (!type || !type->is_name("MCR")) return false;
    // Content in a form's stream (/Stm) counts too: the walk removed it
    // from what this page draws.
    const Object* mcid = d->get("MCID");
    auto n = mcid ? model::resolve_reference(model, *mcid).as_integer() : std::nullopt;
    return n && page_of(*d, pg) == page && emptied(*n);
  }

  // The replacement and alternative text go; the title too where all of
  // the element's content went (a title says what that content was).
  void strip(Dictionary& element, bool whole) {
    bool had = false;
    for (std::string_view key : kStructureTextKeys) {
      if (element.has(key)) {
        element.remove(key);
        had = true;
      }
    }
    if (whole && element.remove("T")) had = true;
    if (had) changed += 1;
  }

  struct Reach {
    bool hit = false;    // the element (or a descendant) owns an emptied id
    bool whole = false;  // every piece of its content is emptied
  };

  // The text of every element on a path to an emptied id is removed.
  Reach visit(Object& node, std::optional<ObjectId> pg, uint32_t depth) {
    if (depth > kMaxStructureDepth) return {};
    Dictionary* element = nullptr;
    if (auto id = node.as_reference()) {
      if (!visited.insert(*id).second) return {};
      Object* target = model.get_mut(*id);
      element = target ? target->as_dict() : nullptr;
    } else {
      element = node.as_dict();
    }
    if (!element) return {};
    const std::optional<ObjectId> own_page = page_of(*element, pg);
    Object* k = element->get_mut("K");
    if (!k) return {};
    bool hit = false;
    bool all = true;
    size_t pieces = 0;
    auto visit_kid = [&](Object& kid) {
      pieces += 1;
      if (owns(kid, own_page)) {
        hit = true;
      } else if (kid.is_reference() || (kid.as_dict() && !kid.as_dict()->has("MCID"))) {
        const Reach below = visit(kid, own_page, depth + 1);
        hit = hit || below.hit;
        all = all && below.whole;
      } else {
        all = false;  // content that stays (or an object reference)
      }
    };
    if (model::Array* list = k->as_array()) {
      for (Object& kid : list->items) visit_kid(kid);
    } else {
      visit_kid(*k);
    }
    const bool whole = hit && all && pieces > 0;
    if (hit) strip(*element, whole);
    return {hit, whole};
  }
};

}  // namespace

namespace {

uint32_t drop_structure_text(model::ObjectModel& model, ObjectId page, const std::set<int64_t>& mcids, bool whole_page) {
  Dictionary* catalog = document_catalog_mut(model);
  Object* root = catalog ? catalog->get_mut("StructTreeRoot") : nullptr;
  if (!root) return 0;
  StructureWalk walk{model, page, mcids, whole_page, {}, 0};
  walk.visit(*root, std::nullopt, 0);
  return walk.changed;
}

}  // namespace

uint32_t drop_structure_alternative_text(model::ObjectModel& model, ObjectId page, const std::set<int64_t>& mcids) {
  if (mcids.empty()) return 0;
  return drop_structure_text(model, page, mcids, false);
}

uint32_t drop_page_structure_alternative_text(model::ObjectModel& model, ObjectId page) {
  return drop_structure_text(model, page, {}, true);
}

}  // namespace qv
