#pragma once
// Burning annotations into the page content (`pdf_forms_flatten`): the
// current normal appearance of each selected annotation is drawn into its
// page as a Form XObject placed on the annotation's rectangle and the
// annotation leaves the page; the interactive form goes. Widgets only
// ("flatten_form") or every annotation but links ("flatten_all").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

struct FlattenPlacement {
  float sx = 1, sy = 1, tx = 0, ty = 0;
};

// The map of the appearance's transformed bounding box onto the rectangle.
FlattenPlacement flatten_placement(const std::array<float, 4>& bbox, const Matrix& matrix,
                                   const std::array<float, 4>& rect);

// The appearance stream the annotation shows, or none.
std::optional<model::ObjectId> flatten_appearance_stream(const model::ObjectModel& document,
                                                         const model::Dictionary& annotation);

// The edit in the object model ("NOTHING_TO_FLATTEN", "PDF_EDIT_FAILED").
// Missing appearances are built first: fields from their values, and
// annotations of the kinds the program draws. A selected annotation that
// still has no appearance to draw stays on its page; its id ("" for one
// stored directly in /Annots) goes to `not_flattened`.
Status flatten_in_model(model::ObjectModel& document, bool annotations,
                        std::vector<std::string>* not_flattened = nullptr);

struct FlattenResult {
  DocState state;
  std::vector<std::string> not_flattened;
};

// The job: the label by the flag, then the edit road.
Result<FlattenResult> pdf_forms_flatten_job(EngineContext& ctx, uint32_t doc, bool annotations);

}  // namespace qv
