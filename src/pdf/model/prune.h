#pragma once
// Dropping objects that nothing refers to any more.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "pdf/model/object_model.h"

namespace qv::model {

// Pushes the references inside one object (through arrays, dictionaries and
// stream dictionaries, not following them).
void collect_references(const Object& object, std::vector<ObjectId>& pending);

// Every reference inside the model's objects and trailer (through arrays,
// dictionaries and stream dictionaries) for which `to` answers an id is
// made a reference to that id.
void redirect_references(ObjectModel& model, const std::function<std::optional<ObjectId>(ObjectId)>& to);

// The objects reached from the trailer by following references (through
// arrays, dictionaries and stream dictionaries), numbers the model does not
// hold included.
std::set<ObjectId> reachable_objects(const ObjectModel& model);

// Deletes every object that cannot be reached from the trailer by following
// references (through arrays, dictionaries and stream dictionaries); answers
// how many were deleted. The encryption dictionary is not an object of the
// model and is unaffected.
size_t prune_unreachable_objects(ObjectModel& model);

}  // namespace qv::model
