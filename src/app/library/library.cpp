/*
 * Keeps the recent files and bookmarks in memory behind one mutex and writes them out whole as
 * JSON after each change. A changing command checks its arguments, alters the state under the
 * lock, then hands over to save_then_answer, which writes the file before resolving the call.
 * Reading keeps whatever it can and reports whether anything was lost, so that a damaged file can
 * be set aside before it is replaced. The list and bookmark operations lock the mutex themselves,
 * while save_library expects its caller to hold it.
 */
#include "app/library/library.h"
#include "app/commands/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/app_state.h"
#include "app/args.h"
#include "base/files.h"
#include "base/json.h"
#include "base/small_file.h"

namespace qv {

// File names on this system are case-sensitive: two paths that differ only
// in letter case name two files, so they are kept apart.
bool paths_match(std::string_view a, std::string_view b) { return a == b; }

uint64_t unix_seconds_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A negative count cast to unsigned would become an enormous time, so it is cut off at 0.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

namespace {

// All or nothing: one element that is not a fitting unsigned number, as in [1, "x", 3], discards
// the whole list, and the caller then reports the file as damaged.
std::optional<std::vector<uint32_t>> read_page_list(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<uint32_t> pages;
  pages.reserve(v.size());
  for (const auto& p : v) {
    auto n = json_unsigned<uint32_t>(p);
    if (!n) return std::nullopt;
    pages.push_back(*n);
  }
  return pages;
}

// Fills `data` from the top-level value; false when anything had to be left out.
bool read_library_value(const Json& top, LibraryData& data) {
  bool clean = true;
  const Json* recent = nullptr;
  const Json* bookmarks = nullptr;
  if (top.is_object()) {
    // A repeated member: the later one is read, and the file counts as damaged.
    if (duplicate_key(top)) clean = false;
    if (auto it = top.find("recent"); it != top.end()) recent = &*it;
    if (auto it = top.find("bookmarks"); it != top.end()) bookmarks = &*it;
  } else if (top.is_array()) {
    // The array form is [recent, bookmarks]. A shorter array still counts as clean, just as an
    // object lacking either member does; only extra elements mark it as damaged.
    if (top.size() > 2) clean = false;
    if (top.size() >= 1) recent = &top[0];
    if (top.size() >= 2) bookmarks = &top[1];
  } else {
    return false;
  }
  if (recent) {
    if (!recent->is_array()) {
      clean = false;
    } else {
      for (const auto& item : *recent) {
        auto f = read_recent_file(item);
        if (f) {
          data.recent.push_back(std::move(*f));
        } else {
          // Only this entry is dropped; the ones around it are kept.
          clean = false;
        }
      }
    }
  }
  if (bookmarks) {
    if (!bookmarks->is_object()) {
      clean = false;
    } else {
      for (auto it = bookmarks->begin(); it != bookmarks->end(); ++it) {
        if (is_duplicate_mark(it.key())) continue;  // a repeated path: the later value stands
        auto pages = read_page_list(*it);
        if (pages) {
          data.bookmarks[it.key()] = std::move(*pages);
        } else {
          clean = false;
        }
      }
    }
  }
  return clean;
}

}  // namespace

// Reads an entry as an object or as the array [path, name, openedAt, pageCount, lastPage]. The
// last two may be missing and then stay 0, but a value that is present and unreadable rejects the
// entire entry.
std::optional<RecentFile> read_recent_file(const Json& v) {
  RecentFile f;
  if (v.is_object()) {
    if (duplicate_key(v)) return std::nullopt;
    auto path = v.find("path");
    auto name = v.find("name");
    auto opened = v.find("openedAt");
    if (path == v.end() || name == v.end() || opened == v.end()) return std::nullopt;
    if (!path->is_string() || !name->is_string()) return std::nullopt;
    auto at = json_unsigned<uint64_t>(*opened);
    if (!at) return std::nullopt;
    f.path = path->get<std::string>();
    f.name = name->get<std::string>();
    f.opened_at = *at;
    // A missing key is skipped, while a bad value fails the entry, so a damaged count is never
    // quietly read as 0.
    for (auto [key, field] : {std::pair{"pageCount", &f.page_count}, std::pair{"lastPage", &f.last_page}}) {
      auto it = v.find(key);
      if (it == v.end()) continue;
      auto n = json_unsigned<uint32_t>(*it);
      if (!n) return std::nullopt;
      *field = *n;
    }
    return f;
  }
  if (v.is_array()) {
    if (v.size() < 3 || v.size() > 5) return std::nullopt;
    if (!v[0].is_string() || !v[1].is_string()) return std::nullopt;
    auto at = json_unsigned<uint64_t>(v[2]);
    if (!at) return std::nullopt;
    f.path = v[0].get<std::string>();
    f.name = v[1].get<std::string>();
    f.opened_at = *at;
    if (v.size() > 3) {
      auto n = json_unsigned<uint32_t>(v[3]);
      if (!n) return std::nullopt;
      f.page_count = *n;
    }
    if (v.size() > 4) {
      auto n = json_unsigned<uint32_t>(v[4]);
      if (!n) return std::nullopt;
      f.last_page = *n;
    }
    return f;
  }
  return std::nullopt;
}

LibraryRead read_library_text(std::string_view text) {
  LibraryRead read;
  // Parsing keeps what came before an error, so a text cut short still yields its earlier entries.
  // Repeated keys are marked for the duplicate checks in the readers above.
  PartialJson parsed = parse_json_prefix(text, DuplicateKeys::marked);
  // The reader has to stand first: it fills read.data, and with the operands swapped a parse error
  // would short-circuit past it and lose everything that was recovered.
  read.clean = read_library_value(parsed.value, read.data) && !parsed.error;
  return read;
}

LibraryRead read_library_file(const std::filesystem::path& path) {
  auto text = read_small_file(path, kMaxLibraryFileSize);
  // A missing file leaves nothing to preserve and is clean. Any other failure also gives an empty
  // library, but an unclean one, since the file may still hold entries.
  if (!text) return LibraryRead{{}, text.error() == SmallFileFailure::missing};
  return read_library_text(*text);
}

namespace {

// An entry with its keys in file order.
Json recent_file_json(const RecentFile& f) {
  // Used for the file and for the answer of library_recent, so a key added here appears in both.
  Json e = Json::object();
  e["path"] = f.path;
  e["name"] = f.name;
  e["openedAt"] = f.opened_at;
  e["pageCount"] = f.page_count;
  e["lastPage"] = f.last_page;
  return e;
}

}  // namespace

std::string write_library_text(const LibraryData& data) {
  Json recent = Json::array();
  for (const auto& f : data.recent) recent.push_back(recent_file_json(f));
  Json marks = Json::object();
  for (const auto& [path, pages] : data.bookmarks) marks[path] = pages;
  Json top = Json::object();
  top["recent"] = std::move(recent);
  top["bookmarks"] = std::move(marks);
  // A path need not be valid UTF-8, and the default handler would throw on such bytes; here they
  // are replaced and the rest of the library is still written.
  return top.dump(2, ' ', false, Json::error_handler_t::replace);
}

void wait_for_library_writes(LibraryState& state) {
  std::unique_lock lock(state.mu);
  // Waiting releases the mutex, which the pending writes need in order to finish and lower the
  // count.
  state.written.wait(lock, [&] { return state.writes_pending == 0; });
}

// The caller holds state.mu, which covers both the data and set_aside.
void save_library(LibraryState& state) {
  // A file that did not read cleanly may still hold what the reader could
  // not take: it is kept under another name rather than overwritten. When
  // that fails, nothing is written.
  if (state.set_aside) {
    // Returning here leaves set_aside true, so the next save tries the move again before it writes
    // anything.
    if (!move_aside(state.path, ".bad-" + std::to_string(unix_seconds_now()))) return;
    state.set_aside = false;
  }
  std::string text = write_library_text(state.data);
  std::error_code ec;
  if (state.path.has_parent_path()) std::filesystem::create_directories(state.path.parent_path(), ec);
  (void)write_file_atomic(state.path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Puts the file at the front of the list and returns the last page remembered for it: 12 if its
// earlier entry held 12, 0 for a file not listed.
uint32_t touch_recent_file(LibraryState& state, const std::string& given, const std::string& name, uint32_t page_count) {
  // A relative path would name another file, or none, once read from
  // another folder: the list holds absolute paths only.
  const std::string path = absolute_path(given).string();
  std::lock_guard lock(state.mu);
  auto& recent = state.data.recent;
  uint64_t now = unix_seconds_now();
  // The last page must be picked up before the old entry is erased, or reopening a file would lose
  // its place.
  uint32_t kept = 0;
  for (const auto& f : recent) {
    if (paths_match(f.path, path)) {
      kept = f.last_page;
      break;
    }
  }
  std::erase_if(recent, [&](const RecentFile& f) { return paths_match(f.path, path); });
  recent.insert(recent.begin(), RecentFile{path, name, now, page_count, kept});
  // The newest entry is in front, so the cut falls on the oldest: a 31st file pushes out the one
  // at the end.
  if (recent.size() > kMaxRecentFiles) recent.resize(kMaxRecentFiles);
  return kept;
}

// A path not in the list changes nothing. Listed paths are absolute and the comparison is exact,
// so a relative path finds no entry.
void set_last_page(LibraryState& state, const std::string& path, uint32_t page) {
  std::lock_guard lock(state.mu);
  for (auto& f : state.data.recent) {
    if (paths_match(f.path, path)) {
      f.last_page = page;
      break;
    }
  }
}

// Only the recent entry goes; the file's bookmarks stay.
void forget_recent_file(LibraryState& state, const std::string& path) {
  std::lock_guard lock(state.mu);
  std::erase_if(state.data.recent, [&](const RecentFile& f) { return paths_match(f.path, path); });
}

void clear_recent_files(LibraryState& state) {
  std::lock_guard lock(state.mu);
  state.data.recent.clear();
}

// Returns a copy, since a reference into the map would outlive the lock. A file without bookmarks
// gives an empty list.
std::vector<uint32_t> bookmarks_of(LibraryState& state, const std::string& path) {
  std::lock_guard lock(state.mu);
  for (const auto& [key, pages] : state.data.bookmarks) {
    if (paths_match(key, path)) return pages;
  }
  return {};
}

// Adds the page if it is absent and removes it if present, then returns the resulting list.
std::vector<uint32_t> toggle_bookmark(LibraryState& state, const std::string& path, uint32_t page) {
  std::lock_guard lock(state.mu);
  auto& marks = state.data.bookmarks;
  std::string key = path;
  for (const auto& [k, pages] : marks) {
    if (paths_match(k, path)) {
      key = k;
      break;
    }
  }
  auto& pages = marks[key];
  // Inserting at the lower bound keeps an ascending list ascending: page 5 turns [2, 9] into [2,
  // 5, 9], and a second toggle restores [2, 9].
  auto pos = std::lower_bound(pages.begin(), pages.end(), page);
  if (pos != pages.end() && *pos == page) {
    pages.erase(pos);
  } else {
    pages.insert(pos, page);
  }
  // Copied before the erasures below, as either can remove this very entry and leave `pages`
  // dangling.
  std::vector<uint32_t> answer = pages;
  if (pages.empty()) marks.erase(key);
  while (marks.size() > kMaxBookmarkedFiles) marks.erase(marks.begin());
  return answer;
}

namespace {

LibraryState& library_of(const CallPtr& call) { return *call->app().library; }

// A change is made at once, in the order of the calls; the file is written
// on the blocking pool and the call answered once it is written. Written on
// the delivering thread, the write and its flush to disk (some 2 to 12 ms,
// more on a busy disk) held back every answer behind it: the first page
// image of a document just opened, whose view notes it in the library,
// among them. Each write takes the library as it is when it runs.
void save_then_answer(const CallPtr& call, Json answer) {
  // The closure shares ownership, so the state outlives a write that is still queued.
  std::shared_ptr<LibraryState> library = call->app().library;
  {
    // Counted before the hand-over, so wait_for_library_writes cannot miss a write that has not
    // started. The scope ends the lock first, because the write may run right here and takes the
    // same mutex.
    std::lock_guard lock(library->mu);
    ++library->writes_pending;
  }
  auto write = [call, library, answer = std::move(answer)]() mutable {
    {
      std::lock_guard lock(library->mu);
      // The lock is held through the disk write, so other library operations wait for it and two
      // saves never overlap.
      save_library(*library);
      --library->writes_pending;
    }
    library->written.notify_all();
    // Resolved even when the save failed, as save_library reports no failure.
    call->resolve(std::move(answer));
  };
  // Without a pool the write runs on the calling thread, and the call is resolved before this
  // function returns.
  if (call->app().blocking)
    call->app().blocking->spawn(std::move(write));
  else
    write();
}

}  // namespace

void library_touch(const CallPtr& call) {
  Args args(*call);
  auto path = args.required<std::string>("path");
  if (!path) return call->reject(path.error());
  auto name = args.required<std::string>("name");
  if (!name) return call->reject(name.error());
  auto count = args.required<uint32_t>("pageCount");
  if (!count) return call->reject(count.error());
  // The argument is evaluated first, so the list is changed and its lock released before the write
  // is counted and queued. The answer is the remembered last page.
  save_then_answer(call, Json(touch_recent_file(library_of(call), *path, *name, *count)));
}

void library_recent(const CallPtr& call) {
  std::vector<RecentFile> copy;
  {
    // Only the copy is made under the lock; the file checks below can be slow and would otherwise
    // hold up every other library operation.
    LibraryState& state = library_of(call);
    std::lock_guard lock(state.mu);
    copy = state.data.recent;
  }
  Json out = Json::array();
  for (const auto& f : copy) {
    struct stat st {};
    // A directory now standing at the path counts as not existing, and so does a path that stat
    // cannot reach.
    bool exists = ::stat(f.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    Json e = recent_file_json(f);
    e["exists"] = exists;
    out.push_back(std::move(e));
  }
  call->resolve(std::move(out));
}

void library_last_page(const CallPtr& call) {
  Args args(*call);
  auto path = args.required<std::string>("path");
  if (!path) return call->reject(path.error());
  auto page = args.required<uint32_t>("page");
  if (!page) return call->reject(page.error());
  // An unlisted path is no error: the library is still saved and the call answers null.
  set_last_page(library_of(call), *path, *page);
  save_then_answer(call, Json(nullptr));
}

void library_forget(const CallPtr& call) {
  Args args(*call);
  auto path = args.required<std::string>("path");
  if (!path) return call->reject(path.error());
  forget_recent_file(library_of(call), *path);
  save_then_answer(call, Json(nullptr));
}

void library_clear_recent(const CallPtr& call) {
  clear_recent_files(library_of(call));
  save_then_answer(call, Json(nullptr));
}

void bookmarks_get(const CallPtr& call) {
  Args args(*call);
  auto path = args.required<std::string>("path");
  if (!path) return call->reject(path.error());
  // Nothing changes here, so the call is answered directly without a save.
  call->resolve(Json(bookmarks_of(library_of(call), *path)));
}

void bookmarks_toggle(const CallPtr& call) {
  Args args(*call);
  auto path = args.required<std::string>("path");
  if (!path) return call->reject(path.error());
  auto page = args.required<uint32_t>("page");
  if (!page) return call->reject(page.error());
  // The answer is the list as it stood right after this toggle, even if later toggles reach the
  // file in the same write.
  save_then_answer(call, Json(toggle_bookmark(library_of(call), *path, *page)));
}

}  // namespace qv
