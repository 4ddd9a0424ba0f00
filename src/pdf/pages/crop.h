#pragma once
// Cropping pages: trimming margins, given as the page is displayed, off the
// page's current box and storing the result as its crop box.

#include <cstdint>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "pdf/pages/page_boxes.h"

namespace qv {

inline constexpr const char* kCropLabel = "crop_pages";
// The smallest width and height a cropped page may keep, in points.
inline constexpr float kMinCroppedSide = 18.0f;

// Widths to trim in points, against the page as displayed.
struct Margins {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
};

// True when every margin is finite and not below zero (-0 counts as zero).
bool valid_margins(const Margins& margins);

// The box left after trimming `margins` off `box` on a page turned by
// `quarter_turns`. Not normalised: margins that cross give right < left.
BoxEdges crop_box(const BoxEdges& box, const Margins& margins, int quarter_turns);

// "INVALID_MARGINS" for a bad margin (before any change) or a page that would
// keep less than 18 points of width or height (the document is restored).
Result<DocState> crop_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages,
                                const Margins& margins);

}  // namespace qv
