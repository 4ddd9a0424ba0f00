#pragma once
// The managed state that command bodies reach, and the few services of the
// window shell that the application uses. The shell (or qv-invoke) fills the
// hooks; setup_app creates the managed pieces.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace qv {

struct Engine;
struct LibraryState;
struct UpdaterState;
struct OpenedFiles;
class BlockingPool;

// A page drawn for printing: blue, green, red, alpha rows without padding.
struct PrintedPage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
};

// A document handed to the system print operation: its dialog comes at
// once, and each page it prints is drawn only when the operation reaches it.
struct PrintRequest {
  std::string title;
  // Each page's size in points, as shown (its rotation applied).
  std::vector<std::array<float, 2>> page_sizes;
  // Draws a page at a scale (pixels per point). Called on a worker thread;
  // an error is a sentence for the person printing.
  std::function<std::expected<PrintedPage, std::string>(uint32_t page, float scale)> draw;
};

struct ShellHooks {
  // Sends an event to the whole front end ("pdf://opened-files", "update-progress").
  std::function<void(const std::string& event, const Json& payload)> emit;
  // Ends the application with an exit code (after an installer was started).
  std::function<void(int code)> exit_app;
  // Prints the main window's web view; a failure is the shell's text.
  std::function<std::expected<void, std::string>()> print_window;
  // Starts printing a document (returns once the print dialog is on its way).
  std::function<void(PrintRequest request)> print_document;
  // Unminimises, shows and focuses the window labelled "main"; failures ignored.
  std::function<void()> present_main_window;
};

struct AppPaths {
  // The executable's folder; absent when it cannot be resolved.
  std::optional<std::filesystem::path> resource_dir;
  // The per-user data folder + identifier ("library.json", signatures, window state).
  std::optional<std::filesystem::path> data_dir;
  // The per-user cache folder + identifier (downloaded updates, the private
  // copies of large open documents).
  std::optional<std::filesystem::path> cache_dir;
};

// Where an open document's private copy of its file is made (engine
// hold_pdf_file): the cache folder's "open", none without a cache folder.
std::optional<std::filesystem::path> open_copy_folder(const AppPaths& paths);

struct AppState {
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  ShellHooks shell;
  AppPaths paths;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<LibraryState> library;
  std::shared_ptr<UpdaterState> updater;
  std::shared_ptr<OpenedFiles> opened_files;
  // The async runtime's pool for blocking work (file reads, HTTP, processes).
  std::shared_ptr<BlockingPool> blocking;
};

// $XDG_DATA_HOME (absolute), else ~/.local/share, joined with the identifier.
std::optional<std::filesystem::path> default_data_dir();
// $XDG_CACHE_HOME (absolute), else ~/.cache, joined with the identifier.
std::optional<std::filesystem::path> default_cache_dir();

}  // namespace qv
