#pragma once
// The updater fails with plain texts ("CODE: detail", or a bare detail for
// the few failures that name no code), not with error records: the front end
// shows them as they stand. Every fixed text of the updater is here.

#include <expected>
#include <string>
#include <string_view>

namespace qv {

template <class T>
using UpdateResult = std::expected<T, std::string>;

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
