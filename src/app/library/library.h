#pragma once
// The library of recent files and per-file bookmarks, kept in "library.json"
// in the data folder.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace qv {

struct RecentFile {
  std::string path;
  std::string name;
  uint64_t opened_at = 0;
  uint32_t page_count = 0;
  uint32_t last_page = 0;
  bool operator==(const RecentFile&) const = default;
};

struct LibraryData {
  std::vector<RecentFile> recent;  // newest first
  std::map<std::string, std::vector<uint32_t>> bookmarks;  // keys in byte order
  bool operator==(const LibraryData&) const = default;
};

struct LibraryState {
  std::filesystem::path path;
  std::mutex mu;
  LibraryData data;
  // The file did not read cleanly: it is moved aside before it is first
  // replaced, so that nothing the reader left out is lost.
  bool set_aside = false;
  // Writes handed to the blocking pool and not yet done, under `mu`: the
  // process waits for them before it ends (wait_for_library_writes).
  unsigned writes_pending = 0;
  std::condition_variable written;
};

inline constexpr size_t kMaxRecentFiles = 30;
inline constexpr size_t kMaxBookmarkedFiles = 500;

// Whether two library paths name the same file (exact comparison).
bool paths_match(std::string_view a, std::string_view b);

// Largest "library.json" read (a full library is far smaller).
inline constexpr size_t kMaxLibraryFileSize = 32 * 1024 * 1024;

// What the reader took from the file. Every entry and bookmark list that can
// be read is kept; `clean` is false when anything was left out (a damaged
// entry, a repeated key, a text cut short, a file that is not a regular file
// or is too large), and such a file is moved aside before the first save.
struct LibraryRead {
  LibraryData data;
  bool clean = true;
};
LibraryRead read_library_text(std::string_view text);
// A missing file reads as a clean, empty library.
LibraryRead read_library_file(const std::filesystem::path& path);
// One entry of "recent"; nothing when it cannot be read.
std::optional<RecentFile> read_recent_file(const Json& value);
std::string write_library_text(const LibraryData& data);
// Writes the whole library (folder created as needed); failures are ignored.
// A file that did not read cleanly is first moved to "library.json.bad-<seconds>".
void save_library(LibraryState& state);
// Returns once every write the commands handed to the blocking pool is done.
void wait_for_library_writes(LibraryState& state);

// Seconds since 1970 now (0 for a clock before 1970).
uint64_t unix_seconds_now();

// The operations behind the commands (the caller holds no lock). They
// change the library in memory; the caller saves it (save_library, under
// the lock). touch_recent_file is the one way into the list; it stores the
// path made absolute (absolute_path).
uint32_t touch_recent_file(LibraryState& state, const std::string& path, const std::string& name, uint32_t page_count);
void set_last_page(LibraryState& state, const std::string& path, uint32_t page);
void forget_recent_file(LibraryState& state, const std::string& path);
void clear_recent_files(LibraryState& state);
std::vector<uint32_t> bookmarks_of(LibraryState& state, const std::string& path);
std::vector<uint32_t> toggle_bookmark(LibraryState& state, const std::string& path, uint32_t page);

}  // namespace qv
