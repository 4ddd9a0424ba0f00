/*
 * Writes whole PDF files as text from page and outline descriptions. make_pages_pdf collects
 * object bodies in a vector whose index plus one is the object number, and pdf_from_bodies turns
 * that vector into a file. Bodies that refer to later objects get an empty slot first and are
 * filled in once those numbers are known. numbered_pages and filled_rect supply ready-made input
 * for it.
 */
#include "support/page_builder.h"

#include "support/pdf_fixture.h"

#include <cstdio>

namespace qv::test {

namespace {

std::string num(float v) {
  char buf[32];
  // %g keeps six significant digits and drops trailing zeros, so 0.2f prints as 0.2 and 200.0f as
  // 200.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

std::string box(const std::array<float, 4>& b) {
  return "[" + num(b[0]) + " " + num(b[1]) + " " + num(b[2]) + " " + num(b[3]) + "]";
}

std::string literal(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + ")";
}

}  // namespace

std::string filled_rect(float r, float g, float b, float x, float y, float w, float h) {
  return num(r) + " " + num(g) + " " + num(b) + " rg " + num(x) + " " + num(y) + " " + num(w) + " " + num(h) +
         " re f\n";
}

std::vector<TestPage> numbered_pages(int count) {
  std::vector<TestPage> pages;
  for (int i = 0; i < count; ++i) {
    TestPage p;
    p.width = 200.0f + 10.0f * static_cast<float>(i);
    p.height = 300;
    float shade = static_cast<float>(i % 5) / 5.0f;
    // The colour repeats every 5 pages and the height of the box every 20, its top reaching at
    // most 270 of the 300 points. Page 7 is 270 wide, with shade 0.4 and the box at y = 90.
    p.content = filled_rect(shade, 0.2f, 1.0f - shade, 20, 20 + 10.0f * static_cast<float>(i % 20), 100, 60);
    pages.push_back(std::move(p));
  }
  return pages;
}

std::vector<uint8_t> make_pages_pdf(const std::vector<TestPage>& pages, const std::vector<TestOutlineEntry>& outline) {
  // Object numbers: 1 catalog, 2 page tree, then per page: the page, its
  // content and its links; then the outline root and its entries.
  std::vector<std::string> objects(2);
  std::vector<int> page_ids;
  std::string kids;
  for (const auto& page : pages) {
    // The number an object will get is the current size plus one, so it must be taken before the
    // push. If the first page has one link, that page is 3, its content 4, the link 5 and the
    // second page 6.
    int page_id = static_cast<int>(objects.size()) + 1;
    page_ids.push_back(page_id);
    objects.emplace_back();  // the page, filled below
    int content_id = static_cast<int>(objects.size()) + 1;
    objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                      "\nendstream");
    std::string annots;
    for (const auto& rect : page.links) {
      int link_id = static_cast<int>(objects.size()) + 1;
      objects.push_back("<< /Type /Annot /Subtype /Link /Rect " + box(rect) +
                        " /Border [0 0 0] /A << /S /URI /URI (https://example.org/) >> >>");
      annots += std::to_string(link_id) + " 0 R ";
    }
    std::string dict = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(content_id) + " 0 R /Resources << >>";
    if (!page.inherit_media_box) dict += " /MediaBox [0 0 " + num(page.width) + " " + num(page.height) + "]";
    if (page.crop_box) dict += " /CropBox " + box(*page.crop_box);
    if (page.rotate) dict += " /Rotate " + std::to_string(page.rotate);
    if (!annots.empty()) dict += " /Annots [" + annots + "]";
    objects[static_cast<size_t>(page_id - 1)] = dict + " >>";
    kids += std::to_string(page_id) + " 0 R ";
  }
  std::string tree = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size());
  for (const auto& page : pages) {
    // A page without its own /MediaBox inherits this one from the tree root, which can hold just
    // one size.
    if (page.inherit_media_box) {
      tree += " /MediaBox [0 0 " + num(page.width) + " " + num(page.height) + "]";
      break;
    }
  }
  objects[1] = tree + " >>";

  std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
  if (!outline.empty()) {
    // The entries follow the root without gaps, so all their numbers are known before they are
    // written and /Next can point ahead. With root 8 and three entries, they are 9 to 11.
    int root_id = static_cast<int>(objects.size()) + 1;
    int first = root_id + 1;
    int last = root_id + static_cast<int>(outline.size());
    objects.push_back("<< /Type /Outlines /First " + std::to_string(first) + " 0 R /Last " + std::to_string(last) +
                      " 0 R /Count " + std::to_string(outline.size()) + " >>");
    for (size_t i = 0; i < outline.size(); ++i) {
      int id = first + static_cast<int>(i);
      std::string entry = "<< /Title " + literal(outline[i].title) + " /Parent " + std::to_string(root_id) + " 0 R";
      if (i > 0) entry += " /Prev " + std::to_string(id - 1) + " 0 R";
      if (id < last) entry += " /Next " + std::to_string(id + 1) + " 0 R";
      // A negative page leaves dest empty, and the entry then gets neither /Dest nor a go-to
      // action. An index past the last page makes at() throw, even for a link entry that does not
      // use dest.
      std::string dest = outline[i].page >= 0
                             ? "[" + std::to_string(page_ids.at(static_cast<size_t>(outline[i].page))) + " 0 R /Fit]"
                             : std::string();
      switch (outline[i].target) {
        case TestOutlineEntry::Target::Dest:
          if (!dest.empty()) entry += " /Dest " + dest;
          break;
        case TestOutlineEntry::Target::GoTo:
          if (!dest.empty()) entry += " /A << /S /GoTo /D " + dest + " >>";
          break;
        case TestOutlineEntry::Target::Uri: entry += " /A << /S /URI /URI (https://example.org/) >>"; break;
      }
      objects.push_back(entry + " >>");
    }
    catalog += " /Outlines " + std::to_string(root_id) + " 0 R";
  }
  // The catalog comes last because the outline root's number is known only now; it must stay in
  // slot 0, which pdf_from_bodies names as /Root.
  objects[0] = catalog + " >>";

  return pdf_from_bodies(objects);
}

}  // namespace qv::test
