#include "pdf/engine/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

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

std::string to_valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* b = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0, n = in.size();
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    size_t extra = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
    bool ok = extra != 0 && n - i > extra;
    uint32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k <= extra; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if (ok && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, extra + 1));
      i += extra + 1;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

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

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension) {
  std::string native = path.native();
  auto ext = extension_of(last_component(native));
  if (ext && (iequals_ascii(*ext, extension) || (iequals_ascii(extension, "jpg") && iequals_ascii(*ext, "jpeg")))) {
    return path;
  }
  return std::filesystem::path(native + "." + std::string(extension));
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, uint64_t pid, uint64_t nanos) {
  std::filesystem::path folder = target.has_parent_path() && !target.parent_path().empty() ? target.parent_path()
                                                                                             : std::filesystem::path(".");
  std::string name = display_name(target);
  return folder / ("." + name + "." + std::to_string(pid) + "-" + std::to_string(nanos) + ".tmp");
}

Status write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  auto temp = atomic_temp_path(target, static_cast<uint64_t>(::getpid()), nanos < 0 ? 0 : static_cast<uint64_t>(nanos));

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(app_error_from_io("SAVE_FAILED", std::error_code(errno, std::system_category())));

  auto fail_with = [&](int err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(app_error_from_io("SAVE_FAILED", std::error_code(err, std::system_category())));
  };

  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    done += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) return fail_with(errno);
  if (::close(fd) != 0) {
    fd = -1;
    return fail_with(errno);
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail_with(errno);
  // The rename itself becomes durable once the folder is flushed.
  int dir = ::open(temp.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace qv
