#pragma once
// Helpers shared by the test executables.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace qv::test {

// A real-world PDF from the shared fixtures folder (QV_REAL_FIXTURES, set
// when the build is configured). A missing folder throws, so that the test
// fails with one line naming the folder and where it is expected.
std::filesystem::path real_fixture(const std::string& name);
std::filesystem::path real_fixture_in(const std::filesystem::path& folder, const std::string& name);
// A small file from other projects' test suites that broke us, from the
// shared folder beside the real-world ones (../shared/fixtures/peer).
std::filesystem::path peer_fixture(const std::string& name);
// A program started with pipes to its standard input and output, by
// posix_spawn: a test process has the engine's threads running, and a forked
// child that allocated before exec could hang for good on a lock one of them
// held. The pipe ends are closed on exec, so no other child keeps them open.
struct ChildProcess {
  pid_t pid = -1;
  int in = -1;   // the child's standard input, written here
  int out = -1;  // its standard output, read here
};
// Throws when the program cannot be started; `quiet_stderr` sends its
// standard error to /dev/null.
ChildProcess spawn_process(const std::vector<std::string>& argv, bool quiet_stderr = false);

// Runs a program with the given standard input; answers its exit status
// (-1 when a signal ended it) and standard output.
struct ProcessResult {
  int status = -1;
  std::string out;
};
struct ProcessOptions {
  bool quiet_stderr = false;
  struct rusage* usage = nullptr;  // the child's resource use, when given
};
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const ProcessOptions& options = {});
// Runs qv-invoke with one request per line.
ProcessResult run_qv_invoke(const std::vector<std::string>& requests, const std::vector<std::string>& options = {});

// The PDFium library set up by scripts/setup.
std::filesystem::path pdfium_library_path();

}  // namespace qv::test
