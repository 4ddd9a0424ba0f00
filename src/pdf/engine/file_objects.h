#pragma once
// The objects of a file that reads straight (model/lazy_file.h), as the work
// estimate reads them: each read where its cross-reference entry puts it
// when first asked for, streams with their dictionaries alone until their
// data is decoded. FileObject answers the calls the estimate makes of a
// qpdf object handle as qpdf answers them (references resolved, null
// entries absent, keys written with their slash), so that one walk of the
// page tree and the content serves both readers.

#include <qpdf/QPDFObjGen.hh>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "pdf/model/lazy_file.h"
#include "pdf/model/object.h"

namespace qv {

class FileObjects;

class FileObject {
 public:
  // A handle on nothing (as a default qpdf handle is).
  FileObject() = default;
  static FileObject newNull();
  static FileObject newDictionary();

  bool isInitialized() const { return object_ != nullptr || stream_dict_ != nullptr; }
  bool isNull() const;
  bool isDictionary() const;
  bool isStream() const;
  bool isArray() const;
  bool isName() const;
  bool isInteger() const;
  bool isReal() const;
  bool isBool() const;
  bool isIndirect() const { return indirect_; }
  // (0, 0) for an object written inline.
  QPDFObjGen getObjGen() const;
  // Names with their leading slash.
  bool isNameAndEquals(std::string_view name) const;
  std::string getName() const;
  long long getIntValue() const;
  double getNumericValue() const;
  bool getBoolValue() const;
  // A dictionary's entry, its reference followed; null when absent or when
  // this is no dictionary.
  FileObject getKey(std::string_view key) const;
  bool hasKey(std::string_view key) const;
  std::set<std::string> getKeys() const;
  // A stream's dictionary.
  FileObject getDict() const;
  int getArrayNItems() const;
  FileObject getArrayItem(int index) const;

  // A stream's data as it lies in the file (held as long as the
  // reading); empty for anything else.
  std::span<const uint8_t> stored_data() const;

 private:
  friend class FileObjects;
  FileObject value(const model::Object& item) const;
  const model::Dictionary* dict() const;

  FileObjects* objects_ = nullptr;
  std::shared_ptr<const model::Object> holder_;  // keeps object_ alive
  const model::Object* object_ = nullptr;
  const model::Dictionary* stream_dict_ = nullptr;  // a stream's dictionary, in place of object_
  model::ObjectId id_{};
  std::span<const uint8_t> stored_;  // a stream's data
  bool indirect_ = false;
};

class FileObjects {
 public:
  // A reading of `bytes`; none where the reader refuses the file (encrypted,
  // a cross-reference that does not read) or its catalog is no dictionary.
  static std::unique_ptr<FileObjects> open(std::shared_ptr<const HeldBytes> bytes);
  // A new reading of the same file, holding none of this one's objects.
  std::unique_ptr<FileObjects> again() const;

  FileObject root();
  FileObject object(QPDFObjGen id);
  // Whether an object did not stand where the cross-reference puts it, or
  // wrote a name in a way readers take differently: the file does not read
  // straight after all.
  bool failed() const;

 private:
  friend class FileObject;
  struct File {
    std::shared_ptr<const HeldBytes> bytes;
    model::LazyFile reader;
  };
  explicit FileObjects(std::shared_ptr<File> file) : file_(std::move(file)) {}
  FileObject object(model::ObjectId id);

  std::shared_ptr<File> file_;
  struct Read {
    std::shared_ptr<const model::Object> object;  // null: no such object
    std::span<const uint8_t> stored;              // a stream's data
  };
  std::map<model::ObjectId, Read> read_;
  bool unusual_ = false;
};

}  // namespace qv
