#pragma once
// A page's text for the front end: as one string (for copying), and cut into
// segments, runs of characters side by side on one line with their boxes,
// over which the front end lays its selectable text layer.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/area.h"
#include "pdf/text/page_text.h"

namespace qv {

struct TextSegment {
  std::string text;  // UTF-8, not trimmed
  Area box;          // the union of the boxes of its characters that have one
  uint64_t start = 0;  // index of the character that opened the segment
  bool eol = false;    // a line break followed with no other kept segment in between
};

struct PageSegments {
  uint32_t page = 0;
  std::vector<TextSegment> segments;
};

// The characters in order without carriage returns.
std::string plain_text(const PageText& text);
std::vector<TextSegment> segment_text(const PageText& text);

Result<std::string> page_plain_text_job(EngineContext& ctx, uint32_t doc, uint32_t page);
Result<PageSegments> segment_page_text(EngineContext& ctx, uint32_t doc, uint32_t page);

// {"page", "segments": [{"text", "x", "y", "w", "h", "start", "eol"}]}
Json page_segments_to_json(const PageSegments& segments);

}  // namespace qv
