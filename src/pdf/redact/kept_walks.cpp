/*
 * Decides whether a page walk saved by the analysis can serve again, by comparing the options,
 * page object, content streams and boxes it ran with.
 */
#include "pdf/redact/kept_walks.h"

#include <algorithm>

namespace qv {

const PageScrub* kept_page_walk(const KeptPageWalks* kept, uint32_t page, model::ObjectId id,
                                std::span<const model::ObjectId> contents, std::span<const PdfRect> boxes,
                                const ScrubOptions& options) {
  if (!kept || kept->fill != options.fill || kept->touched_paths != options.touched_paths ||
      kept->terms != options.terms) {
    return nullptr;
  }
  auto found = kept->pages.find(page);
  if (found == kept->pages.end()) return nullptr;
  const KeptPageWalk& walk = found->second;
  // Order counts in both lists.
  if (walk.page != id || !std::ranges::equal(walk.contents, contents) || !std::ranges::equal(walk.boxes, boxes)) {
    return nullptr;
  }
  // Points into `kept`, so it must not outlive that entry.
  return &walk.walk;
}

}  // namespace qv
