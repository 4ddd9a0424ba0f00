/*
 * Rewrites a document with new passwords and permissions, or without encryption. apply_security
 * first settles whether the caller may change the protection, then prepares the new passwords,
 * loads the saved bytes as an object model, swaps its security state and writes it out. The result
 * goes in through commit_security_bytes, and the passwords the document holds are updated only
 * after that succeeds. Every refusal before the commit leaves those passwords as they were.
 */
#include "pdf/security/apply_security.h"

#include <algorithm>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/model/crypt_filters.h"
#include "pdf/model/model_io.h"
#include "pdf/model/security_handler.h"
#include "pdf/model/file_id.h"
#include "pdf/security/security_info.h"

namespace qv {

namespace {

void security_normalize_password(std::optional<std::string>& password) {
  if (password && password->empty()) password.reset();
}

// A new password as revision 6 takes it; a password the profile refuses is
// refused here, before anything is written, with the sentence naming the
// character.
Result<std::optional<std::string>> security_new_password(const std::optional<std::string>& typed) {
  // An absent password is a success with no value, which the caller can tell from a refused one.
  if (!typed) return std::optional<std::string>();
  auto prepared = model::prepare_password(*typed, 6);
  if (!prepared) return fail(app_error_with_message("ENCRYPT_FAILED", std::move(prepared.error())));
  return std::optional<std::string>(std::move(*prepared));
}

}  // namespace

SecurityOptions normalized_security_options(SecurityOptions options) {
  security_normalize_password(options.open_password);
  security_normalize_password(options.permissions_password);
  security_normalize_password(options.current_password);
  return options;
}

bool is_unrestricted(const SecurityOptions& options) {
  // Normalizes for itself, so a caller may pass raw options in which an empty password still
  // counts as set.
  const SecurityOptions o = normalized_security_options(options);
  return !o.open_password && !o.permissions_password && o.allow_print && o.allow_copy && o.allow_edit;
}

Status commit_security_bytes(EngineContext& ctx, uint32_t doc, std::vector<uint8_t> pdf,
                             const std::optional<std::string>& password) {
  return replace_document_content(ctx, doc, "security", std::move(pdf), password, "ENCRYPT_FAILED");
}

Result<DocState> apply_security(EngineContext& ctx, uint32_t doc, SecurityOptions options) {
  options = normalized_security_options(std::move(options));
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  auto bytes = save_pdfium_bytes(**found);
  if (!bytes) return std::unexpected(bytes.error());
  // Copied because the model is loaded with it further down, after the document has been looked up
  // again.
  const std::optional<std::string> held = (*found)->password;

  auto permissions = read_permissions(ctx, doc);
  if (!permissions) return std::unexpected(permissions.error());
  // The held password does not grant everything, so the caller must prove the owner password. When
  // it does grant everything, current_password is not checked here.
  if (!permissions->full()) {
    if (!options.current_password) return fail("OWNER_PASSWORD_REQUIRED");
    auto proven = permissions_for_password(*bytes, model::password_for_file(*bytes, *options.current_password));
    // A password that opens the file but grants only some permissions is refused just like one
    // that does not open it.
    if (!proven || !proven->full()) return fail("PASSWORD_INCORRECT");
  }

  found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const bool unrestricted = is_unrestricted(options);
  // Asking for no protection on a file that has none would change nothing, so it is an error and
  // not an empty undo step.
  if (!is_encrypted((*found)->pdf) && unrestricted) return fail("NOT_ENCRYPTED");
  // Without a permissions password the open password would also serve as the owner password below,
  // and the owner is not bound by the restrictions.
  if ((!options.allow_print || !options.allow_copy || !options.allow_edit) && !options.permissions_password) {
    return fail("PERMISSIONS_PASSWORD_REQUIRED");
  }
  // From here on the passwords are the bytes the file takes: what the
  // document keeps and PDFium opens the new bytes with.
  auto open_password = security_new_password(options.open_password);
  if (!open_password) return std::unexpected(open_password.error());
  auto permissions_password = security_new_password(options.permissions_password);
  if (!permissions_password) return std::unexpected(permissions_password.error());
  options.open_password = std::move(*open_password);
  options.permissions_password = std::move(*permissions_password);

  auto model = model::load_object_model(*bytes, held);
  // Read without the key, what the file encrypts apart (its attachments)
  // could not be encrypted anew or decrypted: the current password reads it.
  const auto unkeyed = [&] { return model && model->security && model->security->key_unknown; };
  // unkeyed captures model by reference, so the test after this reload judges the new model.
  if (unkeyed() && options.current_password) {
    model = model::load_object_model(*bytes, model::password_for_file(*bytes, *options.current_password));
  }
  if (!model) return std::unexpected(model.error());
  // Still without the key: the error tells whether a password was tried and failed or none was
  // given.
  if (unkeyed()) return fail(options.current_password ? "PASSWORD_INCORRECT" : "OWNER_PASSWORD_REQUIRED");
  // The old encryption is never written again, whatever it was, nor the
  // crypt filters its streams named.
  model->security.reset();
  model::drop_crypt_filters(*model);

  std::optional<std::string> keep;
  if (!unrestricted) {
    const std::string user = options.open_password.value_or(std::string());
    // With open "a" and permissions "b", the user password is "a", the owner password "b", and "b"
    // is kept. With only "a", it is both and is kept.
    const std::string owner = options.permissions_password ? *options.permissions_password : user;
    // The permissions password is preferred because it lets the open document keep full access, so
    // a later change needs no further proof.
    keep = options.permissions_password ? options.permissions_password : options.open_password;
    const int32_t p = model::permission_value(options.allow_print, options.allow_copy, options.allow_edit);
    // The PDF format requires a file identifier in the trailer of an encrypted file.
    ensure_file_id(*model);
    // 32 bytes make the 256-bit file key of AES-256.
    auto key = model::system_random_bytes(32);
    if (!key) return std::unexpected(app_error_from_object_model("ENCRYPT_FAILED", key.error()));
    auto state = model::build_r6_security_state(user, owner, p, std::move(*key));
    if (!state) return std::unexpected(app_error_from_object_model("ENCRYPT_FAILED", state.error()));
    model->security = std::move(*state);
  }
  auto written = model::write_pdf(*model);
  if (!written) {
    // Encrypting happens while writing: a failure of the cipher is an encryption failure.
    const bool encrypting = model->security.has_value();
    return std::unexpected(
        app_error_from_object_model(encrypting ? "ENCRYPT_FAILED" : "PDF_REWRITE_FAILED", written.error()));
  }
  *model = model::ObjectModel{};

  if (auto lib = get_pdfium(ctx); !lib) return std::unexpected(lib.error());
  // PDFium must reopen the new bytes with a password that fits them, so keep goes along; it is
  // absent when the encryption was removed.
  if (auto committed = commit_security_bytes(ctx, doc, std::move(*written), keep); !committed) {
    return std::unexpected(committed.error());
  }
  // The commit replaced the document's content, so the document is looked up afresh before its
  // fields are changed.
  found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  Document& d = **found;
  d.password = unrestricted ? std::nullopt : keep;
  for (const auto& added : {options.open_password, options.permissions_password}) {
    // Adds each new password once; earlier ones stay in the list.
    if (added && std::find(d.passwords.begin(), d.passwords.end(), *added) == d.passwords.end()) {
      d.passwords.push_back(*added);
    }
  }
  return document_state(ctx, doc);
}

}  // namespace qv
