#pragma once
// The script that the shell places into the main window's page before the
// page's own scripts run: it defines window.qv (invoke, listen, channel).

#include <string_view>

namespace qv::shell {

std::string_view bridge_script();

// The handler name under which the page posts its calls.
inline constexpr std::string_view kCallHandler = "qv";
// The value of a channel argument: this prefix and the channel's id.
inline constexpr std::string_view kChannelPrefix = "__QV_CHANNEL__:";

}  // namespace qv::shell
