#pragma once
// Page and tile rendering for the front end: the checks, the render cache,
// the one drawing step every page rendering goes through, and the two
// answer forms (PNG, or an 8-byte size header followed by RGBA pixels).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pdf/pdfium/library.h"
#include "pdf/pdfium/types.h"
#include "pdf/engine/render_cache.h"

namespace qv {

struct EngineContext;

// Largest scale a render accepts (output pixels per point).
inline constexpr float kMaxRenderScale = 256.0f;
// Most pixels in one answer (4096 × 4096).
inline constexpr uint64_t kMaxRenderPixels = 16'777'216;
// FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER: annotations drawn, pixels in RGBA order.
inline constexpr int kRenderAnswerFlags = 0x11;

// round(v), half away from zero, saturated to the i32 range; NaN gives 0.
int32_t round_to_i32(float v);
// The whole page in pixels at a scale: each side rounded, at least 1.
std::pair<int32_t, int32_t> page_pixel_size(float width_pt, float height_pt, float scale);

// Draws a loaded page into a bitmap: opaque white over the page's area, the
// page laid out at (origin_x, origin_y) at the scale (a tile is drawn by a
// negative origin), then the form fields when the document has a form.
void render_page_into_bitmap(FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_BITMAP bitmap, int origin_x, int origin_y,
                             float scale, int flags);
// The same through one library instance's functions (a raster instance).
void render_page_into_bitmap(const pdfium::Api& a, FPDF_FORMHANDLE form, FPDF_PAGE page, FPDF_BITMAP bitmap,
                             int origin_x, int origin_y, float scale, int flags);

// PNG of RGBA pixels (8 bits, colour type 6) with the fastest deflate
// setting. "ENCODE_FAILED" with the encoder's text.
Result<std::vector<uint8_t>> encode_png_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// The answer of pdf_render: from the cache, or drawn and then cached.
// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "INVALID_SCALE", "INVALID_TILE",
// "RENDER_TOO_LARGE", "PDFIUM_ERROR", "ENCODE_FAILED".
Result<RenderBytes> render_page_job(EngineContext& ctx, uint32_t doc, uint32_t page, float scale,
                                    std::optional<Tile> tile, bool png);

// The answer of pdf_render_release: the document's cached answers are
// dropped (its tab is no longer shown, and a tab shown again draws what it
// shows afresh); answers the bytes they held. "DOCUMENT_NOT_FOUND".
Result<uint64_t> release_document_renders_job(EngineContext& ctx, uint32_t doc);

}  // namespace qv
