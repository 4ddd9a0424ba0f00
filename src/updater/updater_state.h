#pragma once
// The updater's state, one per process, created empty by setup_app and
// shared by the three update commands. Nothing of it is saved.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.h"

namespace qv {

// A verified download made by "update_download".
struct DownloadedRelease {
  std::string version;  // the manifest's version text, verbatim
  std::filesystem::path path;
};

// How long the network may take. The defaults are the product's; tests
// shorten them.
struct UpdaterTimeouts {
  // The whole manifest request: connecting, the response and the body.
  std::chrono::milliseconds manifest{20'000};
  // Connecting to the installer's host.
  std::chrono::milliseconds connect{30'000};
  // An installer download that receives nothing for this long ends.
  std::chrono::milliseconds stall{60'000};
};

struct UpdaterState {
  struct {
    std::mutex mutex;
    std::optional<DownloadedRelease> value;
  } downloaded;
  struct {
    std::mutex mutex;
    std::optional<Manifest> value;
  } latest_manifest;
  // Two "update_download" calls, or two "update_install" calls, never run at once.
  std::atomic<bool> downloading{false};
  std::atomic<bool> installing{false};

  // Held by whichever command downloads into the shared download folder,
  // and by "update_install" until its installer has started, so that no
  // download empties the folder under another.
  std::mutex download_folder;
  UpdaterTimeouts timeouts;
};

// The installer of a verified download of exactly `version` (compared byte
// for byte), while its file still exists as a regular file.
std::optional<std::filesystem::path> downloaded_release(UpdaterState& state, std::string_view version);

// The manifest: fetched from manifest_address() within the state's time limit.
UpdateResult<Manifest> fetch_manifest(const UpdaterState& state);

// The release to act on: the remembered manifest, else a freshly fetched one
// (not remembered); refused when it is not newer than the running version.
UpdateResult<Manifest> resolve_release(UpdaterState& state);

}  // namespace qv
