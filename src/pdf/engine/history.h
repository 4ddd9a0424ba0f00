#pragma once
// Undo and redo: stacks of labelled contents (content.h). A content's bytes
// are the document's file bytes in shared pieces: the bytes a document was
// opened from, followed by the incremental update that brings them to the
// step's content. Consecutive steps share their pieces, so a step costs
// what it changed, not a copy of the document.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/pdfium/file_bytes.h"

namespace qv {

struct Content;

struct HistoryEntry {
  std::string label;
  // undo: the content before the step; redo: after it.
  std::shared_ptr<Content> content;
  uint64_t revision = 0;  // history revision of the content
  const pdfium::FileBytes& bytes() const;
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

// Records a new step: the content from before the change under `label`.
// Empties the redo stack and trims the oldest steps to the limits (never the
// last remaining one). The byte limit counts each shared piece once.
void push_history(History& history, std::string_view label, std::shared_ptr<Content> before);

// Puts `entry` on top of an undo or redo stack; the record below it sheds
// what it derived from its bytes (content.h), which only the top keeps, and
// `entry` drops what jobs left for the next job (Content::findings).
void push_entry(std::vector<HistoryEntry>& stack, HistoryEntry entry);

// The bytes the undo stack holds, each shared piece counted once.
uint64_t undo_bytes(const History& history);

}  // namespace qv
