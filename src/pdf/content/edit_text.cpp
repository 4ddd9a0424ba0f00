#include "pdf/content/edit_text.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "pdf/content/kept_content.h"
#include "pdf/content/page_objects.h"
#include "pdf/content/text_objects.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/model/model_io.h"
#include "pdf/model/text.h"
#include "base/utf8.h"

namespace qv {

namespace {

// What the edit reads of the object before it changes anything.
struct EditedTextObject {
  std::set<char32_t> family_chars;
  bool embedded = true;
  float font_size = 0;
  Matrix matrix{};
  PdfiumColor color;
  int flags = 0;
  // Whether the font advances for a space: fonts of TeX output have no
  // space glyph and set words apart by positioning instead.
  bool draws_space = true;
};

AppError edit_text_pdfium_failure(std::string_view call) {
  return app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed(call));
}

Result<EditedTextObject> inspect_text_object(const Document& d, uint32_t page, uint32_t index) {
  auto loaded_or = load_document_page(d, page);
  if (!loaded_or) return std::unexpected(loaded_or.error());
  pdfium::Page loaded = std::move(*loaded_or);
  const pdfium::Api& a = pdfium::api();
  FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(loaded.get(), static_cast<int>(index));
  if (object == nullptr) return fail("OBJECT_NOT_FOUND");
  if (a.FPDFPageObj_GetType(object) != pdfium::kPageObjectText) return fail("NOT_TEXT");

  EditedTextObject out;
  FPDF_FONT font = a.FPDFTextObj_GetFont(object);
  const std::string family = font_family_name(font);
  pdfium::TextPage text_page = load_object_text_page(loaded.get());
  const std::map<FPDF_PAGEOBJECT, std::string> texts = text_objects_texts(text_page.get());
  for (int i = 0;; ++i) {
    FPDF_PAGEOBJECT other = a.FPDFPage_GetObject(loaded.get(), i);
    if (other == nullptr) break;
    if (a.FPDFPageObj_GetType(other) != pdfium::kPageObjectText) continue;
    if (font_family_name(a.FPDFTextObj_GetFont(other)) != family) continue;
    auto found = texts.find(other);
    if (found == texts.end()) continue;
    for (char32_t c : model::decode_utf8(found->second)) out.family_chars.insert(c);
  }
  out.embedded = a.FPDFFont_GetIsEmbedded(font) != 0;
  if (!a.FPDFTextObj_GetFontSize(object, &out.font_size)) out.font_size = 0;
  FS_MATRIX m{};
  if (!a.FPDFPageObj_GetMatrix(object, &m)) return std::unexpected(edit_text_pdfium_failure("FPDFPageObj_GetMatrix"));
  out.matrix = {m.a, m.b, m.c, m.d, m.e, m.f};
  unsigned int r = 0, g = 0, b = 0, alpha = 0;
  if (a.FPDFPageObj_GetFillColor(object, &r, &g, &b, &alpha) && r <= 255 && g <= 255 && b <= 255 && alpha <= 255) {
    out.color = PdfiumColor{r, g, b, alpha};
  } else {
    out.color = PdfiumColor{0, 0, 0, 255};
  }
  out.flags = a.FPDFFont_GetFlags(font);
  float space = 0;
  out.draws_space = a.FPDFFont_GetGlyphWidth(font, U' ', 1.0f, &space) && space > 0.01f;
  return out;
}

// The page loaded, and its object at `index`.
Result<std::pair<pdfium::Page, FPDF_PAGEOBJECT>> load_page_object(const Document& d, uint32_t page, uint32_t index) {
  auto loaded = load_document_page(d, page);
  if (!loaded) return std::unexpected(loaded.error());
  FPDF_PAGEOBJECT object = pdfium::api().FPDFPage_GetObject(loaded->get(), static_cast<int>(index));
  if (object == nullptr) return std::unexpected(edit_text_pdfium_failure("FPDFPage_GetObject"));
  return std::pair<pdfium::Page, FPDF_PAGEOBJECT>(std::move(*loaded), object);
}

// Tries the change on the object itself; true when its text then reads back
// as the new text and the change is kept, false when it was dropped.
Result<bool> edit_text_in_place(const Document& d, uint32_t page, uint32_t index, const TextChange& change,
                                float scale, const Matrix& matrix, const PdfiumColor& color) {
  auto found = load_page_object(d, page, index);
  if (!found) return std::unexpected(found.error());
  auto& [loaded, object] = *found;
  const pdfium::Api& a = pdfium::api();
  const std::vector<FPDF_WCHAR> utf16 = utf16_for_pdfium(change.text);
  if (!a.FPDFText_SetText(object, utf16.data())) return std::unexpected(edit_text_pdfium_failure("FPDFText_SetText"));
  if (std::fabs(scale - 1.0f) > 0.001f) {
    // This PDFium has no call that sets a text object's font size; scaling
    // the object's matrix about its baseline start gives the same visible
    // size and position.
    const FS_MATRIX scaled{matrix[0] * scale, matrix[1] * scale, matrix[2] * scale,
                           matrix[3] * scale, matrix[4],         matrix[5]};
    if (!a.FPDFPageObj_SetMatrix(object, &scaled)) {
      return std::unexpected(edit_text_pdfium_failure("FPDFPageObj_SetMatrix"));
    }
  }
  if (auto filled = set_object_fill_color(object, color); !filled) {
    return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", filled.error()));
  }
  if (object_text_matches(loaded.get(), object, change.text) != true) {
    return false;  // the page closes without its content regenerated: nothing of the attempt stays
  }
  if (!a.FPDFPage_GenerateContent(loaded.get())) {
    return std::unexpected(edit_text_pdfium_failure("FPDFPage_GenerateContent"));
  }
  return true;
}

// The name of the marked-content sequence that holds the edited object's
// place in the page's drawing order while its new text is drawn.
constexpr std::string_view kEditedTextMark = "QvEditedText";

bool has_edited_text_mark(FPDF_PAGEOBJECT object) {
  const pdfium::Api& a = pdfium::api();
  const std::u16string wanted(kEditedTextMark.begin(), kEditedTextMark.end());
  for (int i = 0, n = a.FPDFPageObj_CountMarks(object); i < n; ++i) {
    FPDF_PAGEOBJECTMARK mark = a.FPDFPageObj_GetMark(object, static_cast<unsigned long>(i));
    char16_t name[32] = {};
    unsigned long length = 0;
    if (mark != nullptr && a.FPDFPageObjMark_GetName(mark, name, sizeof name, &length) &&
        length == (wanted.size() + 1) * sizeof(char16_t) && std::u16string(name) == wanted) {
      return true;
    }
  }
  return false;
}

// Marks the edited object, its content written anew with the mark around it.
Status mark_edited_object(const Document& d, uint32_t page, uint32_t index) {
  auto found = load_page_object(d, page, index);
  if (!found) return std::unexpected(found.error());
  auto& [loaded, object] = *found;
  const pdfium::Api& a = pdfium::api();
  if (a.FPDFPageObj_AddMark(object, std::string(kEditedTextMark).c_str()) == nullptr) {
    return std::unexpected(edit_text_pdfium_failure("FPDFPageObj_AddMark"));
  }
  if (!a.FPDFPage_GenerateContent(loaded.get())) {
    return std::unexpected(edit_text_pdfium_failure("FPDFPage_GenerateContent"));
  }
  return {};
}

// Takes the marked object off the page, PDFium writing the page's content
// anew without it.
Status take_marked_object(const Document& d, uint32_t page) {
  auto loaded_or = load_document_page(d, page);
  if (!loaded_or) return std::unexpected(loaded_or.error());
  pdfium::Page loaded = std::move(*loaded_or);
  const pdfium::Api& a = pdfium::api();
  for (int i = 0, n = a.FPDFPage_CountObjects(loaded.get()); i < n; ++i) {
    if (!has_edited_text_mark(a.FPDFPage_GetObject(loaded.get(), i))) continue;
    auto taken = take_page_object(loaded.get(), static_cast<uint32_t>(i));
    if (!taken) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", taken.error()));
    return {};
  }
  return fail("OBJECT_NOT_FOUND");
}

// The new text drawn as add draws it, as shaped glyph runs through the object
// model, at the old object's matrix and size: the same text edited and added
// draws the same glyphs in the same order. PDFium's list of objects cannot
// take glyphs: the runs take the place of the marked old object in the
// page's content where it stands alone there, so that what the page draws
// after it still covers the text; otherwise PDFium takes the old object off
// the page and the runs follow the page's content. PDFium reopens the result.
Status draw_edited_glyph_runs(Document& d, uint32_t page, const std::string& line, FontFamily family, float size,
                              const PdfiumColor& color, const Matrix& matrix) {
  auto saved = save_pdfium_bytes(d);
  if (!saved) return std::unexpected(saved.error());
  auto read = model::load_object_model(*saved, d.password);
  if (!read) return std::unexpected(read.error());
  auto placed = draw_shaped_text_in_place(*read, page, kEditedTextMark, family, size, color, {line}, {matrix});
  if (!placed) return std::unexpected(placed.error());
  if (!*placed) {
    if (auto taken = take_marked_object(d, page); !taken) return taken;
    saved = save_pdfium_bytes(d);
    if (!saved) return std::unexpected(saved.error());
    read = model::load_object_model(*saved, d.password);
    if (!read) return std::unexpected(read.error());
    if (auto drawn = draw_shaped_text(*read, page, family, size, color, {line}, {matrix}); !drawn) return drawn;
  }
  auto written = model::write_object_model(*read);
  if (!written) return std::unexpected(written.error());
  auto reopened = load_pdfium_bytes(std::move(*written), d.password);
  if (!reopened) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", reopened.error()));
  d.pdf = std::move(*reopened);
  return {};
}

bool edit_text_is_blank(std::string_view text) {
  const std::u32string chars = model::decode_utf8(text);
  return trim_white_space(chars).empty();
}

}  // namespace

Result<EditTextResult> edit_text_object(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t index,
                                        const TextChange& change) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  std::string method;
  auto state = commit_pdfium_edit(ctx, doc, "edit_text", [&](Document& d) -> Status {
    note_content_regenerated(d, page);
    auto prepared = keep_unwritable_content(d, page, index);
    if (!prepared) return std::unexpected(prepared.error());
    const uint32_t index = prepared->index;
    // Inline images the edit left drawn go back into the page as they were.
    auto finish = [&]() -> Status {
      return prepared->inline_images ? put_back_inline_images(d, page) : Status{};
    };
    auto inspected = inspect_text_object(d, page, index);
    if (!inspected) return std::unexpected(inspected.error());
    if (edit_text_is_blank(change.text)) return fail("EMPTY_TEXT");
    PdfiumColor color = inspected->color;
    if (change.color) {
      auto parsed = pdfium_color_from_text(*change.color);
      if (!parsed) return std::unexpected(parsed.error());
      color = *parsed;
    }
    const float current = inspected->font_size * std::hypot(inspected->matrix[1], inspected->matrix[3]);
    const float target = change.size ? std::min(400.0f, std::max(2.0f, *change.size)) : current;
    const float scale = current > 0 ? target / current : 1.0f;

    // Text that needs shaping, ordering or characters beyond U+FFFF is never
    // set in place: PDFium would write its characters one by one, unjoined
    // and in logical order, in a font that may have no glyph for them.
    const bool glyph_runs = text_needs_glyph_runs(change.text);
    const bool needs_space = change.text.find(' ') != std::string::npos;
    if (!glyph_runs && (!inspected->embedded || text_chars_in_set(change.text, inspected->family_chars)) &&
        (!needs_space || inspected->draws_space)) {
      auto kept = edit_text_in_place(d, page, index, change, scale, inspected->matrix, color);
      if (!kept) return std::unexpected(kept.error());
      if (*kept) {
        method = "inPlace";
        return finish();
      }
    }

    const FontFamily family = (inspected->flags & pdfium::kFontFlagFixedPitch) ? FontFamily::mono
                              : (inspected->flags & pdfium::kFontFlagSerif)    ? FontFamily::serif
                                                                               : FontFamily::sans;
    if (glyph_runs) {
      if (auto marked = mark_edited_object(d, page, index); !marked) return marked;
      if (auto done = finish(); !done) return done;
      if (auto drawn = draw_edited_glyph_runs(d, page, drawable_line(change.text), family,
                                              inspected->font_size * scale, color, inspected->matrix);
          !drawn) {
        return drawn;
      }
      method = "replaced";
      return {};
    }
    {
      auto loaded_or = load_document_page(d, page);
      if (!loaded_or) return std::unexpected(loaded_or.error());
      pdfium::Page loaded = std::move(*loaded_or);
      auto taken = take_page_object(loaded.get(), index);
      if (!taken) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", taken.error()));
    }
    if (auto drawn = insert_text_objects(d, page, index, change.text, family, inspected->font_size * scale, color,
                                         inspected->matrix);
        !drawn) {
      return drawn;
    }
    method = "replaced";
    return finish();
  });
  if (!state) return std::unexpected(state.error());
  return EditTextResult{std::move(*state), std::move(method)};
}

}  // namespace qv
