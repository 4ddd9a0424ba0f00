#pragma once
// The bytes of a file a document reads, held for as long as it is open:
// either in memory, or, for a large file, in a private copy on disk mapped
// into the process. The copy keeps the document whole when another program
// rewrites or truncates the file it came from (a build writing over the PDF
// being read); being mapped from disk, its pages are the system's file
// cache, which this process can hand back (`let_go`) and fault in again
// when it reads them next, instead of holding the whole file in its own
// memory from open to close.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "base/held_files.h"

namespace qv {

class HeldBytes {
 public:
  HeldBytes() = default;
  explicit HeldBytes(std::vector<uint8_t> bytes);
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  HeldBytes(HeldBytes&& other) noexcept;
  HeldBytes& operator=(HeldBytes&& other) noexcept;
  ~HeldBytes();

  // A private copy of the open file `fd`, from its start to its end,
  // written to an unnamed file in `folder` (created if missing) and mapped.
  // The unnamed file has no name to find or to leave behind: it goes when
  // the mapping does. The system's error where the folder, the copy or the
  // mapping fails (the caller then reads the file into memory).
  static std::expected<HeldBytes, std::error_code> private_copy(int fd, const std::filesystem::path& folder);

  const uint8_t* data() const { return mapped_ ? mapped_ : memory_.data(); }
  size_t size() const { return mapped_ ? mapped_size_ : memory_.size(); }
  bool empty() const { return size() == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  const uint8_t& operator[](size_t i) const { return data()[i]; }
  operator std::span<const uint8_t>() const { return {data(), size()}; }
  friend bool operator==(const HeldBytes& a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::equal(b.begin(), b.end(), a.data());
  }

  // Whether the bytes are a mapped copy rather than memory of the process.
  bool mapped() const { return mapped_ != nullptr; }
  // Hands the pages of a mapped copy back to the system's file cache: they
  // leave this process's memory and come back, unchanged, when next read.
  // Safe while other threads read the bytes. Nothing for bytes in memory.
  void let_go() const;

 private:
  void release();

  std::vector<uint8_t> memory_;
  const uint8_t* mapped_ = nullptr;
  size_t mapped_size_ = 0;
};

}  // namespace qv
