#include "pdf/stamp/stamp_fonts.h"

#include <algorithm>
#include <set>

#include "pdf/fonts/shaping.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/fonts/type0.h"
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
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.empty()) return fail("NO_PAGES");
  if (out.back() >= page_count) return fail("PAGE_OUT_OF_RANGE");
  return out;
}

Result<StampFonts> prepare_stamp_fonts(model::ObjectModel& document, FontFamily family,
                                       const std::vector<std::string>& texts) {
  StampFonts out;
  out.runs.reserve(texts.size());
  struct FaceUse {
    SharedFont font;
    std::set<char32_t> chars;
    std::vector<ShapedRun> shaped;  // the face's runs of texts that need shaping
  };
  std::map<FontFaceKey, FaceUse> faces;
  for (const std::string& text : texts) {
    if (text.empty()) {
      out.runs.emplace_back();
      continue;
    }
    auto runs = font_runs_for_text(family, text);
    if (!runs) return std::unexpected(runs.error());
    for (const FontRun& run : *runs) {
      FaceUse& use = faces[FontFaceKey{run.font->path, run.font->face_index}];
      if (!use.font) use.font = run.font;
      for (char32_t c : model::decode_utf8(run.text)) use.chars.insert(c);
    }
    if (text_needs_shaping(text)) {
      for (ShapedRun& shaped : shape_font_runs(*runs)) {
        faces[FontFaceKey{shaped.font->path, shaped.font->face_index}].shaped.push_back(std::move(shaped));
      }
    }
    out.runs.push_back(std::move(*runs));
  }
  for (auto& [key, use] : faces) {
    const std::vector<char32_t> chars(use.chars.begin(), use.chars.end());
    std::vector<GlyphText> extra;
    if (!use.shaped.empty()) extra = shaping_extra_glyphs(use.font, chars, use.shaped);
    auto font_id = embed_type0_font(document, *use.font, chars, extra);
    if (!font_id) return std::unexpected(font_id.error());
    out.fonts.emplace(key, StampFont{model::unique_resource_name("QvF"), *font_id, use.font});
  }
  return out;
}

namespace {

bool stamp_runs_need_shaping(const std::vector<FontRun>& runs) {
  for (const FontRun& run : runs) {
    if (text_needs_shaping(run.text)) return true;
  }
  return false;
}

}  // namespace

float measure_runs_width(const std::vector<FontRun>& runs, float size) {
  if (stamp_runs_need_shaping(runs)) return shaped_runs_width(shape_font_runs(runs), size);
  float width = 0;
  for (const FontRun& run : runs) width += measure_run_width(*run.font, run.text, size);
  return width;
}

void write_stamp_text_runs(std::string& content, const std::map<FontFaceKey, StampFont>& fonts,
                           const std::vector<FontRun>& runs, float size, const Matrix& matrix) {
  const auto& [a, b, c, d, e, f] = matrix;
  float advance = 0;
  if (stamp_runs_need_shaping(runs)) {
    // Shaped runs in visual order, each marked with its logical text where
    // its glyphs alone would not read back as typed.
    for (const ShapedRun& run : shape_font_runs(runs)) {
      auto found = fonts.find(FontFaceKey{run.font->path, run.font->face_index});
      if (found == fonts.end()) continue;
      const Matrix placed{a, b, c, d, e + advance * a, f + advance * b};
      content += "q ";
      content += placement_operands(placed);
      content += " cm BT /";
      content += found->second.name;
      content += ' ';
      content += model::format_pdf_number_fine(size);
      content += " Tf 0 0 Td ";
      content += shaped_run_text(run, size);
      content += " ET Q\n";
      advance += shaped_runs_width(std::span<const ShapedRun>(&run, 1), size);
    }
    return;
  }
  for (const FontRun& run : runs) {
    auto found = fonts.find(FontFaceKey{run.font->path, run.font->face_index});
    if (found == fonts.end()) continue;  // every run comes from the same StampFonts
    const Matrix placed{a, b, c, d, e + advance * a, f + advance * b};
    content += "q ";
    content += placement_operands(placed);
    content += " cm BT /";
    content += found->second.name;
    content += ' ';
    content += model::format_pdf_number_fine(size);
    content += " Tf 0 0 Td ";
    content += glyph_hex_string(*run.font, run.text);
    content += " Tj ET Q\n";
    advance += measure_run_width(*run.font, run.text, size);
  }
}

Status add_stamp_font_resources(const std::map<FontFaceKey, StampFont>& fonts, model::ObjectModel& document,
                                model::ObjectId page) {
  for (const auto& [key, font] : fonts) {
    if (auto set = set_page_resource(document, page, "Font", font.name, model::Object(font.font_id)); !set) {
      return set;
    }
  }
  return {};
}

}  // namespace qv
