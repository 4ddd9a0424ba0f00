/*
 * Checks how a page's characters and their boxes become plain text, text segments and JSON. Most
 * tests build a page text by hand, so that each gap, overlap and line break is exact, and pass it
 * straight to the function under test. The last one opens a generated PDF and asks for the same
 * results through the command router, where page numbers and argument errors come in too.
 */
#include <gtest/gtest.h>

#include "pdf/text/segments.h"
#include "support/harness.h"
#include "support/mini_pdf.h"

namespace qv {
namespace {

// A page text built by hand: each entry is a character and its box.
PageText make_text(std::initializer_list<std::pair<char32_t, Area>> items) {
  PageText t;
  for (const auto& [c, b] : items) {
    t.chars.push_back(c);
    t.boxes.push_back(b);
  }
  return t;
}

// The defaults give a glyph 5 wide and 10 high on the line at y 0, so at(0) ends exactly where
// at(5) begins.
Area at(float x, float y = 0, float w = 5, float h = 10) { return Area{x, y, w, h}; }
const Area kNone{};

TEST(PlainText, DropsOnlyCarriageReturns) {
  // The line feed and the generated space stay although neither has a box; U+FFFD comes out as its
  // three UTF-8 bytes.
  PageText t = make_text({{U'A', at(0)}, {13, kNone}, {10, kNone}, {U'B', at(0, 20)}, {U' ', kNone}, {0xFFFD, at(5, 20)}});
  EXPECT_EQ(plain_text(t), "A\nB \xEF\xBF\xBD");
  EXPECT_EQ(plain_text(PageText{}), "");
}

TEST(SegmentText, CrLfClosesTheSegmentOnce) {
  PageText t = make_text({{U'A', at(0)}, {U'b', at(5)}, {13, kNone}, {10, kNone}, {U'C', at(0, 20)}});
  auto s = segment_text(t);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].text, "Ab");
  EXPECT_TRUE(s[0].eol);
  EXPECT_EQ(s[0].box, (Area{0, 0, 10, 10}));
  EXPECT_EQ(s[1].text, "C");
  // The start counts every character of the page, CR and LF included: A 0, b 1, CR 2, LF 3, C 4.
  EXPECT_EQ(s[1].start, 4u);
  EXPECT_FALSE(s[1].eol);
}

TEST(SegmentText, BlankSegmentIsDroppedAndTheBreakMarksTheOneBefore) {
  // "A", far gap, a real space glyph alone, then a line break.
  PageText t = make_text({{U'A', at(0)}, {U' ', at(100)}, {10, kNone}, {U'B', at(0, 20)}});
  // The gap of 95 cuts the space off from "A". Its segment is blank and goes, yet the line feed
  // after it must still set eol on "A".
  auto s = segment_text(t);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].text, "A");
  EXPECT_TRUE(s[0].eol);
  EXPECT_EQ(s[1].text, "B");
}

TEST(SegmentText, GapsAndOverlaps) {
  // The first glyph covers x 0 to 5 and y 0 to 10, so the gap is the second x minus 5, and the
  // limits are 30 forward and 5 back. At y -5.5 the two share 4.5 of their height, less than half,
  // and split; at y -5 they share 5 and join.
  struct Case {
    const char* name;
    Area second;
    size_t segments;
  } cases[] = {
      {"touching", at(5), 1},
      {"gap just below three heights", at(5 + 29.9f), 1},
      {"gap of three heights", at(5 + 30), 2},
      {"small step back", at(0.1f), 1},          // gap -4.9 > -5
      {"step back beyond half a height", at(-0.1f), 2},  // gap -5.1
      {"superscript overlapping less than half", at(5, -5.5f), 2},
      {"overlapping exactly half", at(5, -5), 1},
  };
  for (const auto& c : cases) {
    PageText t = make_text({{U'a', at(0)}, {U'b', c.second}});
    EXPECT_EQ(segment_text(t).size(), c.segments) << c.name;
  }
}

TEST(SegmentText, GeneratedSpaceJoinsAndLeadingOneIsDropped) {
  PageText t = make_text({{U' ', kNone}, {U'a', at(0)}, {U' ', kNone}, {U'b', at(20)}});
  auto s = segment_text(t);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].text, "a b");
  EXPECT_EQ(s[0].start, 1u);
  // The zero box of the generated space adds nothing to the bounds, which run from 0 to the end of
  // "b" at 25.
  EXPECT_EQ(s[0].box, (Area{0, 0, 25, 10}));
}

TEST(SegmentText, BackwardToleranceUsesTheLastBoxedCharacter) {
  // A tall first glyph makes the segment box 40 high; the backward tolerance
  // is half the last character's height (5), not half the segment's (20).
  PageText near = make_text({{U'A', at(0, 0, 5, 40)}, {U'b', at(5, 30, 5, 10)}, {U'c', at(5.1f, 30, 5, 10)}});
  EXPECT_EQ(segment_text(near).size(), 1u);  // gap -4.9
  PageText back = make_text({{U'A', at(0, 0, 5, 40)}, {U'b', at(5, 30, 5, 10)}, {U'c', at(4, 30, 5, 10)}});
  // The gap is 4 - 10 = -6: too far back for a tolerance of 5, but it would pass with 20, so this
  // case tells the two rules apart.
  EXPECT_EQ(segment_text(back).size(), 2u);  // gap -6
  // A generated space between them changes nothing: the gap is still
  // measured from the last character with a box.
  PageText spaced = make_text({{U'a', at(0)}, {U' ', kNone}, {U'b', at(34.9f)}});
  // Measured from the end of "a" at 5, the gap is 29.9, just under three heights.
  EXPECT_EQ(segment_text(spaced).size(), 1u);
}

TEST(SegmentsJson, KeysInOrderAndNonFiniteAsNull) {
  PageSegments p{3, {TextSegment{"a", Area{1, 2, std::numeric_limits<float>::infinity(), 4}, 7, true}}};
  // Comparing the dumped string, not the parsed value, is what checks the key order.
  EXPECT_EQ(page_segments_to_json(p).dump(),
            R"({"page":3,"segments":[{"text":"a","x":1.0,"y":2.0,"w":null,"h":4.0,"start":7,"eol":true}]})");
}

TEST(PageTextCommands, AnswerThroughTheRouter) {
  test::Harness h;
  test::TempDir dir;
  test::write_file(dir / "t.pdf", test::text_pdf({{"Hello world", "Second"}, {}}));
  uint32_t doc = h.open(dir / "t.pdf");
  auto plain = h.call("pdf_page_plain_text", {{"doc", doc}, {"page", 0}});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value, "Hello world\nSecond");
  auto segs = h.call("pdf_page_text", {{"doc", doc}, {"page", 0}});
  ASSERT_TRUE(segs.ok());
  EXPECT_EQ(segs.value["page"], 0);
  ASSERT_EQ(segs.value["segments"].size(), 2u);
  EXPECT_EQ(segs.value["segments"][0]["text"], "Hello world");
  EXPECT_EQ(segs.value["segments"][0]["eol"], true);
  // "Hello world" takes 0 to 10, CR and LF take 11 and 12, so "Second" starts at 13.
  EXPECT_EQ(segs.value["segments"][1]["start"], 13);
  auto empty = h.call("pdf_page_text", {{"doc", doc}, {"page", 1}});
  EXPECT_EQ(empty.value.dump(), R"({"page":1,"segments":[]})");
  EXPECT_EQ(h.call("pdf_page_plain_text", {{"doc", doc}, {"page", 1}}).value, "");
  EXPECT_EQ(h.call("pdf_page_text", {{"doc", doc}, {"page", 2}}).code(), "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(h.call("pdf_page_plain_text", {{"doc", 99}, {"page", 0}}).code(), "DOCUMENT_NOT_FOUND");
  // Page 2 above is a readable number and gets an error code; -1 does not fit u32, so the call is
  // rejected with a sentence about the argument.
  auto bad = h.call("pdf_page_text", {{"doc", doc}, {"page", -1}});
  EXPECT_EQ(bad.kind, test::Answer::Kind::Rejected);
  EXPECT_EQ(bad.value, "invalid args `page` for command `pdf_page_text`: invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace qv
