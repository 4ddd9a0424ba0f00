#pragma once
// Small PDFs for the export tests: one page with text in three standard
// fonts and image XObjects drawn by its content.

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// An image XObject's object text: 8-bit samples (1 or 3 per pixel), deflated.
std::string image_xobject_body(uint32_t width, uint32_t height, int components, const std::vector<uint8_t>& samples);

// One page of w × h points whose resources hold /F1 Helvetica, /F2
// Helvetica-Bold, /F3 Times-Italic and /Im0, /Im1, ... for the given images.
std::vector<uint8_t> styled_page_pdf(const std::string& content, const std::vector<std::string>& images = {},
                                     float width = 612, float height = 792, int rotate = 0);

}  // namespace qv::test
