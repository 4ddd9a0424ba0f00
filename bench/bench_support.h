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

// A field of a process's status file (`key` as the file writes it, colon
// included: "VmRSS:", "RssAnon:", "VmHWM:"), in KiB; 0 where it is absent.
inline long status_kib(const std::string& status_file, const std::string& key) {
  std::ifstream status(status_file);
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

// This process's resident memory not backed by a file (its heaps), in MiB.
inline double own_heaps_mib() { return double(status_kib("/proc/self/status", "RssAnon:")) / 1024.0; }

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

// The least and the middle of a set of figures (the middle of an even
// count is the mean of its two middle figures).
struct Spread {
  double min = 0;
  double median = 0;
};
inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2};
}

// The one-minute load average now.
inline double load_now() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Every run of one side of a paired measurement, with the least and the
// middle of its CPU and wall times.
struct Side {
  std::vector<Measured> runs;
  Spread cpu, wall;
  long max_rss_kb = 0;  // the largest of the runs
  bool ok = false;      // every run ended with status 0
  const Measured& last() const {
    static const Measured none;
    return runs.empty() ? none : runs.back();
  }
};

inline Side side_of(std::vector<Measured> runs) {
  Side s;
  std::vector<double> cpu, wall;
  s.ok = !runs.empty();
  for (const auto& m : runs) {
    cpu.push_back(m.cpu_seconds);
    wall.push_back(m.seconds);
    s.max_rss_kb = std::max(s.max_rss_kb, m.max_rss_kb);
    s.ok = s.ok && m.status == 0;
  }
  s.cpu = spread(cpu);
  s.wall = spread(wall);
  s.runs = std::move(runs);
  return s;
}

// Ours and a peer measured the same number of times, in alternation, with
// the machine's load before and after.
struct Paired {
  Side ours, peer;
  double load_before = 0, load_after = 0;
  static double ratio(double a, double b) { return b > 0 ? a / b : -1; }
  double cpu_ratio() const { return ratio(ours.cpu.median, peer.cpu.median); }
  double cpu_ratio_min() const { return ratio(ours.cpu.min, peer.cpu.min); }
  double wall_ratio() const { return ratio(ours.wall.median, peer.wall.median); }
};

// The least number of runs a side of a row gets.
inline constexpr int kPairedRuns = 3;

// Runs each of `sides` `runs` times, taking turns, the order turned by one
// every round (A B C, B C A, C A B, ...), so that all meet the same load
// on a shared machine and none always runs in what another left behind
// (the file in the page cache, freed memory). Each call answers one run's
// figures; a run that fails has a non-zero status. `before` runs untimed
// ahead of every run. The load is read before the first run and after the
// last.
struct Turns {
  std::vector<Side> sides;
  double load_before = 0, load_after = 0;
};
inline Turns measure_turns(int runs, const std::vector<std::function<Measured()>>& sides,
                           const std::function<void()>& before = {}) {
  Turns t;
  t.load_before = load_now();
  std::vector<std::vector<Measured>> all(sides.size());
  for (int i = 0; i < std::max(runs, 1); ++i) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t which = (size_t(i) + k) % sides.size();
      if (before) before();
      all[which].push_back(sides[which]());
    }
  }
  t.load_after = load_now();
  for (auto& runs_of_side : all) t.sides.push_back(side_of(std::move(runs_of_side)));
  return t;
}

// Ours and a peer (when given) the same way: ours-peer, peer-ours, ...
inline Paired measure_paired(int runs, const std::function<Measured()>& ours, const std::function<Measured()>& peer,
                             const std::function<void()>& before = {}) {
  std::vector<std::function<Measured()>> sides = {ours};
  if (peer) sides.push_back(peer);
  Turns t = measure_turns(runs, sides, before);
  Paired p;
  p.ours = std::move(t.sides[0]);
  if (peer) p.peer = std::move(t.sides[1]);
  p.load_before = t.load_before;
  p.load_after = t.load_after;
  return p;
}

// The same for two commands run as child processes.
inline Paired measure_paired(int runs, const std::vector<std::string>& ours, const std::string& ours_input,
                             const std::vector<std::string>& peer, const std::function<void()>& before = {}) {
  std::function<Measured()> peer_run;
  if (!peer.empty()) peer_run = [&] { return run_measured(peer); };
  return measure_paired(runs, [&] { return run_measured(ours, ours_input); }, peer_run, before);
}

inline void print_row(const char* what, const Measured& ours, const Measured& peer, const char* peer_name) {
  std::printf("%-40s ours %8.1f ms %8ld KiB | %s %8.1f ms %8ld KiB | time ratio %.2f\n", what, ours.seconds * 1000,
              ours.max_rss_kb, peer_name, peer.seconds * 1000, peer.max_rss_kb,
              peer.seconds > 0 ? ours.seconds / peer.seconds : 0.0);
}

// The smallest and the median of runs that took turns with a peer's runs
// (Spread above).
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

// A PDF that a Debian documentation package ships, for figures on real
// large documents: the file the environment variable `env` names, or the
// package fetched with `apt-get download` (no root needed) and unpacked with
// `dpkg -x` into a cache folder outside the repository
// ($XDG_CACHE_HOME/qv-bench/PACKAGE, else ~/.cache/qv-bench/PACKAGE), once;
// `inside` is the file's path in the package. The download is bounded in
// time so that a machine without a reachable archive is told so instead of
// waiting. Answers the path, or why there is none.
struct DebianDocument {
  const char* package;
  const char* inside;  // relative to the package's root
  const char* env;
};

inline std::expected<std::filesystem::path, std::string> debian_document(const DebianDocument& doc) {
  namespace fs = std::filesystem;
  const std::string package = doc.package;
  if (const char* given = std::getenv(doc.env); given && *given) {
    if (fs::exists(given)) return fs::path(given);
    return std::unexpected(std::string(doc.env) + " names " + given + ", which does not exist");
  }
  fs::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
    cache = fs::path(xdg) / "qv-bench";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    cache = fs::path(home) / ".cache" / "qv-bench";
  } else {
    return std::unexpected(std::string("neither XDG_CACHE_HOME nor HOME is set; set ") + doc.env + " to the file");
  }
  const fs::path folder = cache / package;
  const fs::path pdf = folder / "x" / doc.inside;
  if (fs::exists(pdf)) return pdf;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot make " + folder.string() + ": " + ec.message());
  std::fprintf(stderr, "fetching %s into %s (apt-get download, at most 180 s)...\n", doc.package, folder.c_str());
  // apt's own timeouts bound each connection; `timeout` bounds the whole,
  // retries included. The output is kept for the message on failure.
  const std::string deb = "'" + package + "'_*.deb";
  const std::string fetch = "cd '" + folder.string() + "' && rm -f " + deb +
                            " && timeout 180 apt-get -q -o Acquire::http::Timeout=30 "
                            "-o Acquire::Retries=1 download '" + package + "' 2>&1";
  const test::ProcessResult got = test::run_process({"sh", "-c", fetch});
  if (got.status != 0) {
    std::string why = got.status == 124 ? "timed out after 180 s" : "failed (status " + std::to_string(got.status) + ")";
    std::string tail = got.out.size() > 600 ? got.out.substr(got.out.size() - 600) : got.out;
    return std::unexpected("apt-get download " + package + " " + why + ": " + tail + "(set " + doc.env +
                           " to an unpacked copy, or run apt-get update)");
  }
  const std::string unpack = "cd '" + folder.string() + "' && dpkg -x " + deb + " x 2>&1 && rm -f " + deb;
  const test::ProcessResult unpacked = test::run_process({"sh", "-c", unpack});
  if (unpacked.status != 0 || !fs::exists(pdf)) {
    return std::unexpected("dpkg -x of " + package + " did not give " + pdf.string() + ": " + unpacked.out);
  }
  return pdf;
}

// The R reference manual (2,415 pages, 52,862 links) that Debian ships in
// the package r-doc-pdf (QV_BENCH_REFMAN names an unpacked copy instead).
inline constexpr DebianDocument kReferenceManual = {"r-doc-pdf", "usr/share/R/doc/manual/fullrefman.pdf",
                                                    "QV_BENCH_REFMAN"};
// The C++ Annotations (1,151 pages, A4, every object in object streams,
// written by Ghostscript), package c++-annotations-pdf.
inline constexpr DebianDocument kCppManual = {"c++-annotations-pdf", "usr/share/doc/c++-annotations/cplusplus.pdf",
                                              "QV_BENCH_CPPMAN"};
// LilyPond's notation reference (930 pages of text and engraved music, 29
// MB, every object in object streams), package lilypond-doc-pdf.
inline constexpr DebianDocument kNotationReference = {
    "lilypond-doc-pdf", "usr/share/doc/lilypond/html/Documentation/notation.pdf", "QV_BENCH_NOTATION"};

inline std::expected<std::filesystem::path, std::string> reference_manual() {
  return debian_document(kReferenceManual);
}

}  // namespace qv::bench
