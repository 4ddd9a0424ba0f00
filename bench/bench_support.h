#pragma once
// Running a command as a child process and measuring its wall time, CPU
// time and peak memory, so our tool and a peer tool are measured the same
// way; the large documents the benchmarks share.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qv::bench {

struct Measured {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child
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
  m.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.status = r.status;
  m.out = std::move(r.out);
  return m;
}

// The CPU time (user and system, every thread) this process has used so
// far: taken before and after a command run in-process, it measures that
// command with the threads it starts.
inline double process_cpu_seconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Best of `runs` by `key` (memory of that run); `before` runs ahead of each.
inline Measured best_by(int runs, double Measured::*key, const std::vector<std::string>& argv,
                        const std::string& input = {}, const std::function<void()>& before = {}) {
  Measured best;
  for (int i = 0; i < runs; ++i) {
    if (before) before();
    Measured m = run_measured(argv, input);
    if (i == 0 || m.*key < best.*key) best = m;
  }
  return best;
}

// Best of `runs` (smallest time; memory of that run).
inline Measured best_of(int runs, const std::vector<std::string>& argv, const std::string& input = {}) {
  return best_by(runs, &Measured::seconds, argv, input);
}

// Best of `runs` by CPU time (memory of that run): the figure that a loaded
// machine disturbs least.
inline Measured best_cpu_of(int runs, const std::vector<std::string>& argv, const std::string& input = {}) {
  return best_by(runs, &Measured::cpu_seconds, argv, input);
}

// Best of `runs` by `key` (smallest wall time unless told otherwise), each
// writing into the folder `out`, emptied before every run.
inline Measured best_into(int runs, const std::filesystem::path& out, const std::vector<std::string>& argv,
                          const std::string& input = {}, double Measured::*key = &Measured::seconds) {
  return best_by(runs, key, argv, input, [&] {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
  });
}

inline size_t files_in(const std::filesystem::path& dir) {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// The machine's load, printed beside figures taken while others use it.
inline std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0;
  in >> one >> five;
  char text[128];
  std::snprintf(text, sizeof text, "load average %.1f (1 min), %.1f (5 min) on %ld cores", one, five,
                sysconf(_SC_NPROCESSORS_ONLN));
  return text;
}

inline void print_row(const char* what, const Measured& ours, const Measured& peer, const char* peer_name) {
  std::printf("%-40s ours %8.1f ms %8ld KiB | %s %8.1f ms %8ld KiB | time ratio %.2f\n", what, ours.seconds * 1000,
              ours.max_rss_kb, peer_name, peer.seconds * 1000, peer.max_rss_kb,
              peer.seconds > 0 ? ours.seconds / peer.seconds : 0.0);
}

// The smallest and the median of runs that took turns with a peer's runs.
struct Spread {
  double min = 0;
  double median = 0;
};
inline Spread spread_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2};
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

// The R reference manual (2,415 pages, 52,862 links) that Debian ships in
// the package r-doc-pdf: the file QV_BENCH_REFMAN names, or the package
// fetched with `apt-get download` (no root needed) and unpacked with
// `dpkg -x` into a cache folder outside the repository
// ($XDG_CACHE_HOME/qv-bench, else ~/.cache/qv-bench), once. The download is
// bounded in time so that a machine without a reachable archive is told so
// instead of waiting. Answers the path, or why there is none.
inline std::expected<std::filesystem::path, std::string> reference_manual() {
  namespace fs = std::filesystem;
  if (const char* given = std::getenv("QV_BENCH_REFMAN"); given && *given) {
    if (fs::exists(given)) return fs::path(given);
    return std::unexpected(std::string("QV_BENCH_REFMAN names ") + given + ", which does not exist");
  }
  fs::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
    cache = fs::path(xdg) / "qv-bench";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    cache = fs::path(home) / ".cache" / "qv-bench";
  } else {
    return std::unexpected(std::string("neither XDG_CACHE_HOME nor HOME is set; set QV_BENCH_REFMAN to fullrefman.pdf"));
  }
  const fs::path folder = cache / "r-doc-pdf";
  const fs::path pdf = folder / "x" / "usr" / "share" / "R" / "doc" / "manual" / "fullrefman.pdf";
  if (fs::exists(pdf)) return pdf;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot make " + folder.string() + ": " + ec.message());
  std::fprintf(stderr, "fetching r-doc-pdf into %s (apt-get download, at most 180 s)...\n", folder.c_str());
  // apt's own timeouts bound each connection; `timeout` bounds the whole,
  // retries included. The output is kept for the message on failure.
  const std::string fetch = "cd '" + folder.string() +
                            "' && rm -f r-doc-pdf_*.deb && timeout 180 apt-get -q -o Acquire::http::Timeout=30 "
                            "-o Acquire::Retries=1 download r-doc-pdf 2>&1";
  const test::ProcessResult got = test::run_process({"sh", "-c", fetch});
  if (got.status != 0) {
    std::string why = got.status == 124 ? "timed out after 180 s" : "failed (status " + std::to_string(got.status) + ")";
    std::string tail = got.out.size() > 600 ? got.out.substr(got.out.size() - 600) : got.out;
    return std::unexpected("apt-get download r-doc-pdf " + why + ": " + tail +
                           "(set QV_BENCH_REFMAN to an unpacked fullrefman.pdf, or run apt-get update)");
  }
  const std::string unpack = "cd '" + folder.string() + "' && dpkg -x r-doc-pdf_*.deb x 2>&1 && rm -f r-doc-pdf_*.deb";
  const test::ProcessResult unpacked = test::run_process({"sh", "-c", unpack});
  if (unpacked.status != 0 || !fs::exists(pdf)) {
    return std::unexpected("dpkg -x of r-doc-pdf did not give " + pdf.string() + ": " + unpacked.out);
  }
  return pdf;
}

}  // namespace qv::bench
