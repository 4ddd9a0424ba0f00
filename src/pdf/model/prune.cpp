/*
 * Finds which objects of a model the trailer reaches, deletes the rest, and can point references
 * elsewhere in place. The search takes ids from a pending list that collect_references refills
 * from each object found, and expands an id once, so reference cycles end. The ids then become a
 * sorted list, which pruning searches for each object held. Nested values are walked with explicit
 * stacks, so deep nesting does not use up the call stack.
 */
#include "pdf/model/prune.h"

#include <algorithm>
#include <set>
#include <vector>

namespace qv::model {

// Appends to `pending` without clearing it or dropping repeats, so callers keep their own record
// of ids seen. `passed_key` applies to dictionaries at every depth inside the object.
void collect_references(const Object& object, std::vector<ObjectId>& pending, std::string_view passed_key) {
  std::vector<const Object*> stack{&object};
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    if (auto id = o->as_reference()) {
      pending.push_back(*id);
    } else if (const Array* array = o->as_array()) {
      for (const Object& item : array->items) stack.push_back(&item);
    } else if (const Dictionary* dict = o->dict_or_stream_dict()) {
      for (const auto& [key, value] : *dict) {
        if (passed_key.empty() || key != passed_key) stack.push_back(&value);
      }
    }
  }
}

void redirect_references(ObjectModel& model, const std::function<std::optional<ObjectId>(ObjectId)>& to) {
  std::vector<Object*> stack;
  auto redirect = [&](Object& root) {
    stack.push_back(&root);
    while (!stack.empty()) {
      Object* object = stack.back();
      stack.pop_back();
      if (std::optional<ObjectId> id = object->as_reference()) {
        // The new reference is not pushed back on the stack, so `to` is asked once per reference:
        // with 5 to 7 and 7 to 9, a reference to 5 ends at 7.
        if (std::optional<ObjectId> target = to(*id)) *object = Object(*target);
      } else if (Array* array = object->as_array()) {
        for (Object& item : array->items) stack.push_back(&item);
      } else if (Dictionary* dict = object->dict_or_stream_dict()) {
        for (auto& [key, value] : *dict) stack.push_back(&value);
      }
    }
  };
  for (auto& [id, object] : model.objects) redirect(object);
  for (auto& [key, value] : model.trailer) redirect(value);
}

ObjectIdSet::ObjectIdSet(std::vector<ObjectId> ids) : ids_(std::move(ids)) {
  std::sort(ids_.begin(), ids_.end());
  // unique drops only adjacent repeats, so the sort must come first; the binary searches rely on
  // that order too.
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  ids_.shrink_to_fit();
}

bool ObjectIdSet::contains(ObjectId id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

std::vector<ObjectId>::const_iterator ObjectIdSet::lower_bound(ObjectId id) const {
  return std::lower_bound(ids_.begin(), ids_.end(), id);
}

ObjectIdSet reachable_objects(const ObjectModel& model) {
  // Ids under generation 0 up to the highest number the model holds are
  // marked one bit each; any other id a reference names (another
  // generation, or a number past the model's, which a damaged file may
  // name in the billions) is kept apart. So are numbers far past the count
  // of objects held, where a file numbers a few objects sparsely.
  const uint32_t held = model.objects.empty() ? 0 : model.objects.rbegin()->first.number;
  // Ten objects numbered up to 5000000 give min(5000000, 4 * 10 + 1024) = 1064, so 1065 bits are
  // marked. The product is taken in 64 bits so that it cannot wrap.
  const uint32_t highest = uint32_t(std::min<uint64_t>(held, 4 * uint64_t(model.objects.size()) + 1024));
  std::vector<bool> marked(size_t(highest) + 1, false);
  std::set<ObjectId> others;
  std::vector<ObjectId> reached;
  std::vector<ObjectId> pending;
  for (const auto& [key, value] : model.trailer) collect_references(value, pending);
  while (!pending.empty()) {
    const ObjectId id = pending.back();
    pending.pop_back();
    if (id.generation == 0 && id.number <= highest) {
      if (marked[id.number]) continue;
      marked[id.number] = true;
    } else if (!others.insert(id).second) {
      continue;
    }
    // Recorded before the lookup, so ids the model does not hold are in the result too.
    reached.push_back(id);
    if (const Object* object = model.get(id)) collect_references(*object, pending);
  }
  return ObjectIdSet(std::move(reached));
}

size_t prune_unreachable_objects(ObjectModel& model) {
  const ObjectIdSet reached = reachable_objects(model);
  size_t removed = 0;
  for (auto it = model.objects.begin(); it != model.objects.end();) {
    if (!reached.contains(it->first)) {
      // erase invalidates the erased iterator, so the loop goes on from the one it returns.
      it = model.objects.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace qv::model
