#pragma once
// The top-level entries of a document's outline, for splitting a document
// at its bookmarks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/error.h"

namespace qv {

struct EngineContext;

struct OutlineEntry {
  std::string title;            // trimmed; empty when missing or unreadable
  std::optional<uint32_t> page;  // 0-based, absent when it cannot be resolved
};

// Top-level entries in outline order. The walk is bounded like the outline
// panel's: 20,000 entries in all (counted depth first, children to depth
// 32), so a looping outline ends. "DOCUMENT_NOT_FOUND" only.
Result<std::vector<OutlineEntry>> top_level_outline(EngineContext& ctx, uint32_t doc);

}  // namespace qv
