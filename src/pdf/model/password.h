#pragma once
// How a password as the person types it becomes the bytes the standard
// security handler hashes. Every place a password comes in (opening,
// protecting, changing or removing protection, inserting files, proving the
// owner password) goes through here, so that what is typed opens what was
// protected with the same text:
// - revisions 5 and 6 (AES-256) take SASLprep (RFC 4013) of the text as
//   UTF-8, cut to 127 bytes where a character begins;
// - revisions 2 to 4 take it in PDFDocEncoding, at most 32 bytes.
// A document keeps the prepared bytes, not the typed text: PDFium and qpdf
// are given them as they are.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::model {

// The most bytes of a password revisions 5 and 6 read; other readers cut a
// longer one here too.
inline constexpr size_t kMaxPasswordBytes = 127;

// SASLprep of UTF-8 text, as UTF-8 cut to 127 bytes at a character's start.
// `allow_unassigned` is the profile's query form (a password typed to open
// a file); protecting uses the stored form, which refuses code points
// Unicode does not assign. The error is a sentence for the person that
// names the character the profile refuses.
std::expected<std::string, std::string> saslprep_password(std::string_view password, bool allow_unassigned = false);

// A UTF-8 password in PDFDocEncoding for revisions 2 to 4 (characters the
// encoding lacks become '?'), cut to 32 bytes.
std::string pdfdoc_password(std::string_view password);

// The typed password as a handler of `revision` takes it, for protecting a
// document: SASLprep (stored form) for 5 and later, PDFDocEncoding below.
std::expected<std::string, std::string> prepare_password(std::string_view typed, int revision);

// The byte forms worth trying for a typed password against a file of
// `revision` (none: not known), distinct, the likelier first: the prepared
// form (SASLprep in its query form; PDFDocEncoding), then the bytes as
// typed, cut as other readers cut them, which open files whose writer did
// not prepare the password. Prepared bytes given again come back first.
std::vector<std::string> password_forms(std::string_view typed, std::optional<int> revision);

// The form of a typed password that opens the bytes: the first of
// password_forms for the file's revision that qpdf takes as its user or
// owner password. The first form when none does, or the file is not
// encrypted (the open then refuses the password as it should).
std::string password_for_file(std::span<const uint8_t> pdf, std::string_view typed);

}  // namespace qv::model
