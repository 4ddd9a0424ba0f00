/*
 * Lays the renders of two pages on each other at their top-left corners and marks the pixels that
 * differ. A page first passes a size check on both sides, and only then is either one rendered, so
 * an oversized page B costs no render of page A. The mask takes its size from B; the part of A
 * that reaches beyond B is never looked at.
 */
#include "pdf/compare/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pdf/compare/visual.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/view/rasterize.h"
#include "pdf/view/render.h"

namespace qv {

namespace {

// Bytes in the order R, G, B, A; the alpha of 140 out of 255 lets the page show through.
constexpr uint8_t kOverlayMark[4] = {230, 0, 90, 140};

// Lowest byte first whatever the host's byte order: 800 is 0x320 and becomes 20 03 00 00.
void overlay_put_u32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The page must exist and its rendering stay within the renderer's pixel cap:
// two pages at a large scale would otherwise need gigabytes.
Status overlay_check_size(EngineContext& ctx, uint32_t doc, uint32_t page, float scale) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  const PageSize& size = (*found)->page_sizes[page];
  auto [width, height] = page_pixel_size(size[0], size[1], scale);
  // Negative sizes become 0 before the cast, since they would turn into huge unsigned values, and
  // the product is taken in 64 bits so that it cannot wrap.
  if (uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) > kMaxRenderPixels) return fail("RENDER_TOO_LARGE");
  return {};
}

}  // namespace

Status check_overlay_scale(float scale) {
  // NaN and infinity fail the first test; the other two bound finite values.
  if (!std::isfinite(scale) || !(scale > 0.0f) || scale > kMaxOverlayScale) return fail("INVALID_SCALE");
  return {};
}

std::vector<uint8_t> overlay_mask(const BgraImage& a, const BgraImage& b) {
  const size_t width = b.width, height = b.height;
  // Zero filled, so an unmarked pixel stays fully transparent without being written. A B of 2 by 3
  // pixels gives 8 + 24 = 32 bytes.
  std::vector<uint8_t> out(8 + width * height * 4, 0);
  overlay_put_u32(out.data(), b.width);
  overlay_put_u32(out.data() + 4, b.height);
  uint8_t* dst = out.data() + 8;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row_b = b.pixels.data() + y * width * 4;
    const bool row_in_a = y < a.height;
    // Rows of A are stepped by A's own width, because the two renders may differ in size.
    const uint8_t* row_a = row_in_a ? a.pixels.data() + y * size_t(a.width) * 4 : nullptr;
    for (size_t x = 0; x < width; ++x, dst += 4) {
      const uint8_t* pb = row_b + x * 4;
      bool mark;
      if (row_in_a && x < a.width) {
        const uint8_t* pa = row_a + x * 4;
        // The largest difference of the three colour bytes decides; the fourth byte is ignored. A
        // difference equal to the threshold still counts as alike.
        int d = std::max(
            {std::abs(int(pa[0]) - int(pb[0])), std::abs(int(pa[1]) - int(pb[1])), std::abs(int(pa[2]) - int(pb[2]))});
        mark = d > kPixelDifference;
      } else {
        // Beyond A's edge there is nothing to subtract, so B is compared with blank paper: 250,
        // 252, 255 stays clear, 249, 255, 255 is marked.
        mark = !(pb[0] >= kOverlayWhite && pb[1] >= kOverlayWhite && pb[2] >= kOverlayWhite);
      }
      if (mark) std::copy(kOverlayMark, kOverlayMark + 4, dst);
    }
  }
  return out;
}

Result<std::vector<uint8_t>> render_compare_overlay(EngineContext& ctx, uint32_t doc_a, uint32_t page_a, float scale,
                                                    uint32_t doc_b, uint32_t page_b) {
  if (auto ok = overlay_check_size(ctx, doc_a, page_a, scale); !ok) return std::unexpected(ok.error());
  if (auto ok = overlay_check_size(ctx, doc_b, page_b, scale); !ok) return std::unexpected(ok.error());
  auto a = render_page_bgra(ctx, doc_a, page_a, scale);
  if (!a) return std::unexpected(a.error());
  auto b = render_page_bgra(ctx, doc_b, page_b, scale);
  if (!b) return std::unexpected(b.error());
  return overlay_mask(*a, *b);
}

}  // namespace qv
