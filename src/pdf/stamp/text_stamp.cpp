/*
 * Draws short texts along the top and bottom edges of the chosen pages and adds them as front
 * stamps. The options are checked first, then the texts are expanded for all pages and their fonts
 * prepared in one go. A second pass over the pages places the prepared lines, writes one content
 * stream per page with all its items, attaches the fonts and rebuilds the page's contents. The two
 * passes are tied together by the index ranges in "first", so both must go through pages and items
 * in the same order.
 */
#include "pdf/stamp/text_stamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf/engine/commit.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"
#include "pdf/geometry/placement.h"
#include "pdf/stamp/stamp_fonts.h"

namespace qv {

namespace {

constexpr std::string_view kStampSlotNames[] = {"topLeft",    "topCenter",    "topRight",
                                                "bottomLeft", "bottomCenter", "bottomRight"};

// An empty text is blank too, as the loop then finds nothing to object to.
bool text_stamp_is_blank(std::string_view text) {
  for (char32_t c : model::decode_utf8(text)) {
    if (!model::is_unicode_space(c)) return false;
  }
  return true;
}

// The searched text must not be empty: the position would then never move on and the loop would
// not end. Inserted text is not searched again.
void text_stamp_replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out += to;
    at = found + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// Relies on the three top places coming first in StampSlot.
bool slot_is_top(StampSlot slot) { return static_cast<int>(slot) < 3; }

}  // namespace

std::string_view stamp_slot_json_name(StampSlot slot) { return kStampSlotNames[static_cast<size_t>(slot)]; }

std::string_view text_stamp_label(StampKind kind) {
  switch (kind) {
    case StampKind::bates: return "add_bates";
    case StampKind::page_number: return "add_page_numbers";
    default: return "add_header_footer";
  }
}

std::string expand_stamp_placeholders(std::string_view text, uint64_t n, uint64_t total, uint32_t digits) {
  std::string number = std::to_string(n);
  // Padding only widens: with 4 digits, 7 becomes "0007" while 12345 stays as it is. The total is
  // written without padding.
  const size_t width = std::min<uint32_t>(digits, 12);
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  std::string out(text);
  text_stamp_replace_all(out, "{n}", number);
  text_stamp_replace_all(out, "{total}", std::to_string(total));
  return out;
}

Status add_text_stamps_to_model(model::ObjectModel& model, const TextStamp& stamp) {
  if (stamp.kind != StampKind::header && stamp.kind != StampKind::page_number && stamp.kind != StampKind::bates) {
    return fail("INVALID_STAMP");
  }
  // The size is held between 4 and 144. With the limit as the first argument of std::max, a size
  // that is not a number ends up as 4.
  const float size = std::min(144.0f, std::max(4.0f, stamp.size));
  auto rgb = parse_color(stamp.color);
  if (!rgb) return std::unexpected(rgb.error());
  std::vector<const SlotText*> items;
  for (const SlotText& item : stamp.items) {
    // Blank items are left out here, so the item index k used below counts only the items that are
    // drawn.
    if (!text_stamp_is_blank(item.text)) items.push_back(&item);
  }
  if (items.empty()) return fail("EMPTY_TEXT");
  const std::vector<model::ObjectId> ids = model::page_ids(model);
  auto selected = select_stamp_pages(stamp.pages, ids.size());
  if (!selected) return std::unexpected(selected.error());

  // Numbers never wrap: two pages with one Bates number would be worse than
  // no stamp at all.
  const uint64_t count = selected->size();
  // The check for zero pages comes first because count - 1 would wrap around. Subtracting from the
  // maximum keeps the test itself from overflowing.
  if (count > 0 && stamp.start > std::numeric_limits<uint64_t>::max() - (count - 1)) {
    return fail(app_error("NUMBER_OVERFLOW", "the last number would not fit in 64 bits"));
  }
  // This is the last number given out and not the number of pages: three pages starting at 5 get
  // 5, 6 and 7, with a total of 7.
  const uint64_t total = count > 0 ? stamp.start + (count - 1) : stamp.start;
  // Every line of every item on every page, drawn with fonts prepared at
  // once; first[p][k] is where the lines of item k on page p begin.
  std::vector<std::string> texts;
  std::vector<std::vector<std::pair<size_t, size_t>>> first(selected->size());
  for (size_t p = 0; p < selected->size(); ++p) {
    // Numbers follow the position within the selection, not the page's place in the document.
    const uint64_t n = stamp.start + p;
    for (const SlotText* item : items) {
      const std::vector<std::string> lines =
          drawable_lines(expand_stamp_placeholders(item->text, n, total, stamp.digits));
      // The range is noted before the lines are appended, while texts.size() is still the index of
      // the first one.
      first[p].emplace_back(texts.size(), lines.size());
      texts.insert(texts.end(), lines.begin(), lines.end());
    }
  }
  auto fonts = prepare_stamp_fonts(model, stamp.font, texts);
  if (!fonts) return std::unexpected(fonts.error());

  const float margin = std::max(stamp.margin, 0.0f);
  const float line_height = size * 1.25f;
  using model::format_pdf_number_fine;
  for (size_t p = 0; p < selected->size(); ++p) {
    const model::ObjectId page = ids[(*selected)[p]];
    const PageBox box = page_box(model, page);
    const ViewFrame frame = view_frame(box);
    // The fill colour is set once and holds for all items of the page; the q ... Q added by
    // add_stamp_stream ends it.
    std::string ops = format_pdf_number_fine((*rgb)[0]) + ' ' + format_pdf_number_fine((*rgb)[1]) + ' ' +
                      format_pdf_number_fine((*rgb)[2]) + " rg\n";
    for (size_t k = 0; k < items.size(); ++k) {
      // The count here is the item's number of lines and hides the page count of the same name
      // above.
      const auto [begin, count] = first[p][k];
      // The highest ascent and lowest descent over all runs of the item serve for its every line,
      // so a fallback font in one line does not make the spacing uneven. Descent is zero or
      // negative.
      float ascent = 0;
      float descent = 0;
      for (size_t l = begin; l < begin + count; ++l) {
        for (const FontRun& run : fonts->lines[l].runs()) {
          const float upem = static_cast<float>(run.font->units_per_em);
          const float a = static_cast<float>(run.font->ascender) * size / upem;
          const float d = static_cast<float>(run.font->descender) * size / upem;
          if (!std::isnan(a)) ascent = std::max(ascent, a);
          if (!std::isnan(d)) descent = std::min(descent, d);
        }
      }
      const StampSlot slot = items[k]->slot;
      for (size_t i = 0; i < count; ++i) {
        const DrawnLine& line = fonts->lines[begin + i];
        if (line.empty()) continue;
        const float width = line.width(size);
        float x = margin;
        switch (slot) {
          case StampSlot::top_center:
          case StampSlot::bottom_center: x = (frame.width - width) * 0.5f; break;
          // The width is taken off so that the text ends at the margin: 600 wide, margin 28 and
          // text 100 give x = 472.
          case StampSlot::top_right:
          case StampSlot::bottom_right: x = frame.width - margin - width; break;
          default: break;
        }
        // Lines stack down from the top margin, or up from the bottom one.
        const float y = slot_is_top(slot) ? margin + ascent + static_cast<float>(i) * line_height
                                          : frame.height - margin + descent -
                                                static_cast<float>(count - 1 - i) * line_height;
        write_stamp_text_runs(ops, fonts->fonts, line, size, rotated_placement_matrix(box, x, y, 0.0f));
      }
    }
    if (auto attached = add_stamp_font_resources(fonts->fonts, model, page); !attached) return attached;
    const model::ObjectId id = model.add_object(model::Object(add_stamp_stream(stamp.kind, false, std::move(ops))));
    // No kinds are given for removal, so stamps already on the page stay and a second run adds to
    // them.
    if (auto rebuilt = rebuild_page_contents(model, page, {AddedStamp{id, stamp.kind, false}}, {}); !rebuilt) {
      return rebuilt;
    }
  }
  return {};
}

Result<DocState> add_text_stamps(EngineContext& ctx, uint32_t doc, const TextStamp& stamp, std::string_view label) {
  auto edit = [&](model::ObjectModel& model) { return add_text_stamps_to_model(model, stamp); };
  return with_model_edit_codes(commit_object_model_edit(ctx, doc, label, edit), kRewriteCodes);
}

}  // namespace qv
