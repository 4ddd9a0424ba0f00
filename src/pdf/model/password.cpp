#include "pdf/model/password.h"

#include <unicode/uchar.h>
#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/text_string.h"
#include "base/utf8.h"
#include "pdf/model/qpdf_reader.h"

namespace qv::model {

namespace {

using Profile = std::unique_ptr<UStringPrepProfile, void (*)(UStringPrepProfile*)>;

Profile saslprep_profile() {
  UErrorCode status = U_ZERO_ERROR;
  UStringPrepProfile* profile = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
  if (U_FAILURE(status)) profile = nullptr;
  return Profile(profile, usprep_close);
}

// The profile applied to UTF-16 text; the status tells why it refused.
std::u16string saslprep_utf16(const UStringPrepProfile* profile, const std::u16string& source, bool allow_unassigned,
                              UErrorCode& status) {
  status = U_ZERO_ERROR;
  // Mapping and NFKC grow a character to a few at most (U+FDFA to 18).
  std::u16string out(source.size() * 18 + 16, u'\0');
  const int32_t length =
      usprep_prepare(profile, source.data(), static_cast<int32_t>(source.size()), out.data(),
                     static_cast<int32_t>(out.size()), allow_unassigned ? USPREP_ALLOW_UNASSIGNED : USPREP_DEFAULT,
                     nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

// "U+0061 “a”": the character shown too where it is visible.
std::string character_text(UChar32 c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
  std::string out = hex;
  if (u_isgraph(c) && u_charType(c) != U_PRIVATE_USE_CHAR) {
    out += " \u201C";
    append_utf8(out, static_cast<char32_t>(c));
    out += "\u201D";
  }
  return out;
}

std::string prohibited_kind(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT)) return "a noncharacter";
  switch (u_charType(c)) {
    case U_CONTROL_CHAR: return "a control character";
    case U_PRIVATE_USE_CHAR: return "a private-use character";
    case U_FORMAT_CHAR: return "an invisible formatting character";
    case U_SURROGATE: return "half of a surrogate pair";
    default: return "a character passwords may not hold";
  }
}

bool right_to_left(UChar32 c) {
  const UCharDirection d = u_charDirection(c);
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// Why the profile refused the text, as a sentence that names the character
// at fault. The profile reports offsets into its mapped and normalised text,
// not into what was typed, so each character is put to it alone.
std::string saslprep_refusal(const UStringPrepProfile* profile, const std::u16string& source, bool allow_unassigned,
                             UErrorCode status) {
  std::vector<UChar32> characters;
  for (char32_t c : from_utf16(source)) characters.push_back(static_cast<UChar32>(c));
  if (status == U_STRINGPREP_PROHIBITED_ERROR || status == U_STRINGPREP_UNASSIGNED_ERROR) {
    for (UChar32 c : characters) {
      std::u16string one;
      append_utf16(one, static_cast<char32_t>(c));
      UErrorCode alone = U_ZERO_ERROR;
      saslprep_utf16(profile, one, allow_unassigned, alone);
      if (alone == U_STRINGPREP_UNASSIGNED_ERROR) {
        return "A password cannot hold " + character_text(c) + ": Unicode assigns no character to it.";
      }
      if (alone == U_STRINGPREP_PROHIBITED_ERROR) {
        return "A password cannot hold " + character_text(c) + ", " + prohibited_kind(c) + ".";
      }
    }
  }
  if (status == U_STRINGPREP_CHECK_BIDI_ERROR) {
    // Characters without a direction of their own (a soft hyphen, a joiner)
    // go in the mapping and decide nothing.
    std::vector<UChar32> directed;
    for (UChar32 c : characters) {
      if (u_charDirection(c) != U_BOUNDARY_NEUTRAL) directed.push_back(c);
    }
    auto rtl = std::find_if(directed.begin(), directed.end(), right_to_left);
    auto ltr = std::find_if(directed.begin(), directed.end(),
                            [](UChar32 c) { return u_charDirection(c) == U_LEFT_TO_RIGHT; });
    if (rtl != directed.end() && ltr != directed.end()) {
      return "A password cannot mix right-to-left and left-to-right writing: it holds " + character_text(*rtl) +
             " and " + character_text(*ltr) + ".";
    }
    if (rtl != directed.end() && !right_to_left(directed.front())) {
      return "A password with right-to-left characters must begin with one, not with " +
             character_text(directed.front()) + ".";
    }
    if (rtl != directed.end() && !right_to_left(directed.back())) {
      return "A password with right-to-left characters must end with one, not with " +
             character_text(directed.back()) + ".";
    }
    return "A password cannot mix right-to-left and left-to-right writing so.";
  }
  return std::string("The password cannot be prepared for encryption (") + u_errorName(status) + ").";
}

std::string utf8_of(const std::u16string& text) { return to_utf8(from_utf16(text)); }

}  // namespace

std::expected<std::string, std::string> saslprep_password(std::string_view password, bool allow_unassigned) {
  if (!is_valid_utf8(password)) return std::unexpected(std::string("The password is not valid UTF-8 text."));
  const std::u16string source = to_utf16(decode_utf8(password));
  Profile profile = saslprep_profile();
  if (!profile) return std::unexpected(std::string("SASLprep is not available."));
  UErrorCode status = U_ZERO_ERROR;
  std::u16string prepared = saslprep_utf16(profile.get(), source, allow_unassigned, status);
  if (U_FAILURE(status)) return std::unexpected(saslprep_refusal(profile.get(), source, allow_unassigned, status));
  // Cut after the profile, where a character begins: a cut in the middle of
  // one would leave text the profile cannot read, and a cut before it would
  // count bytes that mapping drops or normalising joins.
  std::string utf8 = utf8_of(prepared);
  truncate_utf8(utf8, kMaxPasswordBytes);
  return utf8;
}

std::string pdfdoc_password(std::string_view password) {
  std::string out;
  for (char32_t c : decode_utf8(password)) {
    out.push_back(static_cast<char>(pdfdoc_byte(c).value_or('?')));
    if (out.size() == 32) break;
  }
  return out;
}

std::expected<std::string, std::string> prepare_password(std::string_view typed, int revision) {
  if (revision < 5) return pdfdoc_password(typed);
  auto prepared = saslprep_password(typed);
  if (prepared && prepared->empty() && !typed.empty()) {
    // Every character was one the profile maps to nothing (a soft hyphen, a
    // zero-width space): the document would open without a password.
    const char32_t first = decode_utf8(typed).front();
    return std::unexpected("A password cannot be made only of characters that count as nothing, such as " +
                           character_text(static_cast<UChar32>(first)) + ".");
  }
  return prepared;
}

std::vector<std::string> password_forms(std::string_view typed, std::optional<int> revision) {
  std::vector<std::string> forms;
  auto add = [&forms](std::string form) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  };
  const bool aes256 = !revision || *revision >= 5;
  const bool older = !revision || *revision < 5;
  if (aes256) {
    if (auto prepared = saslprep_password(typed, true)) add(std::move(*prepared));
  }
  if (older && is_valid_utf8(typed)) add(pdfdoc_password(typed));
  // Older revisions read 32 bytes of it, the newer 127, which other readers
  // cut in the middle of a character if need be.
  add(std::string(typed.substr(0, aes256 ? kMaxPasswordBytes : 32)));
  return forms;
}

std::string password_for_file(std::span<const uint8_t> pdf, std::string_view typed) {
  std::vector<std::string> forms = password_forms(typed, std::nullopt);
  if (forms.size() == 1) return forms.front();
  const std::optional<int> revision = security_revision_with_qpdf(pdf.data(), pdf.size());
  if (!revision) return forms.front();
  forms = password_forms(typed, revision);
  if (forms.size() == 1) return forms.front();
  for (const std::string& form : forms) {
    if (opens_with_qpdf(pdf.data(), pdf.size(), form)) return form;
  }
  return forms.front();
}

}  // namespace qv::model
