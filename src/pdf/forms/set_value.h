#pragma once
// Filling in one form field (`pdf_forms_set`): /V (and /I for list boxes),
// /AS of two-state widgets and fresh appearances of text and choice
// widgets, as one undoable step "fill_form".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

// The new value; every field optional.
struct FieldInput {
  std::optional<std::string> value;
  std::optional<std::vector<std::string>> values;
  std::optional<bool> checked;
};

// The edit in the object model: "FIELD_NOT_FOUND", "FIELD_READ_ONLY",
// "INVALID_FIELD_VALUE", "PDF_EDIT_FAILED".
Status set_form_field_in_model(model::ObjectModel& document, model::ObjectId field, const FieldInput& input);

// The job: the id read ("FIELD_NOT_FOUND"), then the edit road.
Result<DocState> set_form_field_job(EngineContext& ctx, uint32_t doc, std::string_view field, const FieldInput& input);

}  // namespace qv
