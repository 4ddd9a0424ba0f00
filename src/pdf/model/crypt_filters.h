#pragma once
// Crypt filters: the stage a stream's own filters may name, how the
// encryption dictionary says each filter encrypts, and the streams a file
// encrypts apart from the rest. Compiled with the qpdf reader, so C++17.

#include <optional>
#include <string>
#include <string_view>

#include "pdf/model/object_model.h"

namespace qv::model {

// The crypt filter a stream's own /Crypt filter stage names: none where its
// filters have no such stage, "Identity" where the stage names none.
std::optional<std::string> stream_crypt_filter(const Dictionary& dict);

// How the crypt filter `name` of an encryption dictionary encrypts (its /CF
// entry's /CFM): none where the dictionary defines no such filter.
std::optional<CryptMethod> crypt_filter_method(const Dictionary& encrypt, std::string_view name);

// Whether the file encrypts the stream with a crypt filter of its own that
// is not Identity (the crypt filter named, or for an embedded file without
// one, the dictionary's /EFF), where the file's streams otherwise stand in
// the clear, as files whose attachments alone are encrypted hold them.
bool stream_encrypted_apart(const Dictionary& encrypt, const Dictionary& dict);

// Every stream's /Crypt filter stage taken out, for a model whose streams
// hold their data decrypted and are written with no encryption or with a
// new one that encrypts every stream alike (revision 3 has no crypt
// filters; a file written unencrypted names none).
void drop_crypt_filters(ObjectModel& model);

}  // namespace qv::model
