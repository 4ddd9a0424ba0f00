#pragma once
// One qv-invoke process kept running while requests are sent one at a time,
// so that single commands are timed as the front end sees them (request
// written, answer line read) and the process's memory can be read between
// them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/test_support.h"

namespace qv::bench {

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
  };

  // Sends one request and waits for its answer line (and, for a long job,
  // its final event).
  Reply call(const std::string& cmd, const Json& args, bool until_done = false) {
    const int id = ++next_id_;
    Json request = {{"id", id}, {"cmd", cmd}, {"args", args}};
    if (until_done) request["onEvent"] = true;
    std::string line = request.dump() + "\n";
    auto start = std::chrono::steady_clock::now();
    if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    Reply reply;
    bool answered = false, finished = !until_done;
    while (!answered || !finished) {
      std::string text = read_line();
      if (text.empty()) break;
      Json parsed = Json::parse(text, nullptr, false);
      if (!parsed.is_object() || parsed.value("id", -1) != id) continue;
      if (parsed.contains("event")) {
        std::string type = parsed["event"].value("type", std::string());
        if (type == "done" || type == "failed" || type == "cancelled") finished = true;
        continue;
      }
      answered = true;
      reply.ok = parsed.contains("ok") || parsed.contains("bytes");
      reply.value = parsed.contains("ok") ? parsed["ok"] : parsed.contains("error") ? parsed["error"] : Json(nullptr);
    }
    reply.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return reply;
  }

  // The process's resident memory now, in KiB.
  long rss_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") {
        long kb = 0;
        status >> kb;
        return kb;
      }
    }
    return 0;
  }

 private:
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
};

}  // namespace qv::bench
