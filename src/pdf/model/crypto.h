#pragma once
// The ciphers of the standard security handler, used to encrypt a document
// again as it is written.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/model/object_model.h"

namespace qv::model {

std::string rc4(std::string_view key, std::string_view data);
std::string md5(std::string_view data);
// AES in CBC mode with a fresh random 16-byte IV written before the cipher
// text, PKCS#7 padding; a 16-byte key gives AES-128, a 32-byte key AES-256.
std::expected<std::string, std::string> aes_cbc_encrypt(std::string_view key, std::string_view data);

// The key for one object's strings and streams: for revisions 2 to 4 derived
// from the file key and the object's number and generation; for AES-256 the
// file key itself.
std::string object_key(const SecurityState& state, CryptMethod method, ObjectId id);

// Encrypts one string or stream of the object `id` with `method`.
std::expected<std::string, std::string> encrypt_bytes(const SecurityState& state, CryptMethod method, ObjectId id,
                                                      std::string_view data);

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
