#pragma once
// Starting a verified installer as a process of its own.

#include <filesystem>
#include <string>
#include <vector>

#include "updater/failure.h"

namespace qv {

// The arguments the installer is started with.
inline const std::vector<std::string> kInstallerArguments = {"/S", "/UPDATE", "/R"};

// Makes the installer executable for its owner only (0700) and starts it
// with `arguments`, detached: in a session of its own, not a child of this
// process (so nothing waits for it and it outlives the application), with
// the environment, working folder and standard streams inherited and every
// other descriptor closed. Answers once the installer's program runs, or
// fails with the system's text for why it could not be started.
UpdateResult<void> start_installer(const std::filesystem::path& path, const std::vector<std::string>& arguments);

}  // namespace qv
