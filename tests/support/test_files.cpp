/*
 * Gives tests temporary folders, whole-file reads and writes, and time limits that stretch with
 * the load of the machine. The load factor is worked out afresh from the system's figures at each
 * call. A scaled limit applies it once, while a deadline applies it again as it is polled.
 */
#include "support/test_files.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace qv::test {

TempDir::TempDir() {
  // The process id keeps apart test programs running at once, the counter keeps apart folders
  // within one process, and the random number avoids a folder left by an earlier process with the
  // same id.
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("qv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code the removal reports failure without throwing, which a destructor must not
  // do; what cannot be removed stays behind.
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

double load_factor() {
  // /proc/loadavg: the averages of one, five and fifteen minutes, then
  // "runnable/all" tasks; the runnable count includes this one.
  double load = 0;
  std::string tasks;
  std::ifstream in("/proc/loadavg");
  double five = 0, fifteen = 0;
  if (!(in >> load >> five >> fifteen >> tasks)) return 1.0;
  if (const size_t slash = tasks.find('/'); slash != std::string::npos) {
    // With an average of 2.5 and tasks "5/812", 5 less this one is 4, the larger figure; on 2
    // cores the factor is 2.
    load = std::max(load, std::atof(tasks.substr(0, slash).c_str()) - 1.0);
  }
  // The cores this process may run on, as nproc counts them.
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  return std::clamp(load / static_cast<double>(std::max(1L, cores)), 1.0, 8.0);
}

std::chrono::milliseconds load_scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(limit.count()) * load_factor()));
}

LoadScaledDeadline::LoadScaledDeadline(std::chrono::milliseconds limit)
    : limit_(limit),
      start_(std::chrono::steady_clock::now()),
      end_(start_ + load_scaled(limit)),
      next_look_(start_ + std::chrono::seconds(1)) {}

bool LoadScaledDeadline::passed() {
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_look_) {
    // The new end is counted from the start, not from now. A limit of 5 s at factor 2 ends 10 s
    // after the start; if the factor then falls to 1.5, the 7.5 s it gives is ignored.
    end_ = std::max(end_, start_ + load_scaled(limit_));
    next_look_ = now + std::chrono::seconds(1);
  }
  return now >= end_;
}

std::chrono::milliseconds LoadScaledDeadline::left() {
  // Asking passed() first also lets the end move out. The clock is read again below and may by
  // then be past the end, hence the floor of zero.
  if (passed()) return std::chrono::milliseconds(0);
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()));
}

}  // namespace qv::test
