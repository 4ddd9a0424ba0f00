/*
 * Runs child processes with their standard input and output on pipes, and finds the sample files
 * and the PDFium library that tests use. The lower-level call only starts the child: its caller
 * then owns both pipe ends and must close them and wait for the process. The blocking call built
 * on it does all that, feeding the input and collecting the output until the child closes it.
 * Requests to the program under test go through the blocking call.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace qv::test {

ChildProcess spawn_process(const std::vector<std::string>& argv, bool quiet_stderr) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps these descriptors out of other children; a stray copy of a write end would
  // keep its reader from ever seeing the end. The copies made onto 0 and 1 below do not carry the
  // flag, so the child keeps those.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    throw std::runtime_error("pipe");
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (quiet_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildProcess child;
  const int spawned = ::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // posix_spawnp returns the error number instead of setting errno, so the message is made from
  // the returned value.
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(spawned));
  }
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  return child;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input, const ProcessOptions& options) {
  ChildProcess child = spawn_process(argv, options.quiet_stderr);
  // Input and output move together, so that a child that answers before it
  // has read all its input cannot fill a pipe and wait on us forever.
  ProcessResult r;
  size_t written = 0;
  // With no input, the child sees the end of its standard input at once. Otherwise the pipe is
  // made non-blocking, so that a write takes what fits and returns to the loop to drain output.
  if (input.empty()) {
    ::close(child.in);
    child.in = -1;
  } else {
    ::fcntl(child.in, F_SETFL, ::fcntl(child.in, F_GETFL) | O_NONBLOCK);
  }
  char buf[65536];
  // The loop ends when the output closes, not when the input is all written; -1 marks an end
  // already closed.
  while (child.out >= 0) {
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.in, POLLOUT, 0}};
    if (::poll(fds, child.in >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (child.in >= 0 && fds[1].revents) {
      const ssize_t w = ::write(child.in, input.data() + written, input.size() - written);
      if (w > 0) written += size_t(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(child.in);
        child.in = -1;
      }
    }
    // Any event counts, not just readable data: when the child hangs up, the read returns 0 and
    // that closes our end.
    if (fds[0].revents) {
      const ssize_t n = ::read(child.out, buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, size_t(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(child.out);
        child.out = -1;
      }
    }
  }
  if (child.in >= 0) ::close(child.in);
  if (child.out >= 0) ::close(child.out);
  int status = 0;
  // The child is waited for even after a poll error, so it leaves no zombie; a signal that
  // interrupts the wait only repeats it.
  while (::wait4(child.pid, &status, 0, options.usage) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

ProcessResult run_qv_invoke(const std::vector<std::string>& requests, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {QV_INVOKE_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  return run_process(argv, input);
}

// Only the folder is checked; a name that is not in it still comes back as a path.
std::filesystem::path real_fixture_in(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    // One line that says what is wrong, instead of every reader failing on
    // its own way to an absent file.
    throw std::runtime_error("the real-world sample files are missing: no folder " + folder.string() +
                             " (expected as ../shared/fixtures/real beside the source tree, or named by "
                             "QV_REAL_FIXTURES in the environment when the build is configured)");
  }
  return folder / name;
}

std::filesystem::path real_fixture(const std::string& name) { return real_fixture_in(QV_REAL_FIXTURES, name); }

std::filesystem::path peer_fixture(const std::string& name) {
  // The peer folder sits beside the real one: ".../fixtures/real" leads to ".../fixtures/peer".
  return real_fixture_in(std::filesystem::path(QV_REAL_FIXTURES).parent_path() / "peer", name);
}

std::filesystem::path pdfium_library_path() { return std::filesystem::path(QV_SOURCE_DIR) / "pdfium" / "libpdfium.so"; }

}  // namespace qv::test
