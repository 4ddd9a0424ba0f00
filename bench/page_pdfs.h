#pragma once
// Documents for the page benchmarks: letter pages of Helvetica text and
// filled shapes, every page of a file sharing one font resource.

#include <cstdio>
#include <string>
#include <vector>

#include "support/pdf_fixture.h"

namespace qv::bench {

inline std::string make_text_pdf(int pages, int seed) {
  std::vector<std::string> objects(3);
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (int line = 0; line < 30; ++line) {
      content += "(Document " + std::to_string(seed) + ", page " + std::to_string(p + 1) + ", line " +
                 std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog.) '\n";
    }
    content += "ET\n";
    for (int r = 0; r < 8; ++r) {
      content += std::to_string((r * 37 + seed) % 10 / 10.0) + " 0.4 0.6 rg " + std::to_string(72 + r * 50) +
                 " 100 40 " + std::to_string(20 + (p * 7 + r) % 60) + " re f\n";
    }
    int page_id = static_cast<int>(objects.size()) + 1;
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(page_id + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    kids += std::to_string(page_id) + " 0 R ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return test::to_text(test::pdf_from_bodies(objects));
}

}  // namespace qv::bench
