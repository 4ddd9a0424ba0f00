/*
 * Turns a requested selection into a sorted list without duplicates, or refuses it as a whole.
 */
#include "pdf/pages/page_list.h"

#include <algorithm>

#include "pdf/engine/context.h"

namespace qv {

Result<std::vector<uint32_t>> check_page_list(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (pages.empty()) return fail("NO_PAGES");
  std::vector<uint32_t> sorted = pages;
  std::sort(sorted.begin(), sorted.end());
  // unique only drops neighbours, so the sort must come first: {4, 1, 4} becomes {1, 4}.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  uint32_t count = (*found)->page_count();
  for (uint32_t index : sorted) {
    if (index >= count) return fail("PAGE_OUT_OF_RANGE");
  }
  return sorted;
}

}  // namespace qv
