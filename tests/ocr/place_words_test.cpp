// Recognised words placed in PDF user space.

#include "pdf/ocr/place_words.h"

#include <gtest/gtest.h>

namespace qv::ocr {
namespace {

const Matrix kUpright = {1, 0, 0, -1, 0, 792};

void expect_matrix(const PlacedOcrWord& w, std::array<float, 6> want) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(w.matrix[i], want[i], 1e-3) << i << " of " << w.text;
}

TEST(PlaceWords, WorkedExampleLatin) {
  RecognizedLine line = {{"Hello", 100, 200, 80, 20}, {"world", 200, 204, 90, 16}};
  auto placed = place_ocr_line(line, kUpright, 2.0f);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].text, "Hello ");
  expect_matrix(placed[0], {16.666666f, 0, 0, 10, 50, 684});
  EXPECT_EQ(placed[1].text, "world");
  expect_matrix(placed[1], {18, 0, 0, 10, 100, 684});
}

TEST(PlaceWords, WorkedExampleCjk) {
  RecognizedLine line = {{"\u4e2d\u6587", 100, 200, 60, 30}, {"\u5b57", 170, 200, 30, 30}};
  auto placed = place_ocr_line(line, kUpright, 2.0f);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].text, "\u4e2d\u6587");
  expect_matrix(placed[0], {35, 0, 0, 15, 50, 680});
  expect_matrix(placed[1], {30, 0, 0, 15, 85, 680});
  // CJK next to Latin counts as Latin: a space.
  RecognizedLine mixed = {{"\u4e2d", 0, 0, 10, 10}, {"A", 20, 0, 10, 10}};
  EXPECT_EQ(place_ocr_line(mixed, kUpright, 1.0f)[0].text, "\u4e2d ");
}

TEST(PlaceWords, DroppedWordsAndEdgeRules) {
  RecognizedLine line = {{"  ", 0, 0, 10, 10},   {"zero", 0, 0, 0, 10},      {"neg", 0, 0, 10, -1},
                         {"nan", 0, 0, NAN, 10}, {" kept ", 10, 50, 20, 10}, {"left", 5, 40, 10, 10}};
  auto placed = place_ocr_line(line, kUpright, 1.0f);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].text, "kept");  // the next word starts to its left: no space, own width
  // top 40, bottom 60: height 20, baseline 56.
  expect_matrix(placed[0], {20.0f / (4 * 0.5f * 20) * 20, 0, 0, 20, 10, 792 - 56});

  auto one = place_ocr_line({{"abc", 10, 10, 15, 0.5f}}, kUpright, 1.0f);
  ASSERT_EQ(one.size(), 1u);
  expect_matrix(one[0], {10, 0, 0, 1, 10, 792 - 10.8f});  // height floor 1, hs = 15 / 1.5 = 10

  auto narrow = place_ocr_line({{std::string(80, 'x'), 0, 0, 10, 10}}, kUpright, 1.0f);
  EXPECT_NEAR(narrow[0].matrix[0], 0.05f * 10, 1e-4);
  auto wide = place_ocr_line({{"x", 0, 0, 300, 10}}, kUpright, 1.0f);
  EXPECT_NEAR(wide[0].matrix[0], 20.0f * 10, 1e-3);

  EXPECT_TRUE(place_ocr_line({{"a", 0, 0, 10, 10}}, Matrix{0, 0, 0, 0, 0, 0}, 1.0f).empty());
  EXPECT_TRUE(place_ocr_line({}, kUpright, 1.0f).empty());
}

// A word read on a scan that is shown turned: its box stays upright in the
// page image and the text runs down, right to left or up, with the glyphs'
// tops facing the way the printed ones do.
TEST(PlaceWords, TextRunningEveryWayOfThePageImage) {
  struct Case {
    uint8_t turns;
    float left, top, width, height;
    std::array<float, 6> want;
  };
  for (const Case& c : {Case{1, 100, 200, 20, 80, {0, -32, 20, 0, 104, 592}},
                        Case{2, 100, 200, 80, 20, {-32, 0, 0, -20, 180, 588}},
                        Case{3, 100, 200, 20, 80, {0, 32, -20, 0, 116, 512}}}) {
    SCOPED_TRACE(int(c.turns));
    RecognizedWord word{"Hello", c.left, c.top, c.width, c.height};
    word.quarter_turns = c.turns;
    auto placed = place_ocr_line({word}, kUpright, 1.0f);
    ASSERT_EQ(placed.size(), 1u);
    expect_matrix(placed[0], c.want);
  }
}

TEST(PlaceWords, RotatedPageTurnsTheMatrix) {
  // A page turned a quarter clockwise: user (u, v) goes to view (v, u).
  const Matrix turned = {0, 1, 1, 0, 0, 0};
  auto placed = place_ocr_line({{"ab", 100, 50, 20, 10}}, turned, 1.0f);
  ASSERT_EQ(placed.size(), 1u);
  // Text x runs along view x (user v), up runs towards view -y (user -u).
  expect_matrix(placed[0], {0, 20, -10, 0, 58, 100});
}

}  // namespace
}  // namespace qv::ocr
