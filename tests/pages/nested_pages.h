#pragma once
// A small document whose page tree nests /Pages nodes that pass entries on
// to their pages, shared by the reorder tests of both edit roads.

#include <string>
#include <vector>

#include "support/pdf_fixture.h"

namespace qv::test {

// Five pages under nested /Pages nodes that carry what the pages inherit:
//   root 2: MediaBox 300x200, Resources with F1, kids [10, 3, 11]
//   node 3: Rotate 90, kids [4, node 5]
//   node 5: MediaBox 400x100, Rotate -90 (that is 270), kids [6, 7]
// Page 7 has its own /Rotate 0. Page n shows "Page n" for the n-th page.
inline std::vector<uint8_t> nested_pages_document() {
  auto page = [](int content) {
    return "<< /Type /Page /Parent PARENT /Contents " + std::to_string(content) + " 0 R >>";
  };
  auto content = [](const std::string& label) {
    std::string text = "BT /F1 18 Tf 20 40 Td (" + label + ") Tj ET";
    return "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
  };
  auto with_parent = [](std::string body, int parent) {
    body.replace(body.find("PARENT"), 6, std::to_string(parent) + " 0 R");
    return body;
  };
  std::vector<test::PdfObjectText> objects = {
      {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, 0, "<< /Type /Pages /Kids [10 0 R 3 0 R 11 0 R] /Count 5 /MediaBox [0 0 300 200] "
             "/Resources << /Font << /F1 20 0 R >> >> >>"},
      {3, 0, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 3 /Rotate 90 >>"},
      {4, 0, with_parent(page(21), 3)},
      {5, 0, "<< /Type /Pages /Parent 3 0 R /Kids [6 0 R 7 0 R] /Count 2 /MediaBox [0 0 400 100] /Rotate -90 >>"},
      {6, 0, with_parent(page(22), 5)},
      {7, 0, "<< /Type /Page /Parent 5 0 R /Rotate 0 /Contents 23 0 R >>"},
      {10, 0, with_parent(page(24), 2)},
      {11, 0, with_parent(page(25), 2)},
      {20, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {21, 0, content("Page 2")},
      {22, 0, content("Page 3")},
      {23, 0, content("Page 4")},
      {24, 0, content("Page 1")},
      {25, 0, content("Page 5")},
  };
  return test::pdf_from_objects(objects, "/Root 1 0 R");
}

}  // namespace qv::test
