/*
 * Launches the application in a home directory of its own and drives it over a socket pair that
 * carries one JSON object per line each way. start() has to succeed first: it builds the
 * environment, spawns the process and waits until the page is up. From then on the operations pass
 * through request(), which numbers its message and blocks until the reply with that number
 * arrives; callers either unpack the reply or drop it. Exit is tracked separately with waitpid,
 * and the free functions at the top read process facts from Linux's /proc.
 */
#include "app_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "support/test_files.h"

extern char** environ;

namespace qv::e2e {

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Splits each line at whitespace: "VmRSS:   51200 kB" gives the key "VmRSS:", colon included, and
// 51200, with the unit left unread. No value comes back only when the file cannot be opened; a
// process without these lines, such as a zombie, leaves the fields at their defaults.
std::optional<Memory> process_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  Memory memory;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "VmHWM:") memory.peak_kib = value;
    else if (key == "VmRSS:") memory.current_kib = value;
    else if (key == "RssAnon:") memory.own_kib = value;
  }
  return memory;
}

// The kernel cuts this name to 15 characters, so a longer program name never compares equal. A
// process that is gone gives an empty string.
std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Reads /proc once into a parent-to-children map, then walks it from pid. The result leaves out
// pid itself and lists each parent before its own children. It is a snapshot: a process started
// during the scan may be missing.
std::vector<pid_t> descendants(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (comm) state ppid …": the name may hold spaces and brackets.
    size_t close = text.rfind(')');
    // A process that ended between the listing and this read leaves text empty and is skipped
    // here.
    if (close == std::string::npos) continue;
    // With "42 (a) b) S 7 …" the last bracket is the one after b, so what remains starts with " S
    // 7" and parent becomes 7.
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    pid_t next = todo.back();
    todo.pop_back();
    auto [first, last] = children.equal_range(next);
    for (auto it = first; it != last; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

AppDriver::AppDriver() = default;

AppDriver::~AppDriver() {
  // Closing the port ends the application; a process that does not end goes anyway.
  if (fd_ >= 0) ::close(fd_);
  // Once exit_status_ is set the child has been reaped and its pid may belong to another process,
  // so it must not be signalled.
  if (pid_ > 0 && !exit_status_ && !wait_exit(15s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::expected<void, std::string> AppDriver::start(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  const fs::path& home = home_.path();
  // These must exist before the spawn, since the child's log is opened under home. The runtime
  // directory is narrowed to its owner, as XDG_RUNTIME_DIR requires.
  for (const char* dir : {"data", "config", "cache", "runtime"}) fs::create_directories(home / dir);
  ::chmod((home / "runtime").c_str(), 0700);

  int pair[2];
  // Close-on-exec keeps this side's end out of the child. If the child inherited it, closing fd_
  // here would never look like end of file over there.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected("socketpair failed");
  fd_ = pair[0];
  // Above the standard descriptors, so that placing it at 3 in the child is a real dup2.
  int child_end = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  ::close(pair[1]);

  // Starts from the inherited variables; a map lets the settings below replace entries instead of
  // adding duplicates.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The GL shader cache stays the user's, as in any launch: a cold one
  // costs the first frame with page images more than a second on a software
  // renderer, once per machine, and would stand in every figure.
  if (!env.contains("MESA_SHADER_CACHE_DIR")) {
    // Has to run before HOME and XDG_CACHE_HOME are overwritten below, because it reads the user's
    // values.
    if (env.contains("XDG_CACHE_HOME") && !env["XDG_CACHE_HOME"].empty())
      env["MESA_SHADER_CACHE_DIR"] = env["XDG_CACHE_HOME"] + "/mesa_shader_cache";
    else if (env.contains("HOME") && !env["HOME"].empty())
      env["MESA_SHADER_CACHE_DIR"] = env["HOME"] + "/.cache/mesa_shader_cache";
  }
  env["HOME"] = home.string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["XDG_CACHE_HOME"] = (home / "cache").string();
  env["XDG_RUNTIME_DIR"] = (home / "runtime").string();
  // The quiet update check at start-up must not reach the network.
  env["PDF_UPDATE_MANIFEST_URL"] = "http://127.0.0.1:9/latest.json";
  env["QV_TEST_PORT_FD"] = "3";
  // Applied last, so these win over everything above, the port number included. An empty value
  // removes the variable, so one cannot be passed on as empty.
  for (const auto& [key, value] : extra_env_) {
    if (value.empty()) env.erase(key);
    else env[key] = value;
  }
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  // The pointers lead into env_text, which must be complete by now: growing it would move the
  // strings. argv depends on argv_text in the same way.
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{QV_APP_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string log = (home / "app.log").string();
  // The actions run in this order in the child. Descriptor 2 copies 1, so both streams share one
  // file offset and do not overwrite each other; the copy at 3 loses close-on-exec and so survives
  // into the application.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, child_end, 3);
  started_at_ = epoch_ms();
  int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The child's end is closed here whether or not the spawn worked. While this process held it,
  // recv in request() could not see the application go.
  posix_spawn_file_actions_destroy(&actions);
  ::close(child_end);
  if (spawned != 0) {
    // A failed spawn leaves the pid unspecified; -1 keeps wait_exit() and the destructor away from
    // it.
    pid_ = -1;
    return std::unexpected(std::string("cannot start the application: ") + std::strerror(spawned));
  }

  // Script runs in the page once it has loaded (before, it would run in the blank page it replaces).
  auto loaded = request(Json{{"op", "loaded"}}, 60s);
  if (!loaded) return std::unexpected("the page did not load: " + loaded.error() + "\n" + output_tail());
  auto ready = js(
      "await new Promise((resolve) => { const check = () => (document.readyState === 'complete' && window.qv && "
      "window.__qvTest) ? resolve() : setTimeout(check, 10); check(); }); return true;");
  if (!ready) return std::unexpected("the page did not come up: " + ready.error() + "\n" + output_tail());
  return {};
}

// The newline marks the end of a message, so the dumped text must not contain one. send may take
// only part of the line, hence the loop, and MSG_NOSIGNAL turns a closed peer into an error return
// instead of a SIGPIPE that would end the test.
bool AppDriver::send_line(const Json& message) {
  std::string line = dump_json(message) + "\n";
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Nobody waits for a reply to this. Should one come, the id comparison in request() drops it.
void AppDriver::tell_load(double factor) {
  (void)send_line(Json{{"id", next_id_++}, {"op", "load"}, {"factor", factor}});
}

// Handles one request at a time. After a timeout the message is not withdrawn, so the application
// may still carry it out.
std::expected<Json, std::string> AppDriver::request(Json message, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::unexpected("not started");
  // A script's waits (the page's until) stretch by the load as this side's
  // do: the factor goes before the script, and again while it runs when the
  // load has risen, looked at as often as the deadline below looks.
  const bool script = message.value("op", std::string()) == "js";
  double told = qv::test::load_factor();
  if (script) tell_load(told);
  auto next_look = std::chrono::steady_clock::now() + 1s;
  uint64_t id = next_id_++;
  message["id"] = id;
  if (!send_line(message)) return std::unexpected("the application is gone");
  qv::test::LoadScaledDeadline deadline(timeout);
  for (;;) {
    if (script && std::chrono::steady_clock::now() >= next_look) {
      next_look = std::chrono::steady_clock::now() + 1s;
      if (const double now = qv::test::load_factor(); now > told) tell_load(told = now);
    }
    // inbox_ outlives the call, as a read may end mid-line: after a full line followed by {"id":5
    // the first part is consumed and the rest waits for the next recv.
    for (size_t nl; (nl = inbox_.find('\n')) != std::string::npos;) {
      std::string text = inbox_.substr(0, nl);
      inbox_.erase(0, nl + 1);
      auto answer = parse_json(text);
      if (!answer || !answer->is_object()) return std::unexpected("unreadable answer: " + text);
      if ((*answer)["id"] != Json(id)) continue;  // the late answer of a request that timed out
      if (answer->contains("err")) {
        const Json& err = (*answer)["err"];
        return std::unexpected(err.is_string() ? err.get<std::string>() : err.dump());
      }
      return (*answer)["ok"];
    }
    const auto left = deadline.left();
    if (left.count() <= 0) return std::unexpected("no answer within " + std::to_string(timeout.count()) + " ms");
    pollfd p{fd_, POLLIN, 0};
    // Sleeps one second at most, so that load and deadline are looked at again: 30000 ms left
    // polls for 1000, 250 left polls for 250.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return std::unexpected("poll failed");
    if (ready <= 0) continue;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected("the application is gone\n" + output_tail());
    inbox_.append(buffer, static_cast<size_t>(n));
  }
}

std::expected<Json, std::string> AppDriver::js(const std::string& body, std::chrono::milliseconds timeout) {
  return request(Json{{"op", "js"}, {"body", body}}, timeout);
}

std::expected<Json, std::string> AppDriver::shot(const std::filesystem::path& path) {
  return request(Json{{"op", "shot"}, {"path", path.string()}}, 30s);
}

void AppDriver::resize(int width, int height) {
  (void)request(Json{{"op", "resize"}, {"width", width}, {"height", height}}, 30s);
}

std::expected<std::pair<int, int>, std::string> AppDriver::origin() {
  auto answer = request(Json{{"op", "origin"}}, 30s);
  if (!answer) return std::unexpected(answer.error());
  return std::pair{(*answer)["x"].get<int>(), (*answer)["y"].get<int>()};
}

std::expected<Json, std::string> AppDriver::windows() { return request(Json{{"op", "windows"}}, 30s); }

// No cmds means no filter is sent. A failed request also yields an empty array, so callers cannot
// tell it from a log without matches.
Json AppDriver::calls(size_t from, const std::vector<std::string>& cmds) {
  Json message = {{"op", "calls"}, {"from", from}};
  if (!cmds.empty()) message["cmds"] = cmds;
  auto answer = request(std::move(message), 30s);
  return answer ? (*answer)["calls"] : Json::array();
}

Json AppDriver::marks() {
  auto answer = request(Json{{"op", "marks"}}, 30s);
  return answer ? *answer : Json::array();
}

// The start index lies past any real entry because only "next" is wanted; it can serve as from in
// a later calls(). Failure gives 0.
size_t AppDriver::call_count() {
  auto answer = request(Json{{"op", "calls"}, {"from", SIZE_MAX}}, 30s);
  return answer ? (*answer)["next"].get<size_t>() : 0;
}

void AppDriver::answer_dialog(const std::string& key, const Json& answer) {
  (void)request(Json{{"op", "dialog"}, {"key", key}, {"answer", answer}}, 30s);
}

// Returns the first matching entry from index from on whose answer is no longer null. The log is
// read before the deadline is checked, so even a zero timeout gets one look.
std::expected<Json, std::string> AppDriver::wait_answered(const std::string& cmd, size_t from,
                                                          std::chrono::milliseconds timeout) {
  qv::test::LoadScaledDeadline deadline(timeout);
  for (;;) {
    Json list = calls(from, {cmd});
    for (const Json& entry : list)
      if (!entry["answer"].is_null()) return entry;
    if (deadline.passed()) return std::unexpected(cmd + " was not answered in time");
    if (wait_exit(0ms))
      return std::unexpected("the application ended\n" + output_tail());
    // The log is polled: its answers come from the engine's threads.
    std::this_thread::sleep_for(15ms);
  }
}

// waitpid reports an exit only once, so the status is kept for later calls. It is tried before the
// clock, which makes 0ms a plain check. Unlike request(), this limit is not stretched by load.
std::optional<int> AppDriver::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Shell convention: exit code 3 stays 3, while death by SIGKILL, signal 9, becomes 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Holds standard output and standard error together. A missing log gives an empty string; 5000
// bytes with a limit of 2000 returns those from offset 3000.
std::string AppDriver::output_tail(size_t bytes) const {
  std::ifstream log(home_.path() / "app.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace qv::e2e
