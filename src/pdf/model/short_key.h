#pragma once
// Files of the standard security handler's revision 4 whose RC4 key is
// shorter than 128 bits. Readers disagree on them: the standard leaves the
// key's length to the crypt filter, qpdf takes 128 bits for every revision-4
// file (and refuses the password), PDFium derives each object's key from the
// short key, and the program that writes such files pads the short key with
// zero bytes to 16 before deriving. The bytes tell which reading is right;
// once read, such a document is written as revision 3 with a key of the
// same length, which every reader reads alike, under the same passwords
// (the same /O, so the owner password still opens it) and permissions.
// (This header keeps to C++17: the qpdf reader includes it.)

#include <optional>
#include <string>
#include <vector>

#include "pdf/model/object_model.h"

namespace qv::model {

struct ShortKeyReading {
  // The file keys to read the objects with, the likelier first: the key
  // padded with zero bytes to 16 (as the program that writes such files
  // reads them), then the key as derived (PDFium's).
  std::vector<std::string> keys;
  // The revision-3 state the document is written with from then on; its
  // encryption dictionary is written under a fresh number unless the caller
  // sets `encrypt_id`.
  SecurityState state;
};

// The reading of a file whose encryption dictionary is `encrypt` and whose
// trailer (for /ID) is `trailer`, with the first of `passwords` that opens
// it as user or owner password. None when the file is not of that kind or
// no password opens it.
std::optional<ShortKeyReading> short_key_reading(const Dictionary& encrypt, const Dictionary& trailer,
                                                 const std::vector<std::string>& passwords);

}  // namespace qv::model
