#include <gtest/gtest.h>

#include "base/json.h"
#include "pdf/search/find.h"

namespace qv {
namespace {

// Page text from plain text: characters 5 points wide on lines 14 points
// apart; CR and LF have the zero box and start a new line.
PageText page_of(std::u32string_view text) {
  PageText t;
  float x = 0;
  float y = 0;
  for (char32_t c : text) {
    t.chars.push_back(c);
    if (c == U'\r' || c == U'\n') {
      t.boxes.push_back(Area{});
      if (c == U'\n') {
        x = 0;
        y += 14;
      }
      continue;
    }
    t.boxes.push_back(Area{x, y, 5, 10});
    x += 5;
  }
  return t;
}

std::vector<std::string> matched(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.matched);
  return out;
}

TEST(NormalizeSearchText, FoldsWhiteSpaceAndLowersWithAnIndexMap) {
  auto n = normalize_search_text(U"  Ab\r\n\tC\u00A0d ", false);
  EXPECT_EQ(n.text, U"ab c d ");
  EXPECT_EQ(n.source, (std::vector<size_t>{2, 3, 4, 7, 8, 9, 10}));
  EXPECT_EQ(normalize_search_text(U"ÄB", true).text, U"ÄB");
  // Full case folding: a capital I with a dot is an i and the dot, a sharp s
  // two letters, every sigma the same; each folded letter maps back to the
  // one it came from.
  EXPECT_EQ(normalize_search_text(U"ÄB\u0130", false).text, U"äbi\u0307");
  auto folded = normalize_search_text(U"Straße ΛΟΓΟΣ λογος", false);
  EXPECT_EQ(folded.text, U"strasse λογοσ λογοσ");
  EXPECT_EQ(folded.source, (std::vector<size_t>{0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(FindInPageText, FullCaseFolding) {
  PageText t = page_of(U"ΛΟΓΟΣ λογος Λογοσ STRASSE straße");
  EXPECT_EQ(matched(find_in_page_text(t, 0, "λόγος", false, false)), (std::vector<std::string>{}));
  EXPECT_EQ(matched(find_in_page_text(t, 0, "ΛΟΓΟΣ", false, false)),
            (std::vector<std::string>{"ΛΟΓΟΣ", "λογος", "Λογοσ"}));
  EXPECT_EQ(matched(find_in_page_text(t, 0, "λογος", false, true)), (std::vector<std::string>{"ΛΟΓΟΣ", "λογος", "Λογοσ"}));
  EXPECT_EQ(matched(find_in_page_text(t, 0, "straße", false, false)), (std::vector<std::string>{"STRASSE", "straße"}));
  EXPECT_EQ(matched(find_in_page_text(t, 0, "λογος", true, false)), (std::vector<std::string>{"λογος"}));
}

// Composed and decomposed letters compare alike, a match never stops
// inside a letter, and text with nothing that decomposes (all of it below
// U+00C0: plain Latin, the Latin-1 signs) is searched as it stands.
TEST(FindInPageText, ComposedAndDecomposedLetters) {
  struct Case {
    std::u32string page;
    const char* query;
    std::vector<std::string> hits;
    std::vector<size_t> first_chars;
  };
  const Case cases[] = {
      {U"Qu\u00E9 que QUE", "que", {"que", "QUE"}, {4, 8}},
      {U"Qu\u00E9 que QUE", "qu\u00E9", {"Qu\u00E9"}, {0}},
      {U"Que\u0301 qu\u00E9", "QU\u00C9", {"Que\u0301", "qu\u00E9"}, {0, 5}},
      {U"Que\u0301 qu\u00E9", "que\u0301", {"Que\u0301", "qu\u00E9"}, {0, 5}},
      {U"\u00BFb? \u00AA \u00BFB", "\u00BFb", {"\u00BFb", "\u00BFB"}, {0, 6}},
      {U"\u00BFb? \u00C0b", "\u00E0b", {"\u00C0b"}, {4}},
      {U"\u00BFb? \u00C0b", "ab", {}, {}},
      {U"a\u0308b \u00E4b", "\u00C4B", {"a\u0308b", "\u00E4b"}, {0, 4}},
  };
  for (const Case& c : cases) {
    const auto hits = find_in_page_text(page_of(c.page), 0, c.query, false, false);
    EXPECT_EQ(matched(hits), c.hits) << c.query;
    std::vector<size_t> firsts;
    for (const auto& h : hits) firsts.push_back(h.first_char);
    EXPECT_EQ(firsts, c.first_chars) << c.query;
  }
}

TEST(FindInPageText, WordsBrokenAtLineEnds) {
  // PDFium marks a hyphen that breaks a word at a line end with U+0002;
  // a soft hyphen stands the same way.
  PageText t = page_of(U"a tem\u0002\r\nplate, tem\u00ADplate; tem-\r\nplate");
  auto hits = find_in_page_text(t, 0, "template", false, true);
  ASSERT_EQ(hits.size(), 2u);
  ASSERT_EQ(hits[0].rects.size(), 2u);  // both lines
  EXPECT_EQ(hits[0].rects[0].y, 0);
  EXPECT_EQ(hits[0].rects[1].y, 14);
  EXPECT_EQ(matched(find_in_page_text(t, 0, "tem-", false, false)), (std::vector<std::string>{"tem-"}));
}

TEST(FindInPageText, CaseMatters) {
  PageText t = page_of(U"abc ABC");
  EXPECT_EQ(matched(find_in_page_text(t, 0, "ABC", false, false)), (std::vector<std::string>{"abc", "ABC"}));
  EXPECT_EQ(matched(find_in_page_text(t, 0, "ABC", true, false)), (std::vector<std::string>{"ABC"}));
}

TEST(FindInPageText, WhiteSpaceRunsMatchOneSpace) {
  auto across = find_in_page_text(page_of(U"say hello\r\nworld now"), 0, "hello world", false, false);
  ASSERT_EQ(across.size(), 1u);
  EXPECT_EQ(across[0].matched, "hello  world");  // one space for each of CR and LF
  EXPECT_EQ(across[0].rects.size(), 2u);          // one rectangle per line
  auto spaced = find_in_page_text(page_of(U"hello   world"), 0, "hello world", false, false);
  ASSERT_EQ(spaced.size(), 1u);
  EXPECT_EQ(spaced[0].matched, "hello   world");
  EXPECT_EQ(spaced[0].rects, (std::vector<Area>{{0, 0, 65, 10}}));
  // Spaces around the query do not count.
  EXPECT_EQ(find_in_page_text(page_of(U"a word here"), 0, "  word  ", false, false).size(), 1u);
  EXPECT_TRUE(find_in_page_text(page_of(U"a b"), 0, "   ", false, false).empty());
  EXPECT_TRUE(find_in_page_text(page_of(U"a b"), 0, "", false, false).empty());
}

TEST(FindInPageText, WholeWords) {
  struct Case {
    const char32_t* page;
    const char* query;
    size_t hits;
  } cases[] = {
      {U"concatenate", "cat", 0}, {U"cat_s", "cat", 0}, {U"the cat.", "cat", 1}, {U"(cat)", "cat", 1},
      {U"a-cat", "-cat", 1},      {U"cats cat", "cat", 1}, {U"CAT", "cat", 1},   {U"x2cat", "cat", 0},
      {U"中cat", "cat", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_in_page_text(page_of(c.page), 0, c.query, false, true).size(), c.hits) << c.query;
    EXPECT_GE(find_in_page_text(page_of(c.page), 0, c.query, false, false).size(), c.hits) << c.query;
  }
}

TEST(FindInPageText, MatchesDoNotOverlapAndAreNumbered) {
  auto hits = find_in_page_text(page_of(U"aaaa"), 4, "aa", false, false);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].rects, (std::vector<Area>{{0, 0, 10, 10}}));
  EXPECT_EQ(hits[1].rects, (std::vector<Area>{{10, 0, 10, 10}}));
  EXPECT_EQ(hits[1].index, 1u);
  EXPECT_EQ(hits[1].page, 4u);
}

TEST(FindInPageText, ContextIsAtMost32CharactersEachSide) {
  std::u32string text = std::u32string(40, U'x') + U"\tneedle\n" + std::u32string(40, U'y');
  auto hits = find_in_page_text(page_of(text), 0, "needle", false, false);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].before, std::string(31, 'x') + " ");
  EXPECT_EQ(hits[0].after, " " + std::string(31, 'y'));
  auto start = find_in_page_text(page_of(U"needle at the start"), 0, "needle", false, false);
  EXPECT_EQ(start[0].before, "");
  EXPECT_EQ(start[0].after, " at the start");
  auto end = find_in_page_text(page_of(U"at the end: needle"), 0, "needle", false, false);
  EXPECT_EQ(end[0].after, "");
}

TEST(SearchHitJson, KeysInOrder) {
  SearchHit hit{2, 0, {Area{1, 2, 3, 4}}, "a ", "b", " c"};
  EXPECT_EQ(dump_json(search_hit_to_json(hit)),
            R"({"page":2,"index":0,"rects":[{"x":1.0,"y":2.0,"w":3.0,"h":4.0}],"before":"a ","matched":"b","after":" c"})");
}

}  // namespace
}  // namespace qv
