#include "pdf/model/prune.h"

#include <set>
#include <vector>

namespace qv::model {

void collect_references(const Object& object, std::vector<ObjectId>& pending) {
  std::vector<const Object*> stack{&object};
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    if (auto id = o->as_reference()) {
      pending.push_back(*id);
    } else if (const Array* array = o->as_array()) {
      for (const Object& item : array->items) stack.push_back(&item);
    } else if (const Dictionary* dict = o->dict_or_stream_dict()) {
      for (const auto& [key, value] : *dict) stack.push_back(&value);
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

std::set<ObjectId> reachable_objects(const ObjectModel& model) {
  std::set<ObjectId> reached;
  std::vector<ObjectId> pending;
  for (const auto& [key, value] : model.trailer) collect_references(value, pending);
  while (!pending.empty()) {
    const ObjectId id = pending.back();
    pending.pop_back();
    if (!reached.insert(id).second) continue;
    if (const Object* object = model.get(id)) collect_references(*object, pending);
  }
  return reached;
}

size_t prune_unreachable_objects(ObjectModel& model) {
  const std::set<ObjectId> reached = reachable_objects(model);
  size_t removed = 0;
  for (auto it = model.objects.begin(); it != model.objects.end();) {
    if (reached.count(it->first) == 0) {
      it = model.objects.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace qv::model
