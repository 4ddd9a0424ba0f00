/*
 * Copies a file into an unnamed one, maps the copy read-only, and lets its pages leave the process
 * while the mapping stays valid. Mapped objects are listed in a process-wide set by their own
 * address, so creating, moving and releasing one all update that set under one mutex. The two note
 * functions count reads and at intervals call let_go_of_held_files, which walks the set under the
 * same mutex. An object leaves the set before its mapping is removed, so the walk meets no
 * unmapped range.
 */
#include "base/held_bytes.h"

#include "base/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace qv {
namespace {

// An errno of 0 becomes EIO, so that a failure is not handed on as a code that tests as success.
std::error_code last_error() { return {errno ? errno : EIO, std::system_category()}; }

// The mapped copies alive, for let_go_of_held_files.
struct Registry {
  std::mutex mutex;
  std::set<const HeldBytes*> held;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static that holds bytes
  return *r;
}

// An unnamed file in `folder`, or a named one removed at once where the
// file system cannot make unnamed ones.
int unnamed_file(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = (folder / "open-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Copies `in` from its start to its end into `out`, in the kernel where it
// can: the bytes do not pass through this process's memory.
bool copy_whole(int in, int out) {
  // All three ways advance `from` and write at the file position of `out`, so a switch to the next
  // way goes on where the last one stopped.
  off_t from = 0;
  bool kernel_copy = true, sent = true;
  for (;;) {
    ssize_t n = -1;
    if (kernel_copy) {
      n = ::copy_file_range(in, &from, out, nullptr, size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        kernel_copy = false;
        continue;
      }
    } else if (sent) {
      n = ::sendfile(out, in, &from, size_t{1} << 30);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        sent = false;
        continue;
      }
    } else {
      uint8_t buffer[1 << 16];
      n = ::pread(in, buffer, sizeof buffer, from);
      if (n > 0) {
        if (const int error = write_all(out, std::span<const uint8_t>(buffer, static_cast<size_t>(n)))) {
          errno = error;
          return false;
        }
        from += n;
      }
    }
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

HeldBytes::HeldBytes(std::vector<uint8_t> bytes) : memory_(std::move(bytes)) {}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept { *this = std::move(other); }

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
  if (this == &other) return *this;
  release();
  memory_ = std::move(other.memory_);
  if (other.mapped_) {
    // The set holds addresses, so a move must swap the old one for the new. The release above has
    // already given up the mutex, which is not recursive.
    std::lock_guard lock(registry().mutex);
    registry().held.erase(&other);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_size_ = std::exchange(other.mapped_size_, 0);
    registry().held.insert(this);
  }
  return *this;
}

HeldBytes::~HeldBytes() { release(); }

void HeldBytes::release() {
  if (!mapped_) return;
  {
    std::lock_guard lock(registry().mutex);
    registry().held.erase(this);
  }
  ::munmap(const_cast<uint8_t*>(mapped_), mapped_size_);
  mapped_ = nullptr;
  mapped_size_ = 0;
}

std::expected<HeldBytes, std::error_code> HeldBytes::private_copy(int fd, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  const int copy = unnamed_file(folder);
  if (copy < 0) return std::unexpected(last_error());
  struct stat st {};
  if (!copy_whole(fd, copy) || ::fstat(copy, &st) != 0) {
    const std::error_code error = last_error();
    ::close(copy);
    return std::unexpected(error);
  }
  HeldBytes out;
  // mmap refuses a length of 0, so an empty file stays a default object with no mapping and no
  // entry in the set.
  if (st.st_size > 0) {
    void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, copy, 0);
    if (at == MAP_FAILED) {
      const std::error_code error = last_error();
      ::close(copy);
      return std::unexpected(error);
    }
    out.mapped_ = static_cast<const uint8_t*>(at);
    out.mapped_size_ = static_cast<size_t>(st.st_size);
    // The lock ends with this block: returning `out` moves it into the result, and that move takes
    // the mutex again to register the new address.
    std::lock_guard lock(registry().mutex);
    registry().held.insert(&out);
  }
  ::close(copy);  // the mapping keeps the file
  return out;
}

void HeldBytes::let_go() const {
  if (mapped_) ::madvise(const_cast<uint8_t*>(mapped_), mapped_size_, MADV_DONTNEED);
}

void note_held_object_read() {
  static std::atomic<unsigned long long> read{0};
  // fetch_add gives the count before this call, so the 1,024th call sees 1023 and is the first to
  // trigger.
  if ((read.fetch_add(1, std::memory_order_relaxed) & 1023) == 1023) let_go_of_held_files();
}

void note_held_bytes_read(unsigned long long bytes) {
  constexpr unsigned long long kEvery = 4ull << 20;
  static std::atomic<unsigned long long> read{0};
  const unsigned long long before = read.fetch_add(bytes, std::memory_order_relaxed);
  // A step is 4,194,304 bytes: going from 4,000,000 to 4,300,000 changes the quotient from 0 to 1
  // and triggers. A call that crosses several steps triggers once.
  if (before / kEvery != (before + bytes) / kEvery) let_go_of_held_files();
}

void let_go_of_held_files() {
  std::lock_guard lock(registry().mutex);
  for (const HeldBytes* held : registry().held) held->let_go();
}

}  // namespace qv
