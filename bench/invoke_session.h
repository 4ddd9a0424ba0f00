#pragma once
// One qv-invoke process kept running while requests are sent one at a time
// (or several in flight), so that single commands are timed as the front end
// sees them (request written, answer line read) and the process's memory and
// CPU time can be read between them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "base/json.h"
#include "bench_support.h"
#include "support/test_support.h"

namespace qv::bench {

// What a /proc/<pid>/stat (or task stat) file says of a process or thread:
// its command name, parent and CPU time so far (user and system).
struct ProcStat {
  std::string name;
  long parent = 0;
  double cpu_seconds = 0;
};
inline std::optional<ProcStat> read_proc_stat(const std::string& path) {
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat out;
  out.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 4) out.parent = std::atol(field.c_str());
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  out.cpu_seconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  return out;
}

class InvokeSession {
 public:
  explicit InvokeSession(const std::vector<std::string>& argv) {
    test::ChildProcess child = test::spawn_process(argv);
    pid_ = child.pid;
    to_child_ = child.in;
    from_child_ = child.out;
  }
  ~InvokeSession() {
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (from_child_ >= 0) close(from_child_);
  }

  struct Reply {
    bool ok = false;
    Json value;
    double ms = 0;
    double cpu_seconds = 0;     // the process's CPU time from the request to its answer (or final event)
    std::vector<Json> events;   // the call's own events, the final one last
  };

  // Sends one request and waits for its answer line (and, for a long job,
  // its final event).
  Reply call(const std::string& cmd, const Json& args, bool until_done = false) {
    return wait(send(cmd, args, until_done));
  }

  // A request sent without waiting for its answer; `wait` collects it, so
  // that several requests can be in flight at once (in a session whose
  // qv-invoke is not --sequential).
  struct Sent {
    int id = 0;
    bool until_done = false;
    std::chrono::steady_clock::time_point start;
    double cpu_at_start = 0;
  };
  Sent send(const std::string& cmd, const Json& args, bool until_done = false) {
    Sent sent{++next_id_, until_done, std::chrono::steady_clock::now(), cpu_seconds()};
    Json request = {{"id", sent.id}, {"cmd", cmd}, {"args", args}};
    if (until_done) request["onEvent"] = true;
    std::string line = request.dump() + "\n";
    if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) sent.id = -1;
    return sent;
  }
  // With `answer_read`, the answer was collected by an earlier wait (of a
  // copy of `sent` without until_done) and only the job's events are read.
  Reply wait(const Sent& sent, bool answer_read = false) {
    Reply reply;
    if (sent.id < 0) return reply;
    bool answered = answer_read, finished = !sent.until_done;
    auto last = std::chrono::steady_clock::now();
    while (!answered || !finished) {
      auto [parsed, arrived] = next_line_for(sent.id);
      if (parsed.is_null()) break;
      last = arrived;
      if (parsed.contains("event")) {
        std::string type = parsed["event"].value("type", std::string());
        reply.events.push_back(parsed["event"]);
        if (type == "done" || type == "failed" || type == "cancelled") finished = true;
        continue;
      }
      answered = true;
      reply.ok = parsed.contains("ok") || parsed.contains("bytes");
      reply.value = parsed.contains("ok") ? parsed["ok"] : parsed.contains("error") ? parsed["error"] : Json(nullptr);
    }
    reply.ms = std::chrono::duration<double, std::milli>(last - sent.start).count();
    // Whole clock ticks, so that a difference of two readings is not a hair
    // off the figure it stands for.
    const double tick = double(sysconf(_SC_CLK_TCK));
    reply.cpu_seconds = std::round((cpu_seconds() - sent.cpu_at_start) * tick) / tick;
    return reply;
  }

  // The process's CPU time so far (user and system, every thread), in seconds.
  double cpu_seconds() const {
    const auto stat = read_proc_stat("/proc/" + std::to_string(pid_) + "/stat");
    return stat ? stat->cpu_seconds : 0;
  }

  // The process's resident memory now, in KiB: all of it, or with
  // "RssAnon:" only what is not backed by a file (the heaps, not the code
  // and data read from the program's libraries).
  long rss_kb(const std::string& field = "VmRSS:") const {
    return status_kib("/proc/" + std::to_string(pid_) + "/status", field);
  }

 private:
  using Line = std::pair<Json, std::chrono::steady_clock::time_point>;  // and when it was read

  // The next line for request `id`: one kept from an earlier read, or read
  // now (lines of other requests are kept for their own wait). Null at end.
  Line next_line_for(int id) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first.value("id", -1) == id) {
        Line line = std::move(*it);
        kept_.erase(it);
        return line;
      }
    }
    while (true) {
      std::string text = read_line();
      if (text.empty()) return {nullptr, std::chrono::steady_clock::now()};
      Line line{Json::parse(text, nullptr, false), std::chrono::steady_clock::now()};
      if (!line.first.is_object() || !line.first.contains("id")) continue;
      if (line.first.value("id", -1) == id) return line;
      kept_.push_back(std::move(line));
    }
  }

  std::string read_line() {
    std::string out;
    while (true) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return out;
      }
      char chunk[65536];
      ssize_t n = read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, size_t(n));
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 0;
  std::string buffer_;
  std::vector<Line> kept_;
};

}  // namespace qv::bench
