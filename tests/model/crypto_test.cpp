// The ciphers and per-object keys of the standard security handler.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <qpdf/QPDF.hh>

#include <memory>

#include "pdf/model/crypto.h"

namespace qv::model {
namespace {

// Holds the ciphers, the digest and the object keys to answers from outside the code under test:
// fixed values for RC4 and MD5, OpenSSL for AES and qpdf for the keys. Binary results that are
// compared with fixed values go through this uppercase hex form, which also keeps failure messages
// readable.
std::string hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

// Decrypts what aes_cbc_encrypt wrote (the IV in the first 16 bytes) with
// OpenSSL directly, so the check does not share the code it checks.
std::string aes_cbc_decrypt(std::string_view key, std::string_view data) {
  // Any length but 16 is taken as a 32-byte key, so callers must pass one of the two.
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (data.size() < 16 || !ctx ||
      EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(data.data())) != 1) {
    return "(set-up failed)";
  }
  // Decryption may write up to one block more than it is given; the input less its 16-byte IV plus
  // that block is exactly data.size().
  std::string out(data.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int written = 0, last = 0;
  if (EVP_DecryptUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(data.data()) + 16,
                        static_cast<int>(data.size() - 16)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + written, &last) != 1) {
    return "(decryption failed)";
  }
  // Only now is the padding gone, so the two counts give the plaintext's true length.
  out.resize(static_cast<size_t>(written + last));
  return out;
}

TEST(Crypto, Rc4KnownAnswers) {
  EXPECT_EQ(hex(rc4("Key", "Plaintext")), "BBF316E8D940AF0AD3");
  EXPECT_EQ(hex(rc4("Wiki", "pedia")), "1021BF0420");
  EXPECT_EQ(rc4("Secret", rc4("Secret", "round trip")), "round trip");
}

TEST(Crypto, Md5KnownAnswer) { EXPECT_EQ(hex(md5("abc")), "900150983CD24FB0D6963F7D28E17F72"); }

TEST(Crypto, AesRoundTripsWithAFreshIv) {
  for (size_t key_size : {16u, 32u}) {
    const std::string key(key_size, 'k');
    for (const std::string& plain : {std::string(), std::string("sixteen bytes!!!"), std::string(100, 'x')}) {
      auto a = aes_cbc_encrypt(key, plain);
      auto b = aes_cbc_encrypt(key, plain);
      ASSERT_TRUE(a && b);
      // The IV adds 16 bytes and padding always adds 1 to 16: lengths 0, 16 and 100 give 32, 48
      // and 128.
      EXPECT_EQ(a->size(), 16 + (plain.size() / 16 + 1) * 16);
      EXPECT_NE(*a, *b);  // a new IV each time
      EXPECT_EQ(aes_cbc_decrypt(key, *a), plain);
    }
  }
  EXPECT_FALSE(aes_cbc_encrypt("short", "x"));
}

TEST(Crypto, ObjectKeysMatchQpdf) {
  SecurityState state;
  state.file_key = std::string("\x01\x02\x03\x04\x05", 5);
  EXPECT_EQ(object_key(state, CryptMethod::rc4, {12, 3}), QPDF::compute_data_key(state.file_key, 12, 3, false, 1, 2));
  state.file_key = std::string(16, '\x07');
  // Object number 70000 does not fit in two bytes, so the key must take in the third byte as well.
  EXPECT_EQ(object_key(state, CryptMethod::rc4, {70000, 1}),
            QPDF::compute_data_key(state.file_key, 70000, 1, false, 2, 3));
  EXPECT_EQ(object_key(state, CryptMethod::aes128, {5, 0}), QPDF::compute_data_key(state.file_key, 5, 0, true, 4, 4));
  state.file_key = std::string(32, '\x09');
  // With AES-256 the file key serves every object unchanged, so there is no derivation to compare
  // with qpdf.
  EXPECT_EQ(object_key(state, CryptMethod::aes256, {5, 0}), state.file_key);
}

}  // namespace
}  // namespace qv::model
