#pragma once
// The last rewrite of applying redactions: opaque boxes (optionally
// labelled) over every mark, and pages that cannot be cleaned replaced by a
// picture of themselves.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/redact/apply_options.h"
#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"

namespace qv {

// Resolution of rasterised pages when none is asked for, and its limits.
inline constexpr uint32_t kDefaultRasterDpi = 200;
inline constexpr uint32_t kMinRasterDpi = 72;
inline constexpr uint32_t kMaxRasterDpi = 600;
// Largest picture of a rasterised page.
inline constexpr double kMaxRasterPagePixels = 60'000'000.0;
inline constexpr double kMaxRasterPageSide = 60'000.0;

// The overlay boxes drawn on every page of `marks`, then the pages of
// `raster_pages` replaced by JPEG pictures rendered from the result. Runs
// on the engine thread (it renders through PDFium). The bytes come back
// rewritten even when there is nothing to draw.
Result<std::vector<uint8_t>> redact_page(const std::vector<uint8_t>& bytes, const std::optional<std::string>& password,
                                         const PageMarks& marks, const ApplyOptions& options,
                                         const std::set<uint32_t>& raster_pages);
// The same over a model of those bytes that the caller already holds (it is
// used up), so that they are not read again.
Result<std::vector<uint8_t>> redact_page(model::ObjectModel model, const std::optional<std::string>& password,
                                         const PageMarks& marks, const ApplyOptions& options,
                                         const std::set<uint32_t>& raster_pages);

// The bytes draw_overlays writes. `saved_form`: they are the file a save
// writes of their model (small objects packed into object streams, as
// model::pack_into_object_streams writes them), so that a save may write
// them as they stand instead of packing the model again.
struct OverlaidFile {
  std::vector<uint8_t> bytes;
  bool saved_form = false;
};

// The first half of redact_page: the overlay boxes drawn on every page of
// `marks` and the model written, packed as a save writes it wherever the
// model may be (not encrypted, not PDF/A-1); the model is left as the model
// of the bytes answered (its file tail among it). It draws nothing through
// PDFium, so it runs on any thread.
Result<OverlaidFile> draw_overlays(model::ObjectModel& model, const PageMarks& marks, const ApplyOptions& options);
// The second half: the pages of `raster_pages` of the overlaid bytes
// replaced by JPEG pictures rendered from them (engine thread); the bytes
// come back as they are when there is no such page.
Result<std::vector<uint8_t>> rasterize_overlaid_pages(std::vector<uint8_t> overlaid,
                                                      const std::optional<std::string>& password,
                                                      const ApplyOptions& options,
                                                      const std::set<uint32_t>& raster_pages);

// The scale a page of w × h points is rendered at for a resolution.
double raster_page_scale(float width, float height, uint32_t dpi);

}  // namespace qv
