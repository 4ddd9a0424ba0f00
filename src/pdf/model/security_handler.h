#pragma once
// The standard security handler beyond what re-encrypting a loaded file
// needs: building a new revision-6 (AES-256) state from passwords, and
// telling whether a password is a document's owner password, for every
// revision from 2 to 6.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/model/object_model.h"
#include "pdf/model/password.h"

namespace qv::model {

// Bytes from the system's random source.
std::expected<std::string, std::string> system_random_bytes(size_t count);

// The hash of ISO 32000-2 algorithm 2.B (revision 6): 32 bytes.
std::string r6_password_hash(std::string_view password, std::string_view salt, std::string_view user_data);

// Permission value P written when protecting: bits 7, 8, 10 and 13 to 32
// always; print adds 3 and 12, copy 5, edit 4, 6, 9 and 11.
int32_t permission_value(bool print, bool copy, bool edit);

// The revision-6 state for the passwords (as prepare_password gives them
// for revision 6, at most 127 bytes) and the 32-byte file key: AESV3 for
// streams and strings, metadata encrypted, and the Encrypt dictionary to
// write. Salts and the tail of /Perms come from the system's random source.
std::expected<SecurityState, std::string> build_r6_security_state(std::string_view user_password,
                                                                  std::string_view owner_password, int32_t p,
                                                                  std::string file_key);

// Whether the password (typed, or the bytes an open kept: each of its
// password_forms is tried) authenticates as the owner password of a
// document encrypted with the state. The trailer gives the first /ID string
// that revisions 2 to 4 need. Any failure of the test answers false.
bool is_owner_password(const SecurityState& state, const Dictionary& trailer, std::string_view password);

// Whether the password authenticates as the user password (revisions 2 to 6).
bool is_user_password(const SecurityState& state, const Dictionary& trailer, std::string_view password);

// The password entries of a revision 5 or 6 encryption dictionary, as
// bytes.
struct PasswordEntries {
  std::string u, ue, o, oe;
  friend bool operator==(const PasswordEntries&, const PasswordEntries&) = default;
};

// Revisions 5 and 6 whose owner password is empty and whose user password
// is not: every reader that tries the empty password as the owner's opens
// them, but one that tries only the user's (PDFium) asks for a password.
// Sets /U and /UE (state and dictionary) so that the empty password is the
// user password too, for the same file key and salts, and /O and /OE, whose
// check reads /U, so that it stays the owner password; answers the entries
// replaced. None for any other state, which is left as it was.
std::optional<PasswordEntries> admit_empty_user_password(SecurityState& state, const Dictionary& trailer);

// Handler versions 2 and 3, whose key is /Length bits long (40 without the
// entry): a dictionary whose /Length is missing or says otherwise than the
// key that opened the file (a misspelt key, a wrong number) is given the
// key's length, which readers that trust the entry need. Answers whether it
// changed anything.
bool repair_key_length(SecurityState& state);

// Revisions 5 and 6: a /Perms entry that does not decrypt to the document's
// permissions (some readers then refuse every password) is made anew from
// /P and the file key. Answers whether it changed anything.
bool repair_perms(SecurityState& state);

}  // namespace qv::model
