/*
 * Draws one whole page of a document into a newly allocated pixel buffer, at the caller's scale or
 * at one lowered to a pixel ceiling. The bounded path only picks the scale and then hands over to
 * the plain path, which loads the page and lets PDFium paint it. Greying is a separate step on a
 * finished image and rewrites the same buffer.
 */
#include "pdf/view/rasterize.h"

#include <algorithm>
#include <cmath>

#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pdfium/error.h"
#include "pdf/pdfium/handles.h"
#include "pdf/view/render.h"

namespace qv {

Result<BgraImage> render_page_bgra(EngineContext& ctx, uint32_t doc, uint32_t page, float scale) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  if (page >= d.page_count()) return fail("PAGE_OUT_OF_RANGE");
  auto [width, height] = page_pixel_size(d.page_sizes[page][0], d.page_sizes[page][1], scale);

  const pdfium::Api& a = pdfium::api();
  auto loaded_or = load_document_page(d, page);
  if (!loaded_or) return std::unexpected(loaded_or.error());
  pdfium::Page loaded = std::move(*loaded_or);
  // PDFium draws straight into the answer's buffer (rows without padding),
  // so no page-sized copy is made.
  BgraImage image;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  // Widened before multiplying: 30000 × 30000 × 4 is 3,600,000,000, more than an int holds.
  image.pixels.resize(size_t(width) * size_t(height) * 4);
  // The bitmap borrows this memory, so the vector must not be resized while the bitmap is in use.
  pdfium::Bitmap bitmap(a.FPDFBitmap_CreateEx(width, height, pdfium::kBitmapBGRA, image.pixels.data(), width * 4));
  if (!bitmap) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFBitmap_CreateEx")));
  render_page_into_bitmap(d.pdf.form(), loaded.get(), bitmap.get(), 0, 0, scale, pdfium::kRenderAnnot);
  return image;
}

// The weights add up to 256 and 128 rounds to nearest, so white stays white: (255 × 256 + 128) >>
// 8 = 255. Alpha is ignored.
void make_grey(BgraImage& image) {
  if (image.grey) return;
  const size_t pixels = std::min(image.pixels.size() / 4, size_t(image.width) * image.height);
  uint8_t* out = image.pixels.data();
  const uint8_t* p = image.pixels.data();
  // Written behind where it reads: pixel i's byte lands at i, read from 4i.
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    // Weights in 1/256ths.
    out[i] = uint8_t((29u * p[0] + 150u * p[1] + 77u * p[2] + 128u) >> 8);
  }
  image.pixels.resize(size_t(image.width) * image.height, 255);
  image.grey = true;
}

float bounded_raster_scale(float width_pt, float height_pt, float scale) {
  double w = width_pt;
  double h = height_pt;
  double s = scale;
  double pixels = (h * s) * (w * s);
  // Negated so that a NaN product also returns the scale unchanged.
  if (!(pixels > kMaxRasterPixels)) return scale;
  // Pixels grow with the square of the scale, hence the root: 10000 × 40000 points at scale 1
  // would be 400,000,000 pixels, so the factor is sqrt(0.25) = 0.5 and the page becomes 5000 ×
  // 20000.
  return static_cast<float>(s * std::sqrt(kMaxRasterPixels / pixels));
}

Result<BgraImage> render_page_bounded_bgra(EngineContext& ctx, uint32_t doc, uint32_t page, float scale) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  // Checked here as well, because page_sizes is indexed before render_page_bgra makes its own
  // check.
  if (page >= d.page_count()) return fail("PAGE_OUT_OF_RANGE");
  float used = bounded_raster_scale(d.page_sizes[page][0], d.page_sizes[page][1], scale);
  return render_page_bgra(ctx, doc, page, used);
}

}  // namespace qv
