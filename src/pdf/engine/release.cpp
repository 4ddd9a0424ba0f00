#include "pdf/engine/release.h"

#include <malloc.h>

#include "pdf/engine/commit.h"
#include "pdf/engine/content.h"
#include "pdf/engine/document.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pdfium/library.h"

namespace qv {

void release_shown_state(Document& doc) {
  clear_text_cache(doc.text_cache);
  doc.reading = {};
  // The models the listings read and the next object-model edit starts
  // from are read again by them.
  drop_models(doc);
  // The work estimates keep the verdicts on the pages loaded so far, which
  // is all the tab needs when it comes back to them.
  if (doc.content) release_page_work(doc.content->page_work.get());
  for (auto* stack : {&doc.history.undo, &doc.history.redo}) {
    for (HistoryEntry& entry : *stack) {
      if (entry.content) release_page_work(entry.content->page_work.get());
    }
  }
  return_free_memory();
}

void return_free_memory() {
  malloc_trim(0);
  pdfium::return_free_memory();
}

}  // namespace qv
