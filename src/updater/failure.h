#pragma once
// The updater fails with the error record. Its commands answer a failure as
// plain text, which the front end shows as it stands: "CODE: detail", or
// the detail alone for the few failures that name no code (a bad address,
// an unknown folder, the system's text for a failed file operation), whose
// record has an empty code. Every fixed text of the updater is here.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qv {

template <class T>
using UpdateResult = Result<T>;

// A failure that names no code.
inline AppError uncoded_failure(std::string detail) { return AppError{std::string(), std::move(detail)}; }

// The text an update command answers the failure with: "CODE: detail", or
// the detail alone when the failure names no code.
inline std::string update_failure_text(const AppError& error) {
  return error.code.empty() ? error.message : error.code + ": " + error.message;
}

namespace update_text {

inline constexpr std::string_view kCheckFailed = "UPDATE_CHECK_FAILED";
inline constexpr std::string_view kDownloadFailed = "UPDATE_DOWNLOAD_FAILED";
inline constexpr std::string_view kInstallFailed = "UPDATE_INSTALL_FAILED";
inline constexpr std::string_view kInProgress = "UPDATE_IN_PROGRESS";
inline constexpr std::string_view kNotAvailable = "UPDATE_NOT_AVAILABLE";
inline constexpr std::string_view kVerifyFailed = "UPDATE_VERIFY_FAILED";

inline constexpr std::string_view kAlreadyDownloading = "An update is already downloading";
inline constexpr std::string_view kAlreadyInstalling = "An update is already being installed";
inline constexpr std::string_view kAlreadyLatest = "Already on the latest version";
inline constexpr std::string_view kBadUpdateUrl = "Bad update URL";
inline constexpr std::string_view kDidNotMatch = "The downloaded file did not match the release";
// What the window shell says when it cannot name the per-user cache folder.
inline constexpr std::string_view kUnknownPath = "unknown path";

}  // namespace update_text

}  // namespace qv
