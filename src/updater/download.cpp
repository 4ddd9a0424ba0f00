/*
 * Fetches an installer into the cache's "updates" folder and checks it against the manifest's size
 * and SHA-512. download_release derives the file name and folder, empties the folder, then streams
 * the body into both a temporary file and the hash. The file gets its final name only if both
 * checks pass. verify_installer repeats the check on a file already on disk.
 */
#include "updater/download.h"

#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "updater/digest.h"
#include "updater/http_client.h"

namespace qv {

namespace {

constexpr size_t kMaxFileNameBytes = 255;


AppError verify_failed() { return app_error(update_text::kVerifyFailed, update_text::kDidNotMatch); }

// The reason to show for a failed status: the server's own when it differs
// from the standard one.
std::string shown_reason(const HttpHead& head) {
  // A 404 with "Not Found" or no reason shows the standard phrase; one with "Gone fishing" shows
  // that.
  const auto standard = standard_reason_phrase(head.status);
  if (!head.reason.empty() && (!standard || head.reason != *standard)) return head.reason;
  return std::string(standard.value_or("<unknown status code>"));
}

}  // namespace

UpdateResult<std::string> installer_file_name(std::string_view url) {
  // The query goes first, so that a slash in it does not count: "files/setup.bin?v=a/b" gives
  // "setup.bin".
  const std::string_view base = url.substr(0, url.find_first_of("?#"));
  const std::string_view name = base.substr(base.rfind('/') + 1);  // whole text when there is no "/"
  // "." and ".." would name a folder instead of a file inside it.
  bool bad = name.empty() || name == "." || name == ".." || name.size() > kMaxFileNameBytes;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) bad = true;
  }
  if (bad) return fail(uncoded_failure(std::string(update_text::kBadUpdateUrl)));
  return std::string(name);
}

UpdateResult<std::filesystem::path> download_folder(const std::optional<std::filesystem::path>& cache_dir) {
  if (!cache_dir || !cache_dir->is_absolute()) return fail(uncoded_failure(std::string(update_text::kUnknownPath)));
  return *cache_dir / "updates";
}

UpdateResult<std::filesystem::path> download_release(const Manifest& manifest, const DownloadOptions& options) {
  // Name and folder are settled before anything is deleted, so a bad URL leaves earlier downloads
  // in place.
  auto name = installer_file_name(manifest.url);
  if (!name) return std::unexpected(std::move(name.error()));
  auto folder = download_folder(options.cache_dir);
  if (!folder) return std::unexpected(std::move(folder.error()));

  std::error_code ec;
  std::filesystem::remove_all(*folder, ec);  // earlier downloads go; a missing folder is fine
  ec.clear();
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail(uncoded_failure(io_error_text(ec)));
  const std::filesystem::path target = *folder / *name;

  auto client = HttpClient::create(HttpLimits{.connect = options.connect, .stall = options.stall});
  if (!client) return fail(uncoded_failure(http_error_text(client.error())));
  auto head = client->get(manifest.url);
  if (!head) return fail(app_error(update_text::kDownloadFailed, http_error_text(head.error())));
  // Other statuses go on to the body, where size and digest decide.
  if (head->status >= 400 && head->status <= 599) {
    HttpError status{HttpError::Kind::Status, head->url, head->status, shown_reason(*head)};
    return fail(app_error(update_text::kDownloadFailed, http_error_text(std::move(status))));
  }

  // The bytes take the installer's name only once complete and verified;
  // any way out before that removes them.
  AtomicFileStream file(target, 0600);
  if (auto opened = file.open(); !opened) return fail(uncoded_failure(std::move(opened.error().message)));

  Sha512 sha;
  uint64_t received = 0;
  uint64_t last_reported = 0;
  for (;;) {
    auto piece = client->next_piece();
    if (!piece) return fail(app_error(update_text::kDownloadFailed, http_error_text(piece.error())));
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    // A body longer than promised is cut at the piece that passes the size;
    // the check below then fails.
    if (piece->size() > manifest.size - received) {
      received += piece->size();
      break;
    }
    received += piece->size();
    sha.update(*piece);
    if (auto written = file.write(*piece); !written) return fail(uncoded_failure(std::move(written.error().message)));
    // Progress is reported at most once per kProgressStep bytes, plus once when the full size is
    // reached.
    if (received - last_reported >= kProgressStep || received == manifest.size) {
      last_reported = received;
      if (options.progress) options.progress(received, manifest.size);
    }
  }

  // The size is compared first, so the digest is finished only for a body of the right length.
  if (received != manifest.size || sha.finish_base64() != manifest.sha512) return fail(verify_failed());
  if (auto placed = file.commit(); !placed) return fail(uncoded_failure(std::move(placed.error().message)));
  return target;
}

// Any mismatch, and also a file that cannot be read, leads to its removal and the same error; a
// failed removal is not reported.
UpdateResult<void> verify_installer(const std::filesystem::path& path, const Manifest& manifest) {
  auto digest = digest_file(path);
  if (digest && digest->size == manifest.size && digest->sha512_base64 == manifest.sha512) return {};
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return fail(verify_failed());
}

}  // namespace qv
