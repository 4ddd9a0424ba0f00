#include "pdf/view/render.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "pdf/engine/context.h"
#include "base/fresh_memory.h"
#include "base/png_encode.h"
#include "pdf/engine/release.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pdfium/error.h"
#include "pdf/pdfium/handles.h"

namespace qv {

int32_t round_to_i32(float v) {
  if (std::isnan(v)) return 0;
  float r = std::round(v);
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  if (r >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

std::pair<int32_t, int32_t> page_pixel_size(float width_pt, float height_pt, float scale) {
  int32_t w = round_to_i32(width_pt * scale);
  int32_t h = round_to_i32(height_pt * scale);
  return {w < 1 ? 1 : w, h < 1 ? 1 : h};
}

void render_page_into_bitmap(FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_BITMAP bitmap, int origin_x, int origin_y,
                             float scale, int flags) {
  render_page_into_bitmap(pdfium::api(), form, page, bitmap, origin_x, origin_y, scale, flags);
}

void render_page_into_bitmap(const pdfium::Api& a, FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_BITMAP bitmap,
                             int origin_x, int origin_y, float scale, int flags) {
  int width = round_to_i32(a.FPDF_GetPageWidthF(page) * scale);
  int height = round_to_i32(a.FPDF_GetPageHeightF(page) * scale);
  a.FPDFBitmap_FillRect(bitmap, origin_x, origin_y, width, height, 0xFFFFFFFF);
  a.FPDF_RenderPageBitmap(bitmap, page, origin_x, origin_y, width, height, 0, flags);
  if (form) a.FPDF_FFLDraw(form, bitmap, page, origin_x, origin_y, width, height, 0, flags);
}

Result<std::vector<uint8_t>> encode_png_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  return encode_png_level(width, height, pixels, std::nullopt, 1);
}

namespace {

// Draws the page straight into `pixels` (RGBA rows of width × 4 bytes): the
// answer buffer is the bitmap's memory, so no pixel is copied.
Status draw_into(const Document& d, FPDF_PAGE page, float scale, int32_t x, int32_t y, int32_t w, int32_t h,
                 uint8_t* pixels) {
  pdfium::Bitmap bitmap(pdfium::api().FPDFBitmap_CreateEx(w, h, pdfium::kBitmapBGRA, pixels, w * 4));
  if (!bitmap) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFBitmap_CreateEx")));
  render_page_into_bitmap(d.pdf.form(), page, bitmap.get(), -x, -y, scale, kRenderAnswerFlags);
  return {};
}

// The buffer of the last raw answer let go, which the next render draws
// into: a fresh page-sized buffer would be zeroed just before PDFium paints
// every byte of it, which cost a third as much as drawing the page.
struct SpareBuffer {
  std::mutex mu;
  std::vector<uint8_t> bytes;
};

SpareBuffer& spare_buffer() {
  static auto* spare = new SpareBuffer;  // answers are let go on any thread, up to the end
  return *spare;
}

// A buffer of `size` bytes whose content is left to the caller to write.
std::vector<uint8_t> buffer_to_overwrite(size_t size) {
  std::vector<uint8_t> out;
  {
    std::lock_guard<std::mutex> guard(spare_buffer().mu);
    // Only a close fit: the cache counts an answer by its size, not by the
    // capacity of a larger page's buffer.
    const size_t capacity = spare_buffer().bytes.capacity();
    if (capacity >= size && capacity - size <= size / 4) out = std::move(spare_buffer().bytes);
  }
  // A new buffer: until the cache is full (192 MB of answers) each page
  // drawn takes one, whose pages would otherwise fault in one at a time.
  resize_fresh(out, size);  // zeroes only what the spare lacked
  return out;
}

// Keeps a buffer let go as the spare when it is larger than the one kept.
void keep_spare(std::vector<uint8_t>&& bytes) {
  if (bytes.capacity() > kMaxRenderPixels * 4 + 8) return;
  std::lock_guard<std::mutex> guard(spare_buffer().mu);
  if (bytes.capacity() > spare_buffer().bytes.capacity()) spare_buffer().bytes = std::move(bytes);
}

// The answer shared with the cache and the transport; whoever lets it go
// last hands its buffer back as the spare.
RenderBytes share_raw_answer(std::vector<uint8_t> answer) {
  auto* owned = new std::vector<uint8_t>(std::move(answer));
  return RenderBytes(owned, [](const std::vector<uint8_t>* p) {
    auto* bytes = const_cast<std::vector<uint8_t>*>(p);  // made mutable above
    keep_spare(std::move(*bytes));
    delete bytes;
  });
}

}  // namespace

Result<RenderBytes> render_page_job(EngineContext& ctx, uint32_t doc, uint32_t page, float scale,
                                    std::optional<Tile> tile, bool png) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  if (page >= d.page_count()) return fail("PAGE_OUT_OF_RANGE");
  if (!std::isfinite(scale) || !(scale > 0) || scale > kMaxRenderScale) return fail("INVALID_SCALE");

  const PageSize& size = d.page_sizes[page];
  auto [full_w, full_h] = page_pixel_size(size[0], size[1], scale);
  int32_t x = 0, y = 0, out_w = full_w, out_h = full_h;
  if (tile) {
    if (tile->x < 0 || tile->y < 0 || tile->x >= full_w || tile->y >= full_h || tile->w <= 0 || tile->h <= 0) {
      return fail("INVALID_TILE");
    }
    x = tile->x;
    y = tile->y;
    out_w = std::min(tile->w, full_w - x);
    out_h = std::min(tile->h, full_h - y);
  }
  uint64_t pixel_count = uint64_t(out_w) * uint64_t(out_h);
  if (pixel_count > kMaxRenderPixels) return fail("RENDER_TOO_LARGE");

  RenderKey key{doc, d.revision, page, scale_milli(scale), tile, png};
  if (RenderBytes hit = lookup_render_cache(ctx.render_cache, key)) return hit;

  auto loaded_or = load_document_page(d, page);
  if (!loaded_or) return std::unexpected(loaded_or.error());
  pdfium::Page loaded = std::move(*loaded_or);
  const size_t pixel_bytes = size_t(pixel_count) * 4;
  std::vector<uint8_t> answer;
  RenderBytes shared;
  if (png) {
    std::vector<uint8_t> pixels = buffer_to_overwrite(pixel_bytes);
    if (auto drawn = draw_into(d, loaded.get(), scale, x, y, out_w, out_h, pixels.data()); !drawn) {
      return std::unexpected(drawn.error());
    }
    loaded.reset();
    auto encoded = encode_png_rgba(uint32_t(out_w), uint32_t(out_h), pixels);
    keep_spare(std::move(pixels));
    if (!encoded) return std::unexpected(encoded.error());
    answer = std::move(*encoded);
    // The cache counts sizes; what it holds must not be more than that.
    answer.shrink_to_fit();
    shared = std::make_shared<const std::vector<uint8_t>>(std::move(answer));
  } else {
    // The raw answer's size is known before drawing: the least recently used
    // answers make room for it first, so the cache and the new page together
    // never hold more than the budget.
    make_room_render_cache(ctx.render_cache, 8 + pixel_bytes);
    answer = buffer_to_overwrite(8 + pixel_bytes);
    uint32_t header[2] = {uint32_t(out_w), uint32_t(out_h)};
    for (int i = 0; i < 2; ++i) {
      for (int b = 0; b < 4; ++b) answer[size_t(i) * 4 + size_t(b)] = uint8_t(header[i] >> (8 * b));
    }
    if (auto drawn = draw_into(d, loaded.get(), scale, x, y, out_w, out_h, answer.data() + 8); !drawn) {
      return std::unexpected(drawn.error());
    }
    shared = share_raw_answer(std::move(answer));
  }
  loaded.reset();
  insert_render_cache(ctx.render_cache, key, shared);
  return shared;
}

Result<uint64_t> release_document_renders_job(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const uint64_t before = ctx.render_cache.total;
  remove_document_renders(ctx.render_cache, doc);
  release_shown_state(**found);
  return before - ctx.render_cache.total;
}

}  // namespace qv
