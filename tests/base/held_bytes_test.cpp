#include "base/held_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace qv {
namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 12));
  return out;
}

void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<std::streamsize>(bytes.size()));
}

std::expected<HeldBytes, std::error_code> copy_of(const std::filesystem::path& file,
                                                  const std::filesystem::path& folder) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto copy = HeldBytes::private_copy(fd, folder);
  ::close(fd);
  return copy;
}

// This process's resident pages of mapped files, in KiB.
long resident_file_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

TEST(HeldBytes, APrivateCopyKeepsTheFileAsItWasWhateverHappensToIt) {
  test::TempDir dir;
  // Not a whole number of pages, so that the copy's last page is partial.
  const std::vector<uint8_t> original = pattern(3 * 4096 + 777, 7);
  write(dir / "doc.pdf", original);
  auto held = copy_of(dir / "doc.pdf", dir / "cache" / "open");
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_TRUE(held->mapped());
  EXPECT_EQ(*held, original);
  // Another program writes over the file, then cuts it short.
  write(dir / "doc.pdf", pattern(original.size(), 99));
  EXPECT_EQ(*held, original);
  ::truncate((dir / "doc.pdf").c_str(), 10);
  EXPECT_EQ(*held, original);
  // What was read goes back to the system and reads the same again.
  held->let_go();
  let_go_of_held_files();
  EXPECT_EQ(*held, original);
  // The copy has no name: nothing is left in the folder, open or closed.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "cache" / "open"));
  // A moved copy is still the one let go of, and the moved-from one is empty.
  HeldBytes moved = std::move(*held);
  EXPECT_TRUE(held->empty());
  EXPECT_FALSE(held->mapped());
  let_go_of_held_files();
  EXPECT_EQ(moved, original);
}

TEST(HeldBytes, LettingGoTakesTheReadPagesOutOfTheProcess) {
  test::TempDir dir;
  const std::vector<uint8_t> original = pattern(size_t{16} << 20, 3);
  write(dir / "big.pdf", original);
  auto held = copy_of(dir / "big.pdf", dir.path());
  ASSERT_TRUE(held && held->mapped());
  const long before = resident_file_kib();
  ASSERT_EQ(*held, original);  // reads every page
  const long read = resident_file_kib();
  held->let_go();
  const long after = resident_file_kib();
  EXPECT_GT(read - before, 12 << 10) << "the pages read are the process's";
  EXPECT_LT(after - before, 4 << 10) << "and are no longer once let go of";
  EXPECT_EQ(*held, original);
}

TEST(HeldBytes, EmptyFilesAndFoldersThatCannotBeMade) {
  test::TempDir dir;
  write(dir / "empty.pdf", {});
  auto empty = copy_of(dir / "empty.pdf", dir.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(empty->mapped());
  write(dir / "file", pattern(10, 1));
  write(dir / "doc.pdf", pattern(100, 1));
  EXPECT_FALSE(copy_of(dir / "doc.pdf", dir / "file" / "open"));
  // Bytes in memory are held as they are; letting go leaves them.
  const HeldBytes memory(pattern(100, 1));
  memory.let_go();
  EXPECT_FALSE(memory.mapped());
  EXPECT_EQ(memory, pattern(100, 1));
}

}  // namespace
}  // namespace qv
