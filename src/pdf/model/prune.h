#pragma once
// Dropping objects that nothing refers to any more.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf/model/object_model.h"

namespace qv::model {

// Pushes the references inside one object (through arrays, dictionaries and
// stream dictionaries, not following them); a dictionary's entry under
// `passed_key`, where one is given, is passed over.
void collect_references(const Object& object, std::vector<ObjectId>& pending, std::string_view passed_key = {});

// Every reference inside the model's objects and trailer (through arrays,
// dictionaries and stream dictionaries) for which `to` answers an id is
// made a reference to that id.
void redirect_references(ObjectModel& model, const std::function<std::optional<ObjectId>(ObjectId)>& to);

// A set of object ids held as one ordered list: eight bytes an id where a
// tree of them took a node of forty-eight, about a megabyte for a file of
// twenty thousand objects, held through a whole save.
class ObjectIdSet {
 public:
  ObjectIdSet() = default;
  // `ids` in any order, repeats allowed.
  explicit ObjectIdSet(std::vector<ObjectId> ids);

  bool contains(ObjectId id) const;
  size_t size() const { return ids_.size(); }
  // In order, the first at or after `id` onwards.
  std::vector<ObjectId>::const_iterator lower_bound(ObjectId id) const;
  std::vector<ObjectId>::const_iterator begin() const { return ids_.begin(); }
  std::vector<ObjectId>::const_iterator end() const { return ids_.end(); }

 private:
  std::vector<ObjectId> ids_;  // ascending, no repeats
};

// The objects reached from the trailer by following references (through
// arrays, dictionaries and stream dictionaries), numbers the model does not
// hold included.
ObjectIdSet reachable_objects(const ObjectModel& model);

// Deletes every object that cannot be reached from the trailer by following
// references (through arrays, dictionaries and stream dictionaries); answers
// how many were deleted. The encryption dictionary is not an object of the
// model and is unaffected.
size_t prune_unreachable_objects(ObjectModel& model);

}  // namespace qv::model
