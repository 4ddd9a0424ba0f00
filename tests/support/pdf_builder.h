#pragma once
// Small PDFs generated in code for tests and benchmarks.

#include <string>
#include <vector>

namespace qv::test {

struct PdfSpec {
  int pages = 1;
  float width = 612;
  float height = 792;
  // Text drawn on each page; "{n}" becomes the 1-based page number.
  std::string text = "Page {n}";
  // /Rotate of every page (0 for none).
  int rotate = 0;
};

// A complete PDF file with a classic cross-reference table.
std::string make_pdf(const PdfSpec& spec = {});
std::vector<uint8_t> make_pdf_bytes(const PdfSpec& spec = {});

}  // namespace qv::test
