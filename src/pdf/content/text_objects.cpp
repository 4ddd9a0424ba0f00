#include "pdf/content/text_objects.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "pdf/content/page_objects.h"
#include "pdf/fonts/shaping.h"
#include "pdf/fonts/type0.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/resource_name.h"
#include "pdf/model/stream_compress.h"
#include "pdf/engine/work_budget.h"
#include "pdf/fonts/subset.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/model/text.h"
#include "base/color.h"
#include "base/utf8.h"

namespace qv {

Result<PdfiumColor> pdfium_color_from_text(std::string_view text) {
  auto rgb = parse_color(text);
  if (!rgb) return std::unexpected(rgb.error());
  auto byte = [](float c) {
    const float v = std::round(c * 255.0f);
    return static_cast<unsigned int>(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  return PdfiumColor{byte((*rgb)[0]), byte((*rgb)[1]), byte((*rgb)[2]), 255};
}

std::expected<void, pdfium::Error> set_object_fill_color(FPDF_PAGEOBJECT object, const PdfiumColor& color) {
  if (!pdfium::api().FPDFPageObj_SetFillColor(object, color.r, color.g, color.b, color.a)) {
    return std::unexpected(pdfium::call_failed("FPDFPageObj_SetFillColor"));
  }
  return {};
}

bool text_chars_in_set(std::string_view text, const std::set<char32_t>& chars) {
  for (char32_t c : model::decode_utf8(text)) {
    if (is_unicode_space(c)) continue;
    if (chars.count(c) == 0) return false;
  }
  return true;
}

std::optional<bool> object_text_matches(FPDF_PAGE page, FPDF_PAGEOBJECT object, std::string_view text) {
  if (object == nullptr) return std::nullopt;
  pdfium::TextPage text_page = load_object_text_page(page);
  const std::u32string read = model::decode_utf8(text_object_text(text_page.get(), object));
  const std::u32string wanted = model::decode_utf8(text);
  return trim_white_space(read) == trim_white_space(wanted);
}

Status insert_text_objects(const Document& doc, uint32_t page, std::optional<uint32_t> insertion_index,
                           std::string_view text, FontFamily family, float font_size, const PdfiumColor& color,
                           const Matrix& matrix) {
  // PDFium's text objects keep characters beyond the Basic Multilingual
  // Plane (emoji and the like) neither drawable nor extractable: refuse
  // them rather than leave an empty box.
  for (char32_t c : model::decode_utf8(text)) {
    if (c > 0xFFFF) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      return fail(app_error_with_message("FONT_MISSING_GLYPHS", code));
    }
  }
  auto runs = font_runs_for_text(family, drawable_line(text));
  if (!runs) return std::unexpected(runs.error());
  const pdfium::Api& a = pdfium::api();
  const auto& [ma, mb, mc, md, me, mf] = matrix;
  float dx = 0;
  uint32_t i = 0;
  for (const FontRun& run : *runs) {
    const std::vector<char32_t> chars = model::sorted_unique_chars(run.text);
    // PDFium names the font after its program: the program carries the
    // subset's tagged name, so that readers know the font for a subset.
    auto subset = subset_truetype_font(run.font->data, run.font->face_index, chars, {},
                                       subset_font_name(chars, run.font->postscript_name));
    if (!subset) return std::unexpected(subset.error());
    pdfium::Font font(a.FPDFText_LoadFont(doc.pdf.get(), subset->data(), static_cast<uint32_t>(subset->size()),
                                          pdfium::kFontTrueType, 1));
    if (!font) return std::unexpected(pdfium_last_error());
    pdfium::PageObject object(a.FPDFPageObj_CreateTextObj(doc.pdf.get(), font.get(), font_size));
    if (!object) return std::unexpected(pdfium_last_error());
    const std::vector<FPDF_WCHAR> utf16 = utf16_for_pdfium(run.text);
    if (!a.FPDFText_SetText(object.get(), utf16.data())) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFText_SetText")));
    }
    if (auto filled = set_object_fill_color(object.get(), color); !filled) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", filled.error()));
    }
    a.FPDFPageObj_Transform(object.get(), ma, mb, mc, md, ma * dx + me, mb * dx + mf);
    const float width = measure_run_width(*run.font, run.text, font_size);

    auto loaded_or = load_document_page(doc, page);
    if (!loaded_or) return std::unexpected(loaded_or.error());
    pdfium::Page loaded = std::move(*loaded_or);
    bool inserted = true;
    if (insertion_index) {
      const uint64_t place = uint64_t(*insertion_index) + i;
      const int count = a.FPDFPage_CountObjects(loaded.get());
      if (count >= 0 && place <= static_cast<uint64_t>(count)) {
        inserted = a.FPDFPage_InsertObjectAtIndex(loaded.get(), object.get(), static_cast<size_t>(place)) != 0;
      } else {
        a.FPDFPage_InsertObject(loaded.get(), object.get());
      }
    } else {
      a.FPDFPage_InsertObject(loaded.get(), object.get());
    }
    if (!inserted) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_InsertObjectAtIndex")));
    }
    (void)object.release();  // the page owns it now
    if (!a.FPDFPage_GenerateContent(loaded.get())) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_GenerateContent")));
    }
    dx += width;
    ++i;
  }
  return {};
}

bool text_needs_glyph_runs(std::string_view text) {
  for (char32_t c : model::decode_utf8(text)) {
    if (c > 0xFFFF) return true;
  }
  return text_needs_shaping(text);
}

// The lines go into one new content stream after the page's own (wrapped in
// q ... Q), with the faces embedded once, holding every glyph the lines draw.
Status draw_shaped_text(model::ObjectModel& m, uint32_t page, FontFamily family, float size,
                       const PdfiumColor& color, const std::vector<std::string>& lines,
                       const std::vector<Matrix>& placements) {
  const std::vector<model::ObjectId> pages = model::page_ids(m);
  if (page >= pages.size()) return fail("PAGE_OUT_OF_RANGE");
  const model::ObjectId page_id = pages[page];
  struct Face {
    SharedFont font;
    std::set<char32_t> chars;
    std::vector<ShapedRun> shaped;
    std::string name;
  };
  std::map<const LoadedFont*, Face> faces;
  std::vector<std::vector<ShapedRun>> shaped_lines(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (trim_white_space(model::decode_utf8(lines[i])).empty()) continue;
    auto runs = font_runs_for_text(family, lines[i]);
    if (!runs) return std::unexpected(runs.error());
    for (const FontRun& run : *runs) {
      Face& face = faces[run.font.get()];
      face.font = run.font;
      for (char32_t c : model::decode_utf8(run.text)) face.chars.insert(c);
    }
    shaped_lines[i] = shape_font_runs(*runs);
    for (const ShapedRun& run : shaped_lines[i]) faces[run.font.get()].shaped.push_back(run);
  }
  for (auto& [key, face] : faces) {
    const std::vector<char32_t> chars(face.chars.begin(), face.chars.end());
    const std::vector<GlyphText> extra = shaping_extra_glyphs(face.font, chars, face.shaped);
    auto id = embed_type0_font(m, *face.font, chars, extra);
    if (!id) return std::unexpected(id.error());
    face.name = model::unique_resource_name("QvT");
    if (auto set = set_page_resource(m, page_id, "Font", face.name, model::Object::reference(*id)); !set) return set;
  }

  auto channel = [](unsigned v) { return model::format_pdf_number(static_cast<float>(v) / 255.0f); };
  std::string text = "q\n" + channel(color.r) + " " + channel(color.g) + " " + channel(color.b) + " rg\n";
  const std::string size_text = model::format_pdf_number_fine(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (shaped_lines[i].empty()) continue;
    text += "BT\n";
    for (float v : placements[i]) text += model::format_pdf_number_fine(v) + " ";
    text += "Tm\n";
    for (const ShapedRun& run : shaped_lines[i]) {
      text += "/" + faces[run.font.get()].name + " " + size_text + " Tf\n";
      text += shaped_run_text(run, size) + "\n";
    }
    text += "ET\n";
  }
  text += "Q\n";

  auto ids = model::page_content_ids(m, page_id);
  if (!ids) return std::unexpected(ids.error());
  const model::ObjectId open = m.add_object(model::Object(model::new_stream(model::Dictionary{}, {'q', '\n'})));
  const model::ObjectId close = m.add_object(model::Object(model::new_stream(model::Dictionary{}, {'Q', '\n'})));
  model::Stream added = model::new_stream(model::Dictionary{}, std::vector<uint8_t>(text.begin(), text.end()));
  model::compress_stream(added);
  const model::ObjectId added_id = m.add_object(model::Object(std::move(added)));
  std::vector<model::ObjectId> contents{open};
  contents.insert(contents.end(), ids->begin(), ids->end());
  contents.push_back(close);
  contents.push_back(added_id);
  return model::set_page_contents(m, page_id, contents);
}

}  // namespace qv
