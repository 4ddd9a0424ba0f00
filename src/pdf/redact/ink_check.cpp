#include "pdf/redact/ink_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/area.h"
#include "pdf/pdfium/error.h"
#include "pdf/text/page_geometry.h"
#include "pdf/text/page_text.h"
#include "base/utf8.h"

namespace qv {

namespace {

// Largest bitmap the check renders; a larger marked region is checked at a
// lower resolution.
constexpr double kMaxInkCheckPixels = 16'000'000.0;

struct InkRegion {
  int x = 0, y = 0, w = 0, h = 0;  // in bitmap pixels of the page at `scale`
  float scale = kInkCheckScale;
};

// The marked region of a page as a bitmap window.
InkRegion ink_region(const std::vector<Area>& rects, float page_w, float page_h) {
  PointBounds bounds;
  for (const Area& r : rects) bounds.add(r);
  const float x0 = std::max(std::min(bounds.x0, page_w), 0.0f);
  const float y0 = std::max(std::min(bounds.y0, page_h), 0.0f);
  const float x1 = std::min(std::max(bounds.x1, 0.0f), page_w);
  const float y1 = std::min(std::max(bounds.y1, 0.0f), page_h);
  InkRegion out;
  if (!(x1 > x0) || !(y1 > y0)) return out;
  const double area = double(x1 - x0) * double(y1 - y0) * kInkCheckScale * kInkCheckScale;
  if (area > kMaxInkCheckPixels) out.scale = float(kInkCheckScale * std::sqrt(kMaxInkCheckPixels / area));
  out.x = int(std::floor(x0 * out.scale));
  out.y = int(std::floor(y0 * out.scale));
  out.w = std::max(1, int(std::ceil(x1 * out.scale)) - out.x);
  out.h = std::max(1, int(std::ceil(y1 * out.scale)) - out.y);
  return out;
}

Result<std::vector<uint8_t>> render_ink_region(FPDF_PAGE page, const InkRegion& region, float page_w, float page_h) {
  const pdfium::Api& a = pdfium::api();
  pdfium::Bitmap bitmap(a.FPDFBitmap_CreateEx(region.w, region.h, pdfium::kBitmapBGRx, nullptr, 0));
  if (!bitmap) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFBitmap_CreateEx")));
  a.FPDFBitmap_FillRect(bitmap.get(), 0, 0, region.w, region.h, 0xFFFFFFFF);
  const int full_w = std::max(1, int(std::lround(page_w * region.scale)));
  const int full_h = std::max(1, int(std::lround(page_h * region.scale)));
  a.FPDF_RenderPageBitmap(bitmap.get(), page, -region.x, -region.y, full_w, full_h, 0, 0);
  const auto* buffer = static_cast<const uint8_t*>(a.FPDFBitmap_GetBuffer(bitmap.get()));
  const int stride = a.FPDFBitmap_GetStride(bitmap.get());
  if (!buffer || stride < region.w * 4) {
    return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFBitmap_GetBuffer")));
  }
  std::vector<uint8_t> out(size_t(region.w) * size_t(region.h) * 4);
  for (int y = 0; y < region.h; ++y) {
    std::copy_n(buffer + size_t(y) * size_t(stride), size_t(region.w) * 4, out.data() + size_t(y) * size_t(region.w) * 4);
  }
  return out;
}

// Takes the page's text objects off the loaded page (not off the document's
// content: the page is closed unsaved afterwards).
bool remove_text_objects(FPDF_PAGE page) {
  const pdfium::Api& a = pdfium::api();
  bool removed = false;
  for (int i = a.FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
    FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(page, i);
    if (!object || a.FPDFPageObj_GetType(object) != pdfium::kPageObjectText) continue;
    if (a.FPDFPage_RemoveObject(page, object)) {
      pdfium::PageObject owned(object);
      removed = true;
    }
  }
  return removed;
}

bool ink_differs(const uint8_t* p, const uint8_t* q) {
  constexpr int kThreshold = 48;
  return std::abs(int(p[0]) - int(q[0])) > kThreshold || std::abs(int(p[1]) - int(q[1])) > kThreshold ||
         std::abs(int(p[2]) - int(q[2])) > kThreshold;
}

}  // namespace

// Far means that the object's bounds, grown on every side by twice the
// larger of its height and its font size (as set and as the object's matrix
// scales it), do not meet a mark: a character's box spans the font's
// ascent and descent at that size, which the grown bounds hold. An object
// whose bounds, size or matrix cannot be read stays.
bool remove_far_text_objects(FPDF_PAGE page, const std::vector<Area>& rects) {
  const pdfium::Api& a = pdfium::api();
  const Matrix view = page_view_matrix(page);
  bool removed = false;
  for (int i = a.FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
    FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(page, i);
    if (!object || a.FPDFPageObj_GetType(object) != pdfium::kPageObjectText) continue;
    float left = 0, bottom = 0, right = 0, top = 0;
    if (!a.FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)) continue;
    float size = 0;
    if (!a.FPDFTextObj_GetFontSize(object, &size) || !std::isfinite(size)) continue;
    FS_MATRIX m{};
    if (!a.FPDFPageObj_GetMatrix(object, &m)) continue;
    const float scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    const float grow = 2 * std::max({std::fabs(top - bottom), std::fabs(size), std::fabs(size) * scale});
    if (!std::isfinite(grow)) continue;
    const Area near = transform_rect_bounds(view, std::min(left, right) - grow, std::min(bottom, top) - grow,
                                            std::max(left, right) + grow, std::max(bottom, top) + grow);
    if (!std::isfinite(near.x) || !std::isfinite(near.y) || !std::isfinite(near.w) || !std::isfinite(near.h)) {
      continue;
    }
    bool meets = false;
    for (const Area& r : rects) {
      meets = meets || (near.x <= r.x + r.w && r.x <= near.x + near.w && near.y <= r.y + r.h && r.y <= near.y + near.h);
    }
    if (meets) continue;
    if (a.FPDFPage_RemoveObject(page, object)) {
      pdfium::PageObject owned(object);
      removed = true;
    }
  }
  return removed;
}

Result<bool> text_ink_left(FPDF_DOCUMENT doc, uint32_t page, const std::vector<Area>& rects) {
  const pdfium::Api& a = pdfium::api();
  pdfium::Page loaded(a.FPDF_LoadPage(doc, static_cast<int>(page)));
  if (!loaded) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  const float pw = a.FPDF_GetPageWidthF(loaded.get());
  const float ph = a.FPDF_GetPageHeightF(loaded.get());
  // Marks spread over the page are looked at one by one: a window round
  // all of them would draw most of the page, twice, for a few words.
  std::vector<std::vector<Area>> groups;
  {
    const InkRegion all = ink_region(rects, pw, ph);
    double apart = 0;
    for (const Area& r : rects) {
      const InkRegion one = ink_region({r}, pw, ph);
      apart += double(one.w) * double(one.h);
    }
    if (rects.size() > 1 && double(all.w) * double(all.h) > 2 * apart) {
      for (const Area& r : rects) groups.push_back({r});
    } else {
      groups.push_back(rects);
    }
  }
  // The page as it is drawn, every object in place, before any is taken off.
  std::vector<InkRegion> regions;
  std::vector<std::vector<Area>> region_rects;
  std::vector<std::vector<uint8_t>> with_text;
  for (std::vector<Area>& group : groups) {
    const InkRegion region = ink_region(group, pw, ph);
    if (region.w <= 1 && region.h <= 1) continue;
    auto rendered = render_ink_region(loaded.get(), region, pw, ph);
    if (!rendered) return std::unexpected(rendered.error());
    regions.push_back(region);
    region_rects.push_back(std::move(group));
    with_text.push_back(std::move(*rendered));
  }
  bool text_removed = remove_far_text_objects(loaded.get(), rects);
  // Ink that a character of the page text accounts for (one whose box
  // only reaches into the mark, its centre outside) is no leftover.
  auto text = load_page_text(loaded.get());
  if (!text) return std::unexpected(text.error());
  std::vector<Area> known;
  bool centre_left = false;
  for (size_t i = 0; i < std::min(text->chars.size(), text->boxes.size()) && !centre_left; ++i) {
    const Area& b = text->boxes[i];
    if (is_unicode_space(text->chars[i]) || !(b.w > 0) || !(b.h > 0)) continue;
    // A visible character whose box centre lies in a mark is left
    // whatever its ink shows.
    const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    for (const Area& r : rects) centre_left = centre_left || (r.x <= cx && cx <= r.x + r.w && r.y <= cy && cy <= r.y + r.h);
    for (const Area& r : rects) {
      if (b.x < r.x + r.w && r.x < b.x + b.w && b.y < r.y + r.h && r.y < b.y + b.h) {
        known.push_back(Area{b.x - kInkCheckInset, b.y - kInkCheckInset, b.w + 2 * kInkCheckInset,
                             b.h + 2 * kInkCheckInset});
        break;
      }
    }
  }
  if (centre_left) return true;
  text_removed = remove_text_objects(loaded.get()) || text_removed;
  if (regions.empty() || !text_removed) return false;

  uint32_t ink = 0;
  for (size_t g = 0; g < regions.size(); ++g) {
    const InkRegion& region = regions[g];
    auto without_text = render_ink_region(loaded.get(), region, pw, ph);
    if (!without_text) return std::unexpected(without_text.error());
    for (const Area& r : region_rects[g]) {
      const int x0 = std::max(0, int(std::ceil((r.x + kInkCheckInset) * region.scale)) - region.x);
      const int y0 = std::max(0, int(std::ceil((r.y + kInkCheckInset) * region.scale)) - region.y);
      const int x1 = std::min(region.w, int(std::floor((r.x + r.w - kInkCheckInset) * region.scale)) - region.x);
      const int y1 = std::min(region.h, int(std::floor((r.y + r.h - kInkCheckInset) * region.scale)) - region.y);
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const size_t at = (size_t(y) * size_t(region.w) + size_t(x)) * 4;
          if (!ink_differs(with_text[g].data() + at, without_text->data() + at)) continue;
          const float vx = (float(x + region.x) + 0.5f) / region.scale;
          const float vy = (float(y + region.y) + 0.5f) / region.scale;
          bool accounted = false;
          for (const Area& b : known) {
            if (vx >= b.x && vx <= b.x + b.w && vy >= b.y && vy <= b.y + b.h) {
              accounted = true;
              break;
            }
          }
          if (!accounted) ink += 1;
        }
      }
    }
  }
  return ink > kInkCheckTolerance;
}

Result<std::vector<uint32_t>> pages_with_text_ink_left(const pdfium::PdfDocument& doc, const PageMarks& marks,
                                                       const std::set<uint32_t>& skip) {
  std::vector<uint32_t> found;
  for (const auto& [page, rects] : marks) {
    if (skip.contains(page)) continue;
    auto left = text_ink_left(doc.get(), page, rects);
    if (!left) return std::unexpected(left.error());
    if (*left) found.push_back(page);
  }
  return found;
}

}  // namespace qv
