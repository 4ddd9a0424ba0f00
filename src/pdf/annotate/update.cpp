/*
 * Rewrites one stored annotation in three steps: read it into a record in view coordinates, change
 * the record by the given fields, and write it back over a copy of the stored dictionary. The
 * checks come before the first change to the model, so a refused update leaves the annotation as
 * it was. The stored appearance is consulted along the way, since it decides whether ink stays
 * smoothed and whether a stamp's image can be used again. The outermost function wraps all this in
 * a document edit and returns the new state.
 */
#include "pdf/annotate/update.h"

#include <cmath>

#include "base/color.h"
#include "pdf/annotate/annotation_id.h"
#include "pdf/annotate/model_edit.h"
#include "pdf/annotate/read.h"
#include "pdf/annotate/writer.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/geometry/view_geometry.h"
#include "pdf/model/content.h"
#include "pdf/model/helpers.h"

namespace qv {

using model::Dictionary;
using model::Object;

namespace {

// The stored normal appearance (followed) when it is a stream.
const model::Stream* update_normal_stream(const model::ObjectModel& doc, const Dictionary& annot) {
  // The result points into the document, so it must be used before write_annotation_dict, which
  // may remove that very stream. An /N that holds a dictionary of states gives null.
  const Dictionary* ap = model::get_dictionary(doc, annot, "AP");
  if (!ap) return nullptr;
  const Object* n = model::get_resolved(doc, *ap, "N");
  return n ? n->as_stream() : nullptr;
}

// The /Resources /XObject /Im0 reference of the stored appearance stream.
std::optional<model::ObjectId> update_stamp_image(const model::ObjectModel& doc, const model::Stream& stream) {
  const Dictionary* resources = model::get_dictionary(doc, stream.dict, "Resources");
  if (!resources) return std::nullopt;
  const Dictionary* xobjects = model::get_dictionary(doc, *resources, "XObject");
  if (!xobjects) return std::nullopt;
  // Not resolved, because the caller needs the reference itself to reuse the image object.
  const Object* im0 = xobjects->get("Im0");
  return im0 ? im0->as_reference() : std::nullopt;
}

// Whether an appearance's content paints any curve ("c", "v" or "y").
bool update_draws_curves(const model::Stream& stream) {
  // Content that cannot be parsed counts as having no curves, so its ink is drawn straight.
  auto content = model::parse_content_lenient(model::decoded_stream_content(stream));
  if (!content) return false;
  for (const auto& op : content->operations) {
    if (op.op == "c" || op.op == "v" || op.op == "y") return true;
  }
  return false;
}

}  // namespace

// The box is applied first and given line or ink points after it, so new points are taken as they
// are and not scaled. Values that fail their check mostly leave the record's value alone; fill,
// opacity and width differ.
void apply_update_spec(AnnotationInfo& r, const Spec& spec) {
  if (spec.rect && is_valid_annotation_rect(spec.rect->x, spec.rect->y, spec.rect->w, spec.rect->h)) {
    const Area old = r.rect;
    const Area& nb = *spec.rect;
    // A side of zero length cannot be scaled and is only moved. For an old box of 100, 100, 200,
    // 50 and a new one of 0, 0, 100, 100, sx is 0.5 and sy is 2, so the point (200, 125) lands on
    // (50, 50).
    const float sx = old.w > 0 ? nb.w / old.w : 1.0f;
    const float sy = old.h > 0 ? nb.h / old.h : 1.0f;
    auto move_x = [&](float u) { return (u - old.x) * sx + nb.x; };
    auto move_y = [&](float v) { return (v - old.y) * sy + nb.y; };
    for (Area& q : r.quads) q = Area{move_x(q.x), move_y(q.y), q.w * sx, q.h * sy};
    for (auto& stroke : r.ink) {
      for (auto& p : stroke) p = {move_x(p[0]), move_y(p[1])};
    }
    if (r.line && !spec.line) {
      auto& l = *r.line;
      l = {move_x(l[0]), move_y(l[1]), move_x(l[2]), move_y(l[3])};
    }
    r.rect = Area{nb.x, nb.y, nb.w, nb.h};
  }
  if (spec.line) r.line = *spec.line;
  if (spec.ink) r.ink = *spec.ink;
  if (spec.color && hex_to_rgb(*spec.color)) r.color = *spec.color;
  if (spec.fill) {
    // Unlike the colour above, a text that is no hex colour clears the fill; this is how a caller
    // removes it.
    if (hex_to_rgb(*spec.fill)) {
      r.fill = *spec.fill;
    } else {
      r.fill.reset();
    }
  }
  // Finite values are clamped, so 0 becomes 0.05 and 3 becomes 1; NaN and infinity give full
  // opacity.
  if (spec.opacity) r.opacity = std::isfinite(*spec.opacity) ? std::fmin(std::fmax(*spec.opacity, 0.05f), 1.0f) : 1.0f;
  if (spec.width) r.width = std::isfinite(*spec.width) ? std::fmin(std::fmax(*spec.width, 0.0f), 48.0f) : 1.0f;
  if (spec.contents) r.contents = *spec.contents;
  // A size outside 4 to 144 is ignored, not clamped.
  if (spec.font_size && std::isfinite(*spec.font_size) && *spec.font_size >= 4 && *spec.font_size <= 144) {
    r.font_size = *spec.font_size;
  }
  if (spec.stamp && stamp_name_table(*spec.stamp)) r.stamp = *spec.stamp;
}

Status update_annotation_in_model(model::ObjectModel& doc, model::ObjectId id, const Spec& spec) {
  auto page = find_annotation_page(doc, id);
  if (!page) return fail("ANNOTATION_NOT_FOUND");
  const Object* object = doc.get(id);
  const Dictionary* stored = object ? object->as_dict() : nullptr;
  if (!stored) return fail("ANNOTATION_NOT_FOUND");
  const Matrix view = page_view_geometry(doc, page->page);
  auto record = read_annotation(doc, page->index, view, id, *stored);
  if (!record) {
    // Links, widgets and pop-ups are never listed, but they are annotations
    // all the same: they cannot be edited here rather than not exist.
    auto subtype = model::get_name(doc, *stored, "Subtype");
    if (subtype && !subtype->empty() && model::get_number_array(doc, *stored, "Rect").size() == 4) {
      return fail("ANNOTATION_READ_ONLY");
    }
    return fail("ANNOTATION_NOT_FOUND");
  }
  if (!record->editable) return fail("ANNOTATION_READ_ONLY");

  // A copy, so entries that the writer does not touch survive the rewrite.
  Dictionary base = *stored;
  const model::Stream* normal = update_normal_stream(doc, *stored);
  // The QVAP key marks an appearance stream as written by this program.
  const bool own_normal = normal && normal->dict.has("QVAP");

  apply_update_spec(*record, spec);
  const AnnotationKind kind = record->kind;
  // Strokes that the user does not give anew keep the way they were drawn:
  // smoothed only when our own appearance drew them with curves. Another
  // program's points are vertices, joined by straight segments as other
  // readers draw them.
  if (kind == AnnotationKind::ink && !spec.ink) record->straight_ink = !(own_normal && update_draws_curves(*normal));
  // For these kinds the geometry has the last word: a new box has already moved and scaled the
  // points, and /Rect is now taken from them again.
  if (is_text_markup(kind) || kind == AnnotationKind::ink || kind == AnnotationKind::line ||
      kind == AnnotationKind::arrow) {
    fit_rect_to_geometry(*record);
  }
  if (!is_valid_annotation_rect(record->rect)) return fail("INVALID_ANNOTATION");
  if (kind == AnnotationKind::freetext) {
    if (auto drawable = check_text_drawable(record->contents); !drawable) return drawable;
  }

  auto page_again = find_annotation_page(doc, id);
  if (!page_again) return fail("ANNOTATION_NOT_FOUND");
  // A page whose boxes flatten it maps no place back onto it.
  const std::optional<Matrix> inverse = invert_matrix(page_view_geometry(doc, page_again->page));
  if (!inverse) return fail("INVALID_ANNOTATION");
  const Matrix& view_to_user = *inverse;

  std::optional<model::ObjectId> image;
  bool skip_appearance = false;
  if (kind == AnnotationKind::stamp && record->image) {
    std::optional<model::ObjectId> im0 = normal ? update_stamp_image(doc, *normal) : std::nullopt;
    if (im0 && own_normal) {
      image = im0;
    } else {
      // The picture of a stamp drawn by another program cannot be rebuilt, so its stored /AP stays
      // and only the other entries change.
      skip_appearance = true;
    }
  }
  Dictionary written =
      write_annotation_dict(doc, *record, view_to_user, page_again->page, std::move(base), image, skip_appearance);
  doc.set_object(id, Object(std::move(written)));
  return {};
}

Result<DocState> update_annotation(EngineContext& ctx, uint32_t doc, std::string_view id_text, const Spec& spec) {
  auto ref = parse_annotation_ref(id_text);
  if (!ref) return std::unexpected(ref.error());
  auto edited = edit_document_model(ctx, doc, "edit_annotation", [&](model::ObjectModel& model) -> Status {
    // Resolved inside the edit, so the id is looked up in the same model that is then changed.
    auto id = annotation_object(model, *ref);
    if (!id) return std::unexpected(id.error());
    return update_annotation_in_model(model, *id, spec);
  });
  if (!edited) return std::unexpected(edited.error());
  return document_state(ctx, doc);
}

}  // namespace qv
