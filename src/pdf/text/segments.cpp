/*
 * Turns a page's characters and boxes into one string or into positioned segments, and the
 * segments into JSON. Segmentation is one pass in character order with at most one segment open: a
 * boxed character extends it or replaces it, and a line break ends it. Both page-level calls first
 * get the text through page_text and hand its error on unchanged.
 */
#include "pdf/text/segments.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "pdf/text/page_geometry.h"
#include "base/utf8.h"

namespace qv {

std::string plain_text(const PageText& text) {
  std::string out;
  out.reserve(text.chars.size());
  for (uint32_t c : text.chars) {
    if (c != 13) append_utf8(out, c);
  }
  return out;
}

namespace {

struct OpenSegment {
  std::u32string text;
  Area box;
  uint64_t start = 0;
  Area last;  // the last character of the segment that had a box
};

bool has_visible_char(std::u32string_view text) {
  return std::any_of(text.begin(), text.end(), [](char32_t c) { return !is_unicode_space(c); });
}

// The gap runs from the right edge of the last boxed character, not of the whole box. With both
// heights 10 and a last character at x 10, width 5, the next must start strictly between 10 and
// 45.
bool joins(const OpenSegment& s, const Area& b) {
  if (!same_line(s.box, b)) return false;
  float gap = b.x - (s.last.x + s.last.w);
  return gap > -0.5f * s.last.h && gap < 3.0f * std::max(s.box.h, b.h);
}

}  // namespace

std::vector<TextSegment> segment_text(const PageText& text) {
  std::vector<TextSegment> out;
  std::optional<OpenSegment> open;
  // Appends the open segment when it has a size and something visible;
  // answers whether it was kept.
  auto close = [&](bool eol) {
    bool kept = false;
    if (open && open->box.w > 0 && open->box.h > 0 && has_visible_char(open->text)) {
      out.push_back(TextSegment{to_utf8(open->text), open->box, open->start, eol});
      kept = true;
    }
    open.reset();
    return kept;
  };
  for (size_t i = 0; i < text.chars.size(); ++i) {
    char32_t c = text.chars[i];
    const Area& b = text.boxes[i];
    if (c == 13 || c == 10) {
      // When nothing was kept, the break marks the last kept segment instead, so the LF of a CR LF
      // pair just sets the same flag again.
      if (!close(true) && !out.empty()) out.back().eol = true;
      continue;
    }
    if (b.w <= 0 || b.h <= 0) {
      // Boxless characters stay in the text, so code point k of a segment is character start + k;
      // with no segment open they are dropped.
      if (open) open->text.push_back(c);
      continue;
    }
    if (open && joins(*open, b)) {
      open->text.push_back(c);
      open->box = union_rect(open->box, b);
      open->last = b;
      continue;
    }
    close(false);
    open = OpenSegment{std::u32string(1, c), b, i, b};
  }
  close(false);
  return out;
}

Result<std::string> page_plain_text_job(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto text = page_text(ctx, doc, page);
  if (!text) return std::unexpected(text.error());
  return plain_text(**text);
}

Result<PageSegments> segment_page_text(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto text = page_text(ctx, doc, page);
  if (!text) return std::unexpected(text.error());
  return PageSegments{page, segment_text(**text)};
}

Json page_segments_to_json(const PageSegments& segments) {
  Json list = Json::array();
  for (const auto& s : segments.segments) {
    Json one = Json::object();
    one["text"] = s.text;
    one["x"] = json_f32(s.box.x);
    one["y"] = json_f32(s.box.y);
    one["w"] = json_f32(s.box.w);
    one["h"] = json_f32(s.box.h);
    one["start"] = s.start;
    one["eol"] = s.eol;
    list.push_back(std::move(one));
  }
  Json out = Json::object();
  out["page"] = segments.page;
  out["segments"] = std::move(list);
  return out;
}

}  // namespace qv
