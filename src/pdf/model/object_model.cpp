/*
 * Looks an object up in the objects map first and in the source, where set, only when the map
 * lacks it; edits go into the map alone, so an entry there hides the source's object.
 */
#include "pdf/model/object_model.h"

namespace qv::model {

const Object* ObjectModel::get(ObjectId id) const {
  auto it = objects.find(id);
  if (it != objects.end()) return &it->second;
  return source ? source->find(id) : nullptr;
}

Object* ObjectModel::get_mut(ObjectId id) {
  auto it = objects.find(id);
  if (it != objects.end()) return &it->second;
  const Object* read = source ? source->find(id) : nullptr;
  return read ? &objects.emplace(id, *read).first->second : nullptr;
}

void ObjectModel::remove_object(ObjectId id) {
  if (source) {
    // Erasing the entry would let get fall through to the source and find the object again.
    if (get(id)) objects.insert_or_assign(id, Object());
  } else {
    objects.erase(id);
  }
}

size_t ObjectModel::object_bound() const {
  if (!source) return objects.size();
  return objects.size() + (file_tail ? file_tail->xref_size : max_number + 1);
}

ObjectId ObjectModel::add_object(Object object) {
  // The map may hold a number above max_number: with max_number 5 and a last key of 9 0, the new
  // object gets 10 0.
  if (!objects.empty()) max_number = std::max(max_number, objects.rbegin()->first.number);
  ObjectId id{max_number + 1, 0};
  max_number = id.number;
  objects.insert_or_assign(id, std::move(object));
  return id;
}

void ObjectModel::set_object(ObjectId id, Object object) {
  max_number = std::max(max_number, id.number);
  objects.insert_or_assign(id, std::move(object));
}

}  // namespace qv::model
