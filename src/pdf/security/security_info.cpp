/*
 * Works out what a document's held password allows and describes its protection for the front end.
 * read_permissions saves the open document to bytes and has permissions_for_password load them as
 * an object model; read_security_info adds the encryption method, which it asks of PDFium.
 * apply_security uses the same permission functions to decide who may change the protection.
 */
#include "pdf/security/security_info.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/model/model_io.h"
#include "pdf/model/security_handler.h"

namespace qv {

std::optional<std::string> security_method(int revision) {
  switch (revision) {
    case -1:
      return std::nullopt;
    case 2:
      return "40bit";
    case 3:
    case 4:
      return "128bit";
    default:
      return "aes256";
  }
}

EffectivePermissions permissions_from_p(int64_t p) {
  // PDF counts permission bits from 1, so bit 3 is 0x4. P can be negative, and the cast keeps its
  // low bits: -44 ends in 0xD4, which has 0x4 and 0x10 but neither 0x8 nor 0x20, giving print and
  // copy without edit.
  const uint64_t bits = static_cast<uint64_t>(p);
  return EffectivePermissions{(bits & 0x4) != 0, (bits & 0x10) != 0, (bits & 0x8) != 0 && (bits & 0x20) != 0};
}

Result<EffectivePermissions> permissions_for_password(std::span<const uint8_t> pdf,
                                                      const std::optional<std::string>& password) {
  auto model = model::load_object_model(pdf, password);
  if (!model) return std::unexpected(model.error());
  if (!model->security) return EffectivePermissions{};
  const model::SecurityState& state = *model->security;
  // The owner test comes before P is read, because P does not bind the owner.
  if (model::is_owner_password(state, model->trailer, password.value_or(std::string()))) return EffectivePermissions{};
  return permissions_from_p(state.p);
}

Result<EffectivePermissions> read_permissions(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  // Answers at once for an unencrypted document, sparing the save and the parse.
  if (!is_encrypted((*found)->pdf)) return EffectivePermissions{};
  auto bytes = save_pdfium_bytes(**found);
  if (!bytes) return std::unexpected(bytes.error());
  return permissions_for_password(*bytes, (*found)->password);
}

Result<SecurityInfo> read_security_info(EngineContext& ctx, uint32_t doc) {
  auto permissions = read_permissions(ctx, doc);
  if (!permissions) return std::unexpected(permissions.error());
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  SecurityInfo info;
  info.encrypted = is_encrypted(d.pdf);
  if (info.encrypted) info.method = security_method(pdfium::api().FPDF_GetSecurityHandlerRevision(d.pdf.get()));
  // This is whichever password the document holds, which after apply_security can be the
  // permissions password.
  info.has_open_password = d.password.has_value();
  info.permissions = *permissions;
  return info;
}

Json security_info_to_json(const SecurityInfo& info) {
  Json out = Json::object();
  out["encrypted"] = info.encrypted;
  // Without a method the key is still written, as null.
  out["method"] = info.method ? Json(*info.method) : Json(nullptr);
  out["hasOpenPassword"] = info.has_open_password;
  out["canPrint"] = info.permissions.print;
  out["canCopy"] = info.permissions.copy;
  out["canEdit"] = info.permissions.edit;
  out["fullAccess"] = info.permissions.full();
  return out;
}

}  // namespace qv
