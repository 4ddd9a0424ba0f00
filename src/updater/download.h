#pragma once
// Downloading a release's installer into the download folder, checked
// against the manifest's size and SHA-512 as it arrives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/failure.h"
#include "updater/manifest.h"

namespace qv {

// The installer's local file name: the last segment of the manifest's `url`
// before any "?" or "#", verbatim. Refused ("Bad update URL") when empty,
// "." or "..", holding "\" or ":", a control character or NUL, or longer
// than a file name may be (255 bytes).
UpdateResult<std::string> installer_file_name(std::string_view url);

// The per-user cache folder + "updates". Refused when the cache folder is
// unknown or relative: the folder is emptied recursively before each download.
UpdateResult<std::filesystem::path> download_folder(const std::optional<std::filesystem::path>& cache_dir);

// Progress events are sent every this many bytes, and at the end.
inline constexpr uint64_t kProgressStep = 262'144;

struct DownloadOptions {
  std::optional<std::filesystem::path> cache_dir;
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds stall{60'000};
  // Called with the bytes received and written so far, and the manifest's size.
  std::function<void(uint64_t received, uint64_t total)> progress;
};

// Empties the download folder, downloads the installer into it and checks
// it. Answers the installer's path. The bytes go to a temporary file that
// takes the installer's name only once complete and verified; any failure
// (a broken connection, a stall, a size or digest mismatch, a write that
// fails) removes it, so the folder never holds a partial installer.
UpdateResult<std::filesystem::path> download_release(const Manifest& manifest, const DownloadOptions& options);

// Checks the installer on disk against the manifest once more (size and
// SHA-512) just before it is run; a mismatch, or a file that cannot be read,
// deletes it and fails with "UPDATE_VERIFY_FAILED".
UpdateResult<void> verify_installer(const std::filesystem::path& path, const Manifest& manifest);

}  // namespace qv
