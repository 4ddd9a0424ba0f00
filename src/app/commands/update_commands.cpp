/*
 * Checks for, downloads and installs updates, with the slow work on the blocking pool. Each
 * command fetches the updater state and passes its work to run_blocking, which answers the call.
 * Download and install first claim a flag of their own, so a second call of the same kind is
 * refused, and both hold the download_folder lock while they use the file. A check stores the
 * manifest it fetched, a download records its file by version, and an install uses that record or
 * fetches the file itself.
 */
#include "app/commands/commands.h"

#include <exception>
#include <memory>
#include <mutex>

#include "app/app_state.h"
#include "app/runtime.h"
#include "base/error.h"
#include "base/json.h"
#include "updater/download.h"
#include "updater/installer.h"
#include "updater/updater_state.h"
#include "updater/version.h"

namespace qv {

namespace {

using Outcome = UpdateResult<Json>;

// A failure is answered as the text the front end shows (update_failure_text).
void answer(const CallPtr& call, Outcome outcome) {
  if (outcome) {
    call->resolve(std::move(*outcome));
  } else {
    call->reject(Json(update_failure_text(outcome.error())));
  }
}

// Runs `work` on the blocking pool. `finish` runs after it, whatever
// happens, before the call is answered (it clears the command's flag).
template <class Work, class Finish>
void run_blocking(const CallPtr& call, std::string_view code, Work work, Finish finish) {
  // `finish` is copied and not moved, because the catch below still needs it when spawn throws.
  // `code` is a view, so its text must outlive the task.
  auto task = [call, code, work = std::move(work), finish]() mutable {
    Outcome outcome = fail(uncoded_failure(std::string()));
    // Exceptions are turned into failures here; if one left the task, the flag would stay set and
    // the call would get no answer.
    try {
      outcome = work();
    } catch (const std::exception& e) {
      outcome = fail(app_error(code, e.what()));
    } catch (...) {
      outcome = fail(app_error(code, "unexpected failure"));
    }
    // Comes before the answer, so that a caller who tries again as soon as it is answered finds
    // the flag cleared.
    finish();
    answer(call, std::move(outcome));
  };
  // When spawn throws, the task has not run, so its two closing steps are done here. This relies
  // on spawn not throwing once the task is queued, or both steps would happen twice.
  try {
    call->app().blocking->spawn(std::move(task));
  } catch (const std::exception& e) {
    finish();
    answer(call, fail(app_error(code, e.what())));
  }
}

DownloadOptions download_options(AppState& app, const UpdaterState& state) {
  DownloadOptions options;
  options.cache_dir = app.paths.cache_dir;
  options.connect = state.timeouts.connect;
  options.stall = state.timeouts.stall;
  // Holds a reference to the app, which must outlive the download. Without an emit function,
  // progress is dropped silently.
  options.progress = [&app](uint64_t received, uint64_t total) {
    if (!app.shell.emit) return;
    Json payload = Json::object();
    payload["received"] = received;
    payload["total"] = total;
    try {
      app.shell.emit("update-progress", payload);
    } catch (...) {
      // A progress event that cannot be delivered does not stop the download.
    }
  };
  return options;
}

// On null the call has already been rejected, so the caller must return without answering again.
std::shared_ptr<UpdaterState> updater_of(const CallPtr& call, std::string_view code) {
  auto state = call->app().updater;
  if (!state) answer(call, fail(app_error(code, "the updater is not set up")));
  return state;
}

}  // namespace

void update_check(const CallPtr& call) {
  auto state = updater_of(call, update_text::kCheckFailed);
  if (!state) return;
  run_blocking(
      call, update_text::kCheckFailed,
      [state]() -> Outcome {
        auto manifest = fetch_manifest(*state);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        const std::string current = current_version_text();
        const bool ready = downloaded_release(*state, manifest->version).has_value();
        const bool available = is_newer_version(manifest->version, current);
        Json status = Json::object();
        status["current"] = current;
        status["latest"] = manifest->version;
        status["available"] = available;
        status["automatic"] = true;
        status["ready"] = ready;
        {
          // Stored last because the move empties `manifest`, whose version the lines above still
          // read. The lock covers just this store.
          std::lock_guard lock(state->latest_manifest.mutex);
          state->latest_manifest.value = std::move(*manifest);
        }
        return status;
      },
      [] {});
}

void update_download(const CallPtr& call) {
  auto state = updater_of(call, update_text::kDownloadFailed);
  if (!state) return;
  // exchange sets the flag and returns its old value in one step, so of two calls arriving
  // together just one gets past.
  if (state->downloading.exchange(true)) {
    // The flag belongs to the running download and stays set.
    answer(call, fail(app_error(update_text::kInProgress, update_text::kAlreadyDownloading)));
    return;
  }
  AppState& app = call->app();
  run_blocking(
      call, update_text::kDownloadFailed,
      [state, &app]() -> Outcome {
        auto manifest = resolve_release(*state);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        std::lock_guard folder(state->download_folder);
        // A file already recorded for this version ends the command with the same null answer as a
        // fresh download.
        if (downloaded_release(*state, manifest->version)) return Json(nullptr);
        auto path = download_release(*manifest, download_options(app, *state));
        if (!path) return std::unexpected(std::move(path.error()));
        {
          // Taken while download_folder is held; code that needs both locks has to keep this order
          // to avoid a deadlock.
          std::lock_guard lock(state->downloaded.mutex);
          state->downloaded.value = DownloadedRelease{manifest->version, std::move(*path)};
        }
        return Json(nullptr);
      },
      [state] { state->downloading.store(false); });
}

void update_install(const CallPtr& call) {
  auto state = updater_of(call, update_text::kInstallFailed);
  if (!state) return;
  // Separate from the download flag, so an install can begin during a download; it then waits at
  // the download_folder lock below and can pick up the recorded file.
  if (state->installing.exchange(true)) {
    answer(call, fail(app_error(update_text::kInProgress, update_text::kAlreadyInstalling)));
    return;
  }
  AppState& app = call->app();
  run_blocking(
      call, update_text::kInstallFailed,
      [state, &app]() -> Outcome {
        auto manifest = resolve_release(*state);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        {
          // Held until the installer runs, so that no other download can
          // replace or remove the file between its check and its start.
          std::lock_guard folder(state->download_folder);
          std::filesystem::path installer;
          if (auto recorded = downloaded_release(*state, manifest->version)) {
            installer = std::move(*recorded);
          } else {
            // Not recorded: only "update_download" records what it fetched.
            auto path = download_release(*manifest, download_options(app, *state));
            if (!path) return std::unexpected(std::move(path.error()));
            installer = std::move(*path);
          }
          // Both a recorded file and a freshly fetched one pass through this check before the
          // start.
          if (auto verified = verify_installer(installer, *manifest); !verified)
            return std::unexpected(std::move(verified.error()));
          if (auto started = start_installer(installer, kInstallerArguments); !started)
            return fail(app_error(update_text::kInstallFailed, started.error().message));
        }
        // Reached once the installer has started. Every failure above returns earlier, which
        // leaves the app running and the error to be answered.
        if (app.shell.exit_app) app.shell.exit_app(0);
        return Json(nullptr);
      },
      [state] { state->installing.store(false); });
}

}  // namespace qv
