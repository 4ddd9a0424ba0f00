#pragma once
// Printing a document through GTK's print operation: the system dialog
// comes at once and asks which pages (no page is drawn before it), then
// each page the operation prints is drawn on a worker thread when it is
// reached and laid onto the sheet, while GTK shows the progress and offers
// Cancel.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app_state.h"

namespace qv::shell {

// How a print operation ended: printed (or handed to the spooler), cancelled
// by the person, or failed with a sentence saying why.
struct PrintOutcome {
  enum class Kind { printed, cancelled, failed } kind = Kind::printed;
  std::string error;
};

struct PrintRun {
  GtkWindow* parent = nullptr;
  // Prints into this PDF file without a dialog (the window tests).
  std::optional<std::filesystem::path> export_to;
  // Called on the main thread once the operation has ended.
  std::function<void(PrintOutcome)> finished;
};

// The resolution a page is drawn at for a printer of `device_dpi`: never
// below 200 dpi (a PDF printer reports 72), never above 300.
double print_dpi(double device_dpi);

// Starts the operation; call on the main thread. Returns once the dialog
// was closed (printing goes on after it) or, when exporting, once the file
// is written.
void start_print_operation(PrintRequest request, PrintRun run);

}  // namespace qv::shell
