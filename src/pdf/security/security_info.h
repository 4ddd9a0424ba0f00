#pragma once
// What the front end learns of a document's protection: whether it is
// encrypted and how strongly, whether it holds a password, and which of
// printing, copying and editing the password it holds allows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/json_fwd.h"

namespace qv {

struct EngineContext;

struct EffectivePermissions {
  bool print = true;
  bool copy = true;
  bool edit = true;
  bool full() const { return print && copy && edit; }
  bool operator==(const EffectivePermissions&) const = default;
};

struct SecurityInfo {
  bool encrypted = false;
  std::optional<std::string> method;  // "40bit", "128bit", "aes256"
  bool has_open_password = false;
  EffectivePermissions permissions;
};

// The method of a security-handler revision: 2 "40bit", 3 and 4 "128bit",
// -1 none, anything else "aes256".
std::optional<std::string> security_method(int revision);

// The permissions of P: print bit 3, copy bit 5, edit bits 4 and 6 together.
EffectivePermissions permissions_from_p(int64_t p);

// The permissions the password grants on the bytes: everything for an
// unencrypted file or the owner password, P otherwise. "PDF_REWRITE_FAILED"
// when the bytes do not open with the password, which is in the bytes the
// file takes (a document's own, or model::password_for_file of one typed).
Result<EffectivePermissions> permissions_for_password(std::span<const uint8_t> pdf,
                                                      const std::optional<std::string>& password);

// The permissions the document's own password grants (engine thread).
// "DOCUMENT_NOT_FOUND", "PDFIUM_ERROR", "PDF_REWRITE_FAILED".
Result<EffectivePermissions> read_permissions(EngineContext& ctx, uint32_t doc);

// The engine job of pdf_security_info.
Result<SecurityInfo> read_security_info(EngineContext& ctx, uint32_t doc);

// {"encrypted", "method", "hasOpenPassword", "canPrint", "canCopy", "canEdit", "fullAccess"}.
Json security_info_to_json(const SecurityInfo& info);

}  // namespace qv
