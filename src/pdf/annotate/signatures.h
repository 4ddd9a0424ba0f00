#pragma once
// The store of the user's signature and initials images: one PNG file per
// signature and "index.json" (newest first, at most 24 entries) in a folder
// of the application's data folder. No state is kept between calls; every
// change reads the whole index, changes it and replaces the file atomically.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace qv::signatures {

// Entries the index keeps after a save.
inline constexpr size_t kMaxSignatures = 24;
// Largest decoded image.
inline constexpr size_t kMaxSignatureBytes = 4'194'304;

// One record of the index.
struct Entry {
  std::string id;    // "s" and the decimal createdAt
  std::string kind;  // "signature" or "initials"
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t created_at = 0;  // milliseconds since 1970
};

// One record of every answer: the entry and its image as a data URL.
struct SignatureEntry {
  std::string id;
  std::string kind;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t created_at = 0;
  std::string data_url;
};

// 1 to 40 bytes, each an ASCII letter, digit or '-'.
bool is_valid_signature_id(std::string_view id);

// The index; an unreadable or malformed file counts as empty.
std::vector<Entry> read_signature_index(const std::filesystem::path& dir);
// Creates the folder and replaces "index.json" ("SAVE_FAILED").
Status write_signature_index(const std::filesystem::path& dir, const std::vector<Entry>& entries);
// The index in the JSON layout of "index.json" (pretty, two spaces).
std::string signature_index_text(const std::vector<Entry>& entries);
// The entries whose id is valid and whose image file reads, in index order.
std::vector<SignatureEntry> list_signatures(const std::filesystem::path& dir);
// "INVALID_SIGNATURE", "IMAGE_INVALID", "SAVE_FAILED".
Result<std::vector<SignatureEntry>> save_signature(const std::filesystem::path& dir, std::string_view kind,
                                                   std::string_view png);
// "INVALID_SIGNATURE", "SAVE_FAILED".
Result<std::vector<SignatureEntry>> remove_signature(const std::filesystem::path& dir, std::string_view id);

// A compact array of {id, kind, width, height, createdAt, dataUrl}.
Json signature_list_to_json(const std::vector<SignatureEntry>& list);

}  // namespace qv::signatures
