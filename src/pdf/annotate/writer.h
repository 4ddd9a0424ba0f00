#pragma once
// The single writer of the annotation dictionaries the program creates and
// edits, and the small tables and checks around it: the annotation frame,
// the rectangle test, the rectangle derived from an annotation's geometry,
// the page that holds an annotation, and the removal of appearance streams
// the program wrote earlier.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/matrix.h"
#include "pdf/annotate/annotation.h"
#include "pdf/model/object_model.h"
#include "pdf/text/page_geometry.h"

namespace qv {

struct AnnotationFrame {
  // Maps a point measured from the rectangle's lower-left corner on screen
  // (y up) into user space: the appearance's /Matrix.
  Matrix matrix{};
  // The user-space bounds of the view rectangle: x0, y0, x1, y1.
  std::array<float, 4> bounds{};
};

AnnotationFrame annotation_frame(const Matrix& view_to_user, const Area& rect);
inline AnnotationFrame appearance_placement(const Area& rect, const Matrix& view_to_user) {
  return annotation_frame(view_to_user, rect);
}

// The annotation flag NoRotate: readers keep the appearance upright on a
// rotated page, turning it about the upper-left corner of /Rect.
inline constexpr int64_t kNoRotateFlag = 16;
// The frame of an annotation that carries NoRotate: its appearance is drawn
// unturned, with the upper-left corner of /Rect at the view rectangle's
// top-left corner, so that readers that turn it back show it as placed.
AnnotationFrame upright_frame(const Matrix& view_to_user, const Area& rect);
// Notes are written with NoRotate (other readers treat them so whatever the
// flags say); every other kind turns with its page.
inline bool writes_upright(AnnotationKind kind) { return kind == AnnotationKind::note; }
inline AnnotationFrame record_frame(const AnnotationInfo& record, const Matrix& view_to_user) {
  return writes_upright(record.kind) ? upright_frame(view_to_user, record.rect)
                                     : appearance_placement(record.rect, view_to_user);
}

// All four finite, 0 <= w < 100000 and 0 <= h < 100000.
bool is_valid_annotation_rect(float x, float y, float w, float h);
inline bool is_valid_annotation_rect(const Area& r) { return is_valid_annotation_rect(r.x, r.y, r.w, r.h); }

// Replaces `rect` from the geometry by kind: the union of the quads, the
// bounds of the ink points or line ends widened by the stroke (and an arrow
// head), or for the other kinds the box raised to at least 1 x 1.
void fit_rect_to_geometry(AnnotationInfo& record);
inline void annotation_bounds(AnnotationInfo& record) { fit_rect_to_geometry(record); }

struct AnnotationPage {
  uint32_t index = 0;
  model::ObjectId page;
};

// The first page (in page order) whose /Annots holds a reference to the id.
std::optional<AnnotationPage> find_annotation_page(const model::ObjectModel& document, model::ObjectId annotation);

// Whether the object is a stream whose dictionary has the key /QVAP.
bool is_own_appearance(const model::ObjectModel& document, model::ObjectId id);
// Removes from the document the streams that /AP /N, /D and /R refer to
// (by reference) and that are the program's own.
void remove_own_appearances(model::ObjectModel& document, const model::Dictionary& annotation);

// Reals rounded to three decimals.
model::Object color_array(std::span<const float> components);
// The points mapped by the matrix, as reals x', y', ... (not rounded).
model::Object point_array(std::span<const InkPoint> points, const Matrix& matrix);

// "D:" and the UTC time as 14 digits and "Z"; times before 1970 count as 1970.
std::string annotation_date_text(std::chrono::system_clock::time_point when);

// The annotation dictionary for the record: a new one, or the stored one
// (`base`) rewritten so that every entry the writer does not set survives.
// Adds a fresh appearance XObject to the document (removing the program's
// own superseded appearances) unless `skip_appearance`. The caller stores
// the dictionary.
model::Dictionary write_annotation_dict(model::ObjectModel& document, const AnnotationInfo& record,
                                        const Matrix& view_to_user, model::ObjectId page,
                                        std::optional<model::Dictionary> base, std::optional<model::ObjectId> image,
                                        bool skip_appearance);

}  // namespace qv
