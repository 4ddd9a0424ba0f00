#pragma once
// The difference mask of two pages for display: in the pixel grid of page B
// at the requested scale, translucent pink where the pages differ and
// transparent where they look alike, answered in the raw form of page
// renders (u32 width, u32 height, little-endian, then RGBA rows).

#include <cstdint>
#include <vector>

#include "base/error.h"

namespace qv {

struct EngineContext;
struct BgraImage;

inline constexpr float kMaxOverlayScale = 8.0f;
// A B pixel outside A's render counts as white when every colour byte is at least this.
inline constexpr int kOverlayWhite = 250;

// "INVALID_SCALE" unless the scale is finite, above 0 and at most 8.
Status check_overlay_scale(float scale);

// The answer bytes for two renders laid on each other at their top-left corners.
std::vector<uint8_t> overlay_mask(const BgraImage& a, const BgraImage& b);

// Engine job: renders both pages and answers the mask. "DOCUMENT_NOT_FOUND",
// "PAGE_OUT_OF_RANGE", "RENDER_TOO_LARGE" (a page above the renderer's pixel
// cap at this scale), "PDFIUM_ERROR".
Result<std::vector<uint8_t>> render_compare_overlay(EngineContext& ctx, uint32_t doc_a, uint32_t page_a, float scale,
                                                    uint32_t doc_b, uint32_t page_b);

}  // namespace qv
