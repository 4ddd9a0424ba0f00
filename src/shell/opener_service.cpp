// Opening web links and mail addresses in the user's default handler. Only
// the granted URL scope is opened, always with an argument vector, never
// through a shell.

#include <glib.h>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace qv::shell {

namespace {

void open_url(Shell& shell, ServiceRequest& request) {
  auto url = string_arg(request, "url");
  if (!url) return;
  std::optional<std::string> with;
  if (const Json* program = optional_arg(request, "with")) {
    if (!program->is_string()) {
      request.reply->err("invalid args `with` for command `open_url`: invalid type: " + std::string(program->type_name()) +
                         ", expected a string");
      return;
    }
    with = program->get<std::string>();
  }
  const context::GrantScope* scope = nullptr;
  if (request.grant && request.grant->scope_id) {
    auto it = shell.context().permissions.scopes.find(*request.grant->scope_id);
    if (it != shell.context().permissions.scopes.end()) scope = &it->second;
  }
  static const context::GrantScope kEmpty;
  auto allowed = context::check_open_url(scope ? *scope : kEmpty, *url, with);
  if (!allowed) {
    request.reply->err(allowed.error());
    return;
  }
  // The URL starts with one of the allowed schemes, so it can never be taken
  // for an option of xdg-open.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url->c_str()), nullptr};
  GError* error = nullptr;
  gboolean started = g_spawn_async(nullptr, argv, nullptr,
                                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                            G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
                                   nullptr, nullptr, nullptr, &error);
  if (!started) {
    request.reply->err(std::string(error ? error->message : "cannot start xdg-open"));
    if (error) g_error_free(error);
    return;
  }
  request.reply->ok(nullptr);
}

}  // namespace

void add_opener_services(ServiceMap& services) { services["plugin:opener|open_url"] = open_url; }

}  // namespace qv::shell
