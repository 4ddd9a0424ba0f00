#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/fresh_memory.h"

namespace qv {
namespace {

// How many of the `pages` pages from `start` are in memory.
size_t resident_pages(void* start, size_t pages) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(pages);
  if (::mincore(start, pages * page, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// The heap as the program sets it: blocks of megabytes come from the heap,
// and its top keeps tens of megabytes free.
bool heap_set_as_the_program_sets_it() {
  return mallopt(M_MMAP_THRESHOLD, 64 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 32 << 20) == 1;
}

// The whole pages of a block of `size` bytes: the first one's address and
// how many there are.
struct WholePages {
  uintptr_t first = 0;
  size_t count = 0;
};
WholePages whole_pages_of(const void* block, size_t size) {
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t at = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (at + page - 1) & ~(page - 1);
  return {first, size_t((at + size - first) / page)};
}

// A fresh buffer's pages are in memory before anything writes them, the
// first and last partly covered ones too; memory around it is left alone.
TEST(FreshMemory, FaultsInTheWholePagesABufferTouches) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  constexpr size_t kPages = 64;
  void* mapped = ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* base = static_cast<unsigned char*>(mapped);
  ASSERT_EQ(resident_pages(base, kPages), 0u);
  // From the middle of page 2 to the middle of page 10: pages 2 to 10.
  fault_in_for_writing(base + 2 * page + page / 2, 8 * page);
  EXPECT_EQ(resident_pages(base, 2), 0u);
  EXPECT_EQ(resident_pages(base + 2 * page, 9), 9u);
  EXPECT_EQ(resident_pages(base + 11 * page, kPages - 11), 0u);
  fault_in_for_writing(base, 0);
  EXPECT_EQ(resident_pages(base, 2), 0u);
  ::munmap(mapped, kPages * page);
}

// A buffer grown to a page picture's size keeps what it held, reads zero
// beyond, and has its pages in memory before anything writes them; grown
// within what it has, it stays where it is.
TEST(FreshMemory, ResizedBufferIsInMemoryAndKeepsItsBytes) {
  constexpr size_t kSize = 9 << 20;
  std::vector<uint8_t> bytes = {7, 8, 9};
  resize_fresh(bytes, kSize);
  ASSERT_EQ(bytes.size(), kSize);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[2], 9);
  EXPECT_EQ(std::count(bytes.begin() + 3, bytes.end(), uint8_t(0)), std::ptrdiff_t(kSize - 3));
  bytes.resize(kSize / 2);
  const WholePages whole = whole_pages_of(bytes.data(), kSize);
  EXPECT_EQ(resident_pages(reinterpret_cast<void*>(whole.first), whole.count), whole.count);
  const uint8_t* at = bytes.data();
  bytes[kSize / 2 - 1] = 5;
  resize_fresh(bytes, kSize);
  EXPECT_EQ(bytes.data(), at);
  EXPECT_EQ(bytes[kSize / 2 - 1], 5);
  EXPECT_EQ(bytes[kSize / 2], 0) << "bytes taken back into use read zero";
}

// Blocks taken from a thread's heap after it readied room find their pages
// in memory before anything writes them.
TEST(FreshMemory, HeapRoomIsInMemoryBeforeItsBlocksAreWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator holds freed blocks back instead of handing them out again";
#endif
  constexpr size_t kRoom = 4 << 20, kBlock = 2 << 20;
  ASSERT_TRUE(heap_set_as_the_program_sets_it());
  size_t resident = 0, pages = 0;
  // A thread of its own: its heap holds nothing of the other tests.
  std::thread([&] {
    fault_in_heap_room(kRoom);
    void* block = std::malloc(kBlock);
    ASSERT_NE(block, nullptr);
    const WholePages whole = whole_pages_of(block, kBlock);
    pages = whole.count;
    resident = resident_pages(reinterpret_cast<void*>(whole.first), pages);
    std::free(block);
  }).join();
  EXPECT_GT(pages, 500u);
  EXPECT_EQ(resident, pages);
}

// Room readied again after some of its pages went back to the system has
// those pages in memory once more, the ones that stayed left as they were.
TEST(FreshMemory, HeapRoomPartlyGivenBackIsInMemoryAgain) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator holds freed blocks back instead of handing them out again";
#endif
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  constexpr size_t kRoom = 2 << 20;
  ASSERT_TRUE(heap_set_as_the_program_sets_it());
  size_t pages = 0, after_drop = 0, resident = 0;
  std::thread([&] {
    fault_in_heap_room(kRoom);
    void* block = std::malloc(kRoom);
    ASSERT_NE(block, nullptr);
    const WholePages whole = whole_pages_of(block, kRoom);
    const uintptr_t first = whole.first;
    pages = whole.count;
    // Every other run of 16 pages goes back to the system.
    for (size_t i = 0; i + 16 <= pages; i += 32) {
      ::madvise(reinterpret_cast<void*>(first + i * page), 16 * page, MADV_DONTNEED);
    }
    after_drop = resident_pages(reinterpret_cast<void*>(first), pages);
    std::free(block);
    fault_in_heap_room(kRoom);
    resident = resident_pages(reinterpret_cast<void*>(first), pages);
  }).join();
  EXPECT_GT(pages, 500u);
  EXPECT_LT(after_drop, pages * 3 / 4);
  EXPECT_EQ(resident, pages);
}

}  // namespace
}  // namespace qv
