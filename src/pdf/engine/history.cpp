#include "pdf/engine/history.h"

namespace qv {

void push_history(History& history, std::string_view label, std::vector<uint8_t> bytes) {
  history.undo.push_back(HistoryEntry{std::string(label), std::move(bytes), history.revision});
  history.redo.clear();
  history.revision = history.next_revision;
  history.next_revision += 1;

  uint64_t sum = 0;
  for (const auto& e : history.undo) sum += e.bytes.size();
  size_t drop = 0;
  while (history.undo.size() - drop >= 2 &&
         (history.undo.size() - drop > history.max_steps || sum > history.max_bytes)) {
    sum -= history.undo[drop].bytes.size();
    ++drop;
  }
  if (drop) history.undo.erase(history.undo.begin(), history.undo.begin() + static_cast<ptrdiff_t>(drop));
}

}  // namespace qv
