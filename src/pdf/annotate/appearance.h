#pragma once
// Normal appearances of the annotations the program adds and edits: a Form
// XObject (marked /QVAP) whose content draws the annotation in its own
// space (origin at the lower-left corner of the annotation's view rectangle,
// y upwards, one unit per point) and whose /Matrix places it on the page.
// Form field appearances use the same builder.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/matrix.h"
#include "pdf/annotate/annotation.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/object_model.h"
#include "pdf/text/page_geometry.h"

namespace qv {

// The content and resources of one generated appearance.
struct AppearanceBuilder {
  model::ContentBuffer content;
  model::Dictionary fonts;
  model::Dictionary gstates;
  model::Dictionary xobjects;
  uint32_t state_count = 0;
};

// A content line made from a template whose "{}" are replaced, in order,
// by the numbers written with format_pdf_number.
std::string appearance_line(std::string_view tmpl, std::initializer_list<float> numbers);

// Nothing when the opacity is at least 0.999 and no blend mode is asked
// for; otherwise a graphics state "GS<n>" with /CA and /ca (clamped to 0..1)
// and the blend mode, and its "gs" line.
void add_opacity_gstate(AppearanceBuilder& builder, float opacity, std::optional<std::string_view> blend_mode);

// Path construction through the points (no painting operator): a lone
// point becomes a dash of 0.01; with smoothing, three or more points become
// quadratic curves through the midpoints, raised to cubics.
void append_point_path(AppearanceBuilder& builder, std::span<const InkPoint> points, bool smooth);

// The numbers of /QuadPoints: per quad its corners (x, y), (x + w, y),
// (x, y + h), (x + w, y + h) mapped into user space.
std::vector<float> user_space_numbers(std::span<const Area> quads, const Matrix& view_to_user);

// Stores the builder as a Form XObject of the box with the matrix.
model::ObjectId finish_appearance(AppearanceBuilder builder, model::ObjectModel& document, float width, float height,
                                  const Matrix& matrix);

// Builds the annotation's appearance from its record (view coordinates),
// the page's view-to-user matrix and, for an image stamp, the image XObject
// it shows; answers the new XObject's id.
model::ObjectId build_annotation_appearance(model::ObjectModel& document, const AnnotationInfo& record,
                                            const Matrix& view_to_user, std::optional<model::ObjectId> image);

}  // namespace qv
