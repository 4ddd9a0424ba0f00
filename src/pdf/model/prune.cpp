#include "pdf/model/prune.h"

#include <set>
#include <vector>

namespace qv::model {

namespace {

// Pushes the references found anywhere inside the object (without
// recursion, so deep nesting cannot exhaust the stack).
void prune_collect_references(const Object& root, std::vector<ObjectId>& found) {
  std::vector<const Object*> pending{&root};
  while (!pending.empty()) {
    const Object* o = pending.back();
    pending.pop_back();
    if (auto id = o->as_reference()) {
      found.push_back(*id);
    } else if (const Array* a = o->as_array()) {
      for (const Object& item : a->items) pending.push_back(&item);
    } else if (const Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [key, value] : *d) pending.push_back(&value);
    }
  }
}

}  // namespace

size_t prune_unreferenced_objects(ObjectModel& model) {
  std::set<ObjectId> reached;
  std::vector<ObjectId> pending;
  for (const auto& [key, value] : model.trailer) prune_collect_references(value, pending);
  while (!pending.empty()) {
    ObjectId id = pending.back();
    pending.pop_back();
    if (reached.contains(id)) continue;
    const Object* object = model.get(id);
    if (!object) continue;
    reached.insert(id);
    prune_collect_references(*object, pending);
  }
  size_t dropped = 0;
  for (auto it = model.objects.begin(); it != model.objects.end();) {
    if (reached.contains(it->first)) {
      ++it;
    } else {
      it = model.objects.erase(it);
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace qv::model
