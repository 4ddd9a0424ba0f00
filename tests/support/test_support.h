#pragma once
// Helpers shared by the test executables.
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

// A fresh, empty folder under the system's temporary folder, removed when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);
// A real-world PDF from the shared fixtures folder (QV_REAL_FIXTURES, set
// when the build is configured). A missing folder throws, so that the test
// fails with one line naming the folder and where it is expected.
std::filesystem::path real_fixture(const std::string& name);
std::filesystem::path real_fixture_in(const std::filesystem::path& folder, const std::string& name);
// Runs a program with the given standard input; answers its exit status
// and standard output.
struct ProcessResult {
  int status = -1;
  std::string out;
};
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});
// Runs qv-invoke with one request per line.
ProcessResult run_qv_invoke(const std::vector<std::string>& requests, const std::vector<std::string>& options = {});

// The PDFium library set up by scripts/setup.
std::filesystem::path pdfium_library_path();

}  // namespace qv::test
