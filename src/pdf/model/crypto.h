#pragma once
// The ciphers of the standard security handler, used to encrypt a document
// again as it is written.

#include <expected>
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

}  // namespace qv::model
