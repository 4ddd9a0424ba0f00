#include "base/files.h"

#include "base/utf8.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

namespace qv {

namespace {

std::string_view last_component(const std::string& native) {
  std::string_view s(native);
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// Extension of a file name: text after the last dot; a name starting with
// its only dot, and one without a dot, have none.
std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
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

namespace {

// The folder a path's last component lives in, or the path itself when that
// component is a folder step ("." or "..") or missing.
std::filesystem::path containing_folder(const std::filesystem::path& path) {
  const std::filesystem::path last = path.filename();
  if (last.empty() || last == "." || last == "..") return path;
  return path.parent_path();
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos) return path;
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::filesystem::path normal = whole.lexically_normal();
  if (std::none_of(whole.begin(), whole.end(), [](const std::filesystem::path& part) { return part == ".."; })) {
    return normal;
  }
  // "link/.." is the folder above the link's target, not the folder holding
  // the link: the text is folded only when the system agrees, and otherwise
  // kept as it is (it names the right file all the same).
  return same_folder(containing_folder(whole), containing_folder(normal)) ? normal : whole;
}

std::string display_name(const std::filesystem::path& path) {
  std::string native = path.native();
  // A root, an empty path and a path ending in ".." have no file name.
  if (native.empty()) return "document.pdf";
  auto name = last_component(native);
  if (name.empty() || name == ".." || name == "." || name == "/") return "document.pdf";
  return to_valid_utf8(name);
}

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
  std::string native = path.native();
  auto ext = extension_of(last_component(native));
  if (ext && (iequals_ascii(*ext, extension) || (iequals_ascii(extension, "jpg") && iequals_ascii(*ext, "jpeg")))) {
    return path;
  }
  return std::filesystem::path(native + "." + std::string(extension));
}

namespace {

// The longest file name the file systems we write to accept (NAME_MAX).
constexpr size_t kMaxNameBytes = 255;
// ".<pid>-<nanoseconds>.tmp" after the name: both numbers take at most 20 digits.
constexpr size_t kTempSuffixBytes = 1 + 20 + 1 + 20 + 4;

// The target's file name as it stands on disk, cut (at a character boundary)
// so that the dot before it and the longest suffix after it still fit in one
// file name.
std::string temp_name_stem(const std::filesystem::path& target) {
  std::string native = target.native();
  std::string name(last_component(native));
  if (name.empty() || name == "." || name == ".." || name == "/") name = "document.pdf";
  const size_t room = kMaxNameBytes - 1 - kTempSuffixBytes;
  truncate_utf8(name, room);
  return name;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() && !target.parent_path().empty() ? target.parent_path() : std::filesystem::path(".");
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, uint64_t pid, uint64_t nanos) {
  return folder_of(target) /
         ("." + temp_name_stem(target) + "." + std::to_string(pid) + "-" + std::to_string(nanos) + ".tmp");
}

std::optional<uint64_t> atomic_temp_owner(const std::filesystem::path& target, std::string_view file_name) {
  std::string prefix = "." + temp_name_stem(target) + ".";
  if (file_name.size() <= prefix.size() + 4 || !file_name.starts_with(prefix) || !file_name.ends_with(".tmp")) {
    return std::nullopt;
  }
  std::string_view rest = file_name.substr(prefix.size(), file_name.size() - prefix.size() - 4);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size() || dash > 20 || rest.size() - dash - 1 > 20) {
    return std::nullopt;
  }
  auto digits = [](std::string_view t) { return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return std::nullopt;
  uint64_t pid = 0;
  for (char c : rest.substr(0, dash)) pid = pid * 10 + uint64_t(c - '0');
  return pid;
}

std::filesystem::path resolve_write_target(const std::filesystem::path& target) {
  std::filesystem::path path = target;
  // A link is followed to the file it names (as the system would to open it),
  // so that saving through it updates that file and keeps the link.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = next.is_absolute() ? next : folder_of(path) / next;
  }
  return path;
}

namespace {

AppError save_failed(int err) { return app_error_from_io("SAVE_FAILED", std::error_code(err, std::system_category())); }

// Removes `entry` when it is a temporary file of `target` left by a process
// that died before its rename (the pattern, a process id that no longer
// runs). Files of live processes, this one included, may still be in use and stay.
void remove_if_stale_temp_file(const std::filesystem::path& target, const std::filesystem::path& entry) {
  auto pid = atomic_temp_owner(target, entry.filename().native());
  if (!pid || *pid == 0 || *pid > uint64_t(std::numeric_limits<pid_t>::max())) return;
  if (*pid == static_cast<uint64_t>(::getpid())) return;
  if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) return;
  struct stat st {};
  if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(entry.c_str());
}

// Whether a file name could be a temporary file of some target: the test
// that lets a batch keep only these from one reading of a folder.
bool looks_like_temp_file(std::string_view name) { return name.starts_with('.') && name.ends_with(".tmp"); }

// Temporary files of this target left by a process that died before its rename.
void remove_stale_temp_files(const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_of(target), ec), end;
  for (; !ec && it != end; it.increment(ec)) remove_if_stale_temp_file(target, it->path());
}

// Writes `bytes` to a new temporary file beside `target`, flushed to disk
// when `flush`; on failure nothing is left behind. The file gets the
// target's permissions, and its owner and group where the system allows, so
// that replacing the target changes only its content; a new target gets
// `new_file_mode` (less the umask).
Result<std::filesystem::path> write_temp_file(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                              bool flush, unsigned new_file_mode = 0666) {
  // A name with an embedded NUL cannot be created; cut short by the system
  // call it would silently write another file.
  if (target.native().find('\0') != std::string::npos) return std::unexpected(save_failed(EINVAL));
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  auto temp = atomic_temp_path(target, static_cast<uint64_t>(::getpid()), nanos < 0 ? 0 : static_cast<uint64_t>(nanos));

  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(new_file_mode));
  if (fd < 0) return std::unexpected(save_failed(errno));

  auto fail_with = [&](int err) -> Result<std::filesystem::path> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(save_failed(err));
  };

  if (replaces) {
    // Owner first: changing it may clear the set-id bits the mode then restores.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail_with(errno);
  }

  if (int error = write_all(fd, bytes)) return fail_with(error);
  if (flush && ::fsync(fd) != 0) return fail_with(errno);
  if (::close(fd) != 0) {
    fd = -1;
    return fail_with(errno);
  }
  return temp;
}

// The rename itself becomes durable once the folder is flushed.
void flush_folder(const std::filesystem::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

namespace {

Status write_file_atomic_flushed(const std::filesystem::path& requested, std::span<const uint8_t> bytes,
                                 unsigned new_file_mode, bool flush) {
  const std::filesystem::path target = resolve_write_target(requested);
  remove_stale_temp_files(target);
  auto temp = write_temp_file(target, bytes, flush, new_file_mode);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(save_failed(err));
  }
  if (flush) flush_folder(temp->parent_path());
  return {};
}

// One flush of each file system the folders are on makes everything written
// there durable at once; false where that is refused.
bool flush_file_systems(const std::vector<std::filesystem::path>& folders) {
  bool synced = true;
  for (const auto& folder : folders) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::syncfs(dir) != 0) synced = false;
    if (dir >= 0) ::close(dir);
  }
  return synced;
}

// Flushes one file; 0 or the system's error number.
int flush_one_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int err = fd < 0 || ::fsync(fd) != 0 ? errno : 0;
  if (fd >= 0) ::close(fd);
  return err;
}

std::vector<std::filesystem::path> folders_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> folders;
  for (const auto& p : paths) {
    auto folder = folder_of(p);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& requested, std::span<const uint8_t> bytes,
                         unsigned new_file_mode) {
  return write_file_atomic_flushed(requested, bytes, new_file_mode, true);
}

Status write_file_atomic_unflushed(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                   unsigned new_file_mode) {
  return write_file_atomic_flushed(target, bytes, new_file_mode, false);
}

Status flush_written_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> targets;
  for (const auto& p : paths) targets.push_back(resolve_write_target(p));
  const auto folders = folders_of(targets);
  if (!flush_file_systems(folders)) {
    for (const auto& p : targets) {
      if (int err = flush_one_file(p)) return std::unexpected(save_failed(err));
    }
  }
  for (const auto& folder : folders) flush_folder(folder);
  return {};
}

AtomicFileBatch::~AtomicFileBatch() {
  for (const auto& p : pending_) ::unlink(p.temp.c_str());
}

Status AtomicFileBatch::add(const std::filesystem::path& requested, std::span<const uint8_t> bytes) {
  const std::filesystem::path target = resolve_write_target(requested);
  // Each folder is read once per batch, keeping the names that may be
  // temporary files: read again for every file added, a batch of thousands
  // of files into one folder (which also holds the batch's own temporary
  // files until the commit) cost time that grew with the square of their number.
  const std::filesystem::path folder = folder_of(target);
  auto seen = temp_like_.find(folder);
  if (seen == temp_like_.end()) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (looks_like_temp_file(it->path().filename().native())) found.push_back(it->path());
    }
    seen = temp_like_.emplace(folder, std::move(found)).first;
  }
  for (const auto& entry : seen->second) remove_if_stale_temp_file(target, entry);
  auto temp = write_temp_file(target, bytes, false);
  if (!temp) return std::unexpected(temp.error());
  requested_.insert(requested);
  pending_.push_back(Pending{std::move(*temp), requested, target});
  return {};
}

bool AtomicFileBatch::holds(const std::filesystem::path& target) const {
  return requested_.contains(target);
}

Status AtomicFileBatch::commit() {
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  requested_.clear();
  temp_like_.clear();
  auto drop_from = [&](size_t first) {
    for (size_t i = first; i < pending.size(); ++i) ::unlink(pending[i].temp.c_str());
  };
  // One flush of each file system makes every temporary file durable at
  // once; where that is refused, each file is flushed on its own.
  std::vector<std::filesystem::path> temps;
  for (const auto& p : pending) temps.push_back(p.temp);
  const auto folders = folders_of(temps);
  if (!flush_file_systems(folders)) {
    for (const auto& p : pending) {
      if (int err = flush_one_file(p.temp)) {
        drop_from(0);
        return std::unexpected(save_failed(err));
      }
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    if (::rename(pending[i].temp.c_str(), pending[i].target.c_str()) != 0) {
      int err = errno;
      drop_from(i);
      for (const auto& folder : folders) flush_folder(folder);
      return std::unexpected(save_failed(err));
    }
  }
  for (const auto& folder : folders) flush_folder(folder);
  return {};
}

AtomicFileStream::~AtomicFileStream() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

Status AtomicFileStream::open() {
  if (target_.native().find('\0') != std::string::npos) return std::unexpected(save_failed(EINVAL));
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto temp = atomic_temp_path(target_, static_cast<uint64_t>(::getpid()), nanos < 0 ? 0 : static_cast<uint64_t>(nanos));
  fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode_));
  if (fd_ < 0) return std::unexpected(save_failed(errno));
  temp_ = std::move(temp);
  return {};
}

Status AtomicFileStream::write(std::span<const uint8_t> bytes) {
  if (int error = write_all(fd_, bytes)) return std::unexpected(save_failed(error));
  return {};
}

int write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Nothing written of a non-empty request: the device takes no more.
    if (n == 0) return EIO;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return 0;
}

Status AtomicFileStream::commit() {
  if (::fsync(fd_) != 0) return std::unexpected(save_failed(errno));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(save_failed(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return std::unexpected(save_failed(errno));
  committed_ = true;
  flush_folder(folder_of(target_));
  return {};
}

bool move_aside(const std::filesystem::path& path, std::string_view tag) {
  const std::string base = path.string() + std::string(tag);
  for (int n = 0; n < 100; ++n) {
    std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (::rename(path.c_str(), aside.c_str()) == 0) return true;
    return errno == ENOENT;
  }
  return false;
}

}  // namespace qv
