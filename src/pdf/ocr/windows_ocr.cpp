#include "pdf/ocr/windows_ocr.h"

#include <algorithm>


namespace qv::ocr {

namespace {

constexpr const char* kWindowsOcrMissing = "the Windows Runtime is not available on this platform";

}  // namespace

std::optional<OcrInfo> windows_ocr_info() {
  // Activating "Windows.Media.Ocr.OcrEngine" fails here: the probe goes on
  // with Tesseract.
  return std::nullopt;
}

uint32_t windows_ocr_side_from(std::optional<uint32_t> max_image_dimension) {
  return std::max<uint32_t>(max_image_dimension.value_or(2600), 1000);
}

uint32_t windows_ocr_max_side() { return windows_ocr_side_from(std::nullopt); }

Result<std::vector<RecognizedLine>> recognize_with_windows_ocr(const BgraImage&, const std::string&) {
  // The first step, creating a Language from the tag, cannot be activated.
  return std::unexpected(app_error("OCR_FAILED", kWindowsOcrMissing));
}

}  // namespace qv::ocr
