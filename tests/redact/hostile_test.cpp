// Hostile documents: structures that would multiply the work of the scrub
// without bound end quickly, and the page then counts as one that cannot be
// cleaned.

#include <gtest/gtest.h>

#include <memory>

#include "pdf/redact/metrics/scrub_font.h"
#include "pdf/redact/scrub/page_walk.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

// Feeds the scrub input that repeats work many times over and checks that its budgets stop it.
// scrub_with_budgets builds a ScrubState on a fresh model, lowers the form and image budgets, and
// walks the first page's content; the tests then read the exhausted flag, the budgets and the
// counters from the returned state. The width-array test calls measure_font directly instead. The
// model sits on the heap, so its address holds when the pair is returned, and it is declared
// first, so the state built on it is destroyed before it.
struct Budgeted {
  std::unique_ptr<model::ObjectModel> model;
  std::unique_ptr<ScrubState> state;
};

// Scrubs the first page's only stream under one area with small budgets.
Budgeted scrub_with_budgets(const RedactDoc& doc, uint32_t forms, uint32_t images, PdfRect area) {
  Budgeted out{std::make_unique<model::ObjectModel>(doc.model()), nullptr};
  model::ObjectModel& m = *out.model;
  const model::ObjectId page = model::page_ids(m)[0];
  out.state = std::make_unique<ScrubState>(m, std::vector<PdfRect>{area}, ScrubOptions{});
  out.state->form_budget = forms;
  out.state->image_budget = images;
  model::Dictionary resources = *model::resolve_reference(m, *m.get(page)->as_dict()->get("Resources")).as_dict();
  auto ids = model::page_content_ids(m, page);
  auto parsed = model::parse_content(model::decoded_stream_content(*m.get(ids->at(0))->as_stream()));
  ScrubGraphics graphics;
  scrub_content(*out.state, graphics, parsed->operations, resources);
  return out;
}

TEST(HostileDocuments, FormsDrawingEachOtherManyTimesOver) {
  // Ten levels, each drawing the next ten times: ten billion drawings.
  RedactDoc doc;
  // The forms have to be the first objects added, because each level names the next one by number,
  // first + level + 1.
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
  Budgeted b = scrub_with_budgets(doc, 200, 10, {0, 0, 600, 800});
  EXPECT_TRUE(b.state->exhausted);
  // The budget is unsigned, so exactly 0 also shows that it stopped without wrapping round.
  EXPECT_EQ(b.state->form_budget, 0u);

  // The walk's own budget holds too: the page cannot be cleaned.
  model::ObjectModel m = doc.model();
  ApplyStats stats;
  // True means the page could not be cleaned, and the stats must then stay as they were.
  EXPECT_TRUE(scrub_page_content(m, model::page_ids(m)[0], std::vector<PdfRect>{{0, 0, 600, 800}}, ScrubOptions{},
                                 stats, false));
  EXPECT_EQ(stats, ApplyStats{});
}

TEST(HostileDocuments, OneImageDrawnUnderTheMarksOverAndOverAgain) {
  std::string px(3 * 4 * 4, '\x7f');
  RedactDoc doc;
  int image = doc.add(
      "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Length " +
      std::to_string(px.size()) + " >>\nstream\n" + px + "\nendstream");
  // The matrix maps the image's unit square to 100..200 on both axes, inside the marked area, so
  // each of the 50 drawings needs work.
  std::string content = "q 100 0 0 100 100 100 cm ";
  for (int i = 0; i < 50; ++i) content += "/Im Do ";
  content += "Q";
  doc.add_page(content, "/XObject << /Im " + std::to_string(image) + " 0 R >>");
  Budgeted b = scrub_with_budgets(doc, 10, 20, {90, 90, 300, 300});
  EXPECT_TRUE(b.state->exhausted);
  EXPECT_EQ(b.state->counters.images_painted, 20u);
  // A budget that exactly matches the 50 drawings is enough; only a drawing beyond it sets the
  // flag.
  Budgeted enough = scrub_with_budgets(doc, 10, 50, {90, 90, 300, 300});
  EXPECT_FALSE(enough.state->exhausted);
}

TEST(HostileDocuments, WidthArraysRepeatingLongRanges) {
  std::string w = "[";
  // Thirty ranges of 70,000 codes ask for 2,100,000 widths but yield only 70,000 distinct ones. If
  // the last entry were read, the map would have 70,001.
  for (int i = 0; i < 30; ++i) w += "0 69999 500 ";
  w += "70000 [7] ]";
  RedactDoc doc;
  int cid = doc.add("<< /Type /Font /Subtype /CIDFontType2 /W " + w + " >>");
  int font = doc.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + std::to_string(cid) +
                     " 0 R] >>");
  doc.add_page("");
  model::ObjectModel m = doc.model();
  ScrubFont f = measure_font(m, model::Object::reference(uint32_t(font)));
  EXPECT_EQ(f.widths.size(), 70000u);  // the entry past the budget is not read
  EXPECT_EQ(f.widths[69999], 500);
}

}  // namespace
}  // namespace qv::test
