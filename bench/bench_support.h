#pragma once
// What the page benchmarks share: generated PDF files, the command router
// driven in process as the front end drives it, a clock and a peer tool runner.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/call.h"
#include "app/router.h"
#include "app/setup.h"
#include "pdf/engine/json.h"

namespace qv::bench {

// A PDF of `pages` letter pages, each with a few lines of Helvetica text and
// filled shapes, all pages sharing one font resource.
inline std::string make_pdf(int pages, int seed) {
  std::vector<std::string> objects(3);
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (int line = 0; line < 30; ++line) {
      content += "(Document " + std::to_string(seed) + ", page " + std::to_string(p + 1) + ", line " +
                 std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog.) '\n";
    }
    content += "ET\n";
    for (int r = 0; r < 8; ++r) {
      content += std::to_string((r * 37 + seed) % 10 / 10.0) + " 0.4 0.6 rg " + std::to_string(72 + r * 50) +
                 " 100 40 " + std::to_string(20 + (p * 7 + r) % 60) + " re f\n";
    }
    int content_id = static_cast<int>(objects.size()) + 2;
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(content_id) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    kids += std::to_string(content_id - 1) + " 0 R ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The application set up on a scratch data folder; calls wait for their answer.
class Router {
 public:
  explicit Router(const std::filesystem::path& data) {
    app_.paths.data_dir = data / "data";
    app_.paths.cache_dir = data / "cache";
    app_.shell.emit = [](const std::string&, const Json&) {};
    app_.shell.exit_app = [](int) {};
    app_.shell.present_main_window = [] {};
    auto ok = setup_app(app_, {"bench"});
    if (!ok) throw std::runtime_error(ok.error().message);
  }

  // The JSON answer; throws on a rejection.
  Json call(const std::string& cmd, Json args) {
    struct Slot {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false, ok = false;
      Json value;
    };
    auto slot = std::make_shared<Slot>();
    auto finish = [slot](bool ok, Json v) {
      std::lock_guard lock(slot->mu);
      slot->done = true;
      slot->ok = ok;
      slot->value = std::move(v);
      slot->cv.notify_all();
    };
    CallTransport t;
    t.resolve_json = [finish](Json v) { finish(true, std::move(v)); };
    t.resolve_bytes = [finish](SharedBytes) { finish(true, Json(nullptr)); };
    t.reject = [finish](Json v) { finish(false, std::move(v)); };
    dispatch_command(std::make_shared<Call>(cmd, std::move(args), std::move(t), app_));
    std::unique_lock lock(slot->mu);
    slot->cv.wait(lock, [&] { return slot->done; });
    if (!slot->ok) throw std::runtime_error(cmd + " failed: " + dump_json(slot->value));
    return slot->value;
  }

 private:
  AppState app_;
};

inline double millis(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs a peer tool with its arguments, output discarded; throws when it fails.
inline void run_tool(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // qpdf exits with 3 for warnings; the output is still written.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
    throw std::runtime_error(argv[0] + " failed");
  }
}

// The best of `runs` timings (each run may prepare untimed first).
inline double best_of(int runs, const std::function<void()>& prepare, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    prepare();
    best = std::min(best, millis(fn));
  }
  return best;
}

}  // namespace qv::bench
