/*
 * Rewrites the references inside a value to name copies in the output model, and copies what they
 * name through a worklist. renumber walks a value in place and hands each reference to map, which
 * numbers the target and queues it. copy_pending then drains the queue, and renumbering a queued
 * object may queue more.
 */
#include "pdf/model/object_copy.h"

#include "pdf/model/content.h"
#include "pdf/model/helpers.h"

namespace qv::model {

void ObjectCopy::renumber(Object& object, int depth) {
  // References are not followed from here, so depth counts nesting within one value and loops
  // between objects cannot deepen it.
  if (depth > kMaxContentNesting) {
    broken_ = true;
    return;
  }
  if (const std::optional<ObjectId> id = object.as_reference()) {
    object = map(*id);
  } else if (Array* array = object.as_array()) {
    // An item that became null stays in the array, so the later items keep their positions.
    for (Object& item : array->items) renumber(item, depth + 1);
  } else if (Dictionary* dict = object.dict_or_stream_dict()) {
    renumber_entries(*dict, depth);
  }
}

void ObjectCopy::renumber_entries(Dictionary& dict, int depth) {
  bool nulled = false;
  for (auto& [key, value] : dict) {
    renumber(value, depth + 1);
    nulled = nulled || value.is_null();
  }
  if (!nulled) return;
  // A null entry is an absent one.
  Dictionary kept;
  for (auto& [key, value] : dict) {
    if (!value.is_null()) kept.append_new(std::move(key), std::move(value));
  }
  dict = std::move(kept);
}

void ObjectCopy::copy_pending() {
  while (!pending_.empty() && !broken_) {
    auto [number, object] = std::move(pending_.back());
    pending_.pop_back();
    renumber(object);
    const Stream* stream = object.as_stream();
    if (stream && streams_) {
      // Written at once: its data need not wait in the model.
      streams_->add_stream(number, *stream, out_);
    } else {
      out_.set_object(ObjectId{number, 0}, std::move(object));
    }
  }
}

Object ObjectCopy::map(ObjectId id) {
  const uint64_t key = key_of(id);
  if (auto found = mapped_.find(key); found != mapped_.end()) {
    return found->second.number ? Object::reference(found->second) : Object();
  }
  std::optional<Object> object = read_(id);
  const Dictionary* dict = object ? object->dict_or_stream_dict() : nullptr;
  if (!object || (dict && (has_type(*dict, "Page") || has_type(*dict, "Pages") || has_type(*dict, "Catalog") ||
                           has_type(*dict, "StructElem") || has_type(*dict, "StructTreeRoot")))) {
    mapped_[key] = ObjectId{};
    return Object();
  }
  // The number is recorded before the object's own references are followed, so a loop back to it
  // finds this entry and ends. With max_number 7 the copy becomes 8 0.
  const uint32_t number = ++out_.max_number;
  mapped_[key] = ObjectId{number, 0};
  pending_.emplace_back(number, std::move(*object));
  return Object::reference(number);
}

}  // namespace qv::model
