// The Area record in JSON, written and read.

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "base/area.h"

namespace qv {
namespace {

// Checks three things: Area records going to and from JSON, single numbers read for use in a PDF,
// and the box PointBounds grows around points. Text goes through parse, which refuses duplicate
// keys; when the text does not parse it marks the test as failed and hands on a default Json, so
// the test still runs to its end. The readers give either a value or an error text, and most error
// texts are compared word for word.
Json parse(std::string_view text) {
  auto json = parse_json(text, DuplicateKeys::refused);
  EXPECT_TRUE(json) << text;
  return json ? *json : Json();
}

TEST(AreaJson, WrittenWithFourKeysInOrder) {
  // 0.1f must come out as 0.1, the shortest text for that f32, not the longer digits it has once
  // widened to a double. Whole values keep their ".0".
  EXPECT_EQ(dump_json(area_to_json(Area{72, 0.1f, 612, -1.5f})), R"({"x":72.0,"y":0.1,"w":612.0,"h":-1.5})");
  EXPECT_EQ(dump_json(area_to_json(Area{NAN, INFINITY, 0, 0})), R"({"x":null,"y":null,"w":0.0,"h":0.0})");
}

TEST(AreaJson, ObjectsAndArraysReadAlike) {
  // Keys are matched by name: an unknown one is passed over, and the third record has its keys in
  // reverse order.
  auto areas = deserialize_area(parse(R"([[1, 2, 3, 4], {"x": 1, "y": 2, "w": 3, "h": 4, "extra": true},
                                          {"h": 4.5, "w": 3, "y": 2, "x": 1e0}])"));
  ASSERT_TRUE(areas) << areas.error();
  ASSERT_EQ(areas->size(), 3u);
  EXPECT_EQ((*areas)[0], (Area{1, 2, 3, 4}));
  EXPECT_EQ((*areas)[1], (Area{1, 2, 3, 4}));
  EXPECT_EQ((*areas)[2], (Area{1, 2, 3, 4.5f}));
  EXPECT_TRUE(deserialize_area(parse("[]"))->empty());
  // Numbers are taken to the nearest f32.
  EXPECT_EQ((*deserialize_area(parse("[[0.1, 0, 0, 0]]")))[0].x, 0.1f);
}

TEST(AreaJson, Errors) {
  // Where several fields are missing, the first in the order x, y, w, h is named: a record with
  // only w reports x.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"x": 1, "y": 2, "w": 3}])", "missing field `h`"},
      {R"([{"w": 1}])", "missing field `x`"},
      {"[[1, 2, 3]]", "invalid length 3, expected struct Area with 4 elements"},
      {"[[1, 2, 3, 4, 5]]", "invalid length 5, expected fewer elements in array"},
      {R"(["a"])", "invalid type: string \"a\", expected struct Area"},
      {"[7]", "invalid type: integer `7`, expected struct Area"},
      {R"([{"x": "1", "y": 2, "w": 3, "h": 4}])", "invalid type: string \"1\", expected f32"},
      {"[[1, null, 3, 4]]", "invalid type: unit value, expected f32"},
      {R"({"x": 1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, error] : cases) {
    auto areas = deserialize_area(parse(text));
    ASSERT_FALSE(areas) << text;
    EXPECT_EQ(areas.error(), error) << text;
  }
  // A key given twice is refused where the argument text is read.
  auto duplicate = parse_json(R"([{"x": 1, "x": 2, "y": 2, "w": 3, "h": 4}])", DuplicateKeys::refused);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field `x`");
}

TEST(PdfNumbers, JsonNumbersReadAsF32) {
  EXPECT_EQ(*read_pdf_f32(parse("12.25")), 12.25f);
  EXPECT_EQ(*read_pdf_f32(parse("-3")), -3.0f);
  EXPECT_EQ(read_pdf_f32(parse(R"("3")")).error(), "invalid type: string \"3\", expected f32");
  EXPECT_EQ(read_pdf_f32(parse("true")).error(), "invalid type: boolean `true`, expected f32");
}

TEST(PdfNumbers, OnlyWhatAPdfCanHoldIsRead) {
  for (double ok : {0.0, -14'400'000.0, 14'400'000.0, 1e-40}) EXPECT_TRUE(read_pdf_f32(Json(ok))) << ok;
  // -3e38 still fits an f32 and is refused all the same, so the PDF limit decides and not the
  // f32's own range.
  for (double bad : {14'400'001.0, -3e38, 1e39, 1e300}) {
    auto read = read_pdf_f32(Json(bad));
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(is_out_of_pdf_range(read.error())) << read.error();
    EXPECT_FALSE(read_pdf_f64(Json(bad))) << bad;
  }
  EXPECT_FALSE(read_pdf_f32(Json(std::nan(""))));
  EXPECT_FALSE(is_out_of_pdf_range(read_pdf_f32(Json("1")).error()));
  // Inside an Area too.
  auto area = read_area(parse(R"({"x": 1e39, "y": 0, "w": 1, "h": 1})"));
  ASSERT_FALSE(area);
  EXPECT_EQ(area.error(), "invalid value: floating point `1e+39`, expected a finite number within \u00b114400000");
}

// The one bounds of points: what is no number gives way, and no point
// leaves the box empty.
TEST(PointBounds, HoldsThePointsAdded) {
  PointBounds none;
  EXPECT_TRUE(none.empty());
  PointBounds box;
  box.add(3, -1);
  box.add(-2, 4);
  box.add(NAN, 0);  // its y counts, its x gives way
  box.add(0, NAN);
  EXPECT_FALSE(box.empty());
  // The points span x from -2 to 3 and y from -1 to 4, hence 5 by 5. The Area added next reaches x
  // = 10 and widens the box to 12, while its y from 0 to 1 lies inside already.
  EXPECT_EQ(box.area(), (Area{-2, -1, 5, 5}));
  box.add(Area{0, 0, 10, 1});
  EXPECT_EQ(box.area(), (Area{-2, -1, 12, 5}));
  PointBounds one;
  one.add(7, 8);
  EXPECT_EQ(one.area(), (Area{7, 8, 0, 0}));
}

}  // namespace
}  // namespace qv
