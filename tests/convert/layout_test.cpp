// Rebuilding lines, paragraphs, centring and reading order from styled
// characters; font names, heading levels, escaping and the body size.

#include <gtest/gtest.h>

#include <functional>

#include "pdf/convert/layout/markup_rules.h"
#include "pdf/convert/layout/page_layout.h"
#include "pdf/convert/markup/docx.h"
#include "pdf/convert/markup/markdown_html.h"
#include "base/utf8.h"

namespace qv::convert {
namespace {

// Style of the characters put on a test page. The tests fill it by position, in the order size,
// font, bold, italic: {10, 0, 1} is bold text of size 10.
struct Ink {
  float size = 10;
  uint16_t font = 0;
  uint8_t bold = 0;
  uint8_t italic = 0;
};

// Characters of `text` from (x, y), each size/2 wide and `size` high; a
// space becomes a generated character without a box.
void layout_put(PageContent& page, std::u32string_view text, float x, float y, Ink ink = {}) {
  // At size 10 a character advances x by 5, and the tests work out their positions from this: "ab"
  // put at 100 ends at 110. A space advances x as well, although it gets no box. y grows down the
  // page.
  for (char32_t c : text) {
    StyledChar s;
    s.code = c;
    s.size = ink.size;
    s.font = ink.font;
    s.bold = ink.bold;
    s.italic = ink.italic;
    if (c != U' ') s.box = Area{x, y, ink.size / 2, ink.size};
    x += ink.size / 2;
    page.chars.push_back(s);
  }
}

// A line feed as PDFium reports it between lines: a character without a box, which carries no
// position of its own.
void layout_newline(PageContent& page) {
  StyledChar s;
  s.code = 10;
  page.chars.push_back(s);
}

PageContent layout_page_of(std::vector<std::string> fonts = {"Helvetica"}) {
  PageContent page;
  page.width = 612;
  page.height = 792;
  page.fonts = std::move(fonts);
  return page;
}

// Runs the whole layout and keeps only the text blocks. Pictures and tables are dropped, so text
// wrongly taken for a table shows up as a missing block.
std::vector<TextBlock> layout_texts(PageContent page) {
  auto layout = layout_page(std::move(page));
  EXPECT_TRUE(layout);
  std::vector<TextBlock> out;
  for (auto& b : layout->blocks) {
    if (auto* t = std::get_if<TextBlock>(&b)) out.push_back(*t);
  }
  return out;
}

std::string layout_text(const TextBlock& block) { return to_utf8(line_text(block.runs)); }

TEST(CleanFontName, Table) {
  struct Case {
    std::string raw;
    std::optional<std::string> want;
  };
  // A subset prefix is exactly six capitals and a plus sign, so ABCDE+ and abcdef+ stay. What
  // follows a hyphen or comma is cut, then PS and MT at the end, and joined words are spaced:
  // TimesNewRomanPS-BoldMT becomes TimesNewRomanPS, TimesNewRoman, Times New Roman. Where nothing
  // remains, as with MTMT or -Bold, there is no name.
  std::vector<Case> cases = {
      {"ABCDEF+ArialMT", "Arial"},
      {"TimesNewRomanPS-BoldMT", "Times New Roman"},
      {"Helvetica,Bold", "Helvetica"},
      {"SegoeUI", "Segoe UI"},
      {"", std::nullopt},
      {"ABCDE+Foo", "ABCDE+Foo"},
      {"abcdef+Foo", "abcdef+Foo"},
      {"Foo+BarMT", "Foo+Bar"},
      {"MTMT", std::nullopt},
      {"  Courier  ", "Courier"},
      {"ArialPSMT", "Arial"},
      {"-Bold", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_font_name(c.raw), c.want) << c.raw;
}

TEST(StyledCharStyle, BoldAndItalicRules) {
  // The arguments are weight, font flags and font name, and one sign of boldness is enough. A
  // weight counts from 600; -1 says nothing by itself and leaves the flags and the name to decide;
  // and a weight of 400 does not overrule a name with Bold, Black or Heavy in any letter case.
  // 0x40000 and 0x40 are PDF's ForceBold and Italic font flags.
  EXPECT_TRUE(styled_char_bold(700, 0, ""));
  EXPECT_TRUE(styled_char_bold(600, 0, ""));
  EXPECT_FALSE(styled_char_bold(599, 0, ""));
  EXPECT_FALSE(styled_char_bold(-1, 0, ""));
  EXPECT_TRUE(styled_char_bold(-1, 0x40000, ""));
  EXPECT_TRUE(styled_char_bold(400, 0, "Arial-BoldMT"));
  EXPECT_TRUE(styled_char_bold(400, 0, "Roboto-Black"));
  EXPECT_TRUE(styled_char_bold(400, 0, "HEAVYFace"));
  EXPECT_TRUE(styled_char_italic(0x40, "Arial"));
  EXPECT_TRUE(styled_char_italic(0, "Foo-Oblique"));
  EXPECT_TRUE(styled_char_italic(0, "TimesItalic"));
  EXPECT_FALSE(styled_char_italic(0, "Times"));
}

TEST(Layout, EmptyPageHasNoBlocks) {
  // A page without characters is a success with no blocks, and it still reports its size.
  auto layout = layout_page(layout_page_of());
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->blocks.empty());
  EXPECT_EQ(layout->width, 612);
  EXPECT_EQ(layout->height, 792);
}

TEST(Layout, GeneratedSpacesAndLineFeeds) {
  PageContent page = layout_page_of();
  layout_put(page, U" Hello world", 100, 100);  // the leading generated space starts nothing
  layout_newline(page);
  layout_put(page, U"next", 200, 100);  // same baseline, but after a line feed
  // The second argument gives the cleaned name for each of the page's fonts, and runs take their
  // font from it. An entry of nullopt leaves the run without one.
  auto lines = layout_lines(page, {std::string("Helvetica")});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(to_utf8(line_text(lines[0].runs)), "Hello world");
  EXPECT_EQ(to_utf8(line_text(lines[1].runs)), "next");
  EXPECT_EQ(lines[0].runs[0].font, "Helvetica");
  EXPECT_EQ(lines[0].size, 10);
}

TEST(Layout, WideGapSplitsLineAndGapMakesSpace) {
  PageContent page = layout_page_of();
  // The pieces end at 110, 123 and 164. Both limits grow with the character size, so the same gaps
  // in larger type could mean something else.
  layout_put(page, U"ab", 100, 100);
  layout_put(page, U"cd", 100 + 10 + 3, 100);       // gap 3 > 0.2 × 10: a space
  layout_put(page, U"ef", 100 + 20 + 3 + 31, 100);  // gap 31 > 3 × 10: a new line
  auto lines = layout_lines(page, {std::nullopt});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(to_utf8(line_text(lines[0].runs)), "ab cd");
  EXPECT_EQ(to_utf8(line_text(lines[1].runs)), "ef");
  EXPECT_FALSE(lines[0].runs[0].font);
}

TEST(Layout, LigatureLettersShareOneBox) {
  PageContent page = layout_page_of();
  layout_put(page, U"di", 100, 100);
  StyledChar f;
  f.code = U'f';
  f.size = 10;
  f.box = Area{110, 100, 7, 10};
  // Both letters of the ligature carry the same box, from 110 to 117, so the second starts 7
  // points left of where the first ended. That backward step must neither begin a new line nor
  // make the letter count as a duplicate.
  page.chars.push_back(f);
  page.chars.push_back(f);
  layout_put(page, U"erence", 117, 100);
  auto lines = layout_lines(page, {std::nullopt});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(to_utf8(line_text(lines[0].runs)), "difference");
}

TEST(Layout, RunsSplitByStyleAndSizesRounded) {
  PageContent page = layout_page_of({"Helvetica", "Helvetica-Bold"});
  layout_put(page, U"plain ", 100, 100, {10.2f});
  layout_put(page, U"bold", 130, 100, {10.2f, 1, 1});
  auto lines = layout_lines(page, {std::string("Helvetica"), std::string("Helvetica")});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].runs.size(), 2u);
  // The space put after "plain" stays in the run before the change of style; it does not open the
  // bold one.
  EXPECT_EQ(to_utf8(lines[0].runs[0].text), "plain ");
  EXPECT_EQ(lines[0].runs[0].size, 10.0f);
  EXPECT_EQ(to_utf8(lines[0].runs[1].text), "bold");
  EXPECT_EQ(lines[0].runs[1].bold, 1);
  // A line's `bold` is the share of its visible characters that are bold. Spaces are left out: 4
  // of "plain" and "bold" together, 5 + 4 = 9.
  EXPECT_FLOAT_EQ(lines[0].bold, 4.0f / 9.0f);
}

TEST(Layout, ControlCharactersDropped) {
  PageContent page = layout_page_of();
  layout_put(page, U"a", 100, 100);
  // At (300, 300) these would tear the line apart if they were dropped only after the lines had
  // been formed; a and b must still touch.
  layout_put(page, U"\x01\x80\uFFFF", 300, 300);  // boxed controls elsewhere: dropped
  layout_put(page, U"b", 105, 100);
  layout_put(page, U"\x85", 110, 100);  // next line (White_Space): a space before what follows
  // b ends at 110 and c starts there, so the space in the result cannot come from a gap. It comes
  // from the U+0085 alone.
  layout_put(page, U"c", 110, 100);
  auto lines = layout_lines(page, {std::nullopt});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(to_utf8(line_text(lines[0].runs)), "ab c");
}

// Two lines of a paragraph, 12 points apart (size 10).
PageContent layout_two_lines(std::u32string first, std::u32string second, float first_width_chars = 0) {
  // No line feed is put between the lines; they are told apart by their y. The first box ends at
  // 110 and the second starts at 112, a gap of 2, well within the 7.5 that size 10 allows inside a
  // paragraph.
  PageContent page = layout_page_of();
  layout_put(page, first, 72, 100);
  layout_put(page, second, 72, 112);
  (void)first_width_chars;
  return page;
}

TEST(Layout, HyphenJoining) {
  // A hyphen at a line's end goes when the next line starts with a lower-case letter. Before a
  // capital it stays and a space follows, since it may belong to the text. The lower-case test
  // covers more than ASCII, as the accented case shows.
  auto lower = layout_texts(layout_two_lines(U"a long line with a hyphen-", U"ated word and more"));
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(layout_text(lower[0]), "a long line with a hyphenated word and more");
  // The count is of lines on the page, not in the joined text; heading_level() uses it.
  EXPECT_EQ(lower[0].line_count, 2u);

  auto capital = layout_texts(layout_two_lines(U"a long line with a hyphen-", U"Capital word and more"));
  ASSERT_EQ(capital.size(), 1u);
  EXPECT_EQ(layout_text(capital[0]), "a long line with a hyphen- Capital word and more");

  auto accented = layout_texts(layout_two_lines(U"a long line with a hyphen-", U"\u00e9t\u00e9 word and more"));
  EXPECT_EQ(layout_text(accented[0]), "a long line with a hyphen\u00e9t\u00e9 word and more");
}

// PDFium marks a hyphen that breaks a word at a line's end with U+0002.
TEST(Layout, MarkedLineEndHyphensJoinTheWord) {
  // U+0002 is exempt from the dropping of control characters. At a line's end it vanishes and the
  // halves of the word are joined.
  auto joined = layout_texts(layout_two_lines(U"lorem ipsum dolor sit amet adip\x02", U"iscing elit sed do"));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(layout_text(joined[0]), "lorem ipsum dolor sit amet adipiscing elit sed do");
  // Where the paragraph ends there, or the mark is not at a line's end, it is a hyphen.
  PageContent page = layout_page_of();
  layout_put(page, U"end of a para\x02", 72, 100);
  // Size and distance keep this line out of the paragraph above, so the mark before it has no
  // second half to join and turns into a visible hyphen.
  layout_put(page, U"Heading", 72, 300, Ink{20});
  layout_put(page, U"well\x02known", 72, 400);
  auto texts = layout_texts(std::move(page));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(layout_text(texts[0]), "end of a para-");
  EXPECT_EQ(layout_text(texts[2]), "well-known");
}

TEST(Layout, CjkLinesJoinWithoutSpaceHangulWithOne) {
  // Chinese is written without spaces between words, so a line break adds none. Hangul does
  // separate words by spaces, which is why is_cjk() leaves it out and its lines are joined with
  // one.
  auto chinese = layout_texts(layout_two_lines(U"\u4e2d\u6587\u6587\u672c", U"\u7b2c\u4e8c\u884c"));
  ASSERT_EQ(chinese.size(), 1u);
  EXPECT_EQ(layout_text(chinese[0]), "\u4e2d\u6587\u6587\u672c\u7b2c\u4e8c\u884c");
  auto korean = layout_texts(layout_two_lines(U"\ud55c\uad6d\uc5b4", U"\ub458\uc9f8"));
  ASSERT_EQ(korean.size(), 1u);
  EXPECT_EQ(layout_text(korean[0]), "\ud55c\uad6d\uc5b4 \ub458\uc9f8");
}

TEST(Layout, ShortLineEndingSentenceEndsParagraph) {
  PageContent page = layout_page_of();
  // Ten characters make 50 points against 150 for the line above, and the line ends in a full
  // stop. It takes both to end a paragraph: on the second page the middle line also ends in a full
  // stop but is as wide as the first, and all three lines stay together.
  layout_put(page, U"a full width line of text here", 72, 100);
  layout_put(page, U"short end.", 72, 112);
  layout_put(page, U"new paragraph", 72, 124);
  auto blocks = layout_texts(page);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(layout_text(blocks[0]), "a full width line of text here short end.");
  EXPECT_EQ(layout_text(blocks[1]), "new paragraph");

  PageContent full = layout_page_of();
  layout_put(full, U"a full width line of text here", 72, 100);
  layout_put(full, U"also full width ends here now.", 72, 112);
  layout_put(full, U"the same paragraph", 72, 124);
  EXPECT_EQ(layout_texts(full).size(), 1u);
}

TEST(Layout, EachBulletBeginsAParagraph) {
  PageContent page = layout_page_of();
  layout_put(page, U"\u2022 Rectangles drawn with their", 72, 100);
  // The wrapped line hangs 12 points to the right of its bullet and continues the item. The
  // bullets have the same line spacing, so only the marker at the start of a line separates one
  // item from the next.
  layout_put(page, U"corners rounded", 84, 112);
  layout_put(page, U"\u2022 Circles", 72, 124);
  layout_put(page, U"\u25AA Ellipses", 72, 136);
  auto blocks = layout_texts(page);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(layout_text(blocks[0]), "\u2022 Rectangles drawn with their corners rounded");
  EXPECT_EQ(layout_text(blocks[1]), "\u2022 Circles");
  EXPECT_EQ(layout_text(blocks[2]), "\u25AA Ellipses");
}

TEST(Layout, BoldLineNeverJoinsRegular) {
  PageContent page = layout_page_of();
  // Size, left edge and spacing match the next line; the weight alone keeps the two apart.
  layout_put(page, U"Bold heading line", 72, 100, {10, 0, 1});
  layout_put(page, U"regular text follows", 72, 112);
  auto blocks = layout_texts(page);
  ASSERT_EQ(blocks.size(), 2u);
}

TEST(Layout, GapSizeAndIndentRules) {
  PageContent far = layout_page_of();
  // Each of the three pages breaks one rule and keeps to the others. The distance is measured from
  // box to box: the first line ends at 110, so a line at 120 is 10 away and one at 112 is 2 away.
  layout_put(far, U"first line", 72, 100);
  layout_put(far, U"far below", 72, 120);  // dy = 10 > 0.75 × 10
  EXPECT_EQ(layout_texts(far).size(), 2u);

  PageContent indented = layout_page_of();
  layout_put(indented, U"first line", 72, 100);
  layout_put(indented, U"indented", 110, 112);  // 38 > 3 × 10
  EXPECT_EQ(layout_texts(indented).size(), 2u);

  PageContent bigger = layout_page_of();
  layout_put(bigger, U"first line", 72, 100);
  // The gap is again 2 and the left edge the same, so the step from size 10 to 12 is what
  // separates the lines.
  layout_put(bigger, U"bigger", 72, 112, {12});
  EXPECT_EQ(layout_texts(bigger).size(), 2u);
}

TEST(Layout, CentredTitle) {
  PageContent page = layout_page_of();
  // 20 characters of 5 points: 100 wide, centred on 612.
  layout_put(page, U"A Title In The Midde", 256, 100);
  // The title's middle is 256 + 50 = 306, half of the page's 612.
  auto blocks = layout_texts(page);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].centred, 1);

  PageContent wide = layout_page_of();
  // Centred, but starting within 18% of the width from the left edge.
  std::u32string long_text(96, U'x');
  // 96 characters make 480 points, from 66 to 546, and the middle is again 306. But 18% of 612 is
  // 110.16 and the line starts before that. Without this rule full lines of body text, which fill
  // the page evenly, would count as centred.
  layout_put(wide, long_text, 66, 100);
  EXPECT_EQ(layout_texts(wide)[0].centred, 0);
}

TEST(Layout, ImagesPlacedByVerticalPosition) {
  PageContent page = layout_page_of();
  layout_put(page, U"top text", 72, 100);
  layout_put(page, U"bottom text", 72, 400);
  // Two RGBA pixels, one red and one green, drawn 100 points wide and 50 high at the given y.
  auto image = [](float y) {
    PageImage im;
    im.width = 2;
    im.height = 1;
    im.pixels = {255, 0, 0, 255, 0, 255, 0, 255};
    im.box = Area{72, y, 100, 50};
    return im;
  };
  // Given out of order on purpose: the blocks must come out by y as 50, 100 (text), 200, 400
  // (text), 500.
  page.images = {image(500), image(200), image(50)};
  auto layout = layout_page(page);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->blocks.size(), 5u);
  auto y_of = [](const LayoutBlock& b) { return std::visit([](const auto& x) { return x.box.y; }, b); };
  EXPECT_TRUE(std::holds_alternative<ImageBlock>(layout->blocks[0]));
  EXPECT_EQ(y_of(layout->blocks[0]), 50);
  EXPECT_TRUE(std::holds_alternative<TextBlock>(layout->blocks[1]));
  EXPECT_EQ(y_of(layout->blocks[2]), 200);
  EXPECT_TRUE(std::holds_alternative<TextBlock>(layout->blocks[3]));
  EXPECT_EQ(y_of(layout->blocks[4]), 500);
  const auto& png = std::get<ImageBlock>(layout->blocks[0]).png;
  ASSERT_GE(png.size(), 8u);
  // A PNG file starts with the byte 0x89 followed by the letters PNG, so the block holds an
  // encoded file and no longer raw pixels.
  EXPECT_EQ(png[1], 'P');
}

TEST(Layout, BadImageFailsWithEncodeFailed) {
  PageContent page = layout_page_of();
  PageImage im;
  im.width = 4;
  im.height = 4;
  // 3 bytes stand where 64 are needed. One such picture fails the layout of the whole page; it is
  // not skipped.
  im.pixels = {1, 2, 3};  // not 4 × 4 × 4 bytes
  page.images.push_back(im);
  auto layout = layout_page(page);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().code, "ENCODE_FAILED");
}

// A block made by hand for rules that look only at text, size and line count. Its box and
// direction keep their defaults.
TextBlock layout_block(std::u32string text, float size, uint64_t lines) {
  TextBlock b;
  b.runs.push_back(TextRun{std::move(text), std::nullopt, size, 0, 0});
  b.size = size;
  b.line_count = lines;
  return b;
}

TEST(HeadingLevel, Table) {
  struct Case {
    float size;
    uint64_t lines;
    size_t chars;
    std::optional<int> want;
  };
  // The body size is 12 and the level follows from the ratio to it: 24 / 12 = 2 gives 1, 17 / 12 =
  // 1.42 gives 2, 16 / 12 = 1.33 and 14 / 12 = 1.17 give 3, and 13 / 12 = 1.08 is body text.
  // However large, a block of more than 3 lines or 200 characters is no heading, nor is an empty
  // one.
  std::vector<Case> cases = {
      {24, 1, 5, 1},
      {17, 1, 5, 2},
      {16, 1, 5, 3},
      {14, 1, 5, 3},
      {13, 1, 5, std::nullopt},
      {24, 4, 5, std::nullopt},
      {24, 3, 5, 1},
      {24, 1, 201, std::nullopt},
      {24, 1, 200, 1},
      {24, 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heading_level(layout_block(std::u32string(c.chars, U'x'), c.size, c.lines), 12), c.want)
        << c.size << " " << c.lines << " " << c.chars;
  }
  // A body below 1 counts as 1.
  EXPECT_EQ(heading_level(layout_block(U"x", 1.8f, 1), 0.5f), 1);
}

// Entries of a table of contents set larger than the body stay paragraphs
// with their page numbers in every export; the chapter's title stays a heading.
TEST(HeadingLevel, ContentsEntriesAreNoHeadings) {
  const TextBlock entry = layout_block(U"1.1 About this document . . . . . . . . . . 6", 14, 1);
  // Judged by size alone, 14 over a body of 10 is a level 2 heading, as the next line shows with
  // the same size. The dot leaders and the page number are what rule the entry out.
  EXPECT_EQ(heading_level(entry, 10), std::nullopt);
  EXPECT_EQ(heading_level(layout_block(U"Chapter 1 Introduction", 14, 1), 10), 2);
  const PageLayout page{{entry}, 612, 792};
  EXPECT_NE(write_html({page}, 10, "t").find("<p><span style=\"font-size:14.0pt\">1.1 About this document . . . . . . . . . . "
                                         "6</span></p>"),
            std::string::npos);
  EXPECT_EQ(write_markdown({page}, 10, "x").text, "1.1 About this document . . . . . . . . . . 6\n");
}

TEST(EscapeMarkup, Rules) {
  EXPECT_EQ(escape_markup(std::u32string_view(U"a&b<c>\"d'e")), "a&amp;b&lt;c&gt;&quot;d'e");
  // The length 12 is given because the literal holds a NUL, at which a view made from the bare
  // pointer would end. Tab, line feed and carriage return stay, while form feed, NUL and the two
  // noncharacters are removed.
  EXPECT_EQ(escape_markup(std::u32string_view(U"t\tl\nr\r\f\0x\uFFFE\uFFFF\u00e9", 12)), "t\tl\nr\rx\u00e9");
  EXPECT_EQ(escape_markup(std::string_view("Caf\xc3\xa9 & co")), "Caf\xc3\xa9 &amp; co");
}

TEST(BodyTextSize, MostCharactersWin) {
  PageLayout page;
  TextBlock a;
  a.runs.push_back(TextRun{U"aaaa bbbb", std::nullopt, 12, 0, 0});  // 8 characters at 12
  a.runs.push_back(TextRun{U"c   ", std::nullopt, 9, 0, 0});        // 1 at 9
  TextBlock b;
  b.runs.push_back(TextRun{U"dddddddd", std::nullopt, 10, 0, 0});  // 8 at 10: a later tie wins
  page.blocks = {a, ImageBlock{}, b};
  // Sizes 12 and 10 both have 8 characters, because spaces are not counted; 9 has only one.
  // Pictures add nothing.
  EXPECT_EQ(body_text_size({page}), 10.0f);
  EXPECT_EQ(body_text_size({}), 11.0f);
  PageLayout zero;
  TextBlock z;
  z.runs.push_back(TextRun{U"x", std::nullopt, 0, 0, 0});
  zero.blocks = {z};
  // Size 0 is ignored even when it is the only one found, and the result is the same 11 as for no
  // pages.
  EXPECT_EQ(body_text_size({zero}), 11.0f);
}

TEST(IsCjk, Ranges) {
  EXPECT_TRUE(is_cjk(0x3000));
  EXPECT_TRUE(is_cjk(0x30FF));
  EXPECT_TRUE(is_cjk(0x4E00));
  EXPECT_TRUE(is_cjk(0xFF01));
  EXPECT_FALSE(is_cjk(0xAC00));  // Hangul
  EXPECT_FALSE(is_cjk(U'a'));
}

}  // namespace
}  // namespace qv::convert

namespace qv::convert {
namespace {

// Cells of a table put row by row (size 10, 14 points apart), each cell at its column's x.
PageContent table_page(const std::vector<std::vector<std::u32string>>& rows, const std::vector<float>& xs, float top = 200,
                       bool newline_per_cell = true) {
  PageContent page = layout_page_of();
  // The paragraph's box ends 30 points above the first row. The one after the table is as clearly
  // apart, because y has already moved on by 14 after the last row when 30 is added. `xs` needs a
  // position for each cell of the longest row.
  layout_put(page, U"A paragraph before the table.", 72, top - 40);
  layout_newline(page);
  float y = top;
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      // An empty string is an empty cell: nothing is put on the page, though its column stays
      // reserved.
      if (!row[c].empty()) layout_put(page, row[c], xs[c], y);
      if (newline_per_cell) layout_newline(page);
    }
    if (!newline_per_cell) layout_newline(page);
    y += 14;
  }
  layout_put(page, U"A paragraph after it.", 72, y + 30);
  return page;
}

std::vector<std::vector<std::string>> cells_of(const TableBlock& t) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : t.rows) {
    out.emplace_back();
    for (const auto& cell : row) out.back().push_back(to_utf8(line_text(cell)));
  }
  return out;
}

// The pointers lead into layout.blocks, so the layout must outlive them and its blocks must not
// change meanwhile.
std::vector<const TableBlock*> tables_of(const PageLayout& layout) {
  std::vector<const TableBlock*> out;
  for (const auto& b : layout.blocks)
    if (const auto* t = std::get_if<TableBlock>(&b)) out.push_back(t);
  return out;
}

TEST(LayoutTables, RowsAndColumnsBecomeOneTableBetweenItsParagraphs) {
  // Cells on lines of their own, and the same table with each row on one line,
  // its cells 40 points apart (pieces of the line).
  for (bool own_lines : {true, false}) {
    auto layout = layout_page(table_page({{U"Item", U"Qty", U"Price"}, {U"Apples", U"3", U"1.20"}, {U"Pears", U"12", U"4.80"}},
                                         {72, 200, 300}, 200, own_lines));
    ASSERT_TRUE(layout);
    auto tables = tables_of(*layout);
    ASSERT_EQ(tables.size(), 1u) << own_lines;
    EXPECT_EQ(cells_of(*tables[0]), (std::vector<std::vector<std::string>>{
                                        {"Item", "Qty", "Price"}, {"Apples", "3", "1.20"}, {"Pears", "12", "4.80"}}));
    ASSERT_EQ(tables[0]->columns.size(), 3u);
    // A column's width runs from its own left edge to that of the next column: 200 - 72 = 128.
    EXPECT_NEAR(tables[0]->columns[0], 128, 0.5);
    ASSERT_EQ(layout->blocks.size(), 3u) << "paragraph, table, paragraph";
    EXPECT_EQ(layout_text(std::get<TextBlock>(layout->blocks[0])), "A paragraph before the table.");
    EXPECT_TRUE(std::holds_alternative<TableBlock>(layout->blocks[1]));
    EXPECT_EQ(layout_text(std::get<TextBlock>(layout->blocks[2])), "A paragraph after it.");
  }
}

TEST(LayoutTables, EmptyCellsWrappedCellsAndANewColumn) {
  PageContent page = layout_page_of();
  layout_put(page, U"Name", 72, 200);
  layout_put(page, U"Notes", 300, 200);
  layout_newline(page);
  layout_put(page, U"Ada", 72, 214);
  layout_put(page, U"wrote the first", 300, 214);
  layout_newline(page);
  // The row above ends at 224, so this line is 1 point below it, while the rows lie 4 and more
  // apart. It also fills just one column, and so it is added to the cell above instead of starting
  // a row.
  layout_put(page, U"program", 300, 225);  // tight under the row: the cell wrapped
  layout_newline(page);
  layout_put(page, U"Alan", 72, 242);
  // "1912" overlaps neither the first column nor the one at 300. The new column is found only in
  // the last row, so the rows before it must get an empty cell there, as the expected cells show.
  layout_put(page, U"1912", 200, 242);  // between the columns: a column of its own
  layout_newline(page);
  auto layout = layout_page(std::move(page));
  ASSERT_TRUE(layout);
  auto tables = tables_of(*layout);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(cells_of(*tables[0]), (std::vector<std::vector<std::string>>{
                                      {"Name", "", "Notes"}, {"Ada", "", "wrote the first program"}, {"Alan", "1912", ""}}));
}

TEST(LayoutTables, ColumnsOfRunningTextAndLoneRowsAreNoTable) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::u32string>> rows;
  };
  // The lines of the two text columns share their y exactly as table rows do, and only the long
  // running text in them tells the difference. Two cells side by side in a single row give no
  // evidence of columns either.
  const Case cases[] = {
      {"two columns of running text",
       {{U"Lorem ipsum dolor sit amet, consectetur", U"The second column has its own"},
        {U"adipiscing elit, sed do eiusmod tempor.", U"lines of text in it, as columns"},
        {U"incididunt ut labore et dolore magna.", U"do, one under the other."}}},
      {"a single row", {{U"Left", U"Right"}}},
  };
  for (const Case& c : cases) {
    auto layout = layout_page(table_page(c.rows, {72, 330}));
    ASSERT_TRUE(layout);
    EXPECT_TRUE(tables_of(*layout).empty()) << c.what;
  }
}

TEST(LayoutTables, ItemsSetApartFromTheirMarkersAreAListNotATable) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::u32string>> rows;
    bool table;
  };
  // A first column counts as list markers when its cells are bullets, or numbers and letters with
  // a full stop or bracket. Plain figures such as 1 and 2 are data, and a bullet in just one of
  // the rows does not make the whole a list.
  const Case cases[] = {
      {"bullets", {{U"\u2022", U"Rectangles"}, {U"\u2022", U"Circles"}, {U"\u2022", U"Ellipses"}}, false},
      {"numbers, letters and roman numerals", {{U"1.", U"Open the file"}, {U"b)", U"Choose Export"}, {U"(iv)", U"Save it"}}, false},
      {"numbers without a stop are a column", {{U"1", U"Apples", U"3"}, {U"2", U"Pears", U"12"}}, true},
      {"a marker in one row only", {{U"\u2022", U"Apples"}, {U"Pears", U"12"}}, true},
  };
  for (const Case& c : cases) {
    auto layout = layout_page(table_page(c.rows, {72, 200, 330}));
    ASSERT_TRUE(layout);
    EXPECT_EQ(tables_of(*layout).size(), c.table ? 1u : 0u) << c.what;
  }
}

TEST(LayoutContents, EntriesWithLeadersAreParagraphsOfTheirOwnNotATable) {
  for (std::u32string yes : {U"Introduction . . . . 7", U"Goals....12", U"Preface . . . . . . xi", U"About \u2026\u2026 3"})
    EXPECT_TRUE(is_contents_entry(yes)) << to_utf8(yes);
  // Each of these misses one condition: three dots are too few for a leader, "Introduction 7" has
  // none, the dots of a section number are broken up by digits, a row of dots alone has no title,
  // and "here" is no page number.
  for (std::u32string no : {U"Wait... 7", U"Introduction 7", U"Section 1.2.3.4", U". . . . . .", U"Dots . . . . here"})
    EXPECT_FALSE(is_contents_entry(no)) << to_utf8(no);

  // Entries one under the other, as long as each other: one paragraph each.
  PageContent page = layout_page_of();
  // The lines are 2 points apart and about equally long, so the paragraph rules alone would join
  // them. Being contents entries is what gives each a block of its own.
  layout_put(page, U"1.3 Commercial software . . . . . . . . 7", 72, 100);
  layout_put(page, U"1.4 What is Python? . . . . . . . . . . 7", 72, 112);
  layout_put(page, U"1.5 Acknowledgements . . . . . . . . . 8", 72, 124);
  auto blocks = layout_texts(page);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(layout_text(blocks[1]), "1.4 What is Python? . . . . . . . . . . 7");

  // Their leaders and numbers set apart in a column of their own make no table.
  auto layout = layout_page(table_page({{U"Introduction", U". . . . . . . . 6"}, {U"Getting started", U". . . . . 8"}}, {72, 200}));
  ASSERT_TRUE(layout);
  EXPECT_TRUE(tables_of(*layout).empty());
}

TEST(PageNumbers, TextsThatArePageNumbers) {
  for (std::u32string yes : {U"7", U" 12 ", U"vii", U"XIV", U"- 7 -", U"\u2014 12 \u2014", U"Page 7", U"page 7 of 20",
                             U"7/20", U"p. 3"})
    EXPECT_TRUE(is_page_number_text(yes)) << to_utf8(yes);
  // Roman numerals must be well formed and in one case: "mild" consists of Roman letters but is no
  // number, "iiii" is not a valid form, and "Vii" mixes cases. Six digits are too many for a page
  // number, and "Page" and "7 of" lack a part.
  for (std::u32string no : {U"", U"Chapter 7", U"mild", U"Vii", U"iiii", U"7 apples", U"123456", U"Page", U"7 of"})
    EXPECT_FALSE(is_page_number_text(no)) << to_utf8(no);
}

TEST(PageNumbers, TakenOutOfTheTextWithTheirPlace) {
  struct Case {
    std::u32string text;
    float x, y;
    bool top;
    PageNumberPlace::Align align;
  };
  // The place is read from the box and the page size: "7" spans 303 to 308 around the page's
  // middle at 306, "Page 3 of 9" spans 500 to 555, and "iv" starts at the left margin near the
  // top.
  const Case cases[] = {
      {U"7", 303, 760, false, PageNumberPlace::Align::centre},
      {U"Page 3 of 9", 500, 750, false, PageNumberPlace::Align::right},
      {U"iv", 72, 30, true, PageNumberPlace::Align::left},
  };
  for (const Case& c : cases) {
    PageContent page = layout_page_of();
    layout_put(page, U"Body text of the page.", 72, 300);
    layout_newline(page);
    layout_put(page, c.text, c.x, c.y);
    auto layout = layout_page(std::move(page));
    ASSERT_TRUE(layout);
    ASSERT_TRUE(layout->page_number) << to_utf8(c.text);
    EXPECT_EQ(layout->page_number->top, c.top) << to_utf8(c.text);
    EXPECT_EQ(layout->page_number->align, c.align) << to_utf8(c.text);
    ASSERT_EQ(layout->blocks.size(), 1u) << "the number is not body text";
    EXPECT_EQ(layout_text(std::get<TextBlock>(layout->blocks[0])), "Body text of the page.");
  }
  // A number in the middle of the page is body text.
  PageContent page = layout_page_of();
  // It would pass is_page_number_text(), so its height on the page is what keeps it in the text.
  layout_put(page, U"42", 300, 400);
  auto layout = layout_page(std::move(page));
  ASSERT_TRUE(layout);
  EXPECT_FALSE(layout->page_number);
  EXPECT_EQ(layout->blocks.size(), 1u);
}

// Right-to-left text as PDFium reads it: characters in reading order, each
// set to the left of the one before, ending `right` points from the page's
// left. A run of "<...>" is put left to right inside the line (a number in
// Arabic text): its characters take the next place leftwards as a block.
void layout_put_rtl(PageContent& page, std::u32string_view text, float right, float y, float size = 10) {
  const float w = size / 2;
  // x is the right edge of the next character, so it is moved left before a box is made, the
  // opposite of layout_put().
  float x = right;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'<') {
      // The closing bracket must be there. For "<2024>" n is 4: the digits start 20 points left of
      // x and run rightwards, then x passes over the whole block and i jumps to the bracket, which
      // the loop's increment skips.
      const size_t end = text.find(U'>', i);
      const size_t n = end - i - 1;
      float lx = x - static_cast<float>(n) * w;
      for (size_t k = i + 1; k < end; ++k, lx += w) {
        StyledChar s;
        s.code = text[k];
        s.size = size;
        s.box = Area{lx, y, w, size};
        page.chars.push_back(s);
      }
      x -= static_cast<float>(n) * w;
      i = end;
      continue;
    }
    StyledChar s;
    s.code = text[i];
    s.size = size;
    x -= w;
    if (text[i] != U' ') s.box = Area{x, y, w, size};
    page.chars.push_back(s);
  }
}

// Right-to-left lines stay whole and their lines join into paragraphs as the
// plain-text export reads them; left-to-right lines holding an Arabic word
// stay whole too.
TEST(LayoutRightToLeft, LinesAndParagraphsKeepReadingOrder) {
  // The strings are in reading order, first letter first, which is also the order in which the
  // characters are put on the page and expected back.
  const std::u32string arabic1 = U"\u0647\u0630\u0627 \u0646\u0635 \u0639\u0631\u0628\u064a \u0637\u0648\u064a\u0644 \u062c\u062f\u0627 \u0641\u064a \u0633\u0637\u0631\u0647 \u0627\u0644\u0623\u0648\u0644";
  const std::u32string arabic2 = U"\u0648\u0627\u0644\u062b\u0627\u0646\u064a \u0623\u0642\u0635\u0631";
  const std::u32string hebrew = U"\u05d6\u05d5 \u05e9\u05d5\u05e8\u05d4 \u05d0\u05d7\u05ea \u05d1\u05e2\u05d1\u05e8\u05d9\u05ea \u05e2\u05dd \u05e9\u05de\u05d5\u05e0\u05d4 \u05de\u05d9\u05dc\u05d9\u05dd \u05e9\u05dc\u05de\u05d5\u05ea";
  struct Case {
    const char* name;
    std::function<void(PageContent&)> put;
    std::vector<std::u32string> texts;
    std::vector<uint8_t> rtl;
  };
  const std::vector<Case> cases = {
      {"two Arabic lines aligned right",
       [&](PageContent& p) {
         layout_put_rtl(p, arabic1, 540, 100);
         layout_newline(p);
         layout_put_rtl(p, arabic2, 540, 112);
       },
       {arabic1 + U" " + arabic2},
       {1}},
      {"a Hebrew line of eight words", [&](PageContent& p) { layout_put_rtl(p, hebrew, 540, 100); }, {hebrew}, {1}},
      {"a number inside Arabic text",
       [&](PageContent& p) { layout_put_rtl(p, U"\u0633\u0646\u0629 <2024> \u0645", 540, 100); },
       {U"\u0633\u0646\u0629 2024 \u0645"},
       {1}},
      {"an Arabic word inside a Latin line",
       [&](PageContent& p) {
         layout_put(p, U"habibi", 72, 100);
         p.chars.push_back(StyledChar{U' ', {}, 10});
         // "habibi" and the space take 7 * 5 = 35 points, so the Arabic word of 5 letters fills
         // 107 to 132. Its first letter stands at the far end, 25 points from the Latin text, and
         // the following ones run back towards it; neither jump may split the line.
         layout_put_rtl(p, U"\u062d\u0628\u064a\u0628\u064a", 72 + 7 * 5 + 25, 100);
       },
       {U"habibi \u062d\u0628\u064a\u0628\u064a"},
       {0}},
      {"an Arabic paragraph then a Latin one",
       [&](PageContent& p) {
         layout_put_rtl(p, arabic2, 540, 100);
         layout_newline(p);
         layout_put(p, U"Latin text", 72, 112);
       },
       {arabic2, U"Latin text"},
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageContent page = layout_page_of();
    c.put(page);
    auto blocks = layout_texts(std::move(page));
    ASSERT_EQ(blocks.size(), c.texts.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(layout_text(blocks[i]), to_utf8(c.texts[i]));
      EXPECT_EQ(blocks[i].rtl, c.rtl[i]);
    }
  }
}

// The direction reaches the exports: HTML's dir attribute and DOCX's
// paragraph property; left-to-right paragraphs carry neither.
TEST(LayoutRightToLeft, HtmlAndDocxCarryTheDirection) {
  PageContent page = layout_page_of();
  layout_put_rtl(page, U"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", 540, 100);
  layout_newline(page);
  layout_put(page, U"Hello world", 72, 130);
  auto layout = layout_page(std::move(page));
  ASSERT_TRUE(layout);
  // The body size is given as 10, the size of the text, so the paragraphs carry no font size and
  // the expected markup stays bare.
  const std::string html = write_html({*layout}, 10, "t");
  EXPECT_NE(html.find("<p dir=\"rtl\">\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<p>Hello world</p>"), std::string::npos) << html;
  const std::string doc = build_docx_parts({*layout}, 10).document;
  // The mark must occur exactly once and before the Hebrew text, with "Hello" only after that
  // text. Together this places it in the first paragraph.
  const size_t bidi = doc.find("<w:bidi/>");
  ASSERT_NE(bidi, std::string::npos);
  EXPECT_EQ(doc.find("<w:bidi/>", bidi + 1), std::string::npos);
  EXPECT_LT(bidi, doc.find("\u05e9\u05dc\u05d5\u05dd"));
  EXPECT_GT(doc.find("Hello"), doc.find("\u05e9\u05dc\u05d5\u05dd"));
}

// Vertical writing: characters set one under the other read as one line per
// column, right column first as the plain-text export reads them, and never
// as a table of single characters; Latin figures stacked that way stay lines
// of their own (joined as a paragraph's are).
TEST(LayoutVertical, ColumnsOfCjkAreLinesNotATable) {
  // Boxes are 10 points square and 10.5 apart, so half a point separates the characters of a
  // column.
  auto put_down = [](PageContent& page, std::u32string_view text, float x, float y) {
    for (char32_t c : text) {
      StyledChar s;
      s.code = c;
      s.size = 10;
      s.box = Area{x, y, 10, 10};
      y += 10.5f;
      page.chars.push_back(s);
    }
  };
  PageContent page = layout_page_of();
  // All columns start at y 100 and step alike, so their characters line up in rows just as table
  // cells would. The column at 500 lies to the right of the one at 480 and is read first.
  put_down(page, U"\u65e5\u672c\u8a9e", 500, 100);
  layout_newline(page);
  put_down(page, U"\u3042\u3044\u3046\u3048\u304a", 480, 100);
  layout_newline(page);
  put_down(page, U"123", 300, 100);
  auto layout = layout_page(std::move(page));
  ASSERT_TRUE(layout);
  std::vector<std::string> texts;
  for (const auto& b : layout->blocks) {
    ASSERT_TRUE(std::holds_alternative<TextBlock>(b));
    texts.push_back(layout_text(std::get<TextBlock>(b)));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"\u65e5\u672c\u8a9e", "\u3042\u3044\u3046\u3048\u304a", "1 2 3"}));
}

// Superscripts raised above their line stay in their cell: a header "Area
// (km²)" is one cell, and a footnote's mark stays with the word it marks
// instead of joining the figure in the next column.
TEST(LayoutTables, SuperscriptsStayInTheirCell) {
  PageContent page = layout_page_of();
  layout_put(page, U"A paragraph before the table.", 72, 160);
  layout_newline(page);
  const Ink small{6};
  // Each row on one line: the cells 100 points apart, the raised marks 6 high
  // and 5 up from the line's top.
  layout_put(page, U"Country", 72, 200);
  // Eight characters end at 212, where the raised mark of size 6 takes 3 points, and the bracket
  // follows at 215. The mark's box runs from 195 to 201 and shares just one point of height with
  // the line at 200.
  layout_put(page, U"Area (km", 172, 200);
  layout_put(page, U"\u00b2", 212, 195, small);
  layout_put(page, U")", 215, 200);
  layout_newline(page);
  layout_put(page, U"Oldland", 72, 214);
  // The mark touches the end of "Oldland" at 107, while the figure after it starts at 172, so it
  // must go to the left neighbour: the cell reads "Oldland1".
  layout_put(page, U"1", 107, 209, small);
  layout_put(page, U"83,190,556", 172, 214);
  layout_newline(page);
  layout_put(page, U"Newland", 72, 228);
  layout_put(page, U"41,285", 172, 228);
  layout_newline(page);
  layout_put(page, U"A paragraph after it.", 72, 260);
  auto layout = layout_page(std::move(page));
  ASSERT_TRUE(layout);
  auto tables = tables_of(*layout);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(cells_of(*tables[0]), (std::vector<std::vector<std::string>>{{"Country", "Area (km\u00b2)"},
                                                                        {"Oldland1", "83,190,556"},
                                                                        {"Newland", "41,285"}}));
}

}  // namespace
}  // namespace qv::convert

namespace qv::convert {
namespace {

// Rows that line up are a table only when they are one: a running head (its
// page number taken out, the rest kept as text) or a displayed formula in
// aligned pieces is no table, while a table at the top of a page still is
// and its last figure is no page number.
TEST(LayoutTables, RunningHeadsAndFormulasAreNoTables) {
  using Put = std::function<void(PageContent&)>;
  // Returns a function that puts one row and its line feed. It captures copies, because the
  // function is stored and runs long after the arguments of this call are gone.
  auto row = [](std::vector<std::pair<float, std::u32string>> cells, float y, float size = 10) {
    return [cells, y, size](PageContent& p) {
      for (const auto& [x, text] : cells) layout_put(p, text, x, y, Ink{size});
      layout_newline(p);
    };
  };
  // `texts` lists the text blocks in the expected order, including pieces of rows that were not
  // taken as a table. `number` says whether a page number was taken out.
  struct Case {
    const char* name;
    std::vector<Put> rows;
    size_t tables;
    std::vector<std::string> texts;
    bool number;
  };
  const Put before = row({{72, U"Text before."}}, 160);
  const Put after = row({{72, U"Text after."}}, 260);
  // Whether the pieces of a row are joined follows from the gap limit of three times the size.
  // "1.2" of size 12 ends at 90, so "Compact spaces" at 104 belongs to the same line, while
  // "Basics" at 140 is 50 away, more than 36, and stays apart. Relation signs mark a formula only
  // where they form its structure: the code chart and the table with a single "w = 3" remain
  // tables.
  const std::vector<Case> cases = {
      {"a running head with its number over a numbered heading",
       {row({{72, U"13"}, {400, U"CHAPTER 1. SPACES"}}, 40, 9), row({{72, U"1.2"}, {104, U"Compact spaces"}}, 70, 12),
        before},
       0,
       {"CHAPTER 1. SPACES", "1.2 Compact spaces", "Text before."},
       true},
      {"a running head without a number",
       {row({{72, U"Chapter 2 Graphics"}, {400, U"User Guide"}}, 40, 9), row({{72, U"2.1"}, {140, U"Basics"}}, 70, 12),
        before},
       0,
       {"Chapter 2 Graphics", "User Guide", "2.1", "Basics", "Text before."},
       false},
      {"a running foot with its number",
       {before, row({{72, U"Draft of May"}, {500, U"Page 4"}}, 750, 9)},
       0,
       {"Text before.", "Draft of May"},
       true},
      {"a formula with equation numbers",
       {before, row({{200, U"f(x)"}, {240, U"\u2264"}, {260, U"x + 1"}, {520, U"(1.1)"}}, 200),
        row({{200, U"g(x)"}, {240, U"\u2265"}, {260, U"2x"}, {520, U"(1.2a)"}}, 214), after},
       0,
       {"Text before.", "f(x) \u2264 x + 1", "(1.1)", "g(x) \u2265 2x", "(1.2a)", "Text after."},
       false},
      {"aligned equations",
       {before, row({{200, U"a"}, {230, U"="}, {260, U"b + c"}}, 200), row({{230, U"="}, {260, U"d"}}, 214),
        row({{230, U"="}, {260, U"e"}}, 228), after},
       0,
       {"Text before.", "a = b + c", "= d = e", "Text after."},
       false},
      {"a table at the top of the page",
       {row({{72, U"Year"}, {200, U"2019"}, {300, U"2020"}}, 60), row({{72, U"Sales"}, {200, U"10"}, {300, U"12"}}, 74),
        row({{72, U"Costs"}, {200, U"7"}, {300, U"9"}}, 88), before},
       1,
       {"Text before."},
       false},
      {"a code chart of characters, relation signs among them",
       {before, row({{72, U"20"}, {100, U"!"}, {120, U"="}, {140, U"#"}, {160, U"\u2264"}, {180, U"%"}, {200, U"&"}, {220, U"("}}, 200),
        row({{72, U"40"}, {100, U"\u2245"}, {120, U"A"}, {140, U"B"}, {160, U"\u2260"}, {180, U"D"}, {200, U"E"}, {220, U"F"}}, 214),
        after},
       1,
       {"Text before.", "Text after."},
       false},
      {"a table of values with an equals sign in one row",
       {before, row({{72, U"Width"}, {200, U"w = 3"}}, 200), row({{72, U"Height"}, {200, U"4"}}, 214),
        row({{72, U"Depth"}, {200, U"5"}}, 228), after},
       1,
       {"Text before.", "Text after."},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageContent page = layout_page_of();
    // Rows are put in the order listed, which is also their order down the page.
    for (const Put& put : c.rows) put(page);
    auto layout = layout_page(std::move(page));
    ASSERT_TRUE(layout);
    EXPECT_EQ(tables_of(*layout).size(), c.tables);
    std::vector<std::string> texts;
    for (const auto& b : layout->blocks)
      if (const auto* t = std::get_if<TextBlock>(&b)) texts.push_back(layout_text(*t));
    EXPECT_EQ(texts, c.texts);
    // In the table at the top of the page this guards the figure 2020: it stands near the edge and
    // looks like a page number, but belongs to a cell.
    EXPECT_EQ(layout->page_number.has_value(), c.number);
  }
}

}  // namespace
}  // namespace qv::convert

namespace qv::convert {
namespace {

// A few characters set smaller and higher than the text before them are a
// superscript, also across the line break PDFium puts before the text that
// follows; a longer stretch so set (the text after a large initial) is not.
TEST(Layout, RaisedMarksAreSuperscriptsLongerStretchesAreNot) {
  // `raised` holds the text of the runs marked as superscript, in order. The characters also stay
  // in `text`, so a mark changes the style and not the wording.
  struct Case {
    const char* name;
    std::function<void(PageContent&)> put;
    std::string text;
    std::vector<std::string> raised;
  };
  const std::vector<Case> cases = {
      {"a unit's square, PDFium's break after it",
       [](PageContent& p) {
         layout_put(p, U"Area (km", 72, 100);
         // "Area (km" ends at 112, so the mark follows without a gap; at size 6 it is 3 points
         // wide and the bracket continues at 115.
         layout_put(p, U"2", 112, 95, Ink{6});
         layout_newline(p);
         layout_put(p, U")", 115, 100);
       },
       "Area (km2)",
       {"2"}},
      {"a footnote's mark, PDFium's break before it",
       [](PageContent& p) {
         layout_put(p, U"Oldland", 72, 100);
         // In ordinary text this line feed would end the line. The small raised characters that
         // begin right where the word ends, at 107, override it.
         layout_newline(p);
         layout_put(p, U"12", 107, 95, Ink{6});
       },
       "Oldland12",
       {"12"}},
      {"text beside a large initial",
       [](PageContent& p) {
         layout_put(p, U"T", 72, 100, Ink{30});
         // Next to the initial of size 30, this text is smaller and its bottom lies higher, just
         // like a superscript. Its length is what rules that out.
         layout_put(p, U"his is a story", 87, 100);
       },
       "This is a story",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageContent page = layout_page_of();
    c.put(page);
    const auto lines = layout_lines(page, {std::nullopt});
    // A single line is expected for all the cases, even where a line feed stands between the
    // pieces.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(to_utf8(line_text(lines[0].runs)), c.text);
    std::vector<std::string> raised;
    for (const TextRun& r : lines[0].runs)
      if (r.raised) raised.push_back(to_utf8(r.text));
    EXPECT_EQ(raised, c.raised);
  }
}

}  // namespace
}  // namespace qv::convert
