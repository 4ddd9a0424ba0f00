#include "pdf/content/page_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/engine/work_budget.h"
#include "pdf/model/text.h"
#include "pdf/text/unicode.h"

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
  float left = corners[0][0], right = corners[0][0], bottom = corners[0][1], top = corners[0][1];
  for (const auto& p : corners) {
    left = std::min(left, p[0]);
    right = std::max(right, p[0]);
    bottom = std::min(bottom, p[1]);
    top = std::max(top, p[1]);
  }
  return transform_rect_bounds(view, left, bottom, right, top);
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

std::string text_object_text(FPDF_TEXTPAGE text_page, FPDF_PAGEOBJECT object) {
  if (text_page == nullptr) return {};
  const pdfium::Api& a = pdfium::api();
  const unsigned long length = a.FPDFTextObj_GetText(object, text_page, nullptr, 0);
  if (length == 0 || length > (std::numeric_limits<uint32_t>::max)()) return {};
  std::vector<FPDF_WCHAR> buffer(length / 2 + 1, 0);
  const unsigned long written = a.FPDFTextObj_GetText(object, text_page, buffer.data(), length);
  const size_t units = std::min<size_t>(written, length) / 2;
  auto decoded = decode_utf16le(reinterpret_cast<const uint8_t*>(buffer.data()), units * 2);
  if (!decoded) return {};
  while (!decoded->empty() && decoded->back() == 0) decoded->pop_back();
  return to_utf8(*decoded);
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
  std::vector<FPDF_WCHAR> out;
  out.reserve(text.size() + 1);
  for (char32_t c : model::decode_utf8(text)) {
    if (c > 0xFFFF) {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<FPDF_WCHAR>(0xD800 + (v >> 10)));
      out.push_back(static_cast<FPDF_WCHAR>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<FPDF_WCHAR>(c));
    }
  }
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
      if (!text_page) text_page = load_object_text_page(loaded.get());
      info.text = text_object_text(text_page->get(), object);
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
