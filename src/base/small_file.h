#pragma once
// Reading the program's own small files (settings, the library, indexes):
// only a regular file is read, the open never waits (a FIFO or a device in
// its place must not hang start-up), and a file past the size limit is not
// read at all.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace qv {

enum class SmallFileFailure {
  missing,      // nothing at that path
  not_regular,  // a folder, FIFO, socket or device
  too_large,    // larger than the limit
  unreadable,   // the system refused to open or read it
};

std::expected<std::string, SmallFileFailure> read_small_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace qv
