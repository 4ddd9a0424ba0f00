// Hostile documents: structures that would multiply the work of the scrub
// without bound end quickly, and the page then counts as one that cannot be
// cleaned.

#include <gtest/gtest.h>

#include "pdf/redact/metrics/scrub_font.h"
#include "pdf/redact/scrub/page_walk.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

TEST(HostileDocuments, FormsDrawingEachOtherManyTimesOver) {
  // Ten levels, each drawing the next ten times: ten billion drawings.
  RedactDoc doc;
  const int first = 4;
  for (int level = 0; level < 10; ++level) {
    std::string content;
    if (level < 9) {
      for (int i = 0; i < 10; ++i) content += "/N Do ";
    } else {
      content = "BT /F1 10 Tf 0 5 Td (deep) Tj ET";
    }
    std::string res = "/Font << /F1 3 0 R >>";
    if (level < 9) res += " /XObject << /N " + std::to_string(first + level + 1) + " 0 R >>";
    doc.add("<< /Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << " + res + " >> /Length " +
            std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  doc.add_page("/N Do", "/XObject << /N " + std::to_string(first) + " 0 R >>");
  model::ObjectModel m = doc.model();
  ApplyStats stats;
  EXPECT_TRUE(scrub_page_content(m, model::page_ids(m)[0], std::vector<PdfRect>{{0, 0, 600, 800}}, ScrubOptions{},
                                 stats, false));
  EXPECT_EQ(stats, ApplyStats{});
}

TEST(HostileDocuments, WidthArraysRepeatingLongRanges) {
  std::string w = "[";
  for (int i = 0; i < 100000; ++i) w += "0 69999 500 ";
  w += "]";
  RedactDoc doc;
  int cid = doc.add("<< /Type /Font /Subtype /CIDFontType2 /W " + w + " >>");
  int font = doc.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + std::to_string(cid) +
                     " 0 R] >>");
  doc.add_page("");
  model::ObjectModel m = doc.model();
  ScrubFont f = measure_font(m, model::Object::reference(uint32_t(font)));
  EXPECT_EQ(f.widths.size(), 70000u);
  EXPECT_EQ(f.widths[69999], 500);
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST(HostileDocuments, OneImageDrawnUnderTheMarksOverAndOverAgain) {
  std::string px(3 * 16 * 16, '\x7f');
  RedactDoc doc;
  int image = doc.add("<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8 /Length " + std::to_string(px.size()) + " >>\nstream\n" + px + "\nendstream");
  std::string content = "q 100 0 0 100 100 100 cm ";
  for (int i = 0; i < 100000; ++i) content += "/Im Do ";
  content += "Q";
  doc.add_page(content, "/XObject << /Im " + std::to_string(image) + " 0 R >>");
  model::ObjectModel m = doc.model();
  ApplyStats stats;
  EXPECT_TRUE(scrub_page_content(m, model::page_ids(m)[0], std::vector<PdfRect>{{90, 90, 300, 300}}, ScrubOptions{},
                                 stats, false));
}

}  // namespace
}  // namespace qv::test
