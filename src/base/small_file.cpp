/*
 * Reads a whole regular file into a string under a size limit, checking kind and size on the open
 * descriptor, so the file checked is the file read.
 */
#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qv {

std::expected<std::string, SmallFileFailure> read_small_file(const std::filesystem::path& path, size_t max_bytes) {
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? SmallFileFailure::missing
                                                               : SmallFileFailure::unreadable);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::unexpected(SmallFileFailure::unreadable);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(SmallFileFailure::not_regular);
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(SmallFileFailure::too_large);
  }
  // The file may grow while it is read: reading stops one byte past the limit.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      if (text.size() > max_bytes) break;
      // Growth stops at one byte over the limit, enough to prove the file too large. With a limit
      // of 100, an 11-byte buffer grows to 22, 44, 88, then 101.
      text.resize(std::min(text.size() * 2, max_bytes + 1));
    }
    ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::unexpected(SmallFileFailure::unreadable);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  if (done > max_bytes) return std::unexpected(SmallFileFailure::too_large);
  // Drops the spare byte, and more if the file shrank meanwhile.
  text.resize(done);
  return text;
}

}  // namespace qv
