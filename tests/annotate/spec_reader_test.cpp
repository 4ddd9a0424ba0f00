// Reading the annotation input record and the field input from JSON.

#include <gtest/gtest.h>

#include "app/commands/records.h"
#include "base/json.h"

namespace qv::test {
namespace {

// Text that isn't JSON fails the calling test and prints itself, but a decode error is returned
// for the caller to inspect. EXPECT_TRUE doesn't stop the run and the result is dereferenced
// either way, so pass only well-formed JSON.
std::expected<Spec, std::string> spec(std::string_view text) {
  auto json = parse_json(text);
  EXPECT_TRUE(json) << text;
  return decode<Spec>(*json);
}

TEST(SpecReader, AcceptedForms) {
  // No field is required: an absent key and an explicit null both leave the optional unset.
  auto empty = spec("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->kind);
  EXPECT_FALSE(spec(R"({"kind": null})")->kind);
  // A kind may also be a map whose single key is the variant name, with null as its value.
  EXPECT_EQ(spec(R"({"kind": {"note": null}})")->kind, AnnotationKind::note);
  // Unknown keys are skipped at both levels, here "z" inside the box and "other" beside it.
  auto boxed = spec(R"({"rect": {"x": 10, "y": 20, "w": 30, "h": 40, "z": 1}, "other": [1, 2]})");
  ASSERT_TRUE(boxed);
  EXPECT_EQ(boxed->rect->h, 40.0f);
  // A reversed range is kept as given; decoding neither swaps nor refuses its ends.
  EXPECT_EQ((spec(R"({"ranges": [[7, 2]]})")->ranges->at(0)), (CharIndexRange{7, 2}));
  // The empty second stroke still counts, hence a size of 2.
  auto ink = spec(R"({"ink": [[[1, 2], [3, 4]], []]})");
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink->ink->size(), 2u);
  EXPECT_EQ(spec(R"({"opacity": 1})")->opacity, 1.0f);
  // An array fills the fields by position, kind first and rect second, and may stop early. The
  // nested box works the same way, so its third number, 24, is w.
  auto array = spec(R"(["note", [10, 10, 24, 24]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->kind, AnnotationKind::note);
  EXPECT_EQ(array->rect->w, 24.0f);
  // The data URL prefix stays in the string; decoding doesn't strip it.
  auto image = spec(R"({"image": {"path": null, "base64": "data:image/png;base64,AAAA"}})");
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->image->path);
  EXPECT_EQ(image->image->base64, "data:image/png;base64,AAAA");
  EXPECT_EQ(spec(R"({"image": ["a.png"]})")->image->path, "a.png");
  // Values are not judged here: "x" passes as a fill, and the spaces around the contents survive.
  auto full = spec(R"({"kind": "arrow", "line": [1, 2, 3, 4], "color": "#fff", "fill": "x", "width": 2,
                       "contents": " t ", "fontSize": 9, "stamp": "Draft", "quads": [[1, 2, 3, 4]]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->contents, " t ");
  EXPECT_EQ(full->line, (LinePoints{1, 2, 3, 4}));
  EXPECT_EQ(full->font_size, 9.0f);
  EXPECT_EQ(full->quads->size(), 1u);
}

TEST(SpecReader, RejectedForms) {
  struct Case {
    const char* json;
    const char* complaint;
  };
  // Every text parses as JSON, so each refusal comes from decode. Variant names are
  // case-sensitive, and a point must be a two-element array, unlike a box, which also takes named
  // keys.
  const Case cases[] = {
      {R"({"kind": "Highlight"})", "unknown variant `Highlight`, expected one of `highlight`, `underline`"},
      {R"({"kind": 3})", "expected string or map"},
      {R"({"rect": [10, 20, 30]})", "invalid length 3, expected struct Box4 with 4 elements"},
      {R"({"rect": [1, 2, 3, 4, 5]})", "expected fewer elements in array"},
      {R"({"rect": {"x": 10, "y": 20, "w": 30}})", "missing field `h`"},
      {R"({"rect": "0 0 1 1"})", "expected struct Box4"},
      {R"({"ranges": [[1.5, 3]]})", "expected usize"},
      {R"({"ranges": [[-1, 3]]})", "invalid value: integer `-1`, expected usize"},
      {R"({"ranges": [[1]]})", "expected an array of length 2"},
      {R"({"ink": [[{"x": 1, "y": 2}]]})", "expected an array of length 2"},
      {R"({"ink": 5})", "expected a sequence"},
      {R"({"line": [1, 2, 3]})", "expected an array of length 4"},
      {R"({"opacity": "0.5"})", "expected f32"},
      {R"({"quads": {}})", "expected a sequence"},
      {R"({"image": 5})", "expected struct ImageSource"},
      {R"("note")", "expected struct Spec"},
      // More elements than the record has fields, however many it gains.
      {R"([null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null,
           null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null])",
       "expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = spec(c.json);
    ASSERT_FALSE(read) << c.json;
    // A substring match leaves room for other text around the complaint.
    EXPECT_NE(read.error().find(c.complaint), std::string::npos) << c.json << " -> " << read.error();
  }
}

TEST(SpecReader, FieldInput) {
  auto object = decode<FieldInput>(*parse_json(R"({"value": "a", "values": ["b", "c"], "checked": true, "x": 1})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->value, "a");
  EXPECT_EQ(object->values->size(), 2u);
  EXPECT_EQ(object->checked, true);
  // Nulls hold the first two places so that false lands in checked, the third field.
  auto array = decode<FieldInput>(*parse_json(R"([null, null, false])"));
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->value);
  EXPECT_EQ(array->checked, false);
  EXPECT_FALSE(decode<FieldInput>(*parse_json(R"([1, 2, 3, 4])")));
  // Strings are not converted to booleans.
  EXPECT_FALSE(decode<FieldInput>(*parse_json(R"({"checked": "yes"})")));
  EXPECT_FALSE(decode<FieldInput>(*parse_json(R"("x")")));
}

}  // namespace
}  // namespace qv::test
