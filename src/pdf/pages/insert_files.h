#pragma once
// Inserting the pages of PDF files, and one page per image file, into an
// open document at a position.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/doc_state.h"

namespace qv {

inline constexpr const char* kInsertFilesLabel = "insert_pages";

struct InsertFilesResult {
  DocState state;
  uint32_t inserted = 0;  // every page of every PDF, one per image
};

// Reads every file first (the document is untouched until all are read),
// then inserts them in list order from index `at`. One password serves for
// every PDF of the list; an empty one counts as given.
Result<InsertFilesResult> insert_files_job(EngineContext& ctx, uint32_t doc, uint32_t at,
                                           const std::vector<std::string>& paths,
                                           const std::optional<std::string>& password);

// The page size of an image page from its pixel size: 0.75 points per pixel,
// the longer side at most 1440 points, each side at least 36.
std::array<float, 2> image_page_size(uint32_t width_px, uint32_t height_px);

}  // namespace qv
