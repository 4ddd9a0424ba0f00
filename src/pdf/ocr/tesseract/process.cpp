#include "pdf/ocr/tesseract/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <cstdlib>
#include <string_view>
#include <cstring>

#include "base/error.h"

extern char** environ;

namespace qv::ocr {

namespace {

struct ProcessPipe {
  int fds[2] = {-1, -1};
  ~ProcessPipe() { close_all(); }
  void close_all() {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
};

// The program's path on the search path (or as given when it holds a '/'),
// resolved before the child starts so that the child only calls what is safe there.
std::optional<std::string> process_program_path(const std::string& program, int& error) {
  error = ENOENT;
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), X_OK) == 0) return program;
    error = errno;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Reads both pipes until each is closed; kills `pid` once `cancel` is set.
void process_drain(int out_fd, int err_fd, std::string& out, std::string& err, pid_t pid,
                   const std::atomic<bool>* cancel) {
  // How often a run that may be cancelled looks at its flag.
  constexpr int kCancelLookMs = 50;
  bool killed = false;
  pollfd fds[2];
  int open_count = 0;
  if (out_fd >= 0) ++open_count;
  if (err_fd >= 0) ++open_count;
  char buffer[65536];
  while (open_count > 0) {
    nfds_t n = 0;
    std::string* targets[2];
    int* sources[2];
    if (out_fd >= 0) {
      fds[n] = {out_fd, POLLIN, 0};
      targets[n] = &out;
      sources[n] = &out_fd;
      ++n;
    }
    if (err_fd >= 0) {
      fds[n] = {err_fd, POLLIN, 0};
      targets[n] = &err;
      sources[n] = &err_fd;
      ++n;
    }
    int ready = ::poll(fds, n, cancel && !killed ? kCancelLookMs : -1);
    if (cancel && !killed && cancel->load(std::memory_order_relaxed)) {
      // Its pipes close as it dies; what it wrote so far is read and dropped.
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        targets[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(*sources[i]);
        *sources[i] = -1;
        --open_count;
      }
    }
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
}

// What the child needs to become the program, all of it made before it
// starts: it shares our memory until then.
struct ChildStart {
  const char* path;
  char** argv;
  char** envp;
  int out_write, err_write, report;
  pid_t parent;
  sigset_t mask;  // the starting thread's signal mask, for the program
};

// The child until it runs the program; only calls that are plain system
// calls from here on, and nothing written to memory we share but its own
// stack (and errno).
int start_child(void* arg) {
  const ChildStart& c = *static_cast<const ChildStart*>(arg);
  // Our signal handlers are not the program's: back to the defaults before
  // the signals are let through.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current{};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL) continue;
    struct sigaction fresh{};
    fresh.sa_handler = SIG_DFL;
    ::sigaction(sig, &fresh, nullptr);
  }
  // The child is killed when the thread that waits for it goes away, so a
  // recogniser never outlives the application (a crash or a kill of the
  // application included).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != c.parent) ::_exit(127);
  ::sigprocmask(SIG_SETMASK, &c.mask, nullptr);
  int null_in = ::open("/dev/null", O_RDONLY);
  int null_out = ::open("/dev/null", O_WRONLY);
  bool ok = null_in >= 0 && null_out >= 0 && ::dup2(null_in, 0) == 0 &&
            ::dup2(c.out_write >= 0 ? c.out_write : null_out, 1) == 1 &&
            ::dup2(c.err_write >= 0 ? c.err_write : null_out, 2) == 2 && ::dup2(c.report, 3) == 3;
  if (ok) {
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    // Nothing else of this process reaches the child.
    ::close_range(4, ~0U, 0);
    ::execve(c.path, c.argv, c.envp);
  }
  int error = errno;
  (void)!::write(ok ? 3 : c.report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::optional<ProcessRun> run_process_command(const ProcessCommand& command, std::string* start_error) {
  auto failed = [&](int error) -> std::optional<ProcessRun> {
    if (start_error) *start_error = errno_text(error);
    return std::nullopt;
  };
  ProcessPipe out_pipe;
  ProcessPipe err_pipe;
  if (command.stdout_mode == ProcessOutput::Capture && !out_pipe.open()) return failed(errno);
  if (command.stderr_mode == ProcessOutput::Capture && !err_pipe.open()) return failed(errno);

  int path_error = 0;
  std::optional<std::string> path = process_program_path(command.program, path_error);
  if (!path) return failed(path_error);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // Our environment, with the defaults it does not name, built before the
  // child starts (it may only make plain system calls).
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const std::string& setting : command.environment_defaults) {
    const size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    if (std::getenv(setting.substr(0, eq).c_str())) continue;
    envp.push_back(const_cast<char*>(setting.c_str()));
  }
  envp.push_back(nullptr);

  // A pipe that closes on a successful exec: the child writes its errno into
  // it when the program cannot be started.
  ProcessPipe exec_pipe;
  if (!exec_pipe.open()) return failed(errno);
  ChildStart start{path->c_str(), argv.data(), envp.data(), out_pipe.fds[1], err_pipe.fds[1], exec_pipe.fds[1],
                   ::getpid(), {}};
  // Started sharing our memory, with this thread waiting until the program
  // runs (a vfork): a fork copied the page tables of all our memory and
  // write-protected it, so that every page our other threads wrote next
  // (pages being drawn for the next recognition) took a fault of its own
  // until the child had replaced itself; with several recognisers
  // starting, that cost more than the rest of our part of the work.
  // Signals stay blocked until the child has put the handlers it shares
  // with us back to the defaults, so that none of ours runs in it.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &start.mask);
  // The child's stack while it shares our memory: a handful of calls deep.
  constexpr size_t kChildStack = 64 * 1024;
  auto stack = std::make_unique_for_overwrite<std::byte[]>(kChildStack);
  pid_t pid = ::clone(&start_child, stack.get() + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
  if (pid < 0) return failed(clone_error);
  ::close(exec_pipe.fds[1]);
  exec_pipe.fds[1] = -1;
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(exec_pipe.fds[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failed(exec_error);
  }

  // The parent keeps only the reading ends.
  ::close(out_pipe.fds[1]);
  out_pipe.fds[1] = -1;
  ::close(err_pipe.fds[1]);
  err_pipe.fds[1] = -1;

  ProcessRun run;
  int out_fd = out_pipe.fds[0];
  int err_fd = err_pipe.fds[0];
  out_pipe.fds[0] = err_pipe.fds[0] = -1;
  process_drain(out_fd, err_fd, run.out, run.err, pid, command.cancel);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;  // the child is gone; no exit code to report
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

ProcessCommand tesseract_command() {
  ProcessCommand command;
  command.program = "tesseract";
  // With its OpenMP threads Tesseract slows down badly when the machine's
  // cores are busy with other work: an A4 page at 300 dpi took over 60 s
  // instead of 7 s with one thread, under a load of 20 on 8 cores, and the
  // recognition seemed to hang.
  command.environment_defaults = {"OMP_THREAD_LIMIT=1"};
  return command;
}

}  // namespace qv::ocr
