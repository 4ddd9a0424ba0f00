#include "pdf/engine/release.h"

#include <malloc.h>

#include "pdf/engine/commit.h"
#include "pdf/engine/document.h"
#include "pdf/engine/view_cache.h"
#include "pdf/engine/work_budget.h"

namespace qv {

void release_shown_state(uint32_t id, Document& doc) {
  clear_text_cache(doc.text_cache);
  forget_object_views(id);
  // The work estimates keep the verdicts on the pages loaded so far, which
  // is all the tab needs when it comes back to them.
  release_page_work(doc.page_work.get());
  for (auto* stack : {&doc.history.undo, &doc.history.redo}) {
    for (HistoryEntry& entry : *stack) release_page_work(entry.page_work.get());
  }
  // A model kept for the next object-model edit is read again by that edit.
  doc.kept_model.reset();
  return_free_memory();
}

void return_free_memory() { malloc_trim(0); }

}  // namespace qv
