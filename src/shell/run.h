#pragma once
// Start-up: the whole life of the process from the entry point.

namespace qv::shell {

// Configures the shell with its plugins (single instance, opener, dialog,
// window state), the setup hook and the command router, builds the
// application context on a thread with an 8 MiB stack, builds the
// application and runs the event loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace qv::shell
