/*
 * Turns character ranges of a page's text into covering rectangles, using the character boxes that
 * page_text supplies, and writes such rectangles as a JSON array.
 */
#include "pdf/redact/rects.h"

#include "base/json.h"
#include "pdf/text/page_geometry.h"
#include "pdf/text/page_text.h"

namespace qv {

Result<std::vector<Area>> redaction_rects(EngineContext& ctx, uint32_t doc, uint32_t page,
                                          std::span<const RedactRange> ranges) {
  auto text = page_text(ctx, doc, page);
  // Without the page's text there are no boxes to measure, so its error is passed on.
  if (!text) return std::unexpected(text.error());
  std::vector<CharRange> char_ranges;
  char_ranges.reserve(ranges.size());
  for (const auto& [start, end] : ranges) {
    char_ranges.emplace_back(static_cast<size_t>(start), static_cast<size_t>(end));
  }
  return char_ranges_to_rects((*text)->boxes, char_ranges);
}

Json write_area_list(std::span<const Area> areas) {
  Json out = Json::array();
  for (const Area& a : areas) out.push_back(area_to_json(a));
  return out;
}

}  // namespace qv
