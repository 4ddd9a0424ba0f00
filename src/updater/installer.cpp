#include "updater/installer.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/error.h"

extern char** environ;

namespace qv {

namespace {


// Only async-signal-safe calls from here on: the process that forked may
// have other threads holding locks.
[[noreturn]] void report_and_exit(int pipe_fd, int error) {
  while (::write(pipe_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void mark_descriptors_close_on_exec(int max_fd) {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < max_fd; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

[[noreturn]] void run_installer(const char* program, char* const* argv, int pipe_fd, int max_fd) {
  // Signals start as they would for a fresh program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction fresh{};
  fresh.sa_handler = SIG_DFL;
  sigemptyset(&fresh.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &fresh, nullptr);
  }
  // Every descriptor beyond the standard streams goes at exec, the error
  // pipe included: its closing tells the application the program runs.
  mark_descriptors_close_on_exec(max_fd);
  ::execve(program, argv, environ);
  report_and_exit(pipe_fd, errno);
}

}  // namespace

UpdateResult<void> start_installer(const std::filesystem::path& path, const std::vector<std::string>& arguments) {
  if (::chmod(path.c_str(), 0700) != 0) return fail(uncoded_failure(errno_text(errno)));

  // Everything the new processes need is prepared before forking.
  const std::string program = path.string();
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  struct rlimit limit{};
  const int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                         : 1 << 16;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(uncoded_failure(errno_text(errno)));

  // Fork twice: the middle process starts a new session and exits at once,
  // so the installer belongs to no terminal and is not our child.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(uncoded_failure(errno_text(error)));
  }
  if (middle == 0) {
    ::close(report[0]);
    if (::setsid() < 0) report_and_exit(report[1], errno);
    const pid_t installer = ::fork();
    if (installer < 0) report_and_exit(report[1], errno);
    if (installer == 0) run_installer(program.c_str(), argv.data(), report[1], max_fd);
    ::_exit(0);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a word when the installer's program runs, and
  // carries the error number when it could not be started.
  int error = 0;
  size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = ::read(report[0], reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(report[0]);
  if (got == sizeof error) return fail(uncoded_failure(errno_text(error)));
  return {};
}

}  // namespace qv
