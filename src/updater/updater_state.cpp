/*
 * Finds the release to act on and the installer already downloaded for it, reading each shared
 * record under that record's own mutex.
 */
#include "updater/updater_state.h"

#include <system_error>

#include "base/error.h"
#include "updater/version.h"

namespace qv {

std::optional<std::filesystem::path> downloaded_release(UpdaterState& state, std::string_view version) {
  std::lock_guard lock(state.downloaded.mutex);
  const auto& record = state.downloaded.value;
  if (!record || record->version != version) return std::nullopt;
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing, so a deleted
  // installer reads as no download.
  if (!std::filesystem::is_regular_file(record->path, ec)) return std::nullopt;
  return record->path;
}

UpdateResult<Manifest> fetch_manifest(const UpdaterState& state) {
  return fetch_manifest_from(manifest_address(), state.timeouts.manifest);
}

UpdateResult<Manifest> resolve_release(UpdaterState& state) {
  std::optional<Manifest> manifest;
  {
    // The lock covers only the copy, so a slow fetch below never holds up others.
    std::lock_guard lock(state.latest_manifest.mutex);
    manifest = state.latest_manifest.value;
  }
  if (!manifest) {
    auto fetched = fetch_manifest(state);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    manifest = std::move(*fetched);
  }
  if (!is_newer_version(manifest->version, current_version_text()))
    return fail(app_error(update_text::kNotAvailable, update_text::kAlreadyLatest));
  return std::move(*manifest);
}

}  // namespace qv
