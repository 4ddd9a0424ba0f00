#pragma once
// The plain parts of the dialog service, testable without a display.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace qv::shell {

// A file-name pattern for an extension that ignores letter case ("pdf" ->
// "*.[pP][dD][fF]"); "*" matches every file.
std::string extension_pattern(std::string_view extension);

struct MessageButtons {
  std::vector<std::string> labels;
  // The answer when the dialog is closed without a button.
  std::string dismissed;
};

// "Ok" (also when absent), "OkCancel", "YesNo", {"YesNoCancelCustom": [yes,
// no, cancel]} or {"OkCancelCustom": [ok, cancel]}.
std::expected<MessageButtons, std::string> parse_message_buttons(const Json* value);

}  // namespace qv::shell
