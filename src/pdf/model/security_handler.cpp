/*
 * Checks, recovers and builds the password entries of a PDF's encryption dictionary. Up to
 * revision 4 the padded password is hashed with /O, /P and the file ID into the file key; an owner
 * password first opens /O to give the user password, which then takes the same check. From
 * revision 5 the password is hashed with salts kept in /U and /O, and the file key itself lies
 * AES-encrypted in /UE and /OE. Owner hashes take in /U, so /U must be settled before /O. The
 * functions that change a SecurityState keep its fields and its encrypt_dictionary in step.
 */
#include "pdf/model/security_handler.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pdf/model/crypto.h"
#include "pdf/model/password.h"
#include "pdf/model/short_key.h"
#include "pdf/model/text.h"

namespace qv::model {

namespace {

constexpr char kPasswordPadding[] =
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A";

// The length is given outright because the padding holds zero bytes, at which a C string would
// end.
std::string_view security_padding() { return std::string_view(kPasswordPadding, 32); }

std::string security_digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), size);
}

struct SecurityCipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// One AES pass without padding; the data is a whole number of blocks.
std::expected<std::string, std::string> security_aes(const EVP_CIPHER* cipher, std::string_view key,
                                                     std::string_view iv, std::string_view data, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, SecurityCipherFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // ECB takes no initialisation vector; callers pass an empty one for it, and OpenSSL then gets
  // null.
  const auto* v = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1) {
    return std::unexpected(std::string("AES set-up failed"));
  }
  // OpenSSL pads by default, which would add a block when encrypting and reject unpadded data when
  // decrypting. With padding off, the output is as long as the input.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(data.size() + 32, '\0');
  int written = 0, last = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + written, &last) != 1) {
    return std::unexpected(std::string("AES failed"));
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

// Both directions use the same 20 keys. RC4 XORs a keystream onto the data, so running the chain
// over its own result gives the data back. The pass numbered 0 uses the key unchanged.
std::string security_rc4_chain(std::string_view key, std::string data, bool forwards) {
  // Revision 3 and later: 20 passes, the key XORed with the pass number.
  for (int n = 0; n < 20; ++n) {
    const int i = forwards ? n : 19 - n;
    std::string k(key);
    for (char& c : k) c = static_cast<char>(static_cast<uint8_t>(c) ^ i);
    data = rc4(k, data);
  }
  return data;
}

// Revision 2 has a fixed 40-bit key. Later revisions use the stated length, and one outside 5 to
// 16 bytes counts as 16: 40 bits give 5, while 0 or 256 bits give 16.
int security_key_bytes(const SecurityState& state) {
  if (state.r == 2) return 5;
  int n = state.key_length_bits / 8;
  return n < 5 || n > 16 ? 16 : n;
}

// The first half of the file's /ID, which goes into the file key and, from revision 3, into /U. A
// missing or malformed /ID gives an empty string, which adds nothing to the hash.
std::string security_first_id(const Dictionary& trailer) {
  const Object* id = trailer.get("ID");
  if (!id || !id->as_array() || id->as_array()->items.empty()) return {};
  const String* first = id->as_array()->items[0].as_string();
  return first ? first->bytes : std::string();
}

// The result is 32 bytes whatever the input: a 6-byte password takes the first 26 padding bytes,
// an empty one becomes the padding itself, and a longer one is cut at 32.
std::string security_padded(std::string_view password) {
  std::string out(password.substr(0, 32));
  out += security_padding().substr(0, 32 - out.size());
  return out;
}

// Algorithm 2: the file key from a user password (revisions 2 to 4).
std::string security_file_key(const SecurityState& state, const Dictionary& trailer, std::string_view password) {
  std::string material = security_padded(password);
  material += state.o.substr(0, 32);
  const uint32_t p = static_cast<uint32_t>(state.p);
  // /P enters as its low 32 bits, lowest byte first: -4 adds FC FF FF FF. The order of the parts
  // is fixed, since another order gives another key.
  for (int i = 0; i < 4; ++i) material.push_back(static_cast<char>((p >> (8 * i)) & 0xFF));
  material += security_first_id(trailer);
  if (state.r >= 4 && !state.encrypt_metadata) material += "\xFF\xFF\xFF\xFF";
  const int n = security_key_bytes(state);
  std::string hash = md5(material);
  if (state.r >= 3) {
    // Each round hashes only the first n bytes, whereas the owner key's loop in
    // security_user_from_owner hashes the whole digest. For keys shorter than 16 bytes the two
    // differ, so they cannot share one loop.
    for (int i = 0; i < 50; ++i) hash = md5(hash.substr(0, size_t(n)));
  }
  return hash.substr(0, size_t(n));
}

// Rebuilds /U from the password and compares. In revision 2 /U is the encrypted padding, and all
// 32 bytes count. From revision 3 only the first 16 carry the check; the rest is filler and is
// ignored.
bool security_user_check_r4(const SecurityState& state, const Dictionary& trailer, std::string_view password) {
  const std::string key = security_file_key(state, trailer, password);
  if (state.r == 2) return state.u.size() >= 32 && rc4(key, security_padding()) == state.u.substr(0, 32);
  std::string u = md5(std::string(security_padding()) + security_first_id(trailer));
  u = security_rc4_chain(key, u, true);
  return state.u.size() >= 16 && u.substr(0, 16) == state.u.substr(0, 16);
}

// Algorithm 7 (revisions 2 to 4): the owner password's key opens /O, which
// holds the padded user password (it must then pass as the user password).
// The password is in the bytes the handler takes (password.h).
std::string security_user_from_owner(const SecurityState& state, std::string_view password) {
  // Neither /ID nor /P enters this key. A wrong password yields 32 meaningless bytes and no error,
  // so callers pass the result to security_user_check_r4. The padding can stay on, because
  // security_padded leaves 32 bytes as they are.
  const int n = security_key_bytes(state);
  std::string hash = md5(security_padded(password));
  if (state.r >= 3) {
    for (int i = 0; i < 50; ++i) hash = md5(hash);
  }
  const std::string key = hash.substr(0, size_t(n));
  std::string user = state.o.substr(0, 32);
  return state.r == 2 ? rc4(key, user) : security_rc4_chain(key, user, false);
}

// A string of the encryption dictionary, or empty.
std::string security_entry_string(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  return value && value->as_string() ? value->as_string()->bytes : std::string();
}

std::optional<int64_t> security_entry_integer(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  return value ? value->as_integer() : std::nullopt;
}

}  // namespace

// For a version 4 file whose RC4 crypt filter states a key shorter than 128 bits: finds the user
// password among `passwords`, then derives two candidate file keys and a revision 3 state from it.
// None when an entry does not fit or no password opens the file.
std::optional<ShortKeyReading> short_key_reading(const Dictionary& encrypt, const Dictionary& trailer,
                                                 const std::vector<std::string>& passwords) {
  const Object* filter = encrypt.get("Filter");
  if (!filter || !filter->is_name("Standard")) return std::nullopt;
  // An absent entry, or one that is no integer, compares unequal to 4 and ends here too.
  if (security_entry_integer(encrypt, "V") != 4 || security_entry_integer(encrypt, "R") != 4) return std::nullopt;
  // The crypt filter that strings and streams use must be RC4 (/V2); its
  // /Length is in bits, though some writers give it in bytes.
  const Object* stm = encrypt.get("StmF");
  const Object* cfs = encrypt.get("CF");
  const Dictionary* cf = nullptr;
  if (stm && stm->as_name() && cfs && cfs->as_dict()) {
    const Object* named = cfs->as_dict()->get(stm->as_name()->bytes);
    cf = named ? named->as_dict() : nullptr;
  }
  const Object* cfm = cf ? cf->get("CFM") : nullptr;
  if (!cfm || !cfm->is_name("V2")) return std::nullopt;
  int64_t bits = security_entry_integer(encrypt, "Length").value_or(0);
  // The crypt filter's own length overrides the dictionary's. Values below 40 are taken as bytes:
  // 7 becomes 56 bits, and 16 becomes 128, which the next test turns away because it is not a
  // short key.
  if (auto length = security_entry_integer(*cf, "Length")) bits = *length < 40 ? *length * 8 : *length;
  if (bits < 40 || bits >= 128 || bits % 8 != 0) return std::nullopt;

  SecurityState state;
  state.v = 4;
  state.r = 4;
  state.key_length_bits = int(bits);
  state.p = security_entry_integer(encrypt, "P").value_or(0);
  const Object* metadata = encrypt.get("EncryptMetadata");
  // Only an explicit false turns metadata encryption off; a missing or mistyped entry leaves it
  // on.
  state.encrypt_metadata = !(metadata && metadata->as_bool() && !*metadata->as_bool());
  state.o = security_entry_string(encrypt, "O");
  state.u = security_entry_string(encrypt, "U");
  if (state.o.size() < 32 || state.u.size() < 16) return std::nullopt;

  std::optional<std::string> user;
  for (const std::string& password : passwords) {
    // Each form is tried as the user password first, then as the owner password. Either way `user`
    // ends up holding the user password, because the file key is derived from that alone.
    for (const std::string& form : password_forms(password, state.r)) {
      if (security_user_check_r4(state, trailer, form)) {
        user = form;
      } else if (std::string recovered = security_user_from_owner(state, form);
                 security_user_check_r4(state, trailer, recovered)) {
        user = std::move(recovered);
      }
      if (user) break;
    }
    if (user) break;
  }
  if (!user) return std::nullopt;

  ShortKeyReading reading;
  const std::string key = security_file_key(state, trailer, *user);
  // The first candidate fills the short key with zero bytes up to 16, the second is the short key
  // as it is. For 40 bits that is 5 key bytes and 11 zeros, or 5 bytes. The length test above
  // keeps the key below 16 bytes, so the subtraction cannot wrap.
  reading.keys = {key + std::string(16 - key.size(), '\0'), key};

  // Revision 3 takes the key's length from /Length and has no crypt
  // filters; its key is derived from the same /O, so the owner password's
  // /O still yields the user password.
  SecurityState& r3 = reading.state;
  r3.v = 2;
  r3.r = 3;
  r3.key_length_bits = state.key_length_bits;
  r3.p = state.p;
  r3.encrypt_metadata = true;
  r3.o = state.o.substr(0, 32);
  r3.stream_method = r3.string_method = CryptMethod::rc4;
  // The revision, key length, /P and /O must be set before this call, which reads them. The key
  // equals `key` when metadata is encrypted; otherwise it differs, as revision 3 does not hash the
  // four FF bytes that revision 4 adds.
  r3.file_key = security_file_key(r3, trailer, *user);
  // The same steps as security_user_check_r4, so the new /U passes it. The 16 zeros only bring the
  // entry to its 32 bytes.
  r3.u = security_rc4_chain(r3.file_key, md5(std::string(security_padding()) + security_first_id(trailer)), true) +
         std::string(16, '\0');
  r3.encrypt_dictionary = Dictionary{{"Filter", Object::name("Standard")},
                                     {"V", Object::integer(2)},
                                     {"R", Object::integer(3)},
                                     {"Length", Object::integer(bits)},
                                     {"O", Object::string(r3.o, StringForm::hex)},
                                     {"U", Object::string(r3.u, StringForm::hex)},
                                     {"P", Object::integer(r3.p)}};
  return reading;
}

std::expected<std::string, std::string> system_random_bytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  // getrandom may return fewer bytes than asked for, or be interrupted by a signal before it gives
  // any, so the loop goes on until the buffer is full.
  while (filled < count) {
    ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("no random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
  return out;
}

// The revision 6 hash, used for checking passwords and for deriving the keys of /UE and /OE.
// `user_data` is empty for a user password and the 48 bytes of /U for an owner password. An empty
// result means AES failed; the password checks test for that before they compare.
std::string r6_password_hash(std::string_view password, std::string_view salt, std::string_view user_data) {
  std::string k = security_digest(EVP_sha256(), std::string(password) + std::string(salt) + std::string(user_data));
  std::string block;
  for (int round = 1;; ++round) {
    block.clear();
    const std::string unit = std::string(password) + k + std::string(user_data);
    block.reserve(unit.size() * 64);
    // 64 copies make the length a multiple of 64, and so of the 16-byte AES block, whatever the
    // password's length. That meets security_aes's need for whole blocks.
    for (int i = 0; i < 64; ++i) block += unit;
    auto e = security_aes(EVP_aes_128_cbc(), std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16),
                          block, true);
    if (!e) return {};
    unsigned sum = 0;
    // The digest is chosen by the first 16 bytes, read as one big number, modulo 3. As 256 leaves
    // remainder 1 when divided by 3, the sum of the bytes has the same remainder: 01 02 is 258,
    // the sum is 3, and both give 0.
    for (int i = 0; i < 16; ++i) sum += static_cast<uint8_t>((*e)[size_t(i)]);
    const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
    k = security_digest(md, *e);
    const unsigned last = static_cast<uint8_t>(e->back());
    // At least 64 rounds run. Round 64 ends the loop if the last byte is at most 32, and each
    // further round allows one more. A byte is at most 255, so round 287 is the latest end.
    if (round >= 64 && last <= unsigned(round - 32)) break;
  }
  return k.substr(0, 32);
}

// Printing sets bits 3 and 12, copying bit 5, and editing bits 4, 6, 9 and 11. With nothing
// allowed the value is -3392, with everything -4.
int32_t permission_value(bool print, bool copy, bool edit) {
  uint32_t p = 0xFFFFF000u | 0xC0u | 0x200u;  // bits 13-32, 7, 8 and 10
  if (print) p |= 0x4u | 0x800u;
  if (copy) p |= 0x10u;
  if (edit) p |= 0x8u | 0x20u | 0x100u | 0x400u;
  return static_cast<int32_t>(p);
}

// Makes a complete revision 6 state from passwords already prepared, encrypting the given file key
// once under each of them. Passwords over the limit are refused, not cut.
std::expected<SecurityState, std::string> build_r6_security_state(std::string_view user_password,
                                                                  std::string_view owner_password, int32_t p,
                                                                  std::string file_key) {
  if (file_key.size() != 32) return std::unexpected(std::string("the file key must be 32 bytes"));
  if (user_password.size() > kMaxPasswordBytes || owner_password.size() > kMaxPasswordBytes) {
    return std::unexpected(std::string("a prepared password is at most 127 bytes"));
  }
  const std::string user(user_password), owner(owner_password);
  // One draw serves for four 8-byte salts and the 4 filler bytes of /Perms. The views below point
  // into `salts`, which must outlive them.
  auto salts = system_random_bytes(36);
  if (!salts) return std::unexpected(salts.error());
  const std::string_view s(*salts);
  const std::string_view user_validation = s.substr(0, 8), user_key = s.substr(8, 8);
  const std::string_view owner_validation = s.substr(16, 8), owner_key = s.substr(24, 8), perms_tail = s.substr(32, 4);
  const std::string zero_iv(16, '\0');

  SecurityState state;
  state.v = 5;
  state.r = 6;
  state.key_length_bits = 256;
  state.p = p;
  state.encrypt_metadata = true;
  // /U is 48 bytes: 32 of hash, the salt that checks the password, and the salt that derives the
  // key for /UE. Both salts are stored so that a reader can repeat the two hashes.
  state.u = r6_password_hash(user, user_validation, "") + std::string(user_validation) + std::string(user_key);
  auto ue = security_aes(EVP_aes_256_cbc(), r6_password_hash(user, user_key, ""), zero_iv, file_key, true);
  if (!ue) return std::unexpected(ue.error());
  state.ue = std::move(*ue);
  // The owner hashes take in the finished /U, so a later change to /U would invalidate /O and /OE.
  state.o =
      r6_password_hash(owner, owner_validation, state.u) + std::string(owner_validation) + std::string(owner_key);
  auto oe = security_aes(EVP_aes_256_cbc(), r6_password_hash(owner, owner_key, state.u), zero_iv, file_key, true);
  if (!oe) return std::unexpected(oe.error());
  state.oe = std::move(*oe);
  std::string perms_plain;
  const uint32_t pu = static_cast<uint32_t>(p);
  // /Perms is one AES block: /P lowest byte first, four FF bytes, T for encrypted metadata, "adb"
  // and four random bytes. The T must agree with encrypt_metadata above.
  for (int i = 0; i < 4; ++i) perms_plain.push_back(static_cast<char>((pu >> (8 * i)) & 0xFF));
  perms_plain += "\xFF\xFF\xFF\xFF";
  perms_plain += "Tadb";
  perms_plain += perms_tail;
  auto perms = security_aes(EVP_aes_256_ecb(), file_key, "", perms_plain, true);
  if (!perms) return std::unexpected(perms.error());
  state.perms = std::move(*perms);
  state.stream_method = state.string_method = CryptMethod::aes256;
  // The key is moved only here, after its last use for /UE, /OE and /Perms.
  state.file_key = std::move(file_key);

  auto literal = [](const std::string& bytes) { return Object::string(bytes, StringForm::literal); };
  Dictionary std_cf{
      {"Type", Object::name("CryptFilter")}, {"CFM", Object::name("AESV3")}, {"Length", Object::integer(32)}};
  Dictionary cf{{"StdCF", Object(std::move(std_cf))}};
  state.encrypt_dictionary = Dictionary{{"Filter", Object::name("Standard")},
                                        {"V", Object::integer(5)},
                                        {"R", Object::integer(6)},
                                        {"Length", Object::integer(256)},
                                        {"EncryptMetadata", Object::boolean(true)},
                                        {"O", literal(state.o)},
                                        {"U", literal(state.u)},
                                        {"P", Object::integer(p)},
                                        {"CF", Object(std::move(cf))},
                                        {"StmF", Object::name("StdCF")},
                                        {"StrF", Object::name("StdCF")},
                                        {"OE", literal(state.oe)},
                                        {"UE", literal(state.ue)},
                                        {"Perms", literal(state.perms)}};
  state.encrypt_id.reset();
  return state;
}

bool is_owner_password(const SecurityState& state, const Dictionary& trailer, std::string_view password) {
  // Typed text or the bytes an open kept: each form it may stand for.
  for (const std::string& form : password_forms(password, state.r)) {
    if (state.r >= 5) {
      // Byte 32 of /O starts the checking salt, and 48 bytes of /U enter the hash. Entries too
      // short for that can match no form, so the answer is final at once. Longer entries are read
      // only as far as needed.
      if (state.o.size() < 40 || state.u.size() < 48) return false;
      const std::string_view salt = std::string_view(state.o).substr(32, 8);
      const std::string_view u = std::string_view(state.u).substr(0, 48);
      std::string hash = state.r == 5 ? security_digest(EVP_sha256(), form + std::string(salt) + std::string(u))
                                      : r6_password_hash(form, salt, u);
      if (!hash.empty() && hash == state.o.substr(0, 32)) return true;
    } else {
      if (state.r < 2 || state.o.size() < 32) return false;
      // There is no direct test of an owner password here: it is right when what it opens from /O
      // passes as the user password.
      if (security_user_check_r4(state, trailer, security_user_from_owner(state, form))) return true;
    }
  }
  return false;
}

bool is_user_password(const SecurityState& state, const Dictionary& trailer, std::string_view password) {
  for (const std::string& form : password_forms(password, state.r)) {
    if (state.r >= 5) {
      // 40 bytes are enough, the hash and the checking salt; the key salt behind them is not
      // needed to test a password.
      if (state.u.size() < 40) return false;
      const std::string_view salt = std::string_view(state.u).substr(32, 8);
      std::string hash = state.r == 5 ? security_digest(EVP_sha256(), form + std::string(salt))
                                      : r6_password_hash(form, salt, "");
      if (!hash.empty() && hash == state.u.substr(0, 32)) return true;
    } else {
      if (state.r < 2) return false;
      if (security_user_check_r4(state, trailer, form)) return true;
    }
  }
  return false;
}

// Rewrites the password entries so that the empty password works as user and owner password alike.
// The file key stays the same, so data already encrypted with it remains readable. Returns the
// entries it replaced, or none, with the state untouched, when the case does not apply or a step
// fails.
std::optional<PasswordEntries> admit_empty_user_password(SecurityState& state, const Dictionary& trailer) {
  if (state.r < 5 || state.file_key.size() != 32 || state.u.size() < 48 || state.o.size() < 48) return std::nullopt;
  if (!is_owner_password(state, trailer, "") || is_user_password(state, trailer, "")) return std::nullopt;
  // Algorithms 8 and 9 (revision 5: SHA-256 alone) for the empty password,
  // with the salts the file chose.
  auto hash = [&](std::string_view salt, std::string_view user_data) {
    return state.r == 5 ? security_digest(EVP_sha256(), std::string(salt) + std::string(user_data))
                        : r6_password_hash("", salt, user_data);
  };
  const std::string zero_iv(16, '\0');
  const std::string user_salts = state.u.substr(32, 16), owner_salts = state.o.substr(32, 16);
  const std::string u = hash(user_salts.substr(0, 8), "") + user_salts;
  auto ue = security_aes(EVP_aes_256_cbc(), hash(user_salts.substr(8), ""), zero_iv, state.file_key, true);
  // /O and /OE are redone although the owner password stays empty, because their hashes include
  // /U, which has just changed.
  const std::string o = hash(owner_salts.substr(0, 8), std::string_view(u).substr(0, 48)) + owner_salts;
  auto oe = security_aes(EVP_aes_256_cbc(), hash(owner_salts.substr(8), std::string_view(u).substr(0, 48)), zero_iv,
                         state.file_key, true);
  // All sizes are checked before the state is touched. A failed revision 6 hash is empty and
  // leaves `u` or `o` with only its 16 salt bytes, which this catches.
  if (u.size() != 48 || o.size() != 48 || !ue || ue->size() != 32 || !oe || oe->size() != 32) return std::nullopt;
  PasswordEntries replaced{state.u, state.ue, state.o, state.oe};
  state.u = u;
  state.ue = std::move(*ue);
  state.o = o;
  state.oe = std::move(*oe);
  for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"U", &state.u}, {"UE", &state.ue},
                                   {"O", &state.o}, {"OE", &state.oe}}) {
    state.encrypt_dictionary.set(key, Object::string(*value, StringForm::hex));
  }
  return replaced;
}

// Makes /Length agree with the key in use: a 16-byte key beside a /Length of 40, or beside none,
// gets 128. Returns true only when it changed something; versions other than 2 and 3 are left
// alone.
bool repair_key_length(SecurityState& state) {
  if (state.v != 2 && state.v != 3) return false;
  const size_t bits = state.file_key.size() * 8;
  if (bits < 40 || bits > 128) return false;
  const Object* length = state.encrypt_dictionary.get("Length");
  if (length && length->as_integer() == std::optional<int64_t>(int64_t(bits))) return false;
  state.key_length_bits = int(bits);
  state.encrypt_dictionary.set("Length", Object::integer(int64_t(bits)));
  return true;
}

// Makes /Perms agree with /P. False means either that the entry already fits or that it could not
// be rebuilt; true means that both the field and the dictionary hold a new one.
bool repair_perms(SecurityState& state) {
  if (state.r < 5 || state.file_key.size() != 32) return false;
  const uint32_t pu = static_cast<uint32_t>(state.p);
  std::string expected;
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<char>((pu >> (8 * i)) & 0xFF));
  if (state.perms.size() == 16) {
    auto plain = security_aes(EVP_aes_256_ecb(), state.file_key, "", state.perms, false);
    // Decrypted with the right key, the block starts with /P and has "adb" at bytes 9 to 11. A
    // failure to decrypt counts as a mismatch and leads to a new entry.
    if (plain && plain->size() == 16 && plain->compare(0, 4, expected) == 0 && plain->compare(9, 3, "adb") == 0) {
      return false;
    }
  }
  std::string plain = expected + "\xFF\xFF\xFF\xFF";
  plain.push_back(state.encrypt_metadata ? 'T' : 'F');
  plain += "adb";
  auto tail = system_random_bytes(4);
  // The last four bytes are filler that the test above does not read, so zeros serve when no
  // random bytes can be had.
  plain += tail ? *tail : std::string(4, '\0');
  auto perms = security_aes(EVP_aes_256_ecb(), state.file_key, "", plain, true);
  if (!perms) return false;
  state.perms = std::move(*perms);
  state.encrypt_dictionary.set("Perms", Object::string(state.perms, StringForm::hex));
  return true;
}

}  // namespace qv::model
