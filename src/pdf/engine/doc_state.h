#pragma once
// The summary of one open document that the front end keeps in step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/document.h"
#include "base/error.h"
#include "base/json_fwd.h"

namespace qv {

struct DocState {
  uint32_t id = 0;
  std::string name;
  std::string path;
  uint64_t revision = 0;
  uint32_t page_count = 0;
  std::vector<PageSize> page_sizes;
  bool dirty = false;
  bool can_undo = false;
  bool can_redo = false;
  std::optional<std::string> undo_label;
  std::optional<std::string> redo_label;
  bool encrypted = false;
  uint64_t file_size = 0;
};

Result<DocState> document_state(EngineContext& ctx, uint32_t id);
Json doc_state_to_json(const DocState& state);

}  // namespace qv
