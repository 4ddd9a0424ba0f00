#include "pdf/model/object_model.h"

namespace qv::model {

const Object* ObjectModel::get(ObjectId id) const {
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : &it->second;
}

Object* ObjectModel::get_mut(ObjectId id) {
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : &it->second;
}

ObjectId ObjectModel::add_object(Object object) {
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
