#pragma once
// Registering objects in a page's /Resources: the page's own editable
// resources dictionary, and one entry under a category of it.

#include <string_view>

#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

// The page's own /Resources, open for editing: a direct dictionary itself; a
// referenced dictionary itself (shared with every page that refers to it);
// otherwise a copy of the inherited one put on the page, or a new empty one.
// The pointer stays valid until the model changes. "PDF_REWRITE_FAILED" with
// the object model's text when the page or a referenced resources object is
// not a dictionary.
Result<model::Dictionary*> page_resources_mut(model::ObjectModel& document, model::ObjectId page);

// Sets /Resources /category /name = value on the page (a present entry is
// replaced). A category that is a referenced dictionary is edited in place;
// one that is missing or of any other kind becomes a new dictionary holding
// only this entry. "PDF_REWRITE_FAILED" when the page's resources cannot be
// had or a referenced category is not a dictionary.
Status set_page_resource(model::ObjectModel& document, model::ObjectId page, std::string_view category,
                         std::string_view name, model::Object value);

}  // namespace qv
