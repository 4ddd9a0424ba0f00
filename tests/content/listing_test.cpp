// Listing the text and image objects of a page, and moving and resizing
// objects by their index.

#include "content/content_fixture.h"
#include "pdf/content/transform.h"
#include "pdf/model/text.h"

namespace qv::test {
namespace {

class ContentListingTest : public ContentTest {};

TEST_F(ContentListingTest, EntriesByIndexWithTheirFields) {
  uint32_t doc = open_content({{path_line() + helv_text("1 0 0 1 72 700", "Hello", "1 0 0") +
                                picture("50 0 0 50 100 100") + helv_text("2 0 0 2 72 600", "Big", "0.0392 0.6706 1") +
                                helv_text("0 1 -1 0 300 300", "Up") + helv_text("0.7071 0.7071 -0.7071 0.7071 300 500", "Tilt")}});
  const Json before = state(doc);
  Json list = objects(doc);
  ASSERT_EQ(list.size(), 5u);
  std::vector<std::string> keys;
  for (auto& [key, value] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "kind", "rect", "text", "fontSize", "color", "fontName"}));
  EXPECT_EQ(list[0]["index"], 1);
  EXPECT_EQ(list[0]["kind"], "text");
  EXPECT_EQ(list[0]["text"], "Hello");
  EXPECT_EQ(list[0]["fontSize"], 12.0);
  EXPECT_EQ(list[0]["color"], "#ff0000");
  EXPECT_FALSE(list[0]["fontName"].get<std::string>().empty());  // the family of the font PDFium draws it with
  EXPECT_NEAR(list[0]["rect"]["x"].get<double>(), 72, 1);
  EXPECT_EQ(list[1], (Json{{"index", 2}, {"kind", "image"}, {"rect", {{"x", 100.0}, {"y", 642.0}, {"w", 50.0}, {"h", 50.0}}},
                           {"text", nullptr}, {"fontSize", nullptr}, {"color", nullptr}, {"fontName", nullptr}}));
  EXPECT_EQ(list[2]["fontSize"], 24.0);
  EXPECT_EQ(list[2]["color"], "#0aabff");
  EXPECT_NEAR(list[3]["fontSize"].get<double>(), 12, 1e-3);  // turned by 90 degrees: the length of (b, d)
  EXPECT_NEAR(list[4]["fontSize"].get<double>(), 12, 1e-3);
  // Turned by 45 degrees: the box around the outline is wider than the text.
  const double tilt_w = list[4]["rect"]["w"].get<double>();
  const double tilt_h = list[4]["rect"]["h"].get<double>();
  EXPECT_GT(tilt_h, 12);
  EXPECT_GT(tilt_w, 10);
  // Listing twice changes nothing.
  EXPECT_EQ(objects(doc), list);
  EXPECT_EQ(state(doc), before);
}

TEST_F(ContentListingTest, EmptyRotatedAndOutOfRange) {
  uint32_t doc = open_content({{""}, {picture("50 0 0 50 100 100"), 90}});
  EXPECT_EQ(objects(doc, 0), Json::array());
  // On a page turned by 90 the box is measured from the displayed top-left.
  Json list = objects(doc, 1);
  ASSERT_EQ(list.size(), 1u);
  expect_rect(list[0]["rect"], 100, 100, 50, 50);
  EXPECT_EQ(code("pdf_content_objects", {{"doc", doc}, {"page", 2}}), "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(code("pdf_content_objects", {{"doc", 77}, {"page", 0}}), "DOCUMENT_NOT_FOUND");
}

// habibi.pdf draws "habibi" and then an Arabic word, but its writer put the
// Arabic word's text on the first glyph of "habibi" as well. Each object
// lists the text it draws (the Arabic in the order typed), on the page as
// it is and turned; editing the Latin word draws that word alone, with no
// second copy of the Arabic one.
TEST_F(ContentListingTest, ObjectsListAsTheyAreDrawn) {
  const std::string arabic = "\u062d\u064e\u0628\u064a\u0628\u064a";
  for (int degrees : {0, 90}) {
    SCOPED_TRACE(degrees);
    write_file(dir_ / "habibi.pdf", read_file(real_fixture("habibi.pdf")));
    const uint32_t doc = h().open(dir_ / "habibi.pdf");
    if (degrees) ok("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", degrees}});
    Json list = objects(doc);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["text"], "habibi");
    EXPECT_EQ(model::decode_utf8(list[1]["text"].get<std::string>()).substr(0, 6), model::decode_utf8(arabic));
    ok("pdf_content_edit_text", {{"doc", doc}, {"page", 0}, {"index", 0}, {"change", {{"text", "habibu"}}}});
    list = objects(doc);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["text"], "habibu");
    // The Arabic word is drawn once: by its own object, where it was.
    const auto saved = save_copy(doc, "habibu.pdf");
    const std::string text = run_process({"pdftotext", saved.string(), "-"}).out;
    EXPECT_NE(text.find("habibu"), std::string::npos) << text;
    size_t arabic_letters = 0;
    for (char32_t c : model::decode_utf8(text)) arabic_letters += c >= 0x0600 && c <= 0x06FF;
    EXPECT_EQ(arabic_letters, 6u) << text;
  }
}

TEST(InvertViewMatrix, Cases) {
  auto flip = invert_view_matrix({1, 0, 0, -1, 0, 792});
  ASSERT_TRUE(flip);
  EXPECT_EQ(*flip, (Matrix{1, 0, 0, -1, 0, 792}));
  auto none = invert_view_matrix({0, 0, 0, 0, 0, 0});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "INVALID_TRANSFORM");
  auto turned = invert_view_matrix({0, 1, 1, 0, 0, 0});
  ASSERT_TRUE(turned);
  EXPECT_EQ(*turned, (Matrix{0, 1, 1, 0, 0, 0}));
  EXPECT_TRUE(invert_view_matrix({NAN, 0, 0, 1, 0, 0}));  // a NaN determinant is not below the limit
}

class ContentTransformTest : public ContentTest {};

TEST_F(ContentTransformTest, ImagesStretchAndTextKeepsItsProportions) {
  uint32_t doc = open_content({{picture("50 0 0 50 100 642") + helv_text("1 0 0 1 72 700", "Hello") + path_line()}});
  expect_rect(object_at(doc, 0)["rect"], 100, 100, 50, 50);
  Json s = ok("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 0}, {"rect", {{"x", 200}, {"y", 300}, {"w", 100}, {"h", 25}}}});
  EXPECT_EQ(s["undoLabel"], "move_object");
  expect_rect(object_at(doc, 0)["rect"], 200, 300, 100, 25);

  const Json text = object_at(doc, 1)["rect"];
  const float tw = text["w"].get<float>();
  const float th = text["h"].get<float>();
  const float k = std::min(100.0f / tw, 100.0f / th);
  ok("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 1}, {"rect", Json::array({72, 80, 100, 100})}});
  expect_rect(object_at(doc, 1)["rect"], 72, 80, tw * k, th * k, 0.1f);
  EXPECT_NEAR(object_at(doc, 1)["fontSize"].get<double>(), 12 * k, 0.01);

  // The same box again still records a step; a path moves by its index too.
  const Json same = object_at(doc, 0)["rect"];
  s = ok("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 0}, {"rect", same}});
  expect_rect(object_at(doc, 0)["rect"], 200, 300, 100, 25);
  ok("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 2}, {"rect", {{"x", 10}, {"y", 10}, {"w", 20}, {"h", 20}}}});
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  expect_rect(object_at(doc, 0)["rect"], 100, 100, 50, 50);
}

TEST_F(ContentTransformTest, RotatedPageFollowsTheView) {
  uint32_t doc = open_content({{picture("50 0 0 50 100 100"), 90}});
  const Json before = object_at(doc, 0)["rect"];
  Json target = before;
  target["x"] = before["x"].get<double>() + 50;
  ok("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 0}, {"rect", target}});
  expect_rect(object_at(doc, 0)["rect"], target["x"].get<float>(), before["y"].get<float>(), 50, 50);
}

TEST_F(ContentTransformTest, Refusals) {
  uint32_t doc = open_content({{picture("50 0 0 50 100 100")}});
  Json before = state(doc);
  EXPECT_EQ(code("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 0}, {"rect", {{"x", 0}, {"y", 0}, {"w", 0.5}, {"h", 9}}}}),
            "INVALID_RECT");
  EXPECT_EQ(code("pdf_content_transform", {{"doc", doc}, {"page", 1}, {"index", 0}, {"rect", {{"x", 0}, {"y", 0}, {"w", 9}, {"h", 9}}}}),
            "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(state(doc), before);  // nothing touched
  ok("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 0}, {"rect", {{"x", 0}, {"y", 0}, {"w", 0.51}, {"h", 9}}}});
  before = state(doc);
  EXPECT_EQ(code("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 1}, {"rect", {{"x", 0}, {"y", 0}, {"w", 9}, {"h", 9}}}}),
            "OBJECT_NOT_FOUND");
  expect_restored(before, doc);
  // Unreadable rectangles are rejected before any job.
  for (Json rect : {Json{{"x", 0}, {"y", 0}, {"w", 9}}, Json::array({1, 2, 3}), Json("big")}) {
    Answer a = h().call("pdf_content_transform", {{"doc", doc}, {"page", 0}, {"index", 0}, {"rect", rect}});
    EXPECT_EQ(a.kind, Answer::Kind::Rejected);
    EXPECT_TRUE(a.value.is_string());
  }
}

}  // namespace
}  // namespace qv::test
