#include "pdf/ocr/tesseract/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

struct ProcessSpawnActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  ProcessSpawnActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~ProcessSpawnActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

// Reads both pipes until each is closed.
void process_drain(int out_fd, int err_fd, std::string& out, std::string& err) {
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
    int ready = ::poll(fds, n, -1);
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

  ProcessSpawnActions spawn;
  if (!spawn.ready) return failed(ENOMEM);
  posix_spawn_file_actions_t* a = &spawn.actions;
  int rc = posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = command.stdout_mode == ProcessOutput::Capture
             ? posix_spawn_file_actions_adddup2(a, out_pipe.fds[1], 1)
             : posix_spawn_file_actions_addopen(a, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = command.stderr_mode == ProcessOutput::Capture
             ? posix_spawn_file_actions_adddup2(a, err_pipe.fds[1], 2)
             : posix_spawn_file_actions_addopen(a, 2, "/dev/null", O_WRONLY, 0);
  }
  // Nothing else of this process reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(a, 3);
  if (rc != 0) return failed(rc);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, command.program.c_str(), a, nullptr, argv.data(), environ);
  if (rc != 0) return failed(rc);

  // The parent keeps only the reading ends.
  ::close(out_pipe.fds[1]);
  out_pipe.fds[1] = -1;
  ::close(err_pipe.fds[1]);
  err_pipe.fds[1] = -1;

  ProcessRun run;
  int out_fd = out_pipe.fds[0];
  int err_fd = err_pipe.fds[0];
  out_pipe.fds[0] = err_pipe.fds[0] = -1;
  process_drain(out_fd, err_fd, run.out, run.err);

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
  return command;
}

}  // namespace qv::ocr
