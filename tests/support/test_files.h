#pragma once
// A temporary folder and plain file reads and writes for tests. Needs the
// standard library alone, so that the foundation's tests can use it too.
#include <chrono>
#include <cstdint>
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

// Makes `folder` the process's working folder until the object goes away,
// for tests of relative paths.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path saved_;
};

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);

// How far a limit for waiting on a readiness signal stretches now, by how
// busy the machine is: the load per core this process may run on (the larger
// of the last minute's average and the tasks runnable now), when that is
// over one, at most eight; so that a test fails for a fault, not for a
// loaded machine. Waits that run elsewhere (script in the application's
// page) are handed this factor.
double load_factor();
// A limit for waiting on a readiness signal, times load_factor().
std::chrono::milliseconds load_scaled(std::chrono::milliseconds limit);

// The end of such a wait. The minute's average lags behind a load that has
// just risen (a suite that starts its jobs at once), so the load is looked at
// again while the wait lasts (at most once a second) and the end moves out
// as it rises; it never moves in.
class LoadScaledDeadline {
 public:
  explicit LoadScaledDeadline(std::chrono::milliseconds limit);
  bool passed();
  // What is left of the wait now (0 once it passed).
  std::chrono::milliseconds left();

 private:
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point end_;
  std::chrono::steady_clock::time_point next_look_;
};

}  // namespace qv::test
