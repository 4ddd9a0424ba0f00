#include "pdf/ocr/windows_ocr.h"

#include <algorithm>

#include "base/utf8.h"

namespace qv::ocr {

namespace {

std::string windows_ocr_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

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

std::vector<RecognizedLine> windows_ocr_lines(const std::vector<std::vector<WindowsOcrWord>>& lines) {
  std::vector<RecognizedLine> out;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    RecognizedLine words;
    for (const WindowsOcrWord& w : line) {
      words.push_back(RecognizedWord{windows_ocr_utf8(w.text), w.x, w.y, w.width, w.height});
    }
    out.push_back(std::move(words));
  }
  return out;
}

}  // namespace qv::ocr
