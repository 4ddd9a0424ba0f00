// The word difference of two pages and the changes it gives.

#include "pdf/compare/diff/text_diff.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv {
namespace {

// Words on one line each 10 wide, or on line `line` when given as "word@line".
std::vector<PageToken> words(const std::string& text) {
  // Word i lies at x = 15 * i whatever its line, because x moves on for each word, and a word on
  // line n has y = 20 * n. So "a b c@1" puts c at (30, 20).
  std::vector<PageToken> out;
  std::istringstream in(text);
  std::string w;
  float x = 0;
  while (in >> w) {
    float y = 0;
    if (auto at = w.find('@'); at != std::string::npos) {
      // The line number must be read before w is cut, and the hash is taken after the cut, so b@0
      // and b@1 compare as the same word in different places.
      y = std::stof(w.substr(at + 1)) * 20;
      w = w.substr(0, at);
    }
    out.push_back(PageToken{w, token_hash(w), Area{x, y, 10, 10}});
    x += 15;
  }
  return out;
}

std::vector<Change> diff(const std::string& a, const std::string& b, uint32_t counter = 0) {
  std::vector<Change> changes;
  auto wa = words(a), wb = words(b);
  diff_page_pair(wa, wb, 4, 5, counter, changes);
  return changes;
}

TEST(TextDiff, Cases) {
  struct Case {
    const char* a;
    const char* b;
    std::vector<std::tuple<std::string, std::string, std::string>> changes;  // kind, textA, textB
  };
  // A kept word separates the edits around it: c stands between b/X and d/Y, so the last case
  // gives two changes, while c and d added side by side give one.
  const Case cases[] = {
      {"the cat sat", "the cat sat", {}},
      {"the cat sat", "the dog sat", {{"changed", "cat", "dog"}}},
      {"a b c", "a c", {{"deleted", "b", ""}}},
      {"a b", "a b c d", {{"added", "", "c d"}}},
      {"", "x y", {{"added", "", "x y"}}},
      {"", "", {}},
      {"x y", "", {{"deleted", "x y", ""}}},
      {"a b c d e", "a X c Y e", {{"changed", "b", "X"}, {"changed", "d", "Y"}}},
  };
  for (const Case& c : cases) {
    auto changes = diff(c.a, c.b);
    ASSERT_EQ(changes.size(), c.changes.size()) << c.a << " / " << c.b;
    for (size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].kind, std::get<0>(c.changes[i]));
      EXPECT_EQ(changes[i].text_a, std::get<1>(c.changes[i]));
      EXPECT_EQ(changes[i].text_b, std::get<2>(c.changes[i]));
      EXPECT_EQ(changes[i].page_a, 4u);
      EXPECT_EQ(changes[i].page_b, 5u);
    }
  }
}

TEST(TextDiff, IdsFollowTheCounter) {
  // The counter holds the last id used, so 10 gives 11 to the first change.
  auto changes = diff("a b c d e", "a X c Y e", 10);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].id, 11u);
  EXPECT_EQ(changes[1].id, 12u);
}

TEST(TextDiff, RectanglesPerLine) {
  auto changes = diff("a b@0 c@1 d@0 e", "a e");
  ASSERT_EQ(changes.size(), 1u);
  // b on line 0, c on line 1, d back on line 0: a new rectangle each time the line changes.
  ASSERT_EQ(changes[0].rects_a.size(), 3u);
  EXPECT_EQ(changes[0].rects_a[0], (Area{15, 0, 10, 10}));
  EXPECT_EQ(changes[0].rects_a[1], (Area{30, 20, 10, 10}));
  EXPECT_TRUE(changes[0].rects_b.empty());

  auto same_line = diff("a b c d", "a d");
  ASSERT_EQ(same_line.size(), 1u);
  ASSERT_EQ(same_line[0].rects_a.size(), 1u);
  // b spans 15 to 25 and c spans 30 to 40, so the joined rectangle starts at 15, is 25 wide and
  // covers the gap between them.
  EXPECT_EQ(same_line[0].rects_a[0], (Area{15, 0, 25, 10}));
}

TEST(TextDiff, WordsWithoutBoxesCarryTextOnly) {
  auto wa = words("a b c");
  auto wb = words("a c");
  // A zero width stands for a word without a box: it still takes part in the diff but gives no
  // rectangle.
  wa[1].rect = Area{15, 0, 0, 10};
  std::vector<Change> changes;
  uint32_t counter = 0;
  diff_page_pair(wa, wb, 0, 0, counter, changes);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].text_a, "b");
  EXPECT_TRUE(changes[0].rects_a.empty());
}

TEST(TextDiff, ScriptIsShortestAndInOrder) {
  // The longest common subsequence is 1 3 4 6, so the shortest script removes 2 and 5 and adds 7:
  // 6 + 5 - 2 * 4 = 3 edits.
  std::vector<uint64_t> a = {1, 2, 3, 4, 5, 6}, b = {1, 3, 4, 7, 6};
  auto ops = diff_tokens(a, b);
  size_t edits = 0, x = 0, y = 0;
  for (const EditOp& op : ops) {
    if (op.kind == EditOp::Kind::equal) {
      // Each op must name the next unread position, so none can be skipped or repeated. x has
      // moved on after this line, which is why the values are compared through op.x.
      EXPECT_EQ(op.x, x++);
      EXPECT_EQ(op.y, y++);
      EXPECT_EQ(a[op.x], b[op.y]);
    } else if (op.kind == EditOp::Kind::remove) {
      EXPECT_EQ(op.x, x++);
      ++edits;
    } else {
      EXPECT_EQ(op.y, y++);
      ++edits;
    }
  }
  EXPECT_EQ(x, a.size());
  EXPECT_EQ(y, b.size());
  EXPECT_EQ(edits, 3u);
}

// The script of random sequences is valid and as short as the longest
// common subsequence allows.
TEST(TextDiff, RandomScriptsAreShortest) {
  uint64_t seed = 12345;
  auto next = [&] {
    // The fixed seed repeats the same rounds on each run. The high bits are used because the low
    // bits of such a generator repeat after a short cycle.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<uint64_t> a(next() % 12), b(next() % 12);
    for (auto& v : a) v = next() % 4;
    for (auto& v : b) v = next() % 4;
    std::vector<std::vector<size_t>> lcs(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        // lcs[i][j] covers the first i values of a and the first j of b; row and column 0 stay 0
        // for the empty prefix.
        lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
      }
    }
    size_t x = 0, y = 0, edits = 0;
    for (const EditOp& op : diff_tokens(a, b)) {
      if (op.kind == EditOp::Kind::equal) {
        ASSERT_EQ(op.x, x++);
        ASSERT_EQ(op.y, y++);
        ASSERT_EQ(a[op.x], b[op.y]);
      } else if (op.kind == EditOp::Kind::remove) {
        ASSERT_EQ(op.x, x++);
        ++edits;
      } else {
        ASSERT_EQ(op.y, y++);
        ++edits;
      }
    }
    EXPECT_EQ(x, a.size());
    EXPECT_EQ(y, b.size());
    EXPECT_EQ(edits, a.size() + b.size() - 2 * lcs[a.size()][b.size()]);
  }
}

TEST(TextDiff, MoreThanTheEditLimitIsWhollyReplaced) {
  // No word is shared, so a full script would need 4200 edits; a single change holding both texts
  // is expected instead.
  std::string a, b;
  for (int i = 0; i < 2100; ++i) {
    a += "a" + std::to_string(i) + " ";
    b += "b" + std::to_string(i) + " ";
  }
  auto changes = diff(a, b);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, "changed");
  EXPECT_EQ(changes[0].text_a.substr(0, 6), "a0 a1 ");
  // 2100 words joined by single spaces, with none at the end, hold 2099 spaces.
  EXPECT_EQ(std::count(changes[0].text_b.begin(), changes[0].text_b.end(), ' '), 2099);

  std::string only;
  for (int i = 0; i < 4100; ++i) only += "w" + std::to_string(i) + " ";
  auto added = diff("", only);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].kind, "added");
}

}  // namespace
}  // namespace qv
