/*
 * Implements equality, dictionary editing, stream byte ownership and typed reading for the PDF
 * object values. Comparison recurses: an object compares its variant, which leads into arrays,
 * dictionaries and streams and back to objects. Dictionary lookups scan a vector, so pointers they
 * hand out last only until an entry is added or removed. Stream bytes sit behind a shared block
 * that is built in full before it is stored, and an empty stream has no block at all.
 */
#include "pdf/model/object.h"

#include <algorithm>
#include <cstring>

namespace qv::model {

bool operator==(const Array& a, const Array& b) { return a.items == b.items; }
// Compares entry by entry in order, so the same keys and values inserted in another order are
// unequal.
bool operator==(const Dictionary& a, const Dictionary& b) { return a.entries_ == b.entries_; }

StreamData::StreamData(std::vector<uint8_t> bytes) { *this = std::move(bytes); }

StreamData::StreamData(std::shared_ptr<const void> owner, const uint8_t* data, size_t size) {
  // With no bytes the owner is not retained, and data() stays null.
  if (size == 0) return;
  auto held = std::make_shared<Held>();
  held->owner = std::move(owner);
  held->data = data;
  held->size = size;
  held_ = std::move(held);
}

StreamData& StreamData::operator=(std::vector<uint8_t> bytes) {
  held_.reset();
  if (bytes.empty()) return *this;
  auto held = std::make_shared<Held>();
  held->own = std::move(bytes);
  // Taken after the move, so the pointer refers to the buffer the block itself owns.
  held->data = held->own.data();
  held->size = held->own.size();
  held_ = std::move(held);
  return *this;
}

bool operator==(const StreamData& a, const StreamData& b) {
  const size_t n = a.size();
  // Copies that share bytes match by pointer without reading them; the zero test keeps null
  // pointers from memcmp.
  return n == b.size() && (n == 0 || a.data() == b.data() || std::memcmp(a.data(), b.data(), n) == 0);
}

bool operator==(const Stream& a, const Stream& b) { return a.dict == b.dict && a.content == b.content; }

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  // Going through set() makes a repeated key keep its first place and last value: A=1, B=2, A=3
  // gives A=3, B=2.
  for (const auto& entry : entries) set(entry.first, entry.second);
}

const Object* Dictionary::get(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Object* Dictionary::get_mut(std::string_view key) {
  for (auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

void Dictionary::set(std::string key, Object value) {
  if (Object* existing = get_mut(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// If the key were present after all, get() would still find the older entry, and remove() would
// uncover this one.
void Dictionary::append_new(std::string key, Object value) { entries_.emplace_back(std::move(key), std::move(value)); }

bool Dictionary::remove(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

const char* Object::type_name() const {
  // kind() is the variant's index, so ObjectKind and Object::Value must list their kinds in the
  // same order.
  switch (kind()) {
    case ObjectKind::null: return "Null";
    case ObjectKind::boolean: return "Boolean";
    case ObjectKind::integer: return "Integer";
    case ObjectKind::real: return "Real";
    case ObjectKind::name: return "Name";
    case ObjectKind::string: return "String";
    case ObjectKind::array: return "Array";
    case ObjectKind::dictionary: return "Dictionary";
    case ObjectKind::stream: return "Stream";
    case ObjectKind::reference: return "Reference";
  }
  return "Null";
}

std::optional<bool> Object::as_bool() const {
  if (const bool* v = std::get_if<bool>(&value_)) return *v;
  return std::nullopt;
}

std::optional<int64_t> Object::as_integer() const {
  if (const int64_t* v = std::get_if<int64_t>(&value_)) return *v;
  return std::nullopt;
}

std::optional<float> Object::as_real() const {
  if (const Real* v = std::get_if<Real>(&value_)) return v->value;
  return std::nullopt;
}

const std::string* Object::real_text() const {
  const Real* v = std::get_if<Real>(&value_);
  return v && !v->text.empty() ? &v->text : nullptr;
}

std::optional<float> Object::as_number() const {
  // Float holds integers exactly only up to 2^24: 16777217 comes back as 16777216.
  if (const int64_t* v = std::get_if<int64_t>(&value_)) return static_cast<float>(*v);
  if (const Real* v = std::get_if<Real>(&value_)) return v->value;
  return std::nullopt;
}

std::optional<ObjectId> Object::as_reference() const {
  if (const ObjectId* v = std::get_if<ObjectId>(&value_)) return *v;
  return std::nullopt;
}

const Dictionary* Object::dict_or_stream_dict() const {
  if (const Dictionary* d = as_dict()) return d;
  if (const Stream* s = as_stream()) return &s->dict;
  return nullptr;
}

Dictionary* Object::dict_or_stream_dict() {
  if (Dictionary* d = as_dict()) return d;
  if (Stream* s = as_stream()) return &s->dict;
  return nullptr;
}

bool Object::is_name(std::string_view bytes) const {
  const Name* n = as_name();
  return n && n->bytes == bytes;
}

std::string object_id_text(ObjectId id) {
  return std::to_string(id.number) + " " + std::to_string(id.generation);
}

}  // namespace qv::model
