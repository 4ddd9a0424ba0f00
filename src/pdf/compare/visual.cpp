/*
 * Finds where two aligned pages look different and records those places as changes. Page pairs are
 * rendered in batches, first all pages of one document, then their partners, and each partner is
 * compared as it arrives with the picture kept from the first pass. The comparison reduces pixels
 * to a grid of marked cells and joins neighbouring cells into boxes. A separate step converts
 * boxes to page units and drops those explained by changes already listed for the pair, so those
 * changes must be in the list before it runs.
 */
#include "pdf/compare/visual.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "pdf/view/raster_pool.h"
#include "pdf/view/rasterize.h"

namespace qv {

namespace {

// Takes the largest difference of the first three bytes of a pixel; the fourth, alpha, is ignored.
int visual_channel_difference(const uint8_t* p, const uint8_t* q) {
  int d = std::abs(int(p[0]) - int(q[0]));
  d = std::max(d, std::abs(int(p[1]) - int(q[1])));
  return std::max(d, std::abs(int(p[2]) - int(q[2])));
}

}  // namespace

std::vector<PixelBox> diff_pixel_boxes(const BgraImage& a, const BgraImage& b) {
  const uint64_t width = std::min(a.width, b.width);
  const uint64_t height = std::min(a.height, b.height);
  std::vector<PixelBox> boxes;
  if (width == 0 || height == 0) return boxes;
  // Rounds up so that a partial cell at the edge counts: a width of 13 gives (13 + 5) / 6 = 3
  // cells.
  const uint64_t cells_x = (width + kVisualCell - 1) / kVisualCell;
  const uint64_t cells_y = (height + kVisualCell - 1) / kVisualCell;
  std::vector<uint8_t> marked(cells_x * cells_y, 0);
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* row_a = a.pixels.data() + y * uint64_t(a.width) * 4;
    const uint8_t* row_b = b.pixels.data() + y * uint64_t(b.width) * 4;
    uint8_t* cell_row = marked.data() + (y / kVisualCell) * cells_x;
    for (uint64_t x = 0; x < width; ++x) {
      // One pixel is enough to mark its whole cell; a difference of 48 does not count, 49 does.
      if (visual_channel_difference(row_a + x * 4, row_b + x * 4) > kPixelDifference) cell_row[x / kVisualCell] = 1;
    }
  }

  std::vector<uint8_t> visited(marked.size(), 0);
  std::vector<uint64_t> stack;
  for (uint64_t start = 0; start < marked.size(); ++start) {
    if (!marked[start] || visited[start]) continue;
    // Cells are flagged when pushed, not when popped, so none enters the stack twice.
    visited[start] = 1;
    stack.push_back(start);
    uint64_t min_x = std::numeric_limits<uint64_t>::max(), min_y = min_x, max_x = 0, max_y = 0;
    while (!stack.empty()) {
      const uint64_t index = stack.back();
      stack.pop_back();
      const uint64_t cx = index % cells_x, cy = index / cells_x;
      min_x = std::min(min_x, cx);
      min_y = std::min(min_y, cy);
      max_x = std::max(max_x, cx);
      max_y = std::max(max_y, cy);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // Signed, so that a step left of column 0 or above row 0 gives -1 and is rejected
          // instead of wrapping round.
          const int64_t nx = int64_t(cx) + dx, ny = int64_t(cy) + dy;
          if (nx < 0 || ny < 0 || uint64_t(nx) >= cells_x || uint64_t(ny) >= cells_y) continue;
          const uint64_t n = uint64_t(ny) * cells_x + uint64_t(nx);
          if (marked[n] && !visited[n]) {
            visited[n] = 1;
            stack.push_back(n);
          }
        }
      }
    }
    PixelBox box;
    box.x = min_x * kVisualCell;
    box.y = min_y * kVisualCell;
    // Clips the last cell to the overlap: at width 13, a box of cell 2 alone starts at 12 and is
    // min(13, 18) - 12 = 1 pixel wide.
    box.w = std::min(width, max_x * kVisualCell + kVisualCell) - box.x;
    box.h = std::min(height, max_y * kVisualCell + kVisualCell) - box.y;
    boxes.push_back(box);
  }
  return boxes;
}

Result<std::vector<std::vector<PixelBox>>> visual_diff_pages(EngineShared& engine, uint32_t doc_a, uint32_t doc_b,
                                                             std::span<const std::pair<uint32_t, uint32_t>> pairs,
                                                             const std::function<void()>& pair_done,
                                                             const std::atomic<bool>* cancel) {
  // A few pairs at a time keep the pictures of one side waiting for the
  // other to a few megabytes, and each batch gives every instance work.
  const size_t chunk = 4 * kMaxRasterInstances;
  std::vector<std::vector<PixelBox>> out(pairs.size());
  for (size_t start = 0; start < pairs.size(); start += chunk) {
    const size_t n = std::min(chunk, pairs.size() - start);
    std::vector<RasterRequest> side_a, side_b;
    for (size_t i = 0; i < n; ++i) {
      side_a.push_back({pairs[start + i].first, kVisualScale, false});
      side_b.push_back({pairs[start + i].second, kVisualScale, false});
    }
    std::vector<BgraImage> pictures_a(n);
    // Each call fills only its own slot of a vector sized beforehand, so the order in which pages
    // arrive does not matter.
    RasterUse keep = [&](size_t i, BgraImage& image) -> Status {
      pictures_a[i] = std::move(image);
      return {};
    };
    if (auto drawn = raster_document_pages(engine, doc_a, side_a, keep, cancel); !drawn) {
      return std::unexpected(drawn.error());
    }
    RasterUse compare = [&](size_t i, BgraImage& image) -> Status {
      out[start + i] = diff_pixel_boxes(pictures_a[i], image);
      // Frees the first picture as soon as its pair is compared, not at the end of the batch.
      pictures_a[i] = {};
      return {};
    };
    if (auto drawn = raster_document_pages(engine, doc_b, side_b, compare, cancel); !drawn) {
      return std::unexpected(drawn.error());
    }
    // Reported only once both sides of the batch succeeded; a failed batch reports none of its
    // pairs.
    for (size_t i = 0; i < n; ++i) pair_done();
  }
  return out;
}

void append_visual_changes(const std::vector<PixelBox>& boxes, uint32_t page_a, uint32_t page_b, uint32_t& counter,
                           std::vector<Change>& changes) {
  // Gathered before any box is added, so the new visual changes cannot suppress one another.
  std::vector<Area> text_rects;
  for (const Change& c : changes) {
    if (c.page_a == page_a && c.page_b == page_b) {
      text_rects.insert(text_rects.end(), c.rects_a.begin(), c.rects_a.end());
      text_rects.insert(text_rects.end(), c.rects_b.begin(), c.rects_b.end());
    }
  }
  for (const PixelBox& box : boxes) {
    // Pixels back to page units: 6 pixels / 0.75 = 8.
    const Area r{float(box.x) / kVisualScale, float(box.y) / kVisualScale, float(box.w) / kVisualScale,
                 float(box.h) / kVisualScale};
    const float left = r.x - kVisualMargin, top = r.y - kVisualMargin;
    const float right = r.x + r.w + kVisualMargin, bottom = r.y + r.h + kVisualMargin;
    // The comparisons are strict, so a box whose widened edge just touches a text rectangle is
    // kept.
    const bool near_text = std::any_of(text_rects.begin(), text_rects.end(), [&](const Area& t) {
      return right > t.x && t.x + t.w > left && bottom > t.y && t.y + t.h > top;
    });
    if (near_text) continue;
    // A full cell is 8 × 8 = 64 and passes; only boxes clipped at the edge can fail, such as 6 × 3
    // pixels, 8 × 4 = 32.
    if (r.w * r.h < kVisualMinArea) continue;
    Change change;
    change.id = ++counter;
    change.kind = "visual";
    change.page_a = page_a;
    change.page_b = page_b;
    change.rects_a = {r};
    change.rects_b = {r};
    changes.push_back(std::move(change));
  }
}

}  // namespace qv
