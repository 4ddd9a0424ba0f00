#pragma once
// Undo and redo: stacks of whole-document snapshots with labels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct HistoryEntry {
  std::string label;
  std::vector<uint8_t> bytes;  // undo: the content before the step; redo: after it
  uint64_t revision = 0;       // history revision of the content in `bytes`
};

struct History {
  std::optional<uint64_t> saved_revision = 0;
  std::vector<HistoryEntry> undo;  // oldest first; the last entry is the top
  std::vector<HistoryEntry> redo;
  uint64_t revision = 0;
  uint64_t next_revision = 1;
  uint64_t max_steps = 100;
  uint64_t max_bytes = 536'870'912;

  bool dirty() const { return !saved_revision || *saved_revision != revision; }
};

// Records a new step: the snapshot from before the change under `label`.
// Empties the redo stack and trims the oldest steps to the limits (never the
// last remaining one).
void push_history(History& history, std::string_view label, std::vector<uint8_t> bytes);

}  // namespace qv
