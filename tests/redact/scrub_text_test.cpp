// The content scrub on text: glyphs cut out of text-showing operations one
// by one with the rest kept in place, whole operations in fonts that cannot
// be measured, and the operators that move to the next line.

#include <gtest/gtest.h>

#include <cmath>

#include "pdf/redact/scrub/page_walk.h"
#include "pdf/redact/structure_text.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

using model::Object;
using model::Operation;

struct Walked {
  model::ObjectModel m;
  model::ObjectId page;
  ApplyStats stats;
  bool failed = false;
  std::vector<Operation> ops() {
    std::vector<Operation> out;
    for (auto& c : page_contents(m, page)) out.insert(out.end(), c.operations.begin(), c.operations.end());
    return out;
  }
  // The operations of the given operator, in order.
  std::vector<Operation> find(const std::string& op) {
    std::vector<Operation> out;
    for (auto& o : ops()) {
      if (o.op == op) out.push_back(o);
    }
    return out;
  }
};

Walked walk(const RedactDoc& doc, std::vector<PdfRect> areas, bool touched = false, bool dry = false) {
  Walked w{doc.model(), {}, {}, false};
  w.page = model::page_ids(w.m).at(0);
  w.failed = scrub_page_content(w.m, w.page, areas, ScrubOptions{{0, 0, 0}, touched}, w.stats, dry);
  return w;
}

// The elements of a TJ array as text: strings as (bytes), numbers rounded.
std::string tj_text(const Operation& op) {
  std::string out;
  const model::Array* a = op.operands.at(0).as_array();
  if (!a) return "?";
  for (const Object& item : a->items) {
    if (!out.empty()) out += " ";
    if (const model::String* s = item.as_string()) {
      out += "(" + s->bytes + ")";
    } else {
      out += std::to_string(static_cast<int>(std::lround(item.as_number().value_or(-99999))));
    }
  }
  return "[" + out + "]";
}

// Helvetica at 10 pt from x = 100 on the baseline y = 700: A 6.67, B 6.67,
// C 7.22, D 7.22, E 6.67, F 6.11 points wide.
constexpr const char* kLine = "BT /F1 10 Tf 100 700 Td [(ABC) 50 (DEF)] TJ ET";

TEST(ScrubText, MiddleGlyphsLeaveAnAdjustment) {
  RedactDoc doc;
  doc.add_page(kLine);
  Walked w = walk(doc, {{114, 690, 127, 720}});
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(w.stats.glyphs, 2u);
  auto tj = w.find("TJ");
  ASSERT_EQ(tj.size(), 1u);
  // C and D removed: -(722 + 722) + 50 thousandths.
  EXPECT_EQ(tj_text(tj[0]), "[(AB) -1394 (EF)]");
}

TEST(ScrubText, EveryGlyphHitLeavesOneNumberAndAnEmptyString) {
  RedactDoc doc;
  doc.add_page("BT /F1 10 Tf 100 700 Td (AB) Tj ET");
  Walked w = walk(doc, {{90, 690, 200, 720}});
  EXPECT_EQ(w.stats.glyphs, 2u);
  ASSERT_EQ(w.find("TJ").size(), 1u);
  EXPECT_EQ(tj_text(w.find("TJ")[0]), "[-1334 ()]");
  EXPECT_TRUE(w.find("Tj").empty());
}

TEST(ScrubText, PagesWalkedWithOneFontCacheMeasureASharedFontOnce) {
  // Two pages drawing the Helvetica object: the first page's walk measures
  // it, the second takes the same record, and both cut the same glyphs as a
  // walk with no cache does.
  RedactDoc doc;
  doc.add_page(kLine);
  doc.add_page(kLine);
  model::ObjectModel m = doc.model();
  const std::vector<model::ObjectId> pages = model::page_ids(m);
  const std::vector<PdfRect> areas = {{114, 690, 127, 720}};
  ScrubOptions options;
  options.fonts = std::make_shared<ScrubFontCache>();
  const model::ObjectId helvetica{3, 0};
  std::shared_ptr<const ScrubFont> first;
  for (const model::ObjectId& page : pages) {
    auto contents = model::page_content_ids(m, page);
    ASSERT_TRUE(contents.has_value());
    const PageScrub shared = walk_page_scrub(m, page, *contents, areas, options, false);
    const PageScrub alone = walk_page_scrub(m, page, *contents, areas, ScrubOptions{}, false);
    EXPECT_FALSE(shared.failed);
    EXPECT_EQ(shared.counters.glyphs, 2u);
    EXPECT_EQ(alone.counters.glyphs, shared.counters.glyphs);
    if (!first) first = options.fonts->find(helvetica);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(options.fonts->find(helvetica), first);
  }
  // A record kept first is the one every later walk reads: here one whose
  // glyphs are too narrow to reach the box.
  ScrubOptions narrow;
  narrow.fonts = std::make_shared<ScrubFontCache>();
  ScrubFont thin = default_scrub_font();
  thin.measurable = true;
  thin.default_width = 1;
  thin.index_widths();
  narrow.fonts->keep(helvetica, std::make_shared<const ScrubFont>(thin));
  auto contents = model::page_content_ids(m, pages[1]);
  ASSERT_TRUE(contents.has_value());
  EXPECT_EQ(walk_page_scrub(m, pages[1], *contents, areas, narrow, false).counters.glyphs, 0u);
}

TEST(ScrubText, OperationsWithoutHitsMoveTheTextPositionOn) {
  // (AB) Tj holds nothing under the box and stays as it was; the next
  // operation's glyphs sit after it: C 113.34..120.56, D 121.06..128.28.
  struct Case {
    PdfRect area;
    size_t tj_left;        // "Tj" operations kept as they were
    std::string rewritten;  // the TJ written in their place
  };
  const Case cases[] = {
      {{122, 690, 127, 720}, 1, "[(C) -672]"},
      {{114, 690, 120, 720}, 1, "[-672 (D)]"},
      {{101, 690, 105, 720}, 0, "[-667 (B)]"},
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    doc.add_page("BT /F1 10 Tf 100 700 Td (AB) Tj [(C) 50 (D)] TJ ET");
    Walked w = walk(doc, {c.area});
    EXPECT_EQ(w.stats.glyphs, 1u) << c.rewritten;
    EXPECT_EQ(w.find("Tj").size(), c.tj_left) << c.rewritten;
    auto tj = w.find("TJ");
    ASSERT_FALSE(tj.empty()) << c.rewritten;
    EXPECT_EQ(tj_text(tj[0]), c.rewritten);
  }
}

TEST(ScrubText, RunsFarFromEveryBoxMoveTheTextPositionOnAsPlacedGlyphsDo) {
  // A run far from every box is measured as one band and its glyphs are not
  // placed one by one; the glyph after it must still sit where placing them
  // puts it. With 20 Tc the run (ABCDEFGHIJ) spreads over 100..343.34 (J at
  // 338.34) and X sits at 363.34..370.01; the TJ's -500 puts Y 5 points
  // further on than X's advance leaves it: 375.01..381.68.
  const std::string line = "BT /F1 10 Tf 20 Tc 100 700 Td (ABCDEFGHIJ) Tj 0 Tc (X) Tj [-500 (Y)] TJ ET";
  // The same line turned a quarter by the matrix: (x, y) is drawn at
  // (800 - y, x).
  const std::string turned = "0 1 -1 0 800 0 cm " + line;
  struct Case {
    const char* what;
    const std::string* content;
    PdfRect area;
    uint32_t glyphs;
  };
  const Case cases[] = {
      {"X alone", &line, {361, 690, 372, 720}, 1},
      {"Y alone", &line, {374, 690, 383, 720}, 1},
      {"between J and X", &line, {350, 690, 360, 720}, 0},
      {"between X and Y", &line, {371, 690, 374.5f, 720}, 0},
      {"just after J, within the band's room", &line, {344, 690, 345, 720}, 0},
      {"B, inside the run", &line, {125, 690, 135, 720}, 1},
      {"X alone, turned", &turned, {80, 361, 110, 372}, 1},
      {"between J and X, turned", &turned, {80, 350, 110, 360}, 0},
      {"above the line, turned", &turned, {40, 90, 70, 400}, 0},
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    doc.add_page(*c.content);
    Walked w = walk(doc, {c.area});
    EXPECT_FALSE(w.failed) << c.what;
    EXPECT_EQ(w.stats.glyphs, c.glyphs) << c.what;
    // A miss leaves every operation as it was.
    if (c.glyphs == 0) {
      EXPECT_EQ(w.find("Tj").size(), 2u) << c.what;
    }
  }
}

TEST(ScrubText, CentreOrThirtyPercent) {
  // A's box: x 100..106.67, y 697.8..708 (centre 103.33, 702.9).
  struct Case {
    PdfRect area;
    uint32_t glyphs;
  };
  const Case cases[] = {
      {{103, 702, 104, 703}, 1},     // holds the centre, covers little
      {{100, 690, 102.5f, 720}, 1},  // 37% of the box
      {{100, 690, 101.3f, 720}, 0},  // 19% and not the centre
      {{103, 702, 110.5f, 720}, 2},  // both centres
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    doc.add_page("BT /F1 10 Tf 100 700 Td (AB) Tj ET");
    Walked w = walk(doc, {c.area});
    EXPECT_EQ(w.stats.glyphs, c.glyphs) << c.area.x0 << " " << c.area.x1;
  }
}

TEST(ScrubText, ZeroWidthGlyphIsTestedWideButAdvancesNothing) {
  RedactDoc doc;
  doc.add_page("BT /F9 10 Tf 100 700 Td (AB) Tj ET",
               "/Font << /F9 << /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 65 /Widths [0 500] >> >>");
  // A's test box is 3 points wide (100..103); B's 5 (100..105).
  Walked w = walk(doc, {{101, 690, 102, 720}});
  EXPECT_EQ(w.stats.glyphs, 1u);
  EXPECT_EQ(tj_text(w.find("TJ").at(0)), "[(B)]");
}

TEST(ScrubText, WordSpacingOnlyForCodeThirtyTwoOfOneByteFonts) {
  RedactDoc doc;
  doc.add_page("BT /F1 10 Tf 10 Tw 100 700 Td (A B) Tj ET");
  // The space: 106.67..109.45; its advance 2.78 + 10.
  Walked w = walk(doc, {{107.5f, 690, 108.5f, 720}});
  EXPECT_EQ(w.stats.glyphs, 1u);
  EXPECT_EQ(tj_text(w.find("TJ").at(0)), "[(A) -1278 (B)]");

  RedactDoc two;
  two.add(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 500 /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> >>");
  two.add_page(
      "BT /F9 10 Tf 10 Tw 100 700 Td <00410020> Tj ET",
      "/Font << /F9 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [4 0 R] "
      ">> >>");
  // Code 0x0020 of a two-byte font: 5 points, no word spacing.
  Walked w2 = walk(two, {{106, 690, 109, 720}});
  EXPECT_EQ(w2.stats.glyphs, 1u);
  EXPECT_EQ(tj_text(w2.find("TJ").at(0)), std::string("[(") + '\0' + "A) -500]");
}

TEST(ScrubText, QuoteOperatorsMoveToTheNextLine) {
  RedactDoc doc;
  doc.add_page("BT /F1 10 Tf 12 TL 100 700 Td (AB) ' ET");
  // After ' the line is y = 688.
  Walked w = walk(doc, {{100, 685, 104, 695}});
  EXPECT_EQ(w.stats.glyphs, 1u);
  auto ops = w.ops();
  std::string seq;
  for (auto& o : ops) seq += o.op + " ";
  EXPECT_EQ(seq, "BT Tf TL Td T* TJ ET ");
  EXPECT_EQ(tj_text(w.find("TJ").at(0)), "[-667 (B)]");

  RedactDoc dq;
  dq.add_page("BT /F1 10 Tf 12 TL 100 700 Td 2 1 (AB) \" ET");
  Walked w3 = walk(dq, {{100, 685, 104, 695}});
  seq.clear();
  for (auto& o : w3.ops()) seq += o.op + " ";
  EXPECT_EQ(seq, "BT Tf TL Td Tw Tc T* TJ ET ");
  EXPECT_EQ(tj_text(w3.find("TJ").at(0)), "[-767 (B)]");  // A's advance with Tc 1

  // Nothing under the areas: both stay as they were.
  Walked untouched = walk(doc, {{300, 300, 310, 310}});
  EXPECT_EQ(untouched.find("'").size(), 1u);
  Walked untouched2 = walk(dq, {{300, 300, 310, 310}});
  EXPECT_EQ(untouched2.find("\"").size(), 1u);
}

TEST(ScrubText, FontsThatCannotBeMeasuredLoseWholeOperations) {
  RedactDoc doc;
  doc.add_page("BT /F9 10 Tf 100 700 Td <8140> Tj (X) Tj ET",
               "/Font << /F9 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /90ms-RKSJ-H >> >>");
  Walked w = walk(doc, {{101, 690, 105, 720}});
  EXPECT_EQ(w.stats.text_ops, 1u);
  EXPECT_EQ(w.stats.glyphs, 0u);
  auto tj = w.find("TJ");
  ASSERT_EQ(tj.size(), 1u);
  EXPECT_EQ(tj_text(tj[0]), "[]");
  // The second run is one em further on (110..), outside the area.
  EXPECT_EQ(w.find("Tj").size(), 1u);

  // A font that cannot be found is the default font, handled whole too.
  RedactDoc missing;
  missing.add_page("BT /Nope 10 Tf 100 700 Td (A) Tj ET");
  Walked w2 = walk(missing, {{101, 690, 105, 720}});
  EXPECT_EQ(w2.stats.text_ops, 1u);
}

TEST(ScrubText, MarkedContentLosesTheTextThatStandsInForRemovedGlyphs) {
  RedactDoc doc;
  doc.add_page(
      "/Span << /ActualText (Secret) /Lang (en) >> BDC BT /F1 10 Tf 100 700 Td (AB) Tj ET EMC "
      "/Span << /ActualText (Kept) >> BDC BT /F1 10 Tf 100 600 Td (AB) Tj ET EMC "
      "/Span /P0 BDC BT /F1 10 Tf 100 500 Td (AB) Tj ET EMC",
      "/Properties << /P0 << /ActualText (Named) /MCID 3 >> >>");
  Walked w = walk(doc, {{90, 690, 200, 720}, {90, 490, 200, 520}});
  std::string text = page_content_text(w.m, w.page);
  EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
  EXPECT_NE(text.find("/Lang"), std::string::npos) << text;
  EXPECT_NE(text.find("Kept"), std::string::npos) << text;
  EXPECT_EQ(text.find("/P0"), std::string::npos) << text;
  EXPECT_NE(text.find("/MCID 3"), std::string::npos) << text;
  // The named list with its text leaves the page's resources.
  const Object* res = w.m.get(w.page)->as_dict()->get("Resources");
  const model::Dictionary* props = model::resolve_reference(w.m, *res).as_dict()->get("Properties")->as_dict();
  ASSERT_TRUE(props);
  EXPECT_FALSE(props->has("P0"));
}

TEST(StructureText, ElementsOwningRemovedContentLoseTheirText) {
  // 4 the root, 5 a section with ActualText over 6 (MCID 3 of page 10) and
  // 7 (MCID 4 through an MCR), 8 a figure with Alt on MCID 5.
  RedactDoc doc;
  doc.add("<< /Type /StructTreeRoot /K [5 0 R 8 0 R] >>");                                     // 4
  doc.add("<< /S /Sect /P 4 0 R /ActualText (whole) /K [6 0 R 7 0 R] >>");                      // 5
  doc.add("<< /S /P /P 5 0 R /Pg 10 0 R /Alt (secret alt) /E (sec) /K 3 >>");                   // 6
  doc.add("<< /S /P /P 5 0 R /ActualText (kept) /K << /Type /MCR /Pg 10 0 R /MCID 4 >> >>");    // 7
  doc.add("<< /S /Figure /P 4 0 R /Pg 10 0 R /Alt (other) /K [5] >>");                          // 8
  doc.catalog_extra = " /StructTreeRoot 4 0 R";
  ASSERT_EQ(doc.add_page(""), 10);  // its content stream is 9
  model::ObjectModel m = doc.model();
  EXPECT_EQ(drop_structure_alternative_text(m, {10, 0}, {3}), 2u);
  EXPECT_FALSE(m.get({6, 0})->as_dict()->has("Alt"));
  EXPECT_FALSE(m.get({6, 0})->as_dict()->has("E"));
  EXPECT_FALSE(m.get({5, 0})->as_dict()->has("ActualText"));  // the ancestor spans it too
  EXPECT_TRUE(m.get({7, 0})->as_dict()->has("ActualText"));
  EXPECT_TRUE(m.get({8, 0})->as_dict()->has("Alt"));
  EXPECT_EQ(drop_structure_alternative_text(m, {10, 0}, {4}), 1u);  // through the MCR
  EXPECT_FALSE(m.get({7, 0})->as_dict()->has("ActualText"));
  EXPECT_EQ(drop_structure_alternative_text(m, {4, 0}, {5}), 0u);  // another page's id
  EXPECT_TRUE(m.get({8, 0})->as_dict()->has("Alt"));
  // A page turned into a picture loses the text of all its content.
  EXPECT_EQ(drop_page_structure_alternative_text(m, {10, 0}), 1u);
  EXPECT_FALSE(m.get({8, 0})->as_dict()->has("Alt"));
}

}  // namespace
}  // namespace qv::test
