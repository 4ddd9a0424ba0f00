#pragma once
// Command bodies of security: reading and applying passwords and permissions.

#include "app/args.h"
#include "app/call.h"
#include "pdf/security/apply_security.h"

namespace qv {

// An object with optional "openPassword", "permissionsPassword",
// "currentPassword" (text or null) and "allowPrint", "allowCopy",
// "allowEdit" (bool); or an array of those six values in that order, missing
// trailing values taking their defaults.
template <>
struct Decode<SecurityOptions> {
  static std::expected<SecurityOptions, std::string> from(const Json& v);
};

void pdf_security_info(const CallPtr& call);
void pdf_security_apply(const CallPtr& call);

}  // namespace qv
