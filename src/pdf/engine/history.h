#pragma once
// Undo and redo: stacks of labelled snapshots of the whole document. A
// snapshot is the document's file bytes in shared pieces: the bytes a
// document was opened from, followed by the incremental update that brings
// them to the step's content. Consecutive steps share their pieces, so a
// step costs what it changed, not a copy of the document.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/pdfium/file_bytes.h"

namespace qv {

struct PageWorkCache;

struct HistoryEntry {
  std::string label;
  pdfium::FileBytes bytes;  // undo: the content before the step; redo: after it
  uint64_t revision = 0;    // history revision of the content in `bytes`
  // What was known of the pages' work for the content in `bytes`
  // (work_budget.h), given back to the document when the step is applied:
  // an undo right after an edit then neither frees the estimate nor reads
  // it again. Only the top entry of each stack keeps one (an estimate of a
  // large file is large).
  std::shared_ptr<PageWorkCache> page_work;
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
// last remaining one). The byte limit counts each shared piece once.
void push_history(History& history, std::string_view label, pdfium::FileBytes bytes,
                  std::shared_ptr<PageWorkCache> page_work = nullptr);

// Puts `entry` on top of an undo or redo stack; the entry below it gives up
// its page-work estimate, which only the top entry keeps.
void push_entry(std::vector<HistoryEntry>& stack, HistoryEntry entry);

// The bytes the undo stack holds, each shared piece counted once.
uint64_t undo_bytes(const History& history);

}  // namespace qv
