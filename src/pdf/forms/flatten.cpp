#include "pdf/forms/flatten.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/area.h"
#include "base/text_string.h"
#include "pdf/annotate/appearance.h"
#include "pdf/annotate/model_edit.h"
#include "pdf/annotate/read.h"
#include "pdf/forms/field_appearance.h"
#include "pdf/forms/fields.h"
#include "pdf/forms/shown_values.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/geometry/view_geometry.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"

namespace qv {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectId;

namespace {

int64_t flatten_flags(float value) {
  const double v = std::trunc(static_cast<double>(value));
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool flatten_selected(const std::optional<std::string>& subtype, bool annotations) {
  if (subtype && *subtype == "Widget") return true;
  if (subtype && *subtype == "Link") return false;
  return annotations;
}

// A name not yet used in the dictionary: the prefix and the counter, counted
// on while an earlier flattening of the page holds that name.
std::string flatten_free_name(const Dictionary* existing, const std::string& prefix, size_t& counter) {
  for (;;) {
    std::string name = prefix + std::to_string(counter);
    if (!existing || !existing->has(name)) return name;
    ++counter;
  }
}

// The union of the /Rect with the points of /QuadPoints and /InkList (the
// ink widened by its line width): files from other tools often give a
// rectangle that does not hold what the annotation marks.
void flatten_grow_rect(const model::ObjectModel& doc, Dictionary& annot) {
  std::vector<float> rect = model::get_number_array(doc, annot, "Rect");
  if (rect.size() != 4) return;
  PointBounds bounds;
  bounds.add(rect[0], rect[1]);
  bounds.add(rect[2], rect[3]);
  auto take = [&](const std::vector<float>& numbers, float margin) {
    for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
      bounds.add(numbers[i] - margin, numbers[i + 1] - margin);
      bounds.add(numbers[i] + margin, numbers[i + 1] + margin);
    }
  };
  // A note's icon is drawn at a fixed size from the rectangle's top-left
  // corner, whatever size the rectangle has (often a few points).
  if (model::get_name(doc, annot, "Subtype") == "Text") {
    constexpr float kNoteIcon = 20;
    bounds.add(bounds.x0 + kNoteIcon, bounds.y1 - kNoteIcon);
  }
  take(model::get_number_array(doc, annot, "QuadPoints"), 0);
  float width = 1;
  if (const Dictionary* bs = model::get_dictionary(doc, annot, "BS")) width = model::get_number(doc, *bs, "W").value_or(1);
  if (const Object* ink = model::get_resolved(doc, annot, "InkList"); ink && ink->as_array()) {
    for (const Object& stroke : ink->as_array()->items) take(model::number_array(doc, stroke), width);
  }
  Array grown;
  for (float v : {bounds.x0, bounds.y0, bounds.x1, bounds.y1}) grown.items.push_back(Object::real(v));
  annot.set("Rect", Object(std::move(grown)));
}

// Our appearance for an annotation of a kind we draw that shows none;
// stored in the annotation (the item of /Annots or the object it names).
std::optional<ObjectId> flatten_build_annotation_appearance(model::ObjectModel& doc, uint32_t page_index,
                                                            const Matrix& view, Object& item) {
  std::optional<ObjectId> id = model::reference_id(item);
  Object* target = id ? doc.get_mut(*id) : &item;
  Dictionary* stored = target ? target->as_dict() : nullptr;
  if (!stored) return std::nullopt;
  Dictionary annot = *stored;
  if (model::get_name(doc, annot, "Subtype") == "Widget") return std::nullopt;
  flatten_grow_rect(doc, annot);
  auto record = read_annotation(doc, page_index, view, id, annot);
  if (!record || record->kind == AnnotationKind::other) return std::nullopt;
  // Text no font draws stays an annotation rather than be burnt in wrong.
  if (record->kind == AnnotationKind::freetext && !check_text_drawable(record->contents)) return std::nullopt;
  const std::optional<Matrix> view_to_user = invert_matrix(view);
  if (!view_to_user) return std::nullopt;
  const ObjectId appearance = build_annotation_appearance(doc, *record, *view_to_user, std::nullopt);
  Dictionary ap;
  ap.set("N", Object::reference(appearance));
  annot.set("AP", Object(std::move(ap)));
  annot.remove("AS");
  // The model may have grown: look the annotation up again.
  target = id ? doc.get_mut(*id) : &item;
  if (!target || !target->as_dict()) return std::nullopt;
  *target->as_dict() = std::move(annot);
  return appearance;
}

struct FlattenPage {
  std::vector<Object> remaining;
  std::string drawing;
  std::vector<std::pair<std::string, ObjectId>> xobjects;
  std::vector<std::pair<std::string, Dictionary>> gstates;
  size_t xobject_counter = 0;
  size_t gstate_counter = 0;
};

Status flatten_finish_page(model::ObjectModel& doc, ObjectId page, FlattenPage& work) {
  if (auto set = model::set_page_annots(doc, page, std::move(work.remaining)); !set) return set;
  if (work.drawing.empty()) return {};
  const Object* page_object = doc.get(page);
  const Dictionary* page_dict = page_object ? page_object->as_dict() : nullptr;
  if (!page_dict) {
    return fail(app_error_from_object_model("PDF_EDIT_FAILED", page_object
                                                                   ? model::wrong_type_text("Dictionary", *page_object)
                                                                   : model::missing_object_text(page)));
  }
  Dictionary resources;
  if (const Object* inherited = model::inherited_entry(doc, *page_dict, "Resources")) {
    if (const Dictionary* dict = inherited->as_dict()) resources = *dict;
  }
  Dictionary xobjects;
  if (const Dictionary* dict = model::get_dictionary(doc, resources, "XObject")) xobjects = *dict;
  for (auto& [name, id] : work.xobjects) xobjects.set(name, Object::reference(id));
  resources.set("XObject", Object(std::move(xobjects)));
  if (!work.gstates.empty()) {
    Dictionary states;
    if (const Dictionary* dict = model::get_dictionary(doc, resources, "ExtGState")) states = *dict;
    for (auto& [name, state] : work.gstates) states.set(name, Object(std::move(state)));
    resources.set("ExtGState", Object(std::move(states)));
  }

  // The page's streams as every writer of page content lists them (a
  // stream written directly in the page becomes an object of its own).
  auto listed = model::page_content_ids(doc, page);
  if (!listed) return fail(app_error_from_object_model("PDF_EDIT_FAILED", listed.error().message));
  std::vector<Object> contents;
  for (ObjectId id : *listed) contents.push_back(Object::reference(id));

  const std::string prefix_text = "q\n";
  const ObjectId prefix = doc.add_object(
      Object(model::new_stream(Dictionary(), std::vector<uint8_t>(prefix_text.begin(), prefix_text.end()))));
  const std::string suffix_text = "\nQ\n" + work.drawing;
  model::Stream suffix_stream =
      model::new_stream(Dictionary(), std::vector<uint8_t>(suffix_text.begin(), suffix_text.end()));
  model::compress_stream(suffix_stream);
  const ObjectId suffix = doc.add_object(Object(std::move(suffix_stream)));

  Array list;
  list.items.push_back(Object::reference(prefix));
  for (auto& item : contents) list.items.push_back(std::move(item));
  list.items.push_back(Object::reference(suffix));

  Object* editable = doc.get_mut(page);
  Dictionary* dict = editable ? editable->as_dict() : nullptr;
  if (!dict) return fail(app_error_from_object_model("PDF_EDIT_FAILED", model::missing_object_text(page)));
  dict->set("Contents", Object(std::move(list)));
  dict->set("Resources", Object(std::move(resources)));
  return {};
}

// A widget whose field holds no value (an unsigned signature, an empty text
// field, a box that is off) draws nothing: without an appearance there is
// nothing of it to keep, and it goes like every flattened field.
bool widget_shows_nothing(const model::ObjectModel& doc, const Dictionary& annot) {
  if (model::get_name(doc, annot, "Subtype") != "Widget") return false;
  const Dictionary* node = &annot;
  for (int depth = 0; node && depth < 64; ++depth) {
    if (const Object* v = model::get_resolved(doc, *node, "V")) {
      if (v->is_null() || v->is_name("Off")) return true;
      if (const auto* s = v->as_string()) return decode_text_string(s->bytes).empty();
      if (const auto* a = v->as_array()) return a->items.empty();
      return false;
    }
    const Object* parent = model::get_resolved(doc, *node, "Parent");
    node = parent ? parent->as_dict() : nullptr;
  }
  return true;
}

}  // namespace

FlattenPlacement flatten_placement(const std::array<float, 4>& bbox, const Matrix& m,
                                   const std::array<float, 4>& rect) {
  const float corners[4][2] = {{bbox[0], bbox[1]}, {bbox[2], bbox[1]}, {bbox[0], bbox[3]}, {bbox[2], bbox[3]}};
  PointBounds bounds;
  for (const auto& c : corners) {
    const MatrixPoint p = apply_matrix(m, c[0], c[1]);
    bounds.add(p.x, p.y);
  }
  const float min_x = bounds.x0, min_y = bounds.y0, max_x = bounds.x1, max_y = bounds.y1;
  const float left = std::fmin(rect[0], rect[2]);
  const float right = std::fmax(rect[0], rect[2]);
  const float bottom = std::fmin(rect[1], rect[3]);
  const float top = std::fmax(rect[1], rect[3]);
  const float width = max_x - min_x;
  const float height = max_y - min_y;
  FlattenPlacement p;
  p.sx = width > 0.000001f ? (right - left) / width : 1.0f;
  p.sy = height > 0.000001f ? (top - bottom) / height : 1.0f;
  p.tx = left - min_x * p.sx;
  p.ty = bottom - min_y * p.sy;
  return p;
}

std::optional<ObjectId> flatten_appearance_stream(const model::ObjectModel& doc, const Dictionary& annot) {
  const Dictionary* ap = model::get_dictionary(doc, annot, "AP");
  if (!ap) return std::nullopt;
  const Object* n = ap->get("N");
  if (!n) return std::nullopt;
  const Dictionary* states = nullptr;
  if (auto id = n->as_reference()) {
    const Object* target = doc.get(*id);
    if (!target) return std::nullopt;
    if (target->as_stream()) return *id;
    states = target->as_dict();
    if (!states) return std::nullopt;
  } else {
    states = n->as_dict();
    if (!states) return std::nullopt;
  }
  auto state = model::get_name(doc, annot, "AS");
  if (!state) return std::nullopt;
  const Object* chosen = nullptr;
  for (const auto& [key, value] : *states) {
    if (key == *state) {
      chosen = &value;
      break;
    }
  }
  if (!chosen) return std::nullopt;
  auto id = chosen->as_reference();
  if (!id) return std::nullopt;
  const Object* target = doc.get(*id);
  if (!target || !target->as_stream()) return std::nullopt;
  return *id;
}

namespace {

// Hidden (flag 2) or not to be viewed (flag 6): burnt in as nothing.
bool flatten_hidden(const model::ObjectModel& doc, const Dictionary& annot) {
  auto flags = model::get_number(doc, annot, "F");
  return flags && (flatten_flags(*flags) & 0x22);
}

// Names an earlier flattening of this page left in its resources.
struct PageNamesInUse {
  Dictionary xobjects, gstates;
};

PageNamesInUse page_names_in_use(const model::ObjectModel& doc, ObjectId page) {
  PageNamesInUse names;
  const Object* page_object = doc.get(page);
  const Dictionary* page_dict = page_object ? page_object->as_dict() : nullptr;
  if (page_dict) {
    if (const Object* res = model::inherited_entry(doc, *page_dict, "Resources"); res && res->as_dict()) {
      if (const Dictionary* d = model::get_dictionary(doc, *res->as_dict(), "XObject")) names.xobjects = *d;
      if (const Dictionary* d = model::get_dictionary(doc, *res->as_dict(), "ExtGState")) names.gstates = *d;
    }
  }
  return names;
}

// The annotation's appearance, made a form, drawn into the page where the
// annotation's /Rect places it, at its opacity (ours carry it already).
void draw_into_page(const model::ObjectModel& doc, const Dictionary& annot, ObjectId stream_id, model::Stream& stream,
                    const std::vector<float>& bbox, const std::vector<float>& rect, PageNamesInUse& names,
                    FlattenPage& work) {
  Matrix matrix = kIdentityMatrix;
  if (std::vector<float> m = model::get_number_array(doc, stream.dict, "Matrix"); m.size() == 6) {
    std::copy(m.begin(), m.end(), matrix.begin());
  }
  const FlattenPlacement p =
      flatten_placement({bbox[0], bbox[1], bbox[2], bbox[3]}, matrix, {rect[0], rect[1], rect[2], rect[3]});
  const float opacity = model::get_number(doc, annot, "CA").value_or(1.0f);
  const bool own = stream.dict.has("QVAP");
  stream.dict.set("Type", Object::name("XObject"));
  stream.dict.set("Subtype", Object::name("Form"));
  const std::string name = flatten_free_name(&names.xobjects, "QVFlat", work.xobject_counter);
  ++work.xobject_counter;

  std::string text = "q ";
  if (opacity < 0.999f && !own) {
    const std::string state_name = flatten_free_name(&names.gstates, "QVFlatGS", work.gstate_counter);
    ++work.gstate_counter;
    Dictionary state;
    state.set("Type", Object::name("ExtGState"));
    model::set_real(state, "CA", opacity);
    model::set_real(state, "ca", opacity);
    work.gstates.emplace_back(state_name, std::move(state));
    text += "/" + state_name + " gs ";
  }
  text += model::format_pdf_number(p.sx) + " 0 0 " + model::format_pdf_number(p.sy) + " " +
          model::format_pdf_number(p.tx) + " " + model::format_pdf_number(p.ty) + " cm /" + name + " Do Q\n";
  work.drawing += text;
  work.xobjects.emplace_back(name, stream_id);
}

// A flattening of the document, page by page: what its steps add up.
struct Flattening {
  model::ObjectModel& doc;
  bool annotations;
  std::vector<std::string>* not_flattened;
  size_t selected = 0;
  bool widget_kept = false;

  Status flatten_page(uint32_t page_index, ObjectId page) {
    std::vector<Object> items = model::page_annots(doc, page);
    if (items.empty()) return {};
    FlattenPage work;
    PageNamesInUse names = page_names_in_use(doc, page);
    const std::vector<bool> chosen = choose_items(items);
    for (size_t i = 0; i < items.size(); ++i) flatten_item(page_index, page, items[i], chosen[i], names, work);
    return flatten_finish_page(doc, page, work);
  }

  // The items to burn in. Page content lies under every annotation, so an
  // annotation that stays and was drawn below a burnt-in one would now
  // cover it: one that is listed before a burnt-in appearance and overlaps
  // it is burnt in too, keeping the order in which the page was drawn.
  std::vector<bool> choose_items(const std::vector<Object>& items) {
    std::vector<bool> chosen(items.size(), false);
    std::vector<std::array<float, 4>> above;  // boxes of burnt-in appearances listed later
    for (size_t i = items.size(); i-- > 0;) {
      const Dictionary* annot = model::dereference(doc, items[i]).as_dict();
      if (!annot) continue;
      const auto subtype = model::get_name(doc, *annot, "Subtype");
      chosen[i] = flatten_selected(subtype, annotations);
      const std::optional<ObjectId> stream_id = flatten_appearance_stream(doc, *annot);
      const Object* stream = stream_id ? doc.get(*stream_id) : nullptr;
      const bool drawn = !flatten_hidden(doc, *annot) && stream && stream->as_stream() &&
                         appearance_paints(*stream->as_stream());
      const std::optional<std::array<float, 4>> box = flatten_box(*annot);
      if (!drawn || !box) continue;
      if (!chosen[i] && subtype != "Link" && subtype != "Popup") {
        chosen[i] = std::any_of(above.begin(), above.end(), [&](const std::array<float, 4>& b) {
          return (*box)[0] < b[2] && b[0] < (*box)[2] && (*box)[1] < b[3] && b[1] < (*box)[3];
        });
      }
      if (chosen[i]) above.push_back(*box);
    }
    return chosen;
  }

  // /Rect as left, bottom, right, top.
  std::optional<std::array<float, 4>> flatten_box(const Dictionary& annot) const {
    const std::vector<float> r = model::get_number_array(doc, annot, "Rect");
    if (r.size() != 4) return std::nullopt;
    return std::array<float, 4>{std::fmin(r[0], r[2]), std::fmin(r[1], r[3]), std::fmax(r[0], r[2]),
                                std::fmax(r[1], r[3])};
  }

  void flatten_item(uint32_t page_index, ObjectId page, Object& item, bool chosen, PageNamesInUse& names,
                    FlattenPage& work) {
    const Dictionary* annot = model::dereference(doc, item).as_dict();
    if (annot && !flatten_appearance_stream(doc, *annot) && chosen && !flatten_hidden(doc, *annot)) {
      flatten_build_annotation_appearance(doc, page_index, page_view_geometry(doc, page), item);
      annot = model::dereference(doc, item).as_dict();
    }
    if (!annot || !chosen) {
      work.remaining.push_back(std::move(item));
      return;
    }
    ++selected;
    if (flatten_hidden(doc, *annot)) return;
    auto stream_id = flatten_appearance_stream(doc, *annot);
    Object* stream_object = stream_id ? doc.get_mut(*stream_id) : nullptr;
    model::Stream* stream = stream_object ? stream_object->as_stream() : nullptr;
    std::vector<float> bbox = stream ? model::get_number_array(doc, stream->dict, "BBox") : std::vector<float>();
    std::vector<float> rect = model::get_number_array(doc, *annot, "Rect");
    if (!stream || bbox.size() != 4 || rect.size() != 4) {
      // A pop-up only shows its parent's text in the viewer's window: it
      // goes with the annotations it belongs to.
      if (model::get_name(doc, *annot, "Subtype") != "Popup" && !widget_shows_nothing(doc, *annot)) {
        keep(*annot, item, work);
      }
      return;
    }
    draw_into_page(doc, *annot, *stream_id, *stream, bbox, rect, names, work);
  }

  // What still cannot be drawn stays an annotation, and is reported.
  void keep(const Dictionary& annot, Object& item, FlattenPage& work) {
    if (model::get_name(doc, annot, "Subtype") == "Widget") widget_kept = true;
    if (not_flattened) {
      auto id = model::reference_id(item);
      not_flattened->push_back(id ? object_id_string(*id) : std::string());
    }
    work.remaining.push_back(std::move(item));
  }
};

// The catalog's form goes, but a widget left on a page keeps the form that
// holds its field.
void remove_form(model::ObjectModel& doc) {
  if (const Object* root = doc.trailer.get("Root")) {
    if (auto id = root->as_reference()) {
      if (Object* catalog = doc.get_mut(*id); catalog && catalog->as_dict()) catalog->as_dict()->remove("AcroForm");
    } else if (Object* direct = doc.trailer.get_mut("Root"); direct && direct->as_dict()) {
      direct->as_dict()->remove("AcroForm");
    }
  }
}

}  // namespace

Status flatten_in_model(model::ObjectModel& doc, bool annotations, std::vector<std::string>* not_flattened) {
  // Fields whose widgets show no appearance of their value (a form filled
  // by a tool that left the drawing to the viewer) get ours before they are
  // burnt in, so that no value disappears with the form.
  if (auto built = draw_unshown_field_values(doc, form_needs_appearances(doc), std::nullopt, true); !built) {
    return std::unexpected(built.error());
  }
  Flattening flattening{doc, annotations, not_flattened};
  const std::vector<ObjectId> pages = model::page_ids(doc);
  for (size_t page_index = 0; page_index < pages.size(); ++page_index) {
    if (auto done = flattening.flatten_page(static_cast<uint32_t>(page_index), pages[page_index]); !done) return done;
  }
  if (!flattening.widget_kept) remove_form(doc);
  if (flattening.selected == 0) return fail("NOTHING_TO_FLATTEN");
  return {};
}

Result<FlattenResult> pdf_forms_flatten_job(EngineContext& ctx, uint32_t doc, bool annotations) {
  const char* label = annotations ? "flatten_all" : "flatten_form";
  std::vector<std::string> not_flattened;
  auto edited = edit_document_model(ctx, doc, label, [&](model::ObjectModel& model) {
    not_flattened.clear();
    return flatten_in_model(model, annotations, &not_flattened);
  });
  if (!edited) return std::unexpected(edited.error());
  auto state = document_state(ctx, doc);
  if (!state) return std::unexpected(state.error());
  return FlattenResult{std::move(*state), std::move(not_flattened)};
}

}  // namespace qv
