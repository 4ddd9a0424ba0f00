#pragma once
// What the front end may call of the window shell's own services: the
// granted command keys ("plugin:<service>|<command>"), each limited to the
// window labelled "main", and the URL scope of the one URL-opening command.
// The application's own commands are outside this list.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Scope values are JSON values; only the shell and the context include this.
#include <nlohmann/json.hpp>

#include "base/json_fwd.h"

namespace qv::context {

// A shell-style wildcard pattern over a whole text: "*" matches any run of
// characters (path separators included), "?" one character, "[...]" one
// character of a set ("[!...]" outside it), "\" escapes the next character.
class WildcardPattern {
 public:
  static std::expected<WildcardPattern, std::string> compile(std::string_view text);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct CommandGrant {
  // Local: calls from the application's own pages as the shell serves them.
  bool local = true;
  std::vector<WildcardPattern> windows;
  std::vector<WildcardPattern> webviews;
  std::optional<uint64_t> scope_id;
};

struct GrantScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct PermissionAuthority {
  // The services whose permission manifests the grants come from.
  std::vector<std::string> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<uint64_t, GrantScope> scopes;
  std::map<std::string, GrantScope> global_scopes;
  // No manifest for the application's own commands: they are not looked up.
  bool app_manifest = false;
};

// Who makes a service call.
struct Caller {
  std::string_view window;
  std::string_view webview;
  bool local = true;
};

// The shell's internal command that per-call event channels use; the
// permission list never refuses it.
inline constexpr std::string_view kChannelCommand = "plugin:__channel__|close";
inline constexpr uint64_t kOpenerScopeId = 1;

// Builds the product's permission record. Fails only when a fixed window
// pattern does not compile.
std::expected<PermissionAuthority, std::string> build_permission_authority();

// The acceptance check of one service call. Answers the matching grant (null
// for the internal channel command), or the refusal text
// "Command <key> not allowed by ACL".
std::expected<const CommandGrant*, std::string> check_service_call(const PermissionAuthority& authority,
                                                                   std::string_view key, const Caller& caller);

// The opener's URL check against a grant scope: allowed when no deny value and
// at least one allow value matches the whole URL. A named program is never
// allowed, since no scope value names one. The refusal text is
// "Not allowed to open url <url>" followed by " with <program>" when one was named.
std::expected<void, std::string> check_open_url(const GrantScope& scope, std::string_view url,
                                                std::optional<std::string_view> with);

}  // namespace qv::context
