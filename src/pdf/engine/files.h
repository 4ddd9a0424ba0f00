#pragma once
// File names and the atomic file write through which every file the
// program produces is written.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "pdf/engine/error.h"

namespace qv {

// True when the last component's extension is "pdf" in any ASCII case.
bool has_pdf_extension(const std::filesystem::path& path);
// The last component as text; "document.pdf" when there is none.
std::string display_name(const std::filesystem::path& path);
// A path as text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The path unchanged when it already has the extension (jpeg counts as jpg),
// otherwise the path with "." and the extension appended.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

// Writes a temporary file beside the target, flushes it and renames it over
// the target, then flushes the folder. "SAVE_FAILED" with the system's text;
// on failure the target is untouched and no temporary file is left.
Status write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes);
// The temporary file's name for a target (exposed for tests).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, uint64_t pid, uint64_t nanos);

// Text made valid UTF-8 (invalid sequences become U+FFFD).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace qv
