#pragma once
// Setting, changing or removing a document's passwords and permissions as
// one undoable step ("security"). Protection is always written as AES-256
// (revision 6 of the standard security handler); asking for no password
// and every permission removes the encryption instead.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"

namespace qv {

struct EngineContext;

struct SecurityOptions {
  std::optional<std::string> open_password;         // the user password
  std::optional<std::string> permissions_password;  // the owner password
  bool allow_print = true;
  bool allow_copy = true;
  bool allow_edit = true;
  // Proof of the owner password, needed when the held password does not
  // grant everything. Never stored.
  std::optional<std::string> current_password;
};

// The options with every empty password made absent.
SecurityOptions normalized_security_options(SecurityOptions options);

// No password and every permission.
bool is_unrestricted(const SecurityOptions& options);

// The engine job of pdf_security_apply. Errors: "DOCUMENT_NOT_FOUND",
// "PDFIUM_ERROR", "PDF_REWRITE_FAILED", "OWNER_PASSWORD_REQUIRED",
// "PASSWORD_INCORRECT", "NOT_ENCRYPTED", "PERMISSIONS_PASSWORD_REQUIRED",
// "ENCRYPT_FAILED", "PDFIUM_UNAVAILABLE".
Result<DocState> apply_security(EngineContext& ctx, uint32_t doc, SecurityOptions options);

// Puts the rewritten bytes in place of the document's PDFium document as
// one undoable step; when PDFium refuses them the document is reopened from
// its own bytes and "ENCRYPT_FAILED" answered.
Status commit_security_bytes(EngineContext& ctx, uint32_t doc, std::vector<uint8_t> pdf,
                             const std::optional<std::string>& password);

}  // namespace qv
