#pragma once
// Dropping the objects a document no longer uses.

#include <cstddef>

#include "pdf/model/object_model.h"

namespace qv::model {

// Deletes every object that cannot be reached from the trailer through
// references; answers how many were deleted.
size_t prune_unreferenced_objects(ObjectModel& model);

}  // namespace qv::model
