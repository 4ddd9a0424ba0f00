#pragma once
// Merging PDF files from disk into a new file, opened as a new document.

#include <filesystem>
#include <string>
#include <vector>

#include "pdf/engine/doc_state.h"

namespace qv {

// Joins every page of every input, in order, writes the result to `path`
// and opens it. At least two inputs ("NO_FILES"); inputs that need a
// password or hold no pages are refused.
Result<DocState> merge_files_job(EngineContext& ctx, const std::vector<std::string>& paths,
                                 const std::filesystem::path& path);

}  // namespace qv
