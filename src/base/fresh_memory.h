#pragma once
// Memory about to be written whole for the first time: its pages faulted in
// by one call rather than one trap per 4 KiB page as they are first
// touched, which on a virtual machine costs as much as the writing itself
// (an 8 MB page image: 2,000 traps). Header-only, so that the web process's
// extension, which links nothing of ours, shares it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qv {

// Faults in, writable, the whole pages that [start, start + size) touches.
// Pages already there are left as they are; a kernel without the call
// leaves them all to fault as before.
//
// A large block is first offered huge pages over the 2 MiB runs it covers
// whole: even faulted in by one call, the kernel still maps 4 KiB pages one
// by one, and reading a 29 MB file into such memory cost 0.35–0.55 s of CPU
// here against 0.02–0.06 s in huge pages (the cost of mapping the file).
inline void fault_in_for_writing(void* start, size_t size) {
  if (size == 0) return;
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(start) + size;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size >= 2 * kHugePage) {
    const uintptr_t huge_first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t huge_end = end & ~(kHugePage - 1);
    if (huge_end > huge_first) ::madvise(reinterpret_cast<void*>(huge_first), huge_end - huge_first, MADV_HUGEPAGE);
  }
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// `bytes` resized to `size`; when that takes a new buffer, its pages are
// faulted in (in huge pages where large) before the new bytes are zeroed.
// For page-sized pictures, which otherwise trap once per 4 KiB page.
inline void resize_fresh(std::vector<uint8_t>& bytes, size_t size) {
  if (bytes.capacity() < size) {
    bytes.reserve(size);
    fault_in_for_writing(bytes.data() + bytes.size(), size - bytes.size());
  }
  bytes.resize(size);
}

// Readies `size` bytes of the calling thread's heap beyond what it uses
// now, with one call: a block that size is taken, faulted in and given
// back, and the small blocks taken next are carved from its pages. For
// work that grows the heap by many small blocks (qpdf reading objects),
// whose every new 4 KiB page would otherwise trap on its first write. The
// block must stay under the heap's trim threshold (32 MB here), or giving
// it back would hand its pages to the system again.
//
// Most of the room is usually in memory already (blocks freed since the
// last call): only the runs of pages not yet there are faulted in. Asked
// to fault in pages already there, the kernel still visits each of them,
// which before every page's estimate cost more than the faults it spared.
inline void fault_in_heap_room(size_t size) {
  void* block = std::malloc(size);
  if (!block) return;
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(block) + size;
  const size_t pages = (end - first + page - 1) / page;
  std::vector<unsigned char> present(pages);
  if (size == 0 || ::mincore(reinterpret_cast<void*>(first), end - first, present.data()) != 0) {
    fault_in_for_writing(block, size);
  } else {
    for (size_t i = 0; i < pages;) {
      if (present[i] & 1) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < pages && !(present[j] & 1)) ++j;
      ::madvise(reinterpret_cast<void*>(first + i * page), (j - i) * page, MADV_POPULATE_WRITE);
      i = j;
    }
  }
  std::free(block);
}

}  // namespace qv
