#pragma once
// The pixel difference of two aligned pages: both are rendered at a small
// fixed scale, the 6 × 6 pixel cells in which they differ noticeably are
// marked, touching cells are joined into boxes, and boxes that lie away from
// the pair's text changes and are not too small become "visual" changes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "pdf/compare/records.h"
#include "base/error.h"

namespace qv {

struct EngineShared;
struct BgraImage;

inline constexpr float kVisualScale = 0.75f;
inline constexpr uint64_t kVisualCell = 6;
// A pixel differs when its largest colour-channel difference exceeds this.
inline constexpr int kPixelDifference = 48;
inline constexpr float kVisualMargin = 4.0f;
inline constexpr float kVisualMinArea = 36.0f;

// A region of difference in pixels of the scale-0.75 renders, top-left origin.
struct PixelBox {
  uint64_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelBox&) const = default;
};

// The boxes of two renders laid on each other at their top-left corners,
// over their overlap only, in the order their groups were started.
std::vector<PixelBox> diff_pixel_boxes(const BgraImage& a, const BgraImage& b);

// The boxes of each aligned pair (page of a, page of b), from a long job's
// thread: a few pairs at a time, both sides drawn on the raster instances
// and compared there. `pair_done` is called after each pair, in order. The
// first error met, or "CANCELLED".
Result<std::vector<std::vector<PixelBox>>> visual_diff_pages(EngineShared& engine, uint32_t doc_a, uint32_t doc_b,
                                                             std::span<const std::pair<uint32_t, uint32_t>> pairs,
                                                             const std::function<void()>& pair_done,
                                                             const std::atomic<bool>* cancel);

// Turns the boxes of the pair (page_a, page_b) into "visual" changes,
// leaving out boxes near a text change of the same pair and small ones.
void append_visual_changes(const std::vector<PixelBox>& boxes, uint32_t page_a, uint32_t page_b, uint32_t& counter,
                           std::vector<Change>& changes);

}  // namespace qv
