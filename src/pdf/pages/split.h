#pragma once
// Splitting a document into new PDF files: by typed page ranges, every N
// pages, or at its top-level bookmarks. The open document is not changed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "pdf/text/outline.h"

namespace qv {

struct EngineContext;

struct SplitMode {
  struct Ranges {
    std::string ranges;  // "1-3, 5; 8-": 1-based, "," or ";" between pieces
  };
  struct Every {
    uint32_t pages = 0;
  };
  struct Bookmarks {};
  std::variant<Ranges, Every, Bookmarks> mode;
};

struct SplitPart {
  std::vector<uint32_t> pages;  // 0-based, ascending, consecutive
  std::optional<std::string> title;
};

// Parts of each mode for a document of `page_count` pages.
Result<std::vector<SplitPart>> parts_from_ranges(std::string_view ranges, uint32_t page_count);  // "INVALID_RANGES"
Result<std::vector<SplitPart>> parts_every(uint32_t pages_per_part, uint32_t page_count);          // "INVALID_RANGES"
Result<std::vector<SplitPart>> parts_from_bookmarks(const std::vector<OutlineNode>& top_level,
                                                    uint32_t page_count);  // "NO_BOOKMARKS"

// The file name stem of part `number` (1-based) of a document with base name `base`.
std::string split_stem(const std::string& base, uint32_t number, const std::optional<std::string>& title);
// `dir`/stem.pdf, or `dir`/stem (2).pdf, (3), ... when something is in the
// way there, or `taken` says the path is spoken for.
std::filesystem::path free_split_path(const std::filesystem::path& dir, const std::string& stem,
                                      const std::function<bool(const std::filesystem::path&)>& taken = {});

// Writes every part into `dir` and answers the paths written, in part order.
// "FOLDER_NOT_FOUND" (checked first), "DOCUMENT_NOT_FOUND", the parts'
// errors, then those of building and writing each file. Files written before
// a failure stay.
Result<std::vector<std::string>> split_document(EngineContext& ctx, uint32_t doc, const SplitMode& mode,
                                                const std::filesystem::path& dir);

}  // namespace qv
