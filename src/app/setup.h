#pragma once
// Start-up of the application state: the engine thread, the library, the
// updater state and the PDF paths named on the command line.

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/error.h"
#include "base/files.h"

namespace qv {

// Creates every managed state in order: Engine (and the "pdf-engine"
// thread), LibraryState, UpdaterState, OpenedFiles. Fails when the data
// folder cannot be determined. `args` is the whole argument list, program first.
// The first PDF named is then opened in the engine ahead of the front end's
// pdf_open (prepare_document), while the window and its web process start.
Status setup_app(AppState& app, const std::vector<std::string>& args);

// The PDF paths among the arguments after the first `skip`, at most `limit`,
// made absolute against the working folder (absolute_path): the front end
// opens them, and remembers them among the recent files, by these paths.
std::vector<std::string> filter_command_line(const std::vector<std::string>& args, size_t skip, size_t limit);

// A second launch of the application: its arguments (program first) and its
// working folder. Opens its first PDF in the engine ahead of the front end's
// pdf_open (prepare_document), adds its PDF paths, emits "pdf://opened-files"
// and presents the main window.
void on_second_instance(AppState& app, const std::vector<std::string>& args, const std::string& working_dir);

}  // namespace qv
