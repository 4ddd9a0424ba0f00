#pragma once
// The logical structure keeps its own copies of what a page says: a
// structure element's /ActualText, /Alt and /E stand for the marked content
// it owns. When that content is redacted the copies must go as well.

#include <cstdint>
#include <set>

#include "pdf/model/object_model.h"

namespace qv {

// Removes the replacement and alternative text of every structure element
// that owns one of the page's marked-content ids, and of its ancestors
// (whose text spans the same content); and the title (/T) of each such
// element whose content was all emptied. Answers how many elements lost text.
uint32_t drop_structure_alternative_text(model::ObjectModel& model, model::ObjectId page,
                                         const std::set<int64_t>& mcids);

// The same for every marked-content id of the page: a page that is
// replaced by a picture of itself keeps none of its content.
uint32_t drop_page_structure_alternative_text(model::ObjectModel& model, model::ObjectId page);

}  // namespace qv
