#pragma once
// Running a command as a child process and measuring its wall time and peak
// memory, so our tool and a peer tool are measured the same way.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::bench {

struct Measured {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
  std::string out;
};

inline Measured run_measured(const std::vector<std::string>& argv, const std::string& input = {}) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(in_pipe[1]);
    close(out_pipe[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (!input.empty()) (void)!write(in_pipe[1], input.data(), input.size());
  close(in_pipe[1]);
  Measured m;
  char buf[65536];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) m.out.append(buf, size_t(n));
  close(out_pipe[0]);
  struct rusage ru {};
  wait4(pid, &m.status, 0, &ru);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kb = ru.ru_maxrss;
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
