#pragma once
// The platform's own text recogniser. On Windows it is Windows OCR, reached
// through the Windows Runtime; this build runs on Linux, where that runtime
// does not exist: the recogniser reports no language, its largest image
// side cannot be read, and recognition fails as an activation would.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/ocr/ocr_info.h"
#include "pdf/ocr/ocr_records.h"
#include "pdf/view/rasterize.h"

namespace qv::ocr {

// The engine "windows" with its languages, or none when the platform's
// recogniser offers no language (always so on this platform).
std::optional<OcrInfo> windows_ocr_info();

// The longest image side to render at: the recogniser's largest accepted
// dimension, at least 1000; 2600 when it cannot be read.
uint32_t windows_ocr_max_side();
// The same rule applied to a dimension read (or not) from the recogniser.
uint32_t windows_ocr_side_from(std::optional<uint32_t> max_image_dimension);

// One page image (BGRA) recognised with the language tag. "OCR_FAILED",
// "OCR_LANGUAGE_UNAVAILABLE".
Result<std::vector<RecognizedLine>> recognize_with_windows_ocr(const BgraImage& image, const std::string& tag);

}  // namespace qv::ocr
