#include "pdf/model/prune.h"

#include <set>
#include <vector>

namespace qv::model {

namespace {

// Pushes the references found in a value; nested arrays and dictionaries
// are walked with an explicit stack so that deep nesting cannot overflow.
void prune_collect(const Object& root, std::vector<ObjectId>& found) {
  std::vector<const Object*> pending{&root};
  while (!pending.empty()) {
    const Object* object = pending.back();
    pending.pop_back();
    if (auto id = object->as_reference()) {
      found.push_back(*id);
    } else if (const Array* array = object->as_array()) {
      for (const Object& item : array->items) pending.push_back(&item);
    } else if (const Dictionary* dict = object->dict_or_stream_dict()) {
      for (const auto& [key, value] : *dict) pending.push_back(&value);
    }
  }
}

}  // namespace

size_t prune_unreachable_objects(ObjectModel& model) {
  std::set<ObjectId> reached;
  std::vector<ObjectId> pending;
  for (const auto& [key, value] : model.trailer) prune_collect(value, pending);
  while (!pending.empty()) {
    ObjectId id = pending.back();
    pending.pop_back();
    if (!reached.insert(id).second) continue;
    if (const Object* object = model.get(id)) prune_collect(*object, pending);
  }
  size_t removed = 0;
  for (auto it = model.objects.begin(); it != model.objects.end();) {
    if (reached.count(it->first)) {
      ++it;
    } else {
      it = model.objects.erase(it);
      ++removed;
    }
  }
  return removed;
}

}  // namespace qv::model
