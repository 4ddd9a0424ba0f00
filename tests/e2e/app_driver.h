#pragma once
// The real application, started as its own process and driven through its
// test port (src/shell/test_port.h): script run in the page, screenshots,
// the log of command calls with the engine's answers, canned dialog answers.
// Each driver gives the application a home of its own (data, cache and
// runtime folders), so that runs never share a library or a window state.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "support/test_support.h"

namespace qv::e2e {

using namespace std::chrono_literals;

// Milliseconds since the Unix epoch, the clock of the port's and the page's times.
double epoch_ms();

// Resident memory of a process from /proc: the peak and the current size,
// and of the current size what is the process's own (not pages of shared
// libraries or files), in KiB.
struct Memory {
  long peak_kib = 0;
  long current_kib = 0;
  long own_kib = 0;
};
std::optional<Memory> process_memory(pid_t pid);
// The processes started by `pid` and theirs (WebKit's web and network processes).
std::vector<pid_t> descendants(pid_t pid);
std::string process_name(pid_t pid);

class AppDriver {
 public:
  AppDriver();
  ~AppDriver();
  AppDriver(const AppDriver&) = delete;
  AppDriver& operator=(const AppDriver&) = delete;

  // Starts build/quorvane-pdf with the arguments; waits until the page has
  // its bridge and the test port's script.
  std::expected<void, std::string> start(const std::vector<std::string>& args);
  // An environment variable for the next start (empty: left out).
  void set_env(const std::string& key, const std::string& value) { extra_env_[key] = value; }

  pid_t pid() const { return pid_; }
  // When the process was started (epoch milliseconds).
  double started_at() const { return started_at_; }
  const std::filesystem::path& home() const { return home_.path(); }

  // The body of an async function run in the page; its value as JSON.
  std::expected<Json, std::string> js(const std::string& body, std::chrono::milliseconds timeout = 60s);
  // The window as the X screen shows it, as a PNG file; answers its size and
  // where the web view's corner is in it ("viewX", "viewY") and on the screen.
  std::expected<Json, std::string> shot(const std::filesystem::path& path);
  // Resizes the window (the page sees it some frames later).
  void resize(int width, int height);
  // The web view's top-left corner on the screen.
  std::expected<std::pair<int, int>, std::string> origin();
  // The application's windows on the screen besides the main one, with their
  // buttons (the test port's "windows"): [{"title", "type", "x", "y", "width",
  // "height", "buttons": [{"label", "x", "y", "width", "height"}]}].
  std::expected<Json, std::string> windows();
  // Logged calls from sequence number `from`, optionally only of some commands.
  Json calls(size_t from = 0, const std::vector<std::string>& cmds = {});
  // Number of calls logged so far.
  size_t call_count();
  // The shell's start-up moments: [{"name", "at"}] in epoch milliseconds.
  Json marks();
  // The next dialog of `key` ("plugin:dialog|save") answers `answer` without showing.
  void answer_dialog(const std::string& key, const Json& answer);
  // Waits for the first call of `cmd` from `from` on to be answered; the log entry.
  std::expected<Json, std::string> wait_answered(const std::string& cmd, size_t from,
                                                 std::chrono::milliseconds timeout = 60s);
  // Waits for the process to end; its exit status.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The end of the application's output (console messages of the page included).
  std::string output_tail(size_t bytes = 4000) const;

 private:
  std::expected<Json, std::string> request(Json message, std::chrono::milliseconds timeout);
  bool send_line(const Json& message);
  // Hands the page the machine's load factor for the limits of its waits,
  // with the answer left unread (answers to other ids are passed over).
  void tell_load(double factor);

  qv::test::TempDir home_;
  pid_t pid_ = -1;
  int fd_ = -1;
  double started_at_ = 0;
  uint64_t next_id_ = 1;
  std::string inbox_;
  std::optional<int> exit_status_;
  std::map<std::string, std::string> extra_env_;
};

}  // namespace qv::e2e
