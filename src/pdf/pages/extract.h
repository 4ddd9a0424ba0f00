#pragma once
// Extracting pages into a new PDF file; the open document is not changed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv {

struct EngineContext;

// Writes the listed pages (ascending, each once) to a new file at `path`.
// "NOT_A_PDF" for a target without the pdf extension, before anything else.
Status extract_pages(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages,
                     const std::filesystem::path& path);

// The bytes of a new PDF holding the listed pages of the open document.
Result<std::vector<uint8_t>> pages_to_new_pdf(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages);

// The 1-based page-range text of 0-based indices: [0, 1, 2, 4] gives "1-3,5".
std::string page_range_text(std::vector<uint32_t> pages);

}  // namespace qv
