#pragma once
// A whole PDF document as objects: every indirect object under its own
// number and generation, the trailer, and the security state the file was
// decrypted with. Nothing here refers back to the bytes it was read from,
// but for stream data that shares them (StreamData), which keeps them alive.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pdf/model/object.h"

namespace qv::model {

// How strings and streams of one class are encrypted.
enum class CryptMethod : uint8_t {
  identity,  // not encrypted
  rc4,
  aes128,  // AESV2
  aes256,  // AESV3
};

// The standard security handler's state: what is needed to encrypt the
// document again exactly as the file it came from was encrypted.
struct SecurityState {
  int v = 0;  // handler version (/V)
  int r = 0;  // revision (/R)
  int key_length_bits = 40;
  int64_t p = 0;  // permission bits as stored (/P, signed)
  bool encrypt_metadata = true;
  std::string o, u, oe, ue, perms;  // as stored in the encryption dictionary
  CryptMethod stream_method = CryptMethod::rc4;
  CryptMethod string_method = CryptMethod::rc4;
  std::string file_key;                        // the document's encryption key
  // Read without the key: the file's strings and streams stand in the clear
  // (its /StmF and /StrF are Identity) but for the streams it encrypts with
  // a crypt filter of their own, as files whose attachments alone are
  // encrypted do. Those are held as the file stores them, and every object is
  // written unencrypted beside the encryption dictionary as it stood, so the
  // password still opens what it opened.
  bool key_unknown = false;
  // The encryption dictionary, written unencrypted as it stood. When it was
  // an indirect object it keeps that number; otherwise (or when a new state
  // is built) it is written under a fresh number.
  Dictionary encrypt_dictionary;
  std::optional<ObjectId> encrypt_id;
};

// Which cross-reference form the writer emits.
enum class XrefForm : uint8_t { table, stream };

// The end of the file a model stands for, where an update may be appended:
// the file's length, the offset of its last cross-reference section and the
// /Size its cross-reference covers.
struct FileTail {
  uint64_t size = 0;
  uint64_t xref_offset = 0;
  uint32_t xref_size = 0;
};

// The objects of a file read one at a time as they are asked for
// (lazy_file.h), shared by the copies of a model that stands on it. find
// fills the source's own store without a lock: a model over a source is
// read on one thread at a time (the engine's).
class ObjectSource {
 public:
  virtual ~ObjectSource() = default;
  // The object as the file holds it, or null where the file has none (or
  // it did not read: failed() tells). The object stays where it is while
  // the source lives.
  virtual const Object* find(ObjectId id) = 0;
  // An object was asked for that does not stand where the file says.
  virtual bool failed() const = 0;
  // The generation under which the file holds this number, if it holds it.
  virtual std::optional<uint16_t> generation_of(uint32_t number) const = 0;
};

struct ObjectModel {
  std::string version = "1.7";  // the header's version text, e.g. "1.4"
  std::map<ObjectId, Object> objects;
  // The trailer without its structural keys (/Size, /Prev, /XRefStm, /Encrypt
  // and the cross-reference stream's own keys): /Root, /Info, /ID and any
  // others the file had.
  Dictionary trailer;
  // Present when the document was decrypted while it was read: every write
  // encrypts with it again. Clearing it writes the document unencrypted.
  std::optional<SecurityState> security;
  XrefForm xref_form = XrefForm::table;
  // The highest object number in use or reserved (the encryption dictionary's).
  uint32_t max_number = 0;
  // Set while the model is exactly the content of a well-formed file it was
  // read from (without repair) or written as: an update can then be appended
  // to those bytes.
  std::optional<FileTail> file_tail;
  // Where set, `objects` holds only what edits changed or added, over the
  // file the source reads: every other object is read from it when first
  // asked for, so that an edit of a large file reads what it touches and
  // nothing else. Such a model serves edits that reach objects only through
  // get, get_mut, add_object, set_object and remove_object; whatever walks
  // `objects` needs the whole model.
  std::shared_ptr<ObjectSource> source;

  // The object with this id, or null.
  const Object* get(ObjectId id) const;
  // The same to change (taken from the source into `objects` first).
  Object* get_mut(ObjectId id);
  // Removes the object: a model over a source holds it as null, which
  // readers take for an absent object.
  void remove_object(ObjectId id);
  // As many objects as the document can hold: a bound for walks that must
  // end even where references loop.
  size_t object_bound() const;
  // Adds an object under the next free number, generation 0.
  ObjectId add_object(Object object);
  // Sets the object with this id, adding it when missing.
  void set_object(ObjectId id, Object object);
};

}  // namespace qv::model
