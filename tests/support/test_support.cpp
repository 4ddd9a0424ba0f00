#include "support/test_support.h"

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

std::filesystem::path real_fixture(const std::string& name) {
  // Beside the main checkout the folder is ../shared; a worktree deeper in the
  // tree finds it in a further ancestor.
  static const std::filesystem::path folder = [] {
    std::filesystem::path preferred(QV_REAL_FIXTURES);
    std::error_code ec;
    if (std::filesystem::is_directory(preferred, ec)) return preferred;
    for (auto dir = std::filesystem::path(QV_SOURCE_DIR); dir.has_parent_path() && dir != dir.parent_path();
         dir = dir.parent_path()) {
      auto candidate = dir / "shared" / "fixtures" / "real";
      if (std::filesystem::is_directory(candidate, ec)) return candidate;
    }
    return preferred;
  }();
  return folder / name;
}

std::filesystem::path pdfium_library_path() { return std::filesystem::path(QV_SOURCE_DIR) / "pdfium" / "libpdfium.so"; }

}  // namespace qv::test
