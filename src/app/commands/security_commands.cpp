/*
 * Reports a document's security settings and applies new passwords and permissions. The decoder
 * first reduces the array and object shapes to one table of six value pointers, then decodes that
 * table in a single loop. Both commands read their arguments before submitting a job that receives
 * the engine context.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "pdf/security/security_info.h"

namespace qv {

template <>
std::expected<SecurityOptions, std::string> Decode<SecurityOptions>::from(const Json& v) {
  // The index is shared by kKeys, values, texts and flags, and is also the order of the array
  // shape, so a new field needs a place in all of them.
  static constexpr const char* kKeys[6] = {"openPassword", "permissionsPassword", "allowPrint",
                                           "allowCopy",    "allowEdit",           "currentPassword"};
  // Borrowed pointers into `v`. A null pointer means the value was not given, which differs from a
  // JSON null.
  const Json* values[6] = {};
  if (v.is_array()) {
    if (v.size() > 6) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    for (size_t i = 0; i < v.size(); ++i) values[i] = &v[i];
  } else if (v.is_object()) {
    for (size_t i = 0; i < 6; ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) values[i] = &*it;
    }
  } else {
    return std::unexpected(invalid_type(v, "struct SecurityOptions"));
  }
  SecurityOptions options;
  // For each index exactly one of texts and flags is set: text at 0, 1 and 5, flag at 2, 3 and 4.
  // The loop relies on this when it writes through flags without a test.
  std::optional<std::string>* texts[6] = {
      &options.open_password, &options.permissions_password, nullptr, nullptr, nullptr, &options.current_password};
  bool* flags[6] = {nullptr, nullptr, &options.allow_print, &options.allow_copy, &options.allow_edit, nullptr};
  for (size_t i = 0; i < 6; ++i) {
    if (!values[i]) continue;
    if (texts[i]) {
      auto text = decode<std::optional<std::string>>(*values[i]);
      if (!text) return std::unexpected(text.error());
      *texts[i] = std::move(*text);
    } else {
      auto flag = decode<bool>(*values[i]);
      if (!flag) return std::unexpected(flag.error());
      *flags[i] = *flag;
    }
  }
  return options;
}

void pdf_security_info(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  submit_command_job<SecurityInfo>(
      call, priority::kDocument, std::nullopt, [doc](EngineContext& ctx) { return read_security_info(ctx, doc); },
      [](SecurityInfo info) { return security_info_to_json(info); });
}

void pdf_security_apply(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, options, args.required<SecurityOptions>("options"));
  submit_document_job<DocState>(
      call, [doc, options = std::move(options)](EngineContext& ctx) { return apply_security(ctx, doc, options); });
}

}  // namespace qv
