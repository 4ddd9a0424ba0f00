/*
 * Reads a PDF's objects on demand and hands them out as light handles that follow references by
 * themselves. FileObjects::open accepts a file only once its catalog has been read as a
 * dictionary; a walk then goes from root() through getKey and getArrayItem. Both pass items to
 * FileObject::value, which wraps an inline item in place and sends a reference to
 * FileObjects::object. That method keeps each outcome in read_, so an id is looked up in the file
 * once per reading. Handles point back to their FileObjects without owning it, so it must outlive
 * any handle still asked to follow references.
 */
#include "pdf/engine/file_objects.h"

#include <cmath>

namespace qv {

namespace {

// Static, so handles on it need no holder_ to keep it alive.
const model::Object& null_object() {
  static const model::Object null;
  return null;
}

const model::Object& empty_dictionary() {
  static const model::Object empty{model::Dictionary()};
  return empty;
}

// A key as the estimate writes it ("/Font") as the model holds it ("Font").
std::string_view bare_key(std::string_view key) {
  // Takes off one slash at most, so a key already given bare passes through unchanged.
  std::string_view bare = key;
  if (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
  return bare;
}

// Whether a name of the object (a value or a key) holds a '#' or a NUL:
// one written with a '#' that escapes nothing, or as #23, which qpdf reads
// in its own way, so that the names a content uses may not match.
bool has_unusual_name(const model::Object& object, int depth = 0) {
  // Bounds the recursion: names nested deeper than this are not looked at. References are not
  // followed here, so a cycle between objects cannot arise.
  if (depth > 64) return false;
  auto unusual = [](std::string_view bytes) {
    // The length is given because a plain C string would end at the NUL and leave only '#' to
    // search for.
    return bytes.find_first_of(std::string_view("#\0", 2)) != std::string_view::npos;
  };
  if (const model::Name* name = object.as_name()) return unusual(name->bytes);
  if (const model::Dictionary* dict = object.dict_or_stream_dict()) {
    for (const auto& [key, value] : *dict) {
      if (unusual(key) || has_unusual_name(value, depth + 1)) return true;
    }
  } else if (const model::Array* array = object.as_array()) {
    for (const model::Object& item : array->items) {
      if (has_unusual_name(item, depth + 1)) return true;
    }
  }
  return false;
}

}  // namespace

// Differs from a default handle: this one is initialized and answers true to isNull, while a
// default one answers false to both.
FileObject FileObject::newNull() {
  FileObject handle;
  handle.object_ = &null_object();
  return handle;
}

FileObject FileObject::newDictionary() {
  FileObject handle;
  handle.object_ = &empty_dictionary();
  return handle;
}

bool FileObject::isNull() const { return object_ && object_->is_null(); }
bool FileObject::isDictionary() const { return dict() != nullptr; }

// A handle made by getDict has no object_, only stream_dict_, so that is looked at first.
const model::Dictionary* FileObject::dict() const {
  if (stream_dict_) return stream_dict_;
  return object_ ? object_->as_dict() : nullptr;
}
bool FileObject::isStream() const { return object_ && object_->as_stream(); }
bool FileObject::isArray() const { return object_ && object_->as_array(); }
bool FileObject::isName() const { return object_ && object_->as_name(); }
bool FileObject::isInteger() const { return object_ && object_->kind() == model::ObjectKind::integer; }
bool FileObject::isReal() const { return object_ && object_->kind() == model::ObjectKind::real; }
bool FileObject::isBool() const { return object_ && object_->kind() == model::ObjectKind::boolean; }

// Where an object was itself a reference, this is the id first asked for, not the one the chain
// ended at.
QPDFObjGen FileObject::getObjGen() const {
  return indirect_ ? QPDFObjGen(static_cast<int>(id_.number), id_.generation) : QPDFObjGen();
}

// The argument must carry its slash: "Font" never matches, though bare_key alone would let it
// equal /Font.
bool FileObject::isNameAndEquals(std::string_view name) const {
  const model::Name* own = object_ ? object_->as_name() : nullptr;
  return own && bare_key(name) == own->bytes && !name.empty() && name.front() == '/';
}

std::string FileObject::getName() const {
  const model::Name* own = object_ ? object_->as_name() : nullptr;
  return own ? "/" + own->bytes : std::string();
}

long long FileObject::getIntValue() const {
  const std::optional<int64_t> value = object_ ? object_->as_integer() : std::nullopt;
  return value ? static_cast<long long>(*value) : 0;
}

// Tries the integer, then the digits as written, then the float. For 0.1 the digits give the
// nearest double, while a widened float would give about 0.100000001.
double FileObject::getNumericValue() const {
  if (!object_) return 0;
  if (const std::optional<int64_t> value = object_->as_integer()) return static_cast<double>(*value);
  if (const std::string* text = object_->real_text(); text && !text->empty()) {
    // The digits as written, as qpdf reads them: a float would round them.
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    // Digits followed by other text, or too large for a double, fall through to the float below.
    if (end && *end == '\0' && std::isfinite(value)) return value;
  }
  const std::optional<float> value = object_->as_real();
  return value ? static_cast<double>(*value) : 0;
}

bool FileObject::getBoolValue() const {
  const std::optional<bool> value = object_ ? object_->as_bool() : std::nullopt;
  return value.value_or(false);
}

// An inline item lies inside its container's object, so the new handle shares holder_ to keep that
// memory alive. It stays non-indirect, and a reference met without objects_ to resolve it becomes
// null.
FileObject FileObject::value(const model::Object& item) const {
  if (const std::optional<model::ObjectId> id = item.as_reference()) {
    return objects_ ? objects_->object(*id) : newNull();
  }
  FileObject handle;
  handle.objects_ = objects_;
  handle.holder_ = holder_;
  handle.object_ = &item;
  return handle;
}

FileObject FileObject::getKey(std::string_view key) const {
  const model::Dictionary* dict = this->dict();
  const model::Object* item = dict ? dict->get(bare_key(key)) : nullptr;
  return item ? value(*item) : newNull();
}

bool FileObject::hasKey(std::string_view key) const { return !getKey(key).isNull(); }

// Each value is resolved to learn whether it is null, so listing keys can read objects from the
// file and can turn failed() true. A key whose reference leads to no object is left out.
std::set<std::string> FileObject::getKeys() const {
  std::set<std::string> keys;
  const model::Dictionary* dict = this->dict();
  if (!dict) return keys;
  for (const auto& [key, item] : *dict) {
    if (!value(item).isNull()) keys.insert("/" + key);
  }
  return keys;
}

// The result points into the stream object, which holder_ keeps alive, and it is not indirect: the
// id stays with the stream's own handle.
FileObject FileObject::getDict() const {
  const model::Stream* stream = object_ ? object_->as_stream() : nullptr;
  if (!stream) return newNull();
  FileObject handle;
  handle.objects_ = objects_;
  handle.holder_ = holder_;
  handle.stream_dict_ = &stream->dict;
  return handle;
}

int FileObject::getArrayNItems() const {
  const model::Array* array = object_ ? object_->as_array() : nullptr;
  return array ? static_cast<int>(std::min<size_t>(array->items.size(), INT32_MAX)) : 0;
}

FileObject FileObject::getArrayItem(int index) const {
  const model::Array* array = object_ ? object_->as_array() : nullptr;
  if (!array || index < 0 || static_cast<size_t>(index) >= array->items.size()) return newNull();
  return value(array->items[static_cast<size_t>(index)]);
}

std::span<const uint8_t> FileObject::stored_data() const { return isStream() ? stored_ : std::span<const uint8_t>(); }

std::unique_ptr<FileObjects> FileObjects::open(std::shared_ptr<const HeldBytes> bytes) {
  if (!bytes) return nullptr;
  std::optional<model::LazyFile> reader = model::LazyFile::open(std::span<const uint8_t>(*bytes));
  if (!reader) return nullptr;
  // Moving the shared pointer leaves the bytes where they are, so the span the reader was opened
  // on stays valid. File keeps both together for as long as any reading uses them.
  auto file = std::make_shared<File>(File{std::move(bytes), std::move(*reader)});
  std::unique_ptr<FileObjects> objects(new FileObjects(std::move(file)));
  // root() has read the catalog by the time failed() is asked, so a fault met in that read counts
  // too.
  if (!objects->root().isDictionary() || objects->failed()) return nullptr;
  return objects;
}

// The reader is shared, and so is any failure it has recorded; read_ and unusual_ start afresh.
std::unique_ptr<FileObjects> FileObjects::again() const { return std::unique_ptr<FileObjects>(new FileObjects(file_)); }

FileObject FileObjects::root() {
  FileObject trailer;
  trailer.objects_ = this;
  const model::Object* root = file_->reader.trailer().get("Root");
  return root ? trailer.value(*root) : FileObject::newNull();
}

FileObject FileObjects::object(QPDFObjGen id) {
  // Checked before the casts, which would otherwise wrap: generation 65536 would become 0 and name
  // another object.
  if (id.getObj() <= 0 || id.getGen() < 0 || id.getGen() > UINT16_MAX) return FileObject::newNull();
  return object(model::ObjectId{static_cast<uint32_t>(id.getObj()), static_cast<uint16_t>(id.getGen())});
}

FileObject FileObjects::object(model::ObjectId id) {
  auto it = read_.find(id);
  if (it == read_.end()) {
    std::span<const uint8_t> stored;
    std::optional<model::Object> read = file_->reader.read(id, false, &stored);
    // An object that is itself a reference stands for what it names, as
    // qpdf resolves it; a chain of them that goes on stands for nothing.
    for (int hops = 0; read && read->as_reference() && hops < 8; ++hops) {
      const model::ObjectId next = *read->as_reference();
      // An object naming itself ends as null at once. Each read refills `stored`, so the data kept
      // belongs to the last object of the chain.
      read = next == id ? std::nullopt : file_->reader.read(next, false, &stored);
    }
    if (read && read->as_reference()) read.reset();
    // Such a file is left to qpdf, as the whole model's straight read
    // leaves it.
    if (read && has_unusual_name(*read)) unusual_ = true;
    // A failed read is stored as an empty entry, so a missing object is not tried again.
    Read entry;
    if (read) {
      entry.object = std::make_shared<const model::Object>(std::move(*read));
      entry.stored = stored;
    }
    it = read_.emplace(id, std::move(entry)).first;
  }
  FileObject handle;
  handle.objects_ = this;
  // Set for a missing object as well, so its null handle still reports the id asked for.
  handle.indirect_ = true;
  handle.id_ = id;
  if (!it->second.object) {
    handle.object_ = &null_object();
    return handle;
  }
  handle.holder_ = it->second.object;
  handle.object_ = it->second.object.get();
  handle.stored_ = it->second.stored;
  return handle;
}

// Can turn true with any later read, so a false answer covers only the objects read so far.
bool FileObjects::failed() const { return unusual_ || file_->reader.failed(); }

}  // namespace qv
