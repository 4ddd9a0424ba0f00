#include "pdf/engine/history.h"

#include "pdf/engine/content.h"

#include <unordered_map>

namespace qv {

namespace {

// How many undo entries hold each piece.
using PieceUse = std::unordered_map<const HeldBytes*, size_t>;

// Counts an entry's pieces in; answers the bytes it adds to the total.
uint64_t add_entry(PieceUse& use, const HistoryEntry& entry) {
  uint64_t added = 0;
  for (const auto& piece : entry.bytes().pieces()) {
    if (use[piece.get()]++ == 0) added += piece->size();
  }
  return added;
}

// Counts an entry's pieces out; answers the bytes no other entry holds.
uint64_t remove_entry(PieceUse& use, const HistoryEntry& entry) {
  uint64_t freed = 0;
  for (const auto& piece : entry.bytes().pieces()) {
    if (--use[piece.get()] == 0) freed += piece->size();
  }
  return freed;
}

}  // namespace

uint64_t undo_bytes(const History& history) {
  PieceUse use;
  uint64_t sum = 0;
  for (const auto& e : history.undo) sum += add_entry(use, e);
  return sum;
}

const pdfium::FileBytes& HistoryEntry::bytes() const { return content->bytes; }

void push_entry(std::vector<HistoryEntry>& stack, HistoryEntry entry) {
  if (!stack.empty()) stack.back().content->shed();
  // What a job left for the next job on the content served it only while
  // the content was current.
  drop_findings(*entry.content);
  stack.push_back(std::move(entry));
}

void push_history(History& history, std::string_view label, std::shared_ptr<Content> before) {
  push_entry(history.undo, HistoryEntry{std::string(label), std::move(before), history.revision});
  history.redo.clear();
  history.revision = history.next_revision;
  history.next_revision += 1;

  PieceUse use;
  uint64_t sum = 0;
  for (const auto& e : history.undo) sum += add_entry(use, e);
  size_t drop = 0;
  while (history.undo.size() - drop >= 2 &&
         (history.undo.size() - drop > history.max_steps || sum > history.max_bytes)) {
    sum -= remove_entry(use, history.undo[drop]);
    ++drop;
  }
  if (drop) history.undo.erase(history.undo.begin(), history.undo.begin() + static_cast<ptrdiff_t>(drop));
}

}  // namespace qv
