/*
 * Derives names and paths for files, and writes bytes so that a target is replaced whole by a
 * rename. write_file_atomic does it for one file: a temporary file beside the target, flushed,
 * renamed over it, then the folder flushed. AtomicFileBatch splits these steps: add writes
 * unflushed temporary files, and commit flushes them together and renames them in the order added.
 * No target changes before commit, and a batch destroyed without it removes its temporary files.
 */
#include "pdf/engine/files.h"

#include "pdf/engine/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace qv {

namespace {

// Gives "b.pdf" for "/a/b.pdf/" and an empty view for "/". The view points into `native`, which
// must outlive it.
std::string_view last_component(const std::string& native) {
  std::string_view s(native);
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// Extension of a file name: text after the last dot; a name starting with
// its only dot, and one without a dot, have none.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.tar.pdf" gives "pdf"; "name." gives an empty extension, which is not the same as none.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z alone, whatever the locale; other bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string to_valid_utf8(std::string_view in) { return utf8_lossy(in); }

bool has_pdf_extension(const std::filesystem::path& path) {
  std::string native = path.native();
  auto ext = extension_of(last_component(native));
  return ext && iequals_ascii(*ext, "pdf");
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string display_name(const std::filesystem::path& path) {
  std::string native = path.native();
  // A root, an empty path and a path ending in ".." have no file name.
  if (native.empty()) return "document.pdf";
  auto name = last_component(native);
  if (name.empty() || name == ".." || name == "." || name == "/") return "document.pdf";
  return to_valid_utf8(name);
}

// Appends rather than replaces: "scan.png" with "pdf" becomes "scan.png.pdf". A "photo.JPEG" is
// kept for "jpg", but "photo.jpg" is not kept for "jpeg".
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
  std::string native = path.native();
  auto ext = extension_of(last_component(native));
  if (ext && (iequals_ascii(*ext, extension) || (iequals_ascii(extension, "jpg") && iequals_ascii(*ext, "jpeg")))) {
    return path;
  }
  return std::filesystem::path(native + "." + std::string(extension));
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, uint64_t pid, uint64_t nanos) {
  // The same folder as the target means the same file system, which rename needs. A bare file name
  // gets ".", so that flush_folder later has a folder to open.
  std::filesystem::path folder = target.has_parent_path() && !target.parent_path().empty() ? target.parent_path()
                                                                                             : std::filesystem::path(".");
  // Target "/docs/a.pdf" with pid 42 and nanos 7 gives "/docs/.a.pdf.42-7.tmp".
  std::string name = display_name(target);
  return folder / ("." + name + "." + std::to_string(pid) + "-" + std::to_string(nanos) + ".tmp");
}

namespace {

AppError save_failed(int err) { return app_error_from_io("SAVE_FAILED", std::error_code(err, std::system_category())); }

// Writes `bytes` to a new temporary file beside `target`, flushed to disk
// when `flush`; on failure nothing is left behind.
Result<std::filesystem::path> write_temp_file(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                              bool flush) {
  // A name with an embedded NUL cannot be created; cut short by the system
  // call it would silently write another file.
  if (target.native().find('\0') != std::string::npos) return std::unexpected(save_failed(EINVAL));
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  auto temp = atomic_temp_path(target, static_cast<uint64_t>(::getpid()), nanos < 0 ? 0 : static_cast<uint64_t>(nanos));

  // O_EXCL makes an existing file of this name an error instead of writing over it.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(save_failed(errno));

  // Takes the error by value, since close and unlink may overwrite errno before it is reported.
  auto fail_with = [&](int err) -> Result<std::filesystem::path> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(save_failed(err));
  };

  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from what was done; a call
  // interrupted by a signal is repeated.
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    done += static_cast<size_t>(w);
  }
  // Must come before the caller's rename: otherwise a crash could leave the target's name on a
  // file whose bytes never reached the disk.
  if (flush && ::fsync(fd) != 0) return fail_with(errno);
  if (::close(fd) != 0) {
    // Linux has released the descriptor even when close fails. Closing it again could close one
    // another thread has just been given, so fail_with is made to skip it.
    fd = -1;
    return fail_with(errno);
  }
  return temp;
}

// The rename itself becomes durable once the folder is flushed.
void flush_folder(const std::filesystem::path& folder) {
  // Failures are ignored: the rename has already happened and cannot be reported as a failed save.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  auto temp = write_temp_file(target, bytes, true);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(save_failed(err));
  }
  flush_folder(temp->parent_path());
  return {};
}

// commit empties pending_, so only files that were never committed are removed here.
AtomicFileBatch::~AtomicFileBatch() {
  for (const auto& p : pending_) ::unlink(p.temp.c_str());
}

Status AtomicFileBatch::add(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  // Left unflushed because commit flushes the whole batch at once.
  auto temp = write_temp_file(target, bytes, false);
  if (!temp) return std::unexpected(temp.error());
  pending_.push_back(Pending{std::move(*temp), target});
  return {};
}

// Compares the paths as written, without asking the file system: "a/b.pdf" and "a/./b.pdf" count
// as different.
bool AtomicFileBatch::holds(const std::filesystem::path& target) const {
  for (const auto& p : pending_) {
    if (p.target == target) return true;
  }
  return false;
}

Status AtomicFileBatch::commit() {
  // Takes the list out, so the batch is empty whatever the outcome and the destructor has nothing
  // left to do. From here drop_from does the cleaning up.
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  auto drop_from = [&](size_t first) {
    for (size_t i = first; i < pending.size(); ++i) ::unlink(pending[i].temp.c_str());
  };
  // One flush of each file system makes every temporary file durable at
  // once; where that is refused, each file is flushed on its own.
  std::vector<std::filesystem::path> folders;
  for (const auto& p : pending) {
    auto folder = p.temp.parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  bool synced = true;
  for (const auto& folder : folders) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // One refusal is enough to have every file flushed singly below, including those in folders
    // already synced.
    if (dir < 0 || ::syncfs(dir) != 0) synced = false;
    if (dir >= 0) ::close(dir);
  }
  if (!synced) {
    for (const auto& p : pending) {
      int fd = ::open(p.temp.c_str(), O_RDONLY | O_CLOEXEC);
      // errno is read before the close below can change it.
      int err = fd < 0 || ::fsync(fd) != 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      if (err) {
        // Nothing has been renamed yet, so every temporary file goes and all targets stay as they
        // were.
        drop_from(0);
        return std::unexpected(save_failed(err));
      }
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    if (::rename(pending[i].temp.c_str(), pending[i].target.c_str()) != 0) {
      int err = errno;
      // Files before i are already in place and stay. With three files and the second failing, the
      // first target is new, and the temporary files of the second and third are removed.
      drop_from(i);
      // Makes the renames that did succeed durable before the error is returned.
      for (const auto& folder : folders) flush_folder(folder);
      return std::unexpected(save_failed(err));
    }
  }
  for (const auto& folder : folders) flush_folder(folder);
  return {};
}

}  // namespace qv
