/*
 * Runs application commands inside the benchmark's own process and turns their asynchronous
 * answers into blocking calls. Building an App creates a folder named after the process id and
 * sets up the application state in it; destroying the App removes the folder. App::call hands
 * dispatch_command a transport whose callbacks fill a shared, mutex-guarded state and wake the
 * waiting caller, and App::open builds on it. The free functions serve timing, tool lookup and
 * file writing.
 */
#pragma once
// The application driven through the command router in-process, as the front
// end drives it, for benchmarks that time single commands: set up on a
// temporary data folder; a call waits for its answer (and its final event).

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/call.h"
#include "app/router.h"
#include "app/setup.h"
#include "base/json.h"

namespace qv::bench {

inline double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// value holds the JSON answer, or the error when ok is false; bytes is set for a binary answer,
// and value is then null. events keeps the order of arrival.
struct Answer {
  bool ok = false;
  Json value;
  SharedBytes bytes;
  std::vector<Json> events;
};

class App {
 public:
  App() {
    dir_ = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    app_.paths.data_dir = dir_ / "data";
    app_.paths.cache_dir = dir_ / "cache";
    // No window exists here: these shell hooks do nothing, so an exit request does not end the
    // benchmark.
    app_.shell.emit = [](const std::string&, const Json&) {};
    app_.shell.exit_app = [](int) {};
    app_.shell.present_main_window = [] {};
    if (!setup_app(app_, {"bench"})) {
      std::fprintf(stderr, "setup failed\n");
      std::exit(1);
    }
  }
  ~App() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the process.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }
  // The application's state, for a benchmark that stands in for a shell hook.
  AppState& state() { return app_; }

  // Calls a command and waits for its answer; with `until_done`, also for the
  // channel's final event ("done" or "failed").
  Answer call(const std::string& cmd, Json args, bool until_done = false) {
    struct State {
      std::mutex mu;
      std::condition_variable cv;
      bool answered = false;
      bool finished = false;
      Answer answer;
    };
    // Each callback holds its own reference, so an event that arrives after call has returned
    // still finds live memory.
    auto st = std::make_shared<State>();
    if (until_done) args["onEvent"] = "__bench__";
    CallTransport t;
    auto finish = [st](bool ok, Json v, SharedBytes b) {
      std::lock_guard lock(st->mu);
      st->answered = true;
      st->answer.ok = ok;
      st->answer.value = std::move(v);
      st->answer.bytes = std::move(b);
      st->cv.notify_all();
    };
    t.resolve_json = [finish](Json v) { finish(true, std::move(v), nullptr); };
    t.resolve_bytes = [finish](SharedBytes b) { finish(true, nullptr, std::move(b)); };
    t.reject = [st, finish](Json v) {
      finish(false, std::move(v), nullptr);
      std::lock_guard lock(st->mu);
      st->finished = true;
    };
    t.open_channel = [st](const Json&) -> std::optional<Channel> {
      return Channel{[st](const Json& e) {
        std::lock_guard lock(st->mu);
        st->answer.events.push_back(e);
        std::string type = e.value("type", std::string());
        if (type == "done" || type == "failed") st->finished = true;
        st->cv.notify_all();
        return true;
      }};
    };
    // mu must not be held here: a callback run on this thread during dispatch locks it too, and
    // std::mutex is not recursive.
    dispatch_command(std::make_shared<Call>(cmd, std::move(args), std::move(t), app_));
    std::unique_lock lock(st->mu);
    // The flags are separate because the final event may come before or after the answer.
    st->cv.wait(lock, [&] { return st->answered && (!until_done || st->finished); });
    return std::move(st->answer);
  }

  // Exits the process on failure, so callers use the id unchecked. An empty password is left out
  // of the arguments.
  uint32_t open(const std::filesystem::path& path, const std::string& password = "") {
    Json args = {{"path", path.string()}};
    if (!password.empty()) args["password"] = password;
    Answer a = call("pdf_open", args);
    if (!a.ok) {
      std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), a.value.dump().c_str());
      std::exit(1);
    }
    return a.value["id"];
  }

 private:
  std::filesystem::path dir_;
  AppState app_;
};

inline bool have_tool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

inline std::filesystem::path real_fixtures() { return std::filesystem::path(QV_REAL_FIXTURES); }

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The smallest of the values.
inline double best(std::vector<double> v) {
  // -1 marks an empty list, which no elapsed time can equal; {5, 3, 4} gives 3.
  double m = v.empty() ? -1 : v[0];
  for (double x : v) m = x < m ? x : m;
  return m;
}

}  // namespace qv::bench
