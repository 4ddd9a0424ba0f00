/*
 * Chooses the pages for a stamp and turns its texts into embedded fonts and content operators.
 * prepare_stamp_fonts yields the font map that write_stamp_text_runs names in the content and
 * add_stamp_font_resources registers on the page; both must get the same map, or the names in the
 * content would not resolve.
 */
#include "pdf/stamp/stamp_fonts.h"

#include <algorithm>

#include "pdf/fonts/drawn_line.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/resource_name.h"
#include "pdf/model/text.h"

namespace qv {

Result<std::vector<uint32_t>> select_stamp_pages(const std::optional<std::vector<uint32_t>>& pages,
                                                 size_t page_count) {
  std::vector<uint32_t> out;
  if (!pages) {
    out.reserve(page_count);
    for (size_t i = 0; i < page_count; ++i) out.push_back(static_cast<uint32_t>(i));
    return out;
  }
  out = *pages;
  std::sort(out.begin(), out.end());
  // unique drops only neighbouring duplicates, so the sort must come first: {4, 1, 4} becomes {1,
  // 4}.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.empty()) return fail("NO_PAGES");
  // After the sort the last index is the largest, so one test covers the list; the empty test
  // above must precede back().
  if (out.back() >= page_count) return fail("PAGE_OUT_OF_RANGE");
  return out;
}

Result<StampFonts> prepare_stamp_fonts(model::ObjectModel& document, FontFamily family,
                                       const std::vector<std::string>& texts) {
  StampFonts out;
  out.lines.reserve(texts.size());
  FaceUses faces;
  for (const std::string& text : texts) {
    if (text.empty()) {
      // Keeps lines in step with texts, so that line i belongs to text i.
      out.lines.emplace_back();
      continue;
    }
    auto runs = font_runs_for_text(family, text);
    if (!runs) return std::unexpected(runs.error());
    out.lines.emplace_back(std::move(*runs));
    faces.add(out.lines.back());
  }
  // Embedding waits until all texts are split, because each subset must hold the characters of
  // every one.
  for (const auto& [key, use] : faces.uses()) {
    auto font_id = embed_face_use(document, use);
    if (!font_id) return std::unexpected(font_id.error());
    out.fonts.emplace(key, StampFont{model::unique_resource_name("QvF"), *font_id, use.font});
  }
  return out;
}

void write_stamp_text_runs(std::string& content, const std::map<FontFaceKey, StampFont>& fonts,
                           const DrawnLine& line, float size, const Matrix& matrix) {
  const auto& [a, b, c, d, e, f] = matrix;
  float advance = 0;
  for (const DrawnRun& run : line.drawn(size)) {
    auto found = fonts.find(face_key(*run.font));
    if (found == fonts.end()) continue;  // every run comes from the same StampFonts
    // Moves the origin along the baseline direction (a, b): with a = 0, b = 1 and an advance of
    // 30, f grows by 30. The q and Q around each run keep its cm from adding to the next one's.
    const Matrix placed{a, b, c, d, e + advance * a, f + advance * b};
    content += "q ";
    content += placement_operands(placed);
    content += " cm BT /";
    content += found->second.name;
    content += ' ';
    content += model::format_pdf_number_fine(size);
    content += " Tf 0 0 Td ";
    content += run.operators;
    content += " ET Q\n";
    advance += run.advance;
  }
}

Status add_stamp_font_resources(const std::map<FontFaceKey, StampFont>& fonts, model::ObjectModel& document,
                                model::ObjectId page) {
  // Registers the whole map, whether or not this page uses each font, and stops at the first
  // failure.
  for (const auto& [key, font] : fonts) {
    if (auto set = set_page_resource(document, page, "Font", font.name, model::Object(font.font_id)); !set) {
      return set;
    }
  }
  return {};
}

}  // namespace qv
