#include "support/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace qv::test {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("qv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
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
  size_t done = 0;
  while (done < input.size()) {
    ssize_t w = write(in_pipe[1], input.data() + done, input.size() - done);
    if (w <= 0) break;
    done += size_t(w);
  }
  close(in_pipe[1]);
  ProcessResult r;
  char buf[65536];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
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

std::filesystem::path pdfium_library_path() { return std::filesystem::path(QV_SOURCE_DIR) / "pdfium" / "libpdfium.so"; }

}  // namespace qv::test
