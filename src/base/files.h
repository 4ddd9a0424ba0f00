#pragma once
// File names and the atomic file write through which every file the
// program produces is written.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv {

// True when the last component's extension is "pdf" in any ASCII case.
bool has_pdf_extension(const std::filesystem::path& path);
// The last component as text; "document.pdf" when there is none.
std::string display_name(const std::filesystem::path& path);
// A path as text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The path made absolute against the process's working folder, so that it
// still names the same file wherever it is used later. "." and repeated
// separators are dropped; ".." is folded only where that leads to the same
// folder (after a symbolic link it would not). Links are not resolved: the
// names the user gave stay. An empty path stays empty.
std::filesystem::path absolute_path(const std::filesystem::path& path);
// The path unchanged when it already has the extension (jpeg counts as jpg),
// otherwise the path with "." and the extension appended.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

// Writes a temporary file beside the target, flushes it and renames it over
// the target, then flushes the folder. "SAVE_FAILED" with the system's text;
// on failure the target is untouched and no temporary file is left.
// A target that is a symbolic link is written through to the file it names;
// an existing target keeps its permissions (and owner and group where the
// system allows); a new one gets `new_file_mode` less the umask (0600 for a
// file only its user may read). Temporary files of this target that a dead
// process left behind are removed.
Status write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                         unsigned new_file_mode = 0666);
// Writes all of `bytes` to the open file `fd` at its current position,
// through interrupted and partial writes: 0, or the errno of the write that
// failed.
int write_all(int fd, std::span<const uint8_t> bytes);
// The same without waiting for the disk: the file is complete under its
// name at once, and reaches the disk when the system writes it back or at
// flush_written_files. For jobs that write many files and flush them all at
// their end.
Status write_file_atomic_unflushed(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                   unsigned new_file_mode = 0666);
// Makes files written unflushed durable, with their folders: one flush of
// each file system where the system allows, else each file on its own.
// "SAVE_FAILED" with the system's text.
Status flush_written_files(const std::vector<std::filesystem::path>& paths);
// Many files written atomically with one flush: each is written to its
// temporary file when added; commit() makes them all durable at once and then
// moves each over its target, in the order added. Temporary files of a batch
// that is not committed are removed. "SAVE_FAILED" with the system's text.
class AtomicFileBatch {
 public:
  AtomicFileBatch() = default;
  AtomicFileBatch(const AtomicFileBatch&) = delete;
  AtomicFileBatch& operator=(const AtomicFileBatch&) = delete;
  ~AtomicFileBatch();

  Status add(const std::filesystem::path& target, std::span<const uint8_t> bytes);
  // Whether a file waiting to be committed goes to `target`.
  bool holds(const std::filesystem::path& target) const;
  // A failed move leaves the files moved before it in place.
  Status commit();

 private:
  struct Pending {
    std::filesystem::path temp;
    std::filesystem::path requested;  // as given to add()
    std::filesystem::path target;     // the file written (links followed)
  };
  std::vector<Pending> pending_;
  std::set<std::filesystem::path> requested_;  // the paths of pending_ as given to add()
  // Per folder written to: its entries that may be temporary files, as read
  // at the batch's first file there.
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> temp_like_;
};

// A file whose bytes arrive over time (a download), written under a
// temporary name beside `target` and moved there only by commit(), once the
// caller has checked it complete: flushed, renamed over the target, the
// folder flushed. A file not committed is removed when the object goes
// away, so that a write that breaks off leaves nothing behind. The target
// is taken as given (no links followed); a new file gets `new_file_mode`
// less the umask. "SAVE_FAILED" with the system's text.
class AtomicFileStream {
 public:
  explicit AtomicFileStream(std::filesystem::path target, unsigned new_file_mode = 0666)
      : target_(std::move(target)), mode_(new_file_mode) {}
  AtomicFileStream(const AtomicFileStream&) = delete;
  AtomicFileStream& operator=(const AtomicFileStream&) = delete;
  ~AtomicFileStream();

  // Creates the temporary file.
  Status open();
  Status write(std::span<const uint8_t> bytes);
  Status commit();

 private:
  std::filesystem::path target_;
  unsigned mode_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// The temporary file's name for a target (exposed for tests): a dot, the
// target's name (cut so that the whole stays within one file name's 255
// bytes), the process id, the time and ".tmp".
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, uint64_t pid, uint64_t nanos);
// The process id in a file name of the temporary-file pattern for `target`;
// none when the name does not follow that exact pattern.
std::optional<uint64_t> atomic_temp_owner(const std::filesystem::path& target, std::string_view file_name);
// The file a write to `target` replaces: symbolic links followed, also a
// link to a file that does not exist yet.
std::filesystem::path resolve_write_target(const std::filesystem::path& target);

// Moves the file at `path` to a free name "<path><tag>[-n]" beside it. True
// when nothing is left at `path` to be overwritten.
bool move_aside(const std::filesystem::path& path, std::string_view tag);

// Text made valid UTF-8 (invalid sequences become U+FFFD).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace qv
