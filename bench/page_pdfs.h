/*
 * Builds PDF files in memory from loop counters and arguments, with no input files. One builder
 * writes numbered object bodies itself, so the order in which it appends them fixes every
 * reference. The other adds objects to a MiniPdf and refers to them through {obj:N} and {page:N}
 * marks in the text.
 */
#pragma once
// Documents for the page benchmarks: letter pages of Helvetica text and
// filled shapes, every page of a file sharing one font resource; pages
// with annotations and a form.

#include <cstdio>
#include <string>
#include <vector>

#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"

namespace qv::bench {

inline std::string make_text_pdf(int pages, int seed) {
  // An object's number is its index plus one. These slots hold the catalog (1), page tree (2) and
  // font (3); the first two are filled after the loop, once kids is complete.
  std::vector<std::string> objects(3);
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (int line = 0; line < 30; ++line) {
      // The ' operator moves down 14 before it shows the text, so the lines run from y 706 to 300,
      // above the shapes, which end at 179 or lower.
      content += "(Document " + std::to_string(seed) + ", page " + std::to_string(p + 1) + ", line " +
                 std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog.) '\n";
    }
    content += "ET\n";
    for (int r = 0; r < 8; ++r) {
      content += std::to_string((r * 37 + seed) % 10 / 10.0) + " 0.4 0.6 rg " + std::to_string(72 + r * 50) +
                 " 100 40 " + std::to_string(20 + (p * 7 + r) % 60) + " re f\n";
    }
    // The first page is object 4 and its content 5, the next 6 and 7; the content must be pushed
    // directly after its page.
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

// `pages` pages of one text line, each with `annots_per_page` square
// annotations, and a form of `fields` text fields spread over the pages.
inline std::vector<uint8_t> make_annotated_form(int pages, int annots_per_page, int fields) {
  test::MiniPdf pdf;
  std::string field_refs;
  std::vector<std::string> widgets(static_cast<size_t>(pages));
  for (int f = 0; f < fields; ++f) {
    // Fields go round the pages, one row lower each round: with 10 pages, field 23 lands on page
    // index 3 at y 640. Fields need at least one page, or this divides by zero.
    const int page = f % pages;
    const int y = 700 - (f / pages) * 30;
    int n = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field" + std::to_string(f) +
                    ") /V (value) /Rect [300 " + std::to_string(y) + " 500 " + std::to_string(y + 20) +
                    "] /P {page:" + std::to_string(page) + "} /DA (/Helv 10 Tf 0 g) /F 4 >>");
    widgets[size_t(page)] += "{obj:" + std::to_string(n) + "} ";
    field_refs += "{obj:" + std::to_string(n) + "} ";
  }
  int helv = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.catalog_extra = "/AcroForm << /Fields [" + field_refs + "] /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv {obj:" +
                      std::to_string(helv) + "} >> >> >>";
  for (int p = 0; p < pages; ++p) {
    test::PageSpec page;
    page.content = test::text_line(72, 740, 12, "Page " + std::to_string(p + 1));
    for (int a = 0; a < annots_per_page; ++a) {
      const int y = 100 + a * 60;
      int n = pdf.add("<< /Type /Annot /Subtype /Square /Rect [72 " + std::to_string(y) + " 200 " +
                      std::to_string(y + 40) + "] /C [1 0 0] /BS << /W 2 >> /Contents (Box " + std::to_string(a) +
                      ") /T (bench) >>");
      page.annots += "{obj:" + std::to_string(n) + "} ";
    }
    page.annots += widgets[size_t(p)];
    pdf.add_page(page);
  }
  return pdf.build();
}

}  // namespace qv::bench
