#pragma once
// What PDFium sees of a document, for tests that compare two files: the page
// count, each page's text and the pixels of page 1. The rendering and text
// calls it needs beyond the binding's table are looked up by name here, so
// tests can compare documents before those features exist in the program.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct PdfiumView {
  int pages = 0;
  std::vector<std::u16string> text;        // per page
  std::vector<std::pair<float, float>> sizes;  // per page, as PDFium reports them
  std::vector<int> rotations;              // per page, quarter turns
  std::vector<uint8_t> page_one_pixels;    // BGRA at 36 dpi, annotations drawn
  int page_one_width = 0, page_one_height = 0;
};

// Nothing when PDFium cannot open the bytes with that password.
std::optional<PdfiumView> pdfium_view(const std::vector<uint8_t>& bytes,
                                      const std::optional<std::string>& password = std::nullopt);

}  // namespace qv::test
