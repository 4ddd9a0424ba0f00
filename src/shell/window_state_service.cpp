// The window-state service: the front end may save the main window's state
// now or restore the saved one.

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace qv::shell {

namespace {

// On a bad argument this sends the error reply itself, so a caller that gets nullopt must return
// without answering again.
std::optional<uint32_t> flags_arg(ServiceRequest& request) {
  const Json* flags = optional_arg(request, "flags");
  if (!flags) {
    request.reply->err("command " + request.command + " missing required key flags");
    return std::nullopt;
  }
  // The unsigned test refuses negatives, fractions and strings. The range is compared in 64 bits,
  // before the cast: 4294967297 would otherwise narrow to 1 and pass as a valid flag.
  if (!flags->is_number_unsigned() || flags->get<uint64_t>() > state_flags::kAll) {
    request.reply->err("invalid args `flags` for command `" + request.command + "`: expected a number from 0 to 63");
    return std::nullopt;
  }
  return static_cast<uint32_t>(flags->get<uint64_t>());
}

}  // namespace

void add_window_state_services(ServiceMap& services) {
  services["plugin:window-state|filename"] = [](Shell&, ServiceRequest& request) {
    request.reply->ok(std::string(kWindowStateFile));
  };
  // Saving checks no window label, while restore_state below does so before it reads the flags.
  services["plugin:window-state|save_window_state"] = [](Shell& shell, ServiceRequest& request) {
    if (auto flags = flags_arg(request)) {
      shell.save_window_state(*flags);
      request.reply->ok(nullptr);
    }
  };
  services["plugin:window-state|restore_state"] = [](Shell& shell, ServiceRequest& request) {
    if (!check_window_label(shell, request)) return;
    if (auto flags = flags_arg(request)) {
      shell.restore_window_state(*flags);
      request.reply->ok(nullptr);
    }
  };
}

}  // namespace qv::shell
