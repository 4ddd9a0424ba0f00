/*
 * Encrypts strings and streams for the standard security handler. encrypt_bytes is the way in: it
 * derives the object's key with object_key, which hashes with md5 unless the method is AES-256,
 * and passes key and data to rc4 or aes_cbc_encrypt. Keys and data are raw bytes held in strings,
 * and no state is kept between calls except OpenSSL's own error queue.
 */
#include "pdf/model/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>

namespace qv::model {

namespace {

// Reports the oldest error in OpenSSL's queue and then empties it, so that leftovers do not show
// up in the message of a later failure.
std::string openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_CIPHER* aes_cipher(size_t key_size) {
  if (key_size == 16) return EVP_aes_128_cbc();
  if (key_size == 32) return EVP_aes_256_cbc();
  return nullptr;
}

}  // namespace

// RC4 is a few lines; OpenSSL 3 only offers it through its legacy provider.
std::string rc4(std::string_view key, std::string_view data) {
  std::array<uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  // An empty key skips the key schedule, since the index below would take a remainder by zero.
  if (!key.empty()) {
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
      // The casts to eight bits do the wrapping modulo 256 that the cipher calls for.
      j = static_cast<uint8_t>(j + s[i] + static_cast<uint8_t>(key[i % key.size()]));
      std::swap(s[i], s[j]);
    }
  }
  std::string out(data.size(), '\0');
  uint8_t i = 0, j = 0;
  for (size_t n = 0; n < data.size(); ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    // The data is XORed with the key stream, so the output is as long as the input and a second
    // call with the same key restores it.
    out[n] = static_cast<char>(static_cast<uint8_t>(data[n]) ^ s[static_cast<uint8_t>(s[i] + s[j])]);
  }
  return out;
}

std::string md5(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::expected<std::string, std::string> aes_cbc_encrypt(std::string_view key, std::string_view data) {
  const EVP_CIPHER* cipher = aes_cipher(key.size());
  if (!cipher) return std::unexpected("AES key of " + std::to_string(key.size()) + " bytes");
  unsigned char iv[16];
  if (RAND_bytes(iv, sizeof iv) != 1) return std::unexpected(openssl_error("no random bytes for the AES IV"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) != 1) {
    return std::unexpected(openssl_error("AES set-up failed"));
  }
  // Room for the IV, the data and a full block of padding, the most that can be added. Data of 20
  // bytes gives 16 + 32 = 48 bytes; data of 16 bytes also gives 48, as a whole padding block
  // follows it.
  std::string out(16 + data.size() + 16, '\0');
  std::copy(iv, iv + 16, out.begin());
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + 16;
  int written = 0, last = 0;
  // The update writes the complete blocks and the final call the padded last one right behind
  // them, hence the offset by the count written so far.
  if (EVP_EncryptUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + written, &last) != 1) {
    return std::unexpected(openssl_error("AES encryption failed"));
  }
  out.resize(16 + static_cast<size_t>(written) + static_cast<size_t>(last));
  return out;
}

std::string object_key(const SecurityState& state, CryptMethod method, ObjectId id) {
  if (method == CryptMethod::aes256) return state.file_key;
  std::string material = state.file_key;
  // Low byte first, three bytes of the number and two of the generation: object 0x012345 adds 45
  // 23 01. An object renumbered after this would no longer match its key.
  material.push_back(static_cast<char>(id.number & 0xFF));
  material.push_back(static_cast<char>((id.number >> 8) & 0xFF));
  material.push_back(static_cast<char>((id.number >> 16) & 0xFF));
  material.push_back(static_cast<char>(id.generation & 0xFF));
  material.push_back(static_cast<char>((id.generation >> 8) & 0xFF));
  if (method == CryptMethod::aes128) material += "sAlT";
  std::string digest = md5(material);
  // A 5-byte file key gives a 10-byte object key, and from 11 bytes up the whole digest is used.
  // AES-128 therefore needs a file key of at least 11 bytes, as aes_cbc_encrypt refuses a shorter
  // result.
  digest.resize(std::min<size_t>(state.file_key.size() + 5, 16));
  return digest;
}

std::expected<std::string, std::string> encrypt_bytes(const SecurityState& state, CryptMethod method, ObjectId id,
                                                      std::string_view data) {
  // Only the AES branches can return an error; they also lengthen the data, while the others keep
  // its size.
  switch (method) {
    case CryptMethod::identity: return std::string(data);
    case CryptMethod::rc4: return rc4(object_key(state, method, id), data);
    case CryptMethod::aes128:
    case CryptMethod::aes256: return aes_cbc_encrypt(object_key(state, method, id), data);
  }
  return std::string(data);
}

}  // namespace qv::model
