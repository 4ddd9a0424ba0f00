#pragma once
// Running a command as a child process and measuring its wall time and peak
// memory, so our tool and a peer tool are measured the same way.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qv::bench {

struct Measured {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
  std::string out;
};

inline Measured run_measured(const std::vector<std::string>& argv, const std::string& input = {}) {
  Measured m;
  struct rusage ru {};
  auto start = std::chrono::steady_clock::now();
  test::ProcessResult r;
  try {
    r = test::run_process(argv, input, {.quiet_stderr = true, .usage = &ru});
  } catch (const std::exception&) {
    return m;
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kb = ru.ru_maxrss;
  m.status = r.status;
  m.out = std::move(r.out);
  return m;
}

// Best of `runs` (smallest time; memory of that run).
inline Measured best_of(int runs, const std::vector<std::string>& argv, const std::string& input = {}) {
  Measured best;
  for (int i = 0; i < runs; ++i) {
    Measured m = run_measured(argv, input);
    if (i == 0 || m.seconds < best.seconds) best = m;
  }
  return best;
}

inline void print_row(const char* what, const Measured& ours, const Measured& peer, const char* peer_name) {
  std::printf("%-40s ours %8.1f ms %8ld KiB | %s %8.1f ms %8ld KiB | time ratio %.2f\n", what, ours.seconds * 1000,
              ours.max_rss_kb, peer_name, peer.seconds * 1000, peer.max_rss_kb,
              peer.seconds > 0 ? ours.seconds / peer.seconds : 0.0);
}

// The large document of the editing and saving figures: `copies` copies of
// the 134-page guide merged by qpdf from separate files (so that fonts and
// images are not shared between copies, as in a real manual), then packed
// into object streams.
inline bool make_large_guide(const std::filesystem::path& guide, int copies, const std::filesystem::path& dir,
                             const std::filesystem::path& out) {
  std::vector<std::string> argv = {"qpdf", "--empty", "--pages"};
  for (int i = 0; i < copies; ++i) {
    auto copy = dir / ("copy" + std::to_string(i) + ".pdf");
    std::filesystem::copy_file(guide, copy, std::filesystem::copy_options::overwrite_existing);
    argv.push_back(copy.string());
  }
  argv.push_back("--");
  argv.push_back((dir / "merged.pdf").string());
  if (run_measured(argv).status != 0) return false;
  return run_measured({"qpdf", "--object-streams=generate", (dir / "merged.pdf").string(), out.string()}).status == 0;
}

}  // namespace qv::bench
