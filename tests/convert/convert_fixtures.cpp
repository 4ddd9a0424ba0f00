/*
 * Writes the objects of a one-page PDF as text and leaves joining them into a file to
 * pdf_from_bodies. Objects refer to each other by number, and the numbers follow the order in
 * which the bodies are pushed, starting at 1. The image bodies made by the first function are
 * passed to the second, which names them in the page's resources.
 */
#include "convert_fixtures.h"

#include <zlib.h>

#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"

namespace qv::test {

std::string image_xobject_body(uint32_t width, uint32_t height, int components, const std::vector<uint8_t>& samples) {
  // compressBound gives the largest size the result can take. compress2 then sets length to the
  // real size, and the string is cut to it so that /Length is exact.
  uLongf length = compressBound(static_cast<uLong>(samples.size()));
  std::string packed(length, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &length, samples.data(), static_cast<uLong>(samples.size()), 9);
  packed.resize(length);
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /ColorSpace /" + (components == 1 ? "DeviceGray" : "DeviceRGB") +
         " /BitsPerComponent 8 /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" +
         packed + "\nendstream";
}

std::vector<uint8_t> styled_page_pdf(const std::string& content, const std::vector<std::string>& images, float width,
                                     float height, int rotate) {
  std::vector<std::string> bodies;
  std::string xobjects;
  for (size_t i = 0; i < images.size(); ++i) {
    // Objects 1 to 7 are the fixed ones below, so /Im0 is object 8 and /Im1 object 9. Adding a
    // fixed object means moving this base too.
    xobjects += "/Im" + std::to_string(i) + " " + std::to_string(8 + i) + " 0 R ";
  }
  bodies.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  bodies.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdf_num(width) + " " + pdf_num(height) +
                   "] /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R >> /XObject << " + xobjects +
                   ">> >> /Contents 4 0 R" + (rotate ? " /Rotate " + std::to_string(rotate) : "") + " >>");
  bodies.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
  bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic >>");
  for (const auto& image : images) bodies.push_back(image);
  return pdf_from_bodies(bodies);
}

}  // namespace qv::test
