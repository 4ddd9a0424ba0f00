#include "pdf/content/page_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "base/area.h"
#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/engine/work_budget.h"
#include "pdf/fonts/shaping.h"
#include "base/utf8.h"
#include "pdf/model/text.h"
#include "base/unicode.h"

namespace qv {

AppError pdfium_last_error() { return app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()); }

Json page_object_info_to_json(const PageObjectInfo& info) {
  Json out = Json::object();
  out["index"] = info.index;
  out["kind"] = info.kind;
  out["rect"] = area_to_json(info.rect);
  out["text"] = info.text ? Json(*info.text) : Json(nullptr);
  out["fontSize"] = info.font_size ? json_f32(*info.font_size) : Json(nullptr);
  out["color"] = info.color ? Json(*info.color) : Json(nullptr);
  out["fontName"] = info.font_name ? Json(*info.font_name) : Json(nullptr);
  return out;
}

std::expected<ObjectCorners, pdfium::Error> page_object_bounds(FPDF_PAGEOBJECT object) {
  const pdfium::Api& a = pdfium::api();
  const int type = a.FPDFPageObj_GetType(object);
  if (type == pdfium::kPageObjectText || type == pdfium::kPageObjectImage) {
    FS_QUADPOINTSF q{};
    if (!a.FPDFPageObj_GetRotatedBounds(object, &q)) return std::unexpected(pdfium::call_failed("FPDFPageObj_GetRotatedBounds"));
    return ObjectCorners{{{q.x1, q.y1}, {q.x2, q.y2}, {q.x3, q.y3}, {q.x4, q.y4}}};
  }
  float left = 0, bottom = 0, right = 0, top = 0;
  if (!a.FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)) {
    return std::unexpected(pdfium::call_failed("FPDFPageObj_GetBounds"));
  }
  return ObjectCorners{{{left, bottom}, {right, bottom}, {right, top}, {left, top}}};
}

Area object_view_rect(const Matrix& view, const ObjectCorners& corners) {
  PointBounds bounds;
  for (const auto& p : corners) bounds.add(p[0], p[1]);
  return transform_rect_bounds(view, bounds.x0, bounds.y0, bounds.x1, bounds.y1);
}

std::expected<pdfium::PageObject, pdfium::Error> take_page_object(FPDF_PAGE page, uint32_t index) {
  const pdfium::Api& a = pdfium::api();
  const int count = a.FPDFPage_CountObjects(page);
  if (count < 0 || index >= static_cast<uint32_t>(count)) {
    return std::unexpected(pdfium::call_failed("page object index out of range"));
  }
  FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(page, static_cast<int>(index));
  if (object == nullptr) return std::unexpected(pdfium::call_failed("FPDFPage_GetObject"));
  if (!a.FPDFPage_RemoveObject(page, object)) return std::unexpected(pdfium::call_failed("FPDFPage_RemoveObject"));
  // Off the page's list, the object is ours whatever happens next.
  pdfium::PageObject taken(object);
  if (!a.FPDFPage_GenerateContent(page)) return std::unexpected(pdfium::call_failed("FPDFPage_GenerateContent"));
  return taken;
}

pdfium::TextPage load_object_text_page(FPDF_PAGE page) { return pdfium::TextPage(pdfium::api().FPDFText_LoadPage(page)); }

namespace {

// One character of the text page as an object's text is read from it.
struct ObjectChar {
  char32_t ch = 0;
  std::array<double, 4> box{};  // left, right, bottom, top
};

bool same_box(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  for (size_t i = 0; i < 4; ++i) {
    if (std::fabs(a[i] - b[i]) > 0.01) return false;
  }
  return true;
}

// Whether the small box is drawn on the large one: within its extent along
// one axis and no further than its own size from it along the other (a mark
// sits above or below the letter's box), whichever way the text runs.
bool box_over(const std::array<double, 4>& small, const std::array<double, 4>& large) {
  auto within = [](double lo, double hi, double big_lo, double big_hi) { return lo >= big_lo - 0.01 && hi <= big_hi + 0.01; };
  auto near = [](double lo, double hi, double big_lo, double big_hi) {
    const double reach = big_hi - big_lo;
    return lo < big_hi + reach && hi > big_lo - reach;
  };
  return (within(small[0], small[1], large[0], large[1]) && near(small[2], small[3], large[2], large[3])) ||
         (within(small[2], small[3], large[2], large[3]) && near(small[0], small[1], large[0], large[1]));
}

// An object's text as it is drawn, from the characters the text page gives
// it (in the page's reading order). A glyph whose text is several
// characters gives them all at its own box; files whose writers put a whole
// line's text on one glyph (the first of a Latin word carrying the Arabic
// word drawn after it) would otherwise lend one object another's text. So,
// for such a glyph: only the characters of the scripts the object's other
// glyphs are in (when they are in any); its characters in their own order
// (the text page turns a right-to-left glyph's characters around); and a
// glyph without a script of its own drawn inside it (a mark, a space) is
// already in its text. Characters the page has no Unicode value for are
// left out when the object has others.
std::string object_text_of(std::vector<ObjectChar> chars) {
  std::vector<std::vector<ObjectChar>> glyphs;  // consecutive characters at one box
  std::vector<size_t> glyph_of(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    size_t found = glyphs.size();
    for (size_t g = 0; g < glyphs.size(); ++g) {
      if (same_box(glyphs[g].front().box, chars[i].box)) found = g;
    }
    // Only a glyph's several characters share a box; a box met again later
    // (the text page puts a glyph's extra characters after the object's
    // others) joins its glyph.
    if (found == glyphs.size() || glyphs[found].front().box[1] - glyphs[found].front().box[0] < 0.01) {
      glyphs.push_back({chars[i]});
    } else {
      glyphs[found].push_back(chars[i]);
    }
  }
  std::set<UScriptCode> own;
  for (const auto& glyph : glyphs) {
    if (glyph.size() != 1) continue;
    const UScriptCode s = char_script(glyph.front().ch);
    if (!script_neutral(s)) own.insert(s);
  }
  std::vector<std::array<double, 4>> several;  // boxes of glyphs with several characters
  for (const auto& glyph : glyphs) {
    if (glyph.size() > 1) several.push_back(glyph.front().box);
  }
  std::u32string text;
  for (auto& glyph : glyphs) {
    if (glyph.size() == 1) {
      const bool inside = std::any_of(several.begin(), several.end(),
                                      [&](const auto& box) { return box_over(glyph.front().box, box); });
      if (inside && char_script(glyph.front().ch) == USCRIPT_COMMON) continue;
      text.push_back(glyph.front().ch);
      continue;
    }
    std::u32string part;
    for (const ObjectChar& c : glyph) part.push_back(c.ch);
    if (!own.empty()) {
      std::u32string kept;
      bool foreign = false;
      bool last_kept = false;  // a mark goes with the character before it
      for (char32_t c : part) {
        const UScriptCode s = char_script(c);
        last_kept = own.count(s) != 0 || (s == USCRIPT_INHERITED && last_kept);
        if (last_kept) kept.push_back(c);
        if (!script_neutral(s) && !own.count(s)) foreign = true;
      }
      if (foreign) part = kept;
    }
    std::string utf8;
    for (char32_t c : part) model::append_utf8(utf8, c);
    if (paragraph_right_to_left(utf8)) std::reverse(part.begin(), part.end());
    text += part;
  }
  std::string out;
  for (char32_t c : text) model::append_utf8(out, c);
  return out;
}

}  // namespace

std::map<FPDF_PAGEOBJECT, std::string> text_objects_texts(FPDF_TEXTPAGE text_page) {
  std::map<FPDF_PAGEOBJECT, std::string> out;
  if (text_page == nullptr) return out;
  const pdfium::Api& a = pdfium::api();
  struct Read {
    std::vector<ObjectChar> chars;
    bool any_mapped = false;
  };
  std::map<FPDF_PAGEOBJECT, Read> read;
  std::vector<std::pair<FPDF_PAGEOBJECT, std::pair<ObjectChar, bool>>> order;
  const int count = a.FPDFText_CountChars(text_page);
  for (int i = 0; i < count; ++i) {
    // Characters the page made up (a space between words set apart by
    // positioning) belong to the object they stand in when it has them.
    FPDF_PAGEOBJECT object = a.FPDFText_GetTextObject(text_page, i);
    if (object == nullptr) continue;
    char32_t ch = a.FPDFText_GetUnicode(text_page, i);
    if (ch == 0 || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) continue;
    ObjectChar c{ch, {}};
    if (!a.FPDFText_GetCharBox(text_page, i, &c.box[0], &c.box[1], &c.box[2], &c.box[3])) c.box = {};
    const bool mapped = a.FPDFText_HasUnicodeMapError(text_page, i) != 1;
    read[object].any_mapped = read[object].any_mapped || mapped;
    order.push_back({object, {c, mapped}});
  }
  for (auto& [object, entry] : order) {
    Read& r = read[object];
    if (entry.second || !r.any_mapped) r.chars.push_back(entry.first);
  }
  for (auto& [object, r] : read) out.emplace(object, object_text_of(std::move(r.chars)));
  return out;
}

std::string text_object_text(FPDF_TEXTPAGE text_page, FPDF_PAGEOBJECT object) {
  auto texts = text_objects_texts(text_page);
  auto found = texts.find(object);
  return found == texts.end() ? std::string() : found->second;
}

std::string font_family_name(FPDF_FONT font) {
  if (font == nullptr) return {};
  const pdfium::Api& a = pdfium::api();
  const size_t length = a.FPDFFont_GetFamilyName(font, nullptr, 0);
  if (length == 0 || length > (1u << 20)) return {};
  std::string name(length, '\0');
  const size_t written = a.FPDFFont_GetFamilyName(font, name.data(), length);
  name.resize(std::min(written, length));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (model::utf8_lossy(name) != name) return {};
  return name;
}

std::optional<std::string> object_fill_color_text(FPDF_PAGEOBJECT object) {
  unsigned int r = 0, g = 0, b = 0, alpha = 0;
  if (!pdfium::api().FPDFPageObj_GetFillColor(object, &r, &g, &b, &alpha)) return std::nullopt;
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", std::min(r, 255u), std::min(g, 255u), std::min(b, 255u));
  return std::string(text);
}

std::vector<FPDF_WCHAR> utf16_for_pdfium(std::string_view text) {
  const std::u16string units = to_utf16(model::decode_utf8(text));
  std::vector<FPDF_WCHAR> out(units.begin(), units.end());
  out.push_back(0);
  return out;
}

Result<std::vector<PageObjectInfo>> list_page_objects(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  auto loaded_or = load_document_page(**found, page);
  if (!loaded_or) return std::unexpected(loaded_or.error());
  pdfium::Page loaded = std::move(*loaded_or);
  const pdfium::Api& a = pdfium::api();
  const Matrix view = page_view_matrix(loaded.get());
  // One text page serves every text object: the page does not change while
  // it is listed.
  std::optional<pdfium::TextPage> text_page;
  std::map<FPDF_PAGEOBJECT, std::string> texts;
  std::vector<PageObjectInfo> out;
  for (int i = 0;; ++i) {
    FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(loaded.get(), i);
    if (object == nullptr) break;
    const int type = a.FPDFPageObj_GetType(object);
    if (type != pdfium::kPageObjectText && type != pdfium::kPageObjectImage) continue;
    auto corners = page_object_bounds(object);
    if (!corners) continue;
    PageObjectInfo info;
    info.index = static_cast<uint32_t>(i);
    info.rect = object_view_rect(view, *corners);
    if (type == pdfium::kPageObjectImage) {
      info.kind = "image";
    } else {
      info.kind = "text";
      if (!text_page) {
        text_page = load_object_text_page(loaded.get());
        texts = text_objects_texts(text_page->get());
      }
      auto found_text = texts.find(object);
      info.text = found_text == texts.end() ? std::string() : found_text->second;
      float size = 0;
      if (!a.FPDFTextObj_GetFontSize(object, &size)) size = 0;
      FS_MATRIX m{};
      if (!a.FPDFPageObj_GetMatrix(object, &m)) m.d = 0;
      // The vertical scale of the matrix, whatever way the text turns.
      const float visible = size * std::hypot(m.b, m.d);
      if (std::isfinite(visible)) info.font_size = visible;
      info.color = object_fill_color_text(object);
      info.font_name = font_family_name(a.FPDFTextObj_GetFont(object));
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace qv
