#include "pdf/compare/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pdf/compare/visual.h"
#include "pdf/view/rasterize.h"

namespace qv {

namespace {

constexpr uint8_t kOverlayMark[4] = {230, 0, 90, 140};

void overlay_put_u32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Status check_overlay_scale(float scale) {
  if (!std::isfinite(scale) || !(scale > 0.0f) || scale > kMaxOverlayScale) return fail("INVALID_SCALE");
  return {};
}

std::vector<uint8_t> overlay_mask(const BgraImage& a, const BgraImage& b) {
  const size_t width = b.width, height = b.height;
  std::vector<uint8_t> out(8 + width * height * 4, 0);
  overlay_put_u32(out.data(), b.width);
  overlay_put_u32(out.data() + 4, b.height);
  uint8_t* dst = out.data() + 8;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row_b = b.pixels.data() + y * width * 4;
    const bool row_in_a = y < a.height;
    const uint8_t* row_a = row_in_a ? a.pixels.data() + y * size_t(a.width) * 4 : nullptr;
    for (size_t x = 0; x < width; ++x, dst += 4) {
      const uint8_t* pb = row_b + x * 4;
      bool mark;
      if (row_in_a && x < a.width) {
        const uint8_t* pa = row_a + x * 4;
        int d = std::max(
            {std::abs(int(pa[0]) - int(pb[0])), std::abs(int(pa[1]) - int(pb[1])), std::abs(int(pa[2]) - int(pb[2]))});
        mark = d > kPixelDifference;
      } else {
        mark = !(pb[0] >= kOverlayWhite && pb[1] >= kOverlayWhite && pb[2] >= kOverlayWhite);
      }
      if (mark) std::copy(kOverlayMark, kOverlayMark + 4, dst);
    }
  }
  return out;
}

Result<std::vector<uint8_t>> render_compare_overlay(EngineContext& ctx, uint32_t doc_a, uint32_t page_a, float scale,
                                                    uint32_t doc_b, uint32_t page_b) {
  auto a = render_page_bgra(ctx, doc_a, page_a, scale);
  if (!a) return std::unexpected(a.error());
  auto b = render_page_bgra(ctx, doc_b, page_b, scale);
  if (!b) return std::unexpected(b.error());
  return overlay_mask(*a, *b);
}

}  // namespace qv
