#pragma once
// PDF objects as the program holds them: plain values with no link to the
// file they came from (a stream's bytes may lie in that file's memory, kept
// alive with them: StreamData). A dictionary keeps its entries in insertion order
// (and is written in that order); a stream holds its bytes exactly as stored
// in the file (still filtered, never decrypted-and-re-encoded by us unless we
// write an encrypted file).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv::model {

// An indirect object's identity: object number and generation.
// (This header keeps to C++17: the qpdf reader, whose headers only some
// compilers accept in later modes, includes it.)
struct ObjectId {
  uint32_t number = 0;
  uint16_t generation = 0;
  friend bool operator==(const ObjectId& a, const ObjectId& b) {
    return a.number == b.number && a.generation == b.generation;
  }
  friend bool operator!=(const ObjectId& a, const ObjectId& b) { return !(a == b); }
  friend bool operator<(const ObjectId& a, const ObjectId& b) {
    return a.number != b.number ? a.number < b.number : a.generation < b.generation;
  }
};

class Object;

struct Name {
  std::string bytes;  // without the leading '/', '#' escapes decoded
  friend bool operator==(const Name& a, const Name& b) { return a.bytes == b.bytes; }
};

enum class StringForm : uint8_t { literal, hex };

struct String {
  std::string bytes;
  StringForm form = StringForm::literal;
  friend bool operator==(const String& a, const String& b) { return a.bytes == b.bytes; }
};

struct Array {
  std::vector<Object> items;
  friend bool operator==(const Array&, const Array&);
};

// Entries in insertion order. Setting a present key replaces its value where
// it stands; a new key goes last.
// (Members that need a complete Object are defined after it, below.)
class Dictionary {
 public:
  using Entry = std::pair<std::string, Object>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  const Object* get(std::string_view key) const;
  Object* get_mut(std::string_view key);
  bool has(std::string_view key) const { return get(key) != nullptr; }
  void set(std::string key, Object value);
  // Appends a key the caller knows is not present (readers building a
  // dictionary from one that has unique keys), without looking it up.
  void append_new(std::string key, Object value);
  // Removes the key; answers whether it was present.
  bool remove(std::string_view key);
  // Gives back the room kept for entries not yet set (a reader's
  // dictionary, held for long, keeps none).
  void shrink_to_fit();
  // Entries there is room for (for tests).
  size_t capacity() const;

  size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  friend bool operator==(const Dictionary&, const Dictionary&);

 private:
  std::vector<Entry> entries_;
};

// A stream's bytes, never changed where they lie: a new value replaces them
// whole. Copies share them, so the model a record keeps for an undo and the
// copy an edit changes hold one set of stream bytes, and a model read from
// a file held in memory may point into that file's bytes (the owner keeps
// them alive) instead of copying every stream out of it.
class StreamData {
 public:
  StreamData() = default;
  StreamData(std::vector<uint8_t> bytes);  // implicit: any byte vector is stream data
  // `size` bytes at `data`, which `owner` keeps alive.
  StreamData(std::shared_ptr<const void> owner, const uint8_t* data, size_t size);

  StreamData& operator=(std::vector<uint8_t> bytes);
  template <class It>
  void assign(It first, It last) {
    *this = std::vector<uint8_t>(first, last);
  }
  void clear() { *this = StreamData(); }

  const uint8_t* data() const { return held_ ? held_->data : nullptr; }
  size_t size() const { return held_ ? held_->size : 0; }
  // The bytes held for data of its own, slack included (none for data
  // that lies in another's bytes).
  size_t capacity() const { return held_ ? held_->own.capacity() : 0; }
  bool empty() const { return size() == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t operator[](size_t i) const { return data()[i]; }
  uint8_t back() const { return data()[size() - 1]; }
  std::vector<uint8_t> to_vector() const { return std::vector<uint8_t>(begin(), end()); }
  // A copy, where a caller needs bytes of its own (as it had before the
  // data was shared).
  operator std::vector<uint8_t>() const { return to_vector(); }

  friend bool operator==(const StreamData& a, const StreamData& b);

 private:
  // One small block per stream, so that a stream (and with it every
  // object, whose size is that of its largest kind) is no larger than a
  // vector of its bytes made it.
  struct Held {
    std::vector<uint8_t> own;  // the bytes, where they are not another's
    std::shared_ptr<const void> owner;
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  std::shared_ptr<const Held> held_;
};

struct Stream {
  Dictionary dict;
  StreamData content;  // as stored: filters applied, never decrypted twice
  friend bool operator==(const Stream&, const Stream&);
};

// A real number: its value, and the text it was read from when it came from
// a file, so that a value nobody changed is written back digit for digit
// (f32 cannot hold every value a file writes, such as 771.688 or 0.123456789).
struct Real {
  float value = 0;
  std::string text;  // empty for values the program made
  // Equal values are equal reals, however they were written.
  friend bool operator==(const Real& a, const Real& b) { return a.value == b.value; }
};

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

enum class ObjectKind : uint8_t { null, boolean, integer, real, name, string, array, dictionary, stream, reference };

class Object {
 public:
  using Value = std::variant<Null, bool, int64_t, Real, Name, String, Array, Dictionary, Stream, ObjectId>;

  Object() = default;
  Object(Null) {}
  Object(Array v) : value_(std::move(v)) {}
  Object(Dictionary v) : value_(std::move(v)) {}
  Object(Stream v) : value_(std::move(v)) {}
  Object(Name v) : value_(std::move(v)) {}
  Object(String v) : value_(std::move(v)) {}
  Object(ObjectId v) : value_(v) {}

  static Object boolean(bool v) { return Object(Value(std::in_place_type<bool>, v)); }
  static Object integer(int64_t v) { return Object(Value(std::in_place_type<int64_t>, v)); }
  static Object real(float v) { return Object(Value(std::in_place_type<Real>, Real{v, {}})); }
  // A real read from a file, with its text (a plain decimal number).
  static Object real(float v, std::string text) {
    return Object(Value(std::in_place_type<Real>, Real{v, std::move(text)}));
  }
  static Object name(std::string bytes) { return Object(Name{std::move(bytes)}); }
  static Object string(std::string bytes, StringForm form = StringForm::literal) {
    return Object(String{std::move(bytes), form});
  }
  static Object reference(ObjectId id) { return Object(id); }
  static Object reference(uint32_t number, uint16_t generation = 0) { return Object(ObjectId{number, generation}); }

  ObjectKind kind() const { return static_cast<ObjectKind>(value_.index()); }
  // "Null", "Boolean", "Integer", "Real", "Name", "String", "Array",
  // "Dictionary", "Stream", "Reference": the words the error texts use.
  const char* type_name() const;

  bool is_null() const { return kind() == ObjectKind::null; }
  bool is_reference() const { return kind() == ObjectKind::reference; }

  std::optional<bool> as_bool() const;
  std::optional<int64_t> as_integer() const;
  std::optional<float> as_real() const;
  // The text a real was read from; null for other objects and made values.
  const std::string* real_text() const;
  // Integer or real, as f32.
  std::optional<float> as_number() const;
  std::optional<ObjectId> as_reference() const;
  const Name* as_name() const { return std::get_if<Name>(&value_); }
  const String* as_string() const { return std::get_if<String>(&value_); }
  const Array* as_array() const { return std::get_if<Array>(&value_); }
  Array* as_array() { return std::get_if<Array>(&value_); }
  // A dictionary only; a stream's dictionary does not count.
  const Dictionary* as_dict() const { return std::get_if<Dictionary>(&value_); }
  Dictionary* as_dict() { return std::get_if<Dictionary>(&value_); }
  const Stream* as_stream() const { return std::get_if<Stream>(&value_); }
  Stream* as_stream() { return std::get_if<Stream>(&value_); }
  // The dictionary of a dictionary or of a stream.
  const Dictionary* dict_or_stream_dict() const;
  Dictionary* dict_or_stream_dict();
  // True for a name with exactly these bytes.
  bool is_name(std::string_view bytes) const;

  const Value& value() const { return value_; }
  Value& value() { return value_; }

  friend bool operator==(const Object& a, const Object& b) { return a.value_ == b.value_; }

 private:
  explicit Object(Value v) : value_(std::move(v)) {}
  Value value_;
};

inline void Dictionary::shrink_to_fit() { entries_.shrink_to_fit(); }
inline size_t Dictionary::capacity() const { return entries_.capacity(); }
inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }

// The text "N G" of an object id, as error texts name it.
std::string object_id_text(ObjectId id);

}  // namespace qv::model
