#pragma once
// Pictures from PNG and JPEG files as PDFium image objects: added in a
// rectangle of the displayed page or centred at a default size
// ("add_image"), or put in place of an image object's picture keeping its
// frame and place in the drawing order ("replace_image").

#include <cstdint>
#include <filesystem>
#include <optional>

#include "pdf/content/transform.h"
#include "pdf/engine/doc_state.h"
#include "base/error.h"

namespace qv {

struct EngineContext;

// The default rectangle of a picture of iw x ih pixels on a page of W x H
// points: 0.4 of the page width or 0.75 points per pixel, whichever is
// smaller, at least 24 points wide, centred.
Area default_image_rect(float page_width, float page_height, uint32_t image_width, uint32_t image_height);

// The image matrix that fills the view rectangle, upright as displayed.
Matrix image_matrix_for_rect(const Matrix& inverse_view, const Area& rect);

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", the image file's codes, then
// after the snapshot (the document restored): "INVALID_TRANSFORM", "PDFIUM_ERROR".
Result<DocState> add_image_object(EngineContext& ctx, uint32_t doc, uint32_t page, const std::filesystem::path& path,
                                  const std::optional<Area>& rect);

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", the image file's codes, then
// after the snapshot: "OBJECT_NOT_FOUND", "NOT_IMAGE", "PDFIUM_ERROR".
Result<DocState> replace_image_object(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t index,
                                      const std::filesystem::path& path);

}  // namespace qv
