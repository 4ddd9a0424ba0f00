#include "pdf/redact/annotations.h"

#include <cmath>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/area.h"
#include "pdf/model/helpers.h"
#include "pdf/redact/optional_content.h"

namespace qv {

namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectId;

// Annotations narrower than this are tested by their lower-left corner.
constexpr float kZeroWidthAnnotation = 0.01f;

float annotation_rect_number(const model::ObjectModel& model, const Object& item) {
  const Object& v = model::resolve_reference(model, item);
  if (auto r = v.as_real()) return *r;
  if (auto i = v.as_integer()) return static_cast<float>(*i);
  return 0;
}

bool annotation_hit(const PdfRect& rect, std::span<const PdfRect> boxes) {
  for (const PdfRect& b : boxes) {
    if (b.x1 > rect.x0 && rect.x1 > b.x0 && b.y1 > rect.y0 && rect.y1 > b.y0) return true;
    if (rect.x1 - rect.x0 < kZeroWidthAnnotation && b.x0 <= rect.x0 && rect.x0 <= b.x1 && b.y0 <= rect.y0 &&
        rect.y0 <= b.y1) {
      return true;
    }
  }
  return false;
}

// The annotation's /Rect, normalised; none when it is not four elements.
std::optional<PdfRect> annotation_rect(const model::ObjectModel& model, const Dictionary& annot) {
  const Object* rect_entry = annot.get("Rect");
  const Array* rect = rect_entry ? model::resolve_reference(model, *rect_entry).as_array() : nullptr;
  if (!rect || rect->items.size() != 4) return std::nullopt;
  const float a = annotation_rect_number(model, rect->items[0]);
  const float b = annotation_rect_number(model, rect->items[1]);
  const float c = annotation_rect_number(model, rect->items[2]);
  const float d = annotation_rect_number(model, rect->items[3]);
  return PdfRect{std::fmin(a, c), std::fmin(b, d), std::fmax(a, c), std::fmax(b, d)};
}

// Points of an array of numbers (x y x y ...) gathered into one box each
// `per` numbers (all of them for 0), widened by `margin`.
void add_point_boxes(const model::ObjectModel& model, const Array& numbers, size_t per, float margin,
                     std::vector<PdfRect>& out) {
  const size_t whole = per == 0 ? numbers.items.size() / 2 * 2 : numbers.items.size() / per * per;
  const size_t step = per == 0 ? whole : per;
  for (size_t start = 0; start + 2 <= whole && step >= 2; start += step) {
    PointBounds box;
    for (size_t k = start; k + 1 < start + step; k += 2) {
      box.add(annotation_rect_number(model, numbers.items[k]), annotation_rect_number(model, numbers.items[k + 1]));
    }
    out.push_back({box.x0 - margin, box.y0 - margin, box.x1 + margin, box.y1 + margin});
  }
}

// The border width an annotation strokes its geometry with (1 by default).
float border_width(const model::ObjectModel& model, const Dictionary& annot) {
  const Object* bs_entry = annot.get("BS");
  const Dictionary* bs = bs_entry ? model::resolve_reference(model, *bs_entry).as_dict() : nullptr;
  if (const Object* w = bs ? bs->get("W") : nullptr) {
    if (auto v = model::resolve_reference(model, *w).as_number(); v && std::isfinite(*v)) return std::fabs(*v);
  }
  const Object* border_entry = annot.get("Border");
  const Array* border = border_entry ? model::resolve_reference(model, *border_entry).as_array() : nullptr;
  if (border && border->items.size() >= 3) {
    if (auto v = model::resolve_reference(model, border->items[2]).as_number(); v && std::isfinite(*v)) {
      return std::fabs(*v);
    }
  }
  return 1;
}

}  // namespace

std::vector<PdfRect> annotation_drawn_boxes(const model::ObjectModel& model, const model::Dictionary& annot) {
  std::vector<PdfRect> out;
  auto array = [&](std::string_view key) -> const Array* {
    const Object* entry = annot.get(key);
    return entry ? model::resolve_reference(model, *entry).as_array() : nullptr;
  };
  if (const Array* quads = array("QuadPoints"); quads && quads->items.size() >= 8) {
    add_point_boxes(model, *quads, 8, 0, out);
    return out;
  }
  const float margin = border_width(model, annot) / 2 + 1;
  if (const Array* ink = array("InkList")) {
    for (const Object& path : ink->items) {
      if (const Array* points = model::resolve_reference(model, path).as_array()) {
        add_point_boxes(model, *points, 0, margin, out);
      }
    }
  }
  for (const char* key : {"Vertices", "L"}) {
    if (const Array* points = array(key)) add_point_boxes(model, *points, 0, margin, out);
  }
  return out;
}

namespace {

// Markup is drawn from its geometry (a highlight's /QuadPoints, an ink
// annotation's /InkList, a polygon's /Vertices, a line's /L), which other
// readers draw from even where the /Rect says otherwise (a /Rect off the
// page, or one that was never updated): geometry under a mark puts the
// annotation, and the comment it carries, under the mark.
bool drawn_geometry_hit(const model::ObjectModel& model, const Dictionary& annot, std::span<const PdfRect> boxes) {
  for (const PdfRect& g : annotation_drawn_boxes(model, annot)) {
    for (const PdfRect& b : boxes) {
      if (b.x1 > g.x0 && g.x1 > b.x0 && b.y1 > g.y0 && g.y1 > b.y0) return true;
    }
  }
  return false;
}

void drop_removed_references(Array& array, const std::set<ObjectId>& removed) {
  std::erase_if(array.items, [&](const Object& item) {
    auto id = item.as_reference();
    return id && removed.contains(*id);
  });
}

// Drops the references to `ids` from the catalog's /AcroForm /Fields, which
// the catalog then holds as a direct dictionary with a direct array.
void drop_from_field_list(model::ObjectModel& model, const std::set<ObjectId>& ids) {
  const Object* root_entry = model.trailer.get("Root");
  auto root_id = root_entry ? root_entry->as_reference() : std::nullopt;
  if (!root_id) return;
  const Object* root = model.get(*root_id);
  const Dictionary* catalog = root ? root->as_dict() : nullptr;
  const Object* acro_entry = catalog ? catalog->get("AcroForm") : nullptr;
  const Dictionary* acro = acro_entry ? model::resolve_reference(model, *acro_entry).as_dict() : nullptr;
  const Object* fields_entry = acro ? acro->get("Fields") : nullptr;
  const Array* fields = fields_entry ? model::resolve_reference(model, *fields_entry).as_array() : nullptr;
  if (!fields) return;
  Array new_fields = *fields;
  drop_removed_references(new_fields, ids);
  Dictionary new_acro = *acro;
  new_acro.set("Fields", Object(std::move(new_fields)));
  if (Object* writable_root = model.get_mut(*root_id); writable_root && writable_root->as_dict()) {
    writable_root->as_dict()->set("AcroForm", Object(std::move(new_acro)));
  }
}

}  // namespace

bool annotation_under_marks(const model::ObjectModel& model, const model::Dictionary& annot,
                            std::span<const PdfRect> boxes) {
  auto rect = annotation_rect(model, annot);
  return (rect && annotation_hit(*rect, boxes)) || drawn_geometry_hit(model, annot, boxes);
}

uint32_t marked_annotation_count(const model::ObjectModel& model, model::ObjectId page,
                                 std::span<const PdfRect> boxes) {
  const Object* page_object = model.get(page);
  const Dictionary* page_dict = page_object ? page_object->dict_or_stream_dict() : nullptr;
  const Object* annots_entry = page_dict ? page_dict->get("Annots") : nullptr;
  const Array* annots = annots_entry ? model::resolve_reference(model, *annots_entry).as_array() : nullptr;
  if (!annots) return 0;
  uint32_t count = 0;
  for (const Object& element : annots->items) {
    const Dictionary* annot = model::resolve_reference(model, element).as_dict();
    if (annot && annotation_under_marks(model, *annot, boxes)) count += 1;
  }
  return count;
}

uint32_t take_marked_annotations(model::ObjectModel& model, model::ObjectId page, std::span<const PdfRect> boxes,
                                 std::set<model::ObjectId>& taken) {
  const Object* page_object = model.get(page);
  const Dictionary* page_dict = page_object ? page_object->dict_or_stream_dict() : nullptr;
  if (!page_dict) return 0;
  const Object* annots_entry = page_dict->get("Annots");
  if (!annots_entry) return 0;
  const Array* annots = model::resolve_reference(model, *annots_entry).as_array();
  if (!annots) return 0;

  std::set<ObjectId> removed;
  uint32_t direct_removed = 0;
  Array kept;
  for (const Object& element : annots->items) {
    const Dictionary* annot = model::resolve_reference(model, element).as_dict();
    if (!annot || !annotation_under_marks(model, *annot, boxes)) {
      kept.items.push_back(element);
      continue;
    }
    // An annotation written straight into /Annots has no object of its own
    // but carries the same appearance, /Contents and /T: it leaves the
    // array like a numbered one.
    if (auto id = element.as_reference()) {
      removed.insert(*id);
    } else {
      direct_removed += 1;
    }
    if (const Object* popup = annot->get("Popup")) {
      if (auto popup_id = popup->as_reference()) removed.insert(*popup_id);
    }
  }
  drop_removed_references(kept, removed);
  if (removed.empty() && direct_removed == 0) return 0;

  if (Object* writable = model.get_mut(page); writable && writable->dict_or_stream_dict()) {
    writable->dict_or_stream_dict()->set("Annots", Object(std::move(kept)));
  }
  for (const ObjectId& id : removed) model.objects.erase(id);
  taken.insert(removed.begin(), removed.end());
  return static_cast<uint32_t>(removed.size()) + direct_removed;
}

void drop_removed_fields(model::ObjectModel& model, std::set<model::ObjectId> removed) {
  // The form's field list and the field hierarchy. A field whose last
  // widget went is removed as well, so that its value leaves the file with
  // what showed it; that repeats up the hierarchy.
  std::set<ObjectId> gone = std::move(removed);
  while (!gone.empty()) {
    drop_from_field_list(model, gone);
    std::set<ObjectId> emptied;
    for (auto& [id, object] : model.objects) {
      Dictionary* dict = object.as_dict();
      if (!dict) continue;
      Object* kids = dict->get_mut("Kids");
      // A /Kids array of its own object is the field's list all the same.
      if (auto ref = kids ? kids->as_reference() : std::nullopt; ref && *ref != id) kids = model.get_mut(*ref);
      if (!kids || !kids->as_array()) continue;
      const Object* type = dict->get("Type");
      if (type && type->is_name("Pages")) continue;
      const size_t before = kids->as_array()->items.size();
      drop_removed_references(*kids->as_array(), gone);
      const bool field = dict->has("FT") || dict->has("T") || dict->has("Parent");
      if (field && before > 0 && kids->as_array()->items.empty()) emptied.insert(id);
    }
    for (const ObjectId& id : emptied) model.objects.erase(id);
    gone = std::move(emptied);
  }
}

bool drop_xfa_forms(model::ObjectModel& model) {
  Dictionary* catalog = document_catalog_mut(model);
  if (!catalog) return false;
  const Object* acro_entry = catalog->get("AcroForm");
  const Dictionary* acro = acro_entry ? model::resolve_reference(model, *acro_entry).as_dict() : nullptr;
  if (!acro || !acro->has("XFA")) return false;
  Dictionary new_acro = *acro;
  new_acro.remove("XFA");
  catalog->set("AcroForm", Object(std::move(new_acro)));
  catalog->remove("NeedsRendering");
  return true;
}

bool has_xfa_forms(const model::ObjectModel& model) {
  const Dictionary* catalog = document_catalog(model);
  const Object* acro_entry = catalog ? catalog->get("AcroForm") : nullptr;
  const Dictionary* acro = acro_entry ? model::resolve_reference(model, *acro_entry).as_dict() : nullptr;
  return acro && acro->has("XFA");
}

}  // namespace qv
