#pragma once
// Optional content (layers): which groups are off in the default
// configuration, whether a marked piece of content is hidden by them, and
// removing hidden content so that everything left is always visible.

#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "pdf/model/content.h"
#include "pdf/model/object_model.h"

namespace qv {

// The groups listed in /OCProperties /OCGs that the default configuration
// /D turns off.
std::set<model::ObjectId> hidden_group_set(const model::ObjectModel& model);

// Whether an /OC value (a group reference or a membership dictionary) is
// hidden when the groups of `hidden` are off.
bool is_hidden_by_optional_content(const model::ObjectModel& model, const model::Object& value,
                                   const std::set<model::ObjectId>& hidden);

// The operations without their hidden marked-content sections and hidden
// XObject drawings; nothing when nothing was hidden.
std::optional<std::vector<model::Operation>> filter_hidden_content(const model::ObjectModel& model,
                                                                   std::span<const model::Operation> operations,
                                                                   const model::Dictionary& resources,
                                                                   const std::set<model::ObjectId>& hidden);

// Strips hidden content from pages, form XObjects and annotations, then
// removes optional content from the document altogether. Acts only when the
// catalog has /OCProperties.
void remove_hidden_layers(model::ObjectModel& model, const std::set<model::ObjectId>& hidden);

// The ids of the reference items of the array the entry resolves to.
std::set<model::ObjectId> reference_id_set(const model::Dictionary& dict, const model::ObjectModel& model,
                                           std::string_view key);
std::vector<model::ObjectId> reference_ids(std::span<const model::Object> items);
bool is_form_xobject(const model::Object& object);

// The catalog (the dictionary the trailer's /Root refers to), or null.
const model::Dictionary* document_catalog(const model::ObjectModel& model);
model::Dictionary* document_catalog_mut(model::ObjectModel& model);

}  // namespace qv
