#include "support/hostile_pdf.h"

#include <random>

#include "support/pdf_fixture.h"

namespace qv::test {

namespace {

std::string stream(const std::string& data, const std::string& dict_entries = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + dict_entries + " >>\nstream\n" + data + "\nendstream";
}

const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

}  // namespace

std::vector<uint8_t> self_drawing_form_pdf(int draws) {
  std::string body;
  for (int i = 0; i < draws; ++i) {
    body += "q 0.5 0 0 0.5 " + std::to_string(100 * (i % 2)) + " " + std::to_string(100 * (i / 2)) + " cm /Fm0 Do Q\n";
  }
  body += "0 0 1 rg 0 0 10 10 re f\n";
  return pdf_from_bodies({
      kCatalog,
      kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm0 5 0 R >> >> "
      "/Contents 4 0 R >>",
      stream("/Fm0 Do"),
      stream(body, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm0 5 0 R >> >>"),
  });
}

std::vector<uint8_t> nested_forms_pdf(int depth, int fan_out) {
  std::vector<std::string> bodies = {
      kCatalog, kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /F 5 0 R >> >> "
      "/Contents 4 0 R >>",
      stream("/F Do")};
  for (int i = 0; i < depth; ++i) {
    int next = 5 + i + 1;
    if (i == depth - 1) {
      bodies.push_back(stream("0 0 1 rg 0 0 10 10 re f", "/Type /XObject /Subtype /Form /BBox [0 0 200 200]"));
      break;
    }
    std::string body;
    for (int k = 0; k < fan_out; ++k) body += "q 0.9 0 0 0.9 1 1 cm /F Do Q\n";
    bodies.push_back(stream(body, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /F " +
                                      std::to_string(next) + " 0 R >> >>"));
  }
  return pdf_from_bodies(bodies);
}

std::vector<uint8_t> duplicate_kid_fields_pdf(int levels) {
  int widget = 5 + levels;
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /NeedAppearances false >> >>", kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [" + std::to_string(widget) +
          " 0 R] >>",
      stream("0 0 1 rg 10 10 50 50 re f")};
  for (int i = 0; i < levels; ++i) {
    std::string kid = std::to_string(5 + i + 1) + " 0 R";
    bodies.push_back("<< /T (f" + std::to_string(i) + ") /Kids [" + kid + " " + kid + "] >>");
  }
  bodies.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (leaf) /Rect [20 120 120 140] /P 3 0 R /V (x) >>");
  return pdf_from_bodies(bodies);
}

std::vector<uint8_t> cyclic_objects_pdf() {
  return pdf_from_bodies({
      kCatalog,
      "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 /Parent 2 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 5 0 R /Contents 4 0 R >>",
      stream("0 0 1 rg 10 10 50 50 re f"),
      "<< /Self 5 0 R /ExtGState << /G 5 0 R >> /XObject 5 0 R >>",
  });
}

std::vector<uint8_t> deep_nesting_pdf(int depth) {
  std::string open(static_cast<size_t>(depth), '[');
  std::string close(static_cast<size_t>(depth), ']');
  return pdf_from_bodies({
      kCatalog,
      kPages,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Deep " + open + close + " >>",
      stream(open + close + " pop 0 0 1 rg 10 10 50 50 re f"),
  });
}

std::vector<uint8_t> truncated(const std::vector<uint8_t>& bytes, size_t keep) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(keep, bytes.size())));
}

std::vector<uint8_t> byte_flipped(const std::vector<uint8_t>& bytes, uint32_t seed, int count) {
  std::vector<uint8_t> out = bytes;
  if (out.empty()) return out;
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    size_t at = random() % out.size();
    out[at] = static_cast<uint8_t>(out[at] ^ (1u + random() % 255u));
  }
  return out;
}

}  // namespace qv::test
