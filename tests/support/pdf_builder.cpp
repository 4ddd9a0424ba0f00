/*
 * Builds a PDF whose pages differ only in the page number put into their text. make_pdf lists the
 * object bodies in a fixed order and leaves offsets and the cross-reference table to
 * pdf_from_bodies; make_pdf_bytes returns the same file as a byte vector.
 */
#include "support/pdf_builder.h"

#include "support/pdf_fixture.h"

#include <cstdio>

namespace qv::test {

namespace {

std::string fmt_num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(v));
  return buf;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // expanded again. The pattern must not be empty.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

std::string make_pdf(const PdfSpec& spec) {
  // Objects: 1 catalog, 2 pages, 3 font, then per page: page, contents.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // These numbers rely on the push order below: page i is object 4 + 2i and its content 5 + 2i, so
  // the second page is 6 with content 7.
  for (int i = 0; i < spec.pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(spec.pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 0; i < spec.pages; ++i) {
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + fmt_num(spec.width) + " " +
                       fmt_num(spec.height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       std::to_string(5 + 2 * i) + " 0 R";
    if (spec.rotate) page += " /Rotate " + std::to_string(spec.rotate);
    page += " >>";
    objects.push_back(page);
    std::string text = replace_all(spec.text, "{n}", std::to_string(i + 1));
    // The text enters the literal string as it stands, so the caller escapes unbalanced
    // parentheses and backslashes.
    std::string content = "BT /F1 24 Tf 72 " + fmt_num(spec.height - 100) + " Td (" + text + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return test::to_text(pdf_from_bodies(objects));
}

std::vector<uint8_t> make_pdf_bytes(const PdfSpec& spec) {
  std::string s = make_pdf(spec);
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace qv::test
