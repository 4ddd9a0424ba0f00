#include "pdf/convert/layout/page_content.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "base/utf8.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pdfium/error.h"
#include "pdf/pdfium/handles.h"
#include "pdf/text/page_geometry.h"

namespace qv::convert {

namespace {

std::string page_content_lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// round(v) converted with saturation to i32 (NaN as 0), at least 1.
int32_t page_content_target_side(float v) {
  float r = std::round(v);
  int32_t out;
  if (std::isnan(r)) {
    out = 0;
  } else if (r >= 2147483647.0f) {
    out = std::numeric_limits<int32_t>::max();
  } else if (r <= -2147483648.0f) {
    out = std::numeric_limits<int32_t>::min();
  } else {
    out = static_cast<int32_t>(r);
  }
  return std::max(out, 1);
}

// The image object as PDFium renders it (masks applied) at exactly w × h
// pixels: PDFium renders an image at the size its matrix gives, so the
// matrix is set to that size for the call and put back afterwards. The
// content stream is not regenerated: the document stays exactly as it was.
pdfium::Bitmap page_content_render_image(FPDF_DOCUMENT document, FPDF_PAGE page, FPDF_PAGEOBJECT object, int w, int h) {
  const pdfium::Api& a = pdfium::api();
  FS_MATRIX previous{};
  if (!a.FPDFPageObj_GetMatrix(object, &previous)) return nullptr;
  FS_MATRIX sized{static_cast<float>(w), 0, 0, static_cast<float>(h), previous.e, previous.f};
  if (!a.FPDFPageObj_SetMatrix(object, &sized)) return nullptr;
  pdfium::Bitmap bitmap(a.FPDFImageObj_GetRenderedBitmap(document, page, object));
  a.FPDFPageObj_SetMatrix(object, &previous);
  return bitmap;
}

// RGBA of a bitmap by its format; empty for formats not taken.
std::vector<uint8_t> page_content_bitmap_rgba(FPDF_BITMAP bitmap, int width, int height) {
  const pdfium::Api& a = pdfium::api();
  int format = a.FPDFBitmap_GetFormat(bitmap);
  int stride = a.FPDFBitmap_GetStride(bitmap);
  const auto* base = static_cast<const uint8_t*>(a.FPDFBitmap_GetBuffer(bitmap));
  int bpp = format == pdfium::kBitmapGray                                      ? 1
            : format == pdfium::kBitmapBGR                                     ? 3
            : (format == pdfium::kBitmapBGRx || format == pdfium::kBitmapBGRA) ? 4
                                                                               : 0;
  if (!base || bpp == 0 || width <= 0 || height <= 0 || stride < width * bpp) return {};
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
  uint8_t* o = out.data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = base + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + size_t(x) * size_t(bpp);
      if (bpp == 1) {
        o[0] = o[1] = o[2] = p[0];
        o[3] = 255;
      } else {
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        // BGR and BGRx carry no alpha: their pixels are opaque.
        o[3] = format == pdfium::kBitmapBGRA ? p[3] : 255;
      }
      o += 4;
    }
  }
  return out;
}

void page_content_read_images(FPDF_DOCUMENT document, FPDF_PAGE page, const Matrix& matrix,
                              std::vector<PageImage>& images) {
  const pdfium::Api& a = pdfium::api();
  int count = a.FPDFPage_CountObjects(page);
  for (int i = 0; i < count && images.size() < kMaxPageImages; ++i) {
    FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(page, i);
    if (!object || a.FPDFPageObj_GetType(object) != pdfium::kPageObjectImage) continue;
    float left = 0, bottom = 0, right = 0, top = 0;
    if (!a.FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)) continue;
    Area box = transform_rect_bounds(matrix, left, bottom, right, top);
    if (!(box.w >= kMinPageImageBoxSide) || !(box.h >= kMinPageImageBoxSide)) continue;
    FPDF_IMAGEOBJ_METADATA meta{};
    if (!a.FPDFImageObj_GetImageMetadata(object, page, &meta)) continue;
    if (meta.width == 0 || meta.height == 0) continue;
    float pw = static_cast<float>(meta.width);
    float ph = static_cast<float>(meta.height);
    float f = std::min(kMaxPageImageSide / std::max(pw, ph), 1.0f);
    int tw = page_content_target_side(pw * f);
    int th = page_content_target_side(ph * f);
    pdfium::Bitmap bitmap = page_content_render_image(document, page, object, tw, th);
    if (!bitmap) continue;
    int bw = a.FPDFBitmap_GetWidth(bitmap.get());
    int bh = a.FPDFBitmap_GetHeight(bitmap.get());
    if (bw <= 0 || bh <= 0) continue;
    std::vector<uint8_t> rgba = page_content_bitmap_rgba(bitmap.get(), bw, bh);
    bitmap.reset();
    if (rgba.size() != size_t(bw) * size_t(bh) * 4) continue;
    images.push_back(PageImage{std::move(rgba), box, static_cast<uint32_t>(bw), static_cast<uint32_t>(bh)});
  }
}

// The font's name of character `i` as PDFium gives it (empty when it has
// none or the name is not UTF-8), with the font's flags.
std::string page_content_font_name(FPDF_TEXTPAGE text, int i, std::vector<char>& buffer, int& flags) {
  const pdfium::Api& a = pdfium::api();
  flags = 0;
  std::string name;
  unsigned long need = a.FPDFText_GetFontInfo(text, i, nullptr, 0, &flags);
  if (need > 0) {
    if (need > buffer.size()) buffer.resize(need);
    flags = 0;
    unsigned long got = a.FPDFText_GetFontInfo(text, i, buffer.data(), buffer.size(), &flags);
    if (got > 0 && got <= buffer.size()) {
      name.assign(buffer.data(), got);
      while (!name.empty() && name.back() == '\0') name.pop_back();
      if (!is_valid_utf8(name)) name.clear();
    }
  } else {
    flags = 0;
  }
  return name;
}

// The page's fonts by name, each character naming its own by index; runs of
// characters in one font, the common case, skip the search.
struct PageContentFonts {
  std::vector<std::string>& fonts;
  std::string previous_name;
  uint16_t previous_index = 0;
  bool have_previous = false;

  uint16_t index_of(const std::string& name) {
    if (have_previous && name == previous_name) return previous_index;
    uint16_t index;
    auto it = std::find(fonts.begin(), fonts.end(), name);
    if (it != fonts.end()) {
      index = static_cast<uint16_t>(it - fonts.begin());
    } else if (fonts.size() < 0xFFFF) {
      fonts.push_back(name);
      index = static_cast<uint16_t>(fonts.size() - 1);
    } else {
      index = 0xFFFF;  // beyond the list: a character without font
    }
    previous_name = name;
    previous_index = index;
    have_previous = true;
    return index;
  }
};

// Character `i` of the text page, its box in view space.
StyledChar page_content_char(FPDF_TEXTPAGE text, int i, const Matrix& matrix, std::vector<char>& name_buffer,
                             PageContentFonts& fonts) {
  const pdfium::Api& a = pdfium::api();
  StyledChar c;
  unsigned int u = a.FPDFText_GetUnicode(text, i);
  c.code = is_scalar_value(u) ? u : 0xFFFD;
  bool generated = a.FPDFText_IsGenerated(text, i) == 1;
  if (!generated && u != 10 && u != 13) {
    FS_RECTF r{};
    if (a.FPDFText_GetLooseCharBox(text, i, &r)) {
      float l = std::min(r.left, r.right);
      float rt = std::max(r.left, r.right);
      float b = std::min(r.top, r.bottom);
      float t = std::max(r.top, r.bottom);
      c.box = transform_rect_bounds(matrix, l, b, rt, t);
    }
  }
  int flags = 0;
  const std::string name = page_content_font_name(text, i, name_buffer, flags);
  c.font = fonts.index_of(name);
  int weight = a.FPDFText_GetFontWeight(text, i);
  c.bold = styled_char_bold(weight, flags, name) ? 1 : 0;
  FS_MATRIX m{};
  if (a.FPDFText_GetMatrix(text, i, &m)) {
    float size = static_cast<float>(a.FPDFText_GetFontSize(text, i));
    c.size = std::fabs(size * m.d);
  }
  c.italic = styled_char_italic(flags, name) ? 1 : 0;
  return c;
}

Status page_content_read_chars(FPDF_PAGE page, const Matrix& matrix, PageContent& content) {
  const pdfium::Api& a = pdfium::api();
  pdfium::TextPage text(a.FPDFText_LoadPage(page));
  if (!text) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  // Many calls per character: holding the binding's recursive lock over
  // the walk makes each call's own locking an uncontended re-entry.
  auto hold = pdfium::hold_api_calls();
  int n = a.FPDFText_CountChars(text.get());
  content.chars.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  PageContentFonts fonts{content.fonts};
  std::vector<char> name_buffer(256);
  for (int i = 0; i < n; ++i) content.chars.push_back(page_content_char(text.get(), i, matrix, name_buffer, fonts));
  return {};
}

// The page's /Rotate, set to 0 while it is read and put back when this ends.
struct PageContentUnturned {
  FPDF_PAGE page;
  int turns;
  ~PageContentUnturned() {
    if (turns) pdfium::api().FPDFPage_SetRotation(page, turns);
  }
};

}  // namespace

bool styled_char_bold(int weight, int flags, const std::string& font_name) {
  if (weight != -1 && static_cast<uint32_t>(weight) >= 600) return true;
  if (flags & kFontFlagForceBold) return true;
  std::string lower = page_content_lower_ascii(font_name);
  return lower.find("bold") != std::string::npos || lower.find("black") != std::string::npos ||
         lower.find("heavy") != std::string::npos;
}

bool styled_char_italic(int flags, const std::string& font_name) {
  if (flags & kFontFlagItalic) return true;
  std::string lower = page_content_lower_ascii(font_name);
  return lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
}

Result<PageContent> make_page_content(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  Document& d = **found;
  if (page >= d.page_sizes.size()) return fail("PAGE_OUT_OF_RANGE");
  PageContent content;
  content.width = d.page_sizes[page][0];
  content.height = d.page_sizes[page][1];

  auto loaded_or = load_document_page(d, page);
  if (!loaded_or) return std::unexpected(loaded_or.error());
  pdfium::Page loaded = std::move(*loaded_or);
  const pdfium::Api& a = pdfium::api();
  // Text is laid out upright on the unturned page: PDFium reads the page's
  // text (its order, its line ends and hyphens) and gives the boxes with
  // /Rotate set to 0 for the read, and the rotation is put back after it.
  const int turns = a.FPDFPage_GetRotation(loaded.get());
  PageContentUnturned unturned{loaded.get(), turns};
  if (turns) {
    a.FPDFPage_SetRotation(loaded.get(), 0);
    if (turns % 2) std::swap(content.width, content.height);
  }
  Matrix matrix = page_view_matrix(loaded.get());
  if (auto read = page_content_read_chars(loaded.get(), matrix, content); !read) return std::unexpected(read.error());
  page_content_read_images(d.pdf.get(), loaded.get(), matrix, content.images);
  content.links = read_page_links(d.pdf.get(), loaded.get());
  return content;
}

}  // namespace qv::convert
