// Reading annotations back into records: kinds, colours, widths, geometry in
// view space and the records' JSON.

#include "pdf/annotate/annotation_id.h"
#include "pdf/annotate/read.h"
#include "support/annotation_lists.h"

#include <gtest/gtest.h>

#include "annotate/model_fixture.h"
#include "base/json.h"
#include "pdf/geometry/view_geometry.h"

namespace qv::test {
namespace {

// Writes annotation dictionaries as PDF text, reads them back through the object model and
// compares the resulting records. This helper puts the bodies on one page of 612 by 792 points and
// reads the whole document; read_one narrows that to a single record. Records are in view space,
// with y running down from the top, so on an unturned page a PDF height y appears as 792 - y.
// Later tests turn records into JSON, call the small parsing helpers directly and feed in values
// of the wrong type.
std::vector<AnnotationInfo> read_all(const std::vector<std::string>& annots, int rotate = 0) {
  return read_document_annotations(page_model(annots, 612, 792, rotate));
}

// Fits only bodies that give exactly one record. For any other count it notes a failure and
// answers a default record, so the caller goes on without indexing an empty list; kinds that are
// left out have to be tested through read_all.
AnnotationInfo read_one(const std::string& body, int rotate = 0) {
  auto all = read_all({body}, rotate);
  if (all.size() != 1) {
    ADD_FAILURE() << "expected one record for " << body;
    return {};
  }
  return all[0];
}

TEST(AnnotationRead, KindsAndLeftOut) {
  auto all = read_all({
      "<< /Subtype /Popup /Rect [0 0 1 1] >>",
      "<< /Subtype /Link /Rect [0 0 1 1] >>",
      "<< /Subtype /Widget /Rect [0 0 1 1] >>",
      "<< /Subtype /Polygon /Rect [0 0 1 1] >>",
      "<< /Rect [0 0 1 1] >>",
      "<< /Subtype /Square /Rect [0 0 1] >>",
      "<< /Subtype /Line /Rect [0 0 1 1] /LE [/None /OpenArrow] >>",
      "<< /Subtype /Line /Rect [0 0 1 1] /LE [/None /None] >>",
      "<< /Subtype /Line /Rect [0 0 1 1] >>",
      "<< /Subtype /Highlight /Rect [0 0 1 1] /BS << /W 3 >> >>",
      "<< /Subtype /Square /Rect [0 0 1 1] >>",
      "<< /Subtype /Square /Rect [0 0 1 1] /Border [0 0 4] >>",
  });
  // Five of the twelve bodies give no record: the popup, the link, the widget, the one without
  // /Subtype and the one whose /Rect has three numbers. The indexes below therefore count only
  // what remains, starting with the polygon.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0].kind, AnnotationKind::other);
  EXPECT_EQ(all[0].subtype, "Polygon");
  EXPECT_FALSE(all[0].editable);
  // One arrowhead at either end is enough to make a line an arrow; /None at both ends, or no /LE,
  // leaves it a line.
  EXPECT_EQ(all[1].kind, AnnotationKind::arrow);
  EXPECT_EQ(all[2].kind, AnnotationKind::line);
  EXPECT_EQ(all[3].kind, AnnotationKind::line);
  // A highlight answers width 0 although its /BS says 3. The squares after it show the default of
  // 1 and the third number of /Border.
  EXPECT_EQ(all[4].width, 0.0f);
  EXPECT_EQ(all[5].width, 1.0f);
  EXPECT_EQ(all[6].width, 4.0f);
  EXPECT_TRUE(all[1].editable);
  EXPECT_FALSE(all[1].id.empty());
}

// Dictionaries stored in /Annots itself are named by their page, their place
// in /Annots and a digest of the dictionary; kinds the program writes are editable.
TEST(AnnotationRead, DirectDictionariesAreNamedByTheirPlace) {
  MiniPdf pdf;
  PageSpec first, second;
  const int circle = pdf.add("<< /Subtype /Circle /Rect [30 30 40 40] >>");
  // The middle entry is a reference, so the polygon is at place 2 of /Annots although it is only
  // the second direct dictionary. The page before it is empty, which makes the page index 1.
  second.annots = "<< /Subtype /Square /Rect [10 10 20 20] >> {obj:" + std::to_string(circle) +
                  "} << /Subtype /Polygon /Rect [0 0 5 5] >>";
  pdf.add_page(first);
  pdf.add_page(second);
  auto all = read_document_annotations(model_of(pdf.build()));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].id.starts_with("i1.0.")) << all[0].id;
  EXPECT_EQ(all[0].id.size(), std::string("i1.0.").size() + 8);
  EXPECT_TRUE(all[0].editable);
  // An annotation that is an object of its own is named by object number and generation instead of
  // by place.
  EXPECT_EQ(all[1].id, std::to_string(circle) + " 0");
  EXPECT_TRUE(all[2].id.starts_with("i1.2.")) << all[2].id;
  EXPECT_FALSE(all[2].editable) << "a kind the program does not write stays read-only";
  auto ref = parse_annotation_ref(all[0].id);
  ASSERT_TRUE(ref);
  EXPECT_EQ(std::get<InlineAnnotation>(*ref).page, 1u);
  // Refused in turn: no digest, a digest that is too short and not hexadecimal, one of nine digits
  // instead of eight, a page that is no number, and the bare prefix.
  for (const char* bad : {"i1.0", "i1.0.xyz", "i1.0.123456789", "ix.0.00000000", "i"}) {
    EXPECT_FALSE(parse_annotation_ref(bad)) << bad;
  }
  EXPECT_EQ(std::get<model::ObjectId>(*parse_annotation_ref("12 3")), (model::ObjectId{12, 3}));
}

// A note without an appearance is listed with the box its icon is drawn in:
// 20 points square up and right from the lower left corner of /Rect.
TEST(AnnotationRead, NoteWithoutAppearanceHasItsIconsBox) {
  auto bare = read_one("<< /Subtype /Text /Rect [100 700 103 697] >>");
  // The corners are given upside down, so the lower left one is (100, 697). The box reaches up to
  // 697 + 20 = 717, which is 792 - 717 = 75 in the view.
  EXPECT_EQ(bare.rect, (Area{100, 792 - 717, 20, 20}));
  auto drawn = read_one("<< /Subtype /Text /Rect [100 697 103 700] /AP << /N << /Length 0 >> >> >>");
  // With an /AP entry the note keeps its own /Rect, whose top is at 792 - 700 = 92.
  EXPECT_EQ(drawn.rect, (Area{100, 92, 3, 3}));
  auto square = read_one("<< /Subtype /Square /Rect [100 697 103 700] >>");
  EXPECT_EQ(square.rect, (Area{100, 92, 3, 3}));
}

TEST(AnnotationRead, FreeTextColourFromDefaultAppearance) {
  struct Case {
    std::string da;
    std::string color;
    float size;
  };
  // A size of 0 or a missing /DA gives 12, and rg without its three numbers gives black while the
  // size 9.5 is kept. Gray 0.5 becomes 128, hex 80.
  const Case cases[] = {{"/DA (/Helv 12 Tf 1 0 0 rg)", "#ff0000", 12},
                        {"/DA (/Helv 0 Tf 0.5 g)", "#808080", 12},
                        {"", "#000000", 12},
                        {"/DA (/Helv 9.5 Tf rg)", "#000000", 9.5f}};
  for (const auto& c : cases) {
    auto a = read_one("<< /Subtype /FreeText /Rect [0 0 10 10] /C [0 0 1] /IC [1 0 0] " + c.da + " >>");
    EXPECT_EQ(a.color, c.color) << c.da;
    // For free text /C is the fill, not the text colour, and the red /IC set here has no effect.
    EXPECT_EQ(a.fill, "#0000ff") << c.da;
    EXPECT_EQ(a.font_size, c.size) << c.da;
  }
}

TEST(AnnotationRead, ColoursFlagsAndTexts) {
  // The number of entries in /C picks the colour space: none means no colour, one is gray, four
  // are CMYK, where 0 0 0 1 is black.
  EXPECT_EQ(read_one("<< /Subtype /Square /Rect [0 0 1 1] /C [] >>").color, std::nullopt);
  EXPECT_EQ(read_one("<< /Subtype /Square /Rect [0 0 1 1] /C [0.5] >>").color, "#808080");
  EXPECT_EQ(read_one("<< /Subtype /Square /Rect [0 0 1 1] /C [0 0 0 1] /IC [1 1 0] >>").color, "#000000");
  EXPECT_EQ(read_one("<< /Subtype /Square /Rect [0 0 1 1] /IC [1 1 0] >>").fill, "#ffff00");
  // Flag 2 is Hidden and 32 is NoView; either one hides the annotation, while 4 is Print and does
  // not.
  for (int f : {2, 32, 34}) {
    EXPECT_TRUE(read_one("<< /Subtype /Text /Rect [0 0 1 1] /F " + std::to_string(f) + " >>").hidden) << f;
  }
  EXPECT_FALSE(read_one("<< /Subtype /Text /Rect [0 0 1 1] /F 4 >>").hidden);
  auto a = read_one("<< /Subtype /Text /Rect [0 0 1 1] /CA 7 /Contents <FEFF00480069> /T (Ann) /M (D:2020) >>");
  // Opacity is held to the range 0 to 1, so 7 becomes 1 and -0.5 below becomes 0.
  EXPECT_EQ(a.opacity, 1.0f);
  EXPECT_EQ(a.contents, "Hi");
  EXPECT_EQ(a.author, "Ann");
  EXPECT_EQ(a.modified, "D:2020");
  auto b = read_one("<< /Subtype /Text /Rect [0 0 1 1] /CA -0.5 >>");
  EXPECT_EQ(b.opacity, 0.0f);
  // Missing contents read as an empty text, but a missing author as no value.
  EXPECT_EQ(b.contents, "");
  EXPECT_EQ(b.author, std::nullopt);
}

TEST(AnnotationRead, GeometryInViewSpace) {
  auto q = read_one("<< /Subtype /Highlight /Rect [0 0 1 1] /QuadPoints [10 700 50 700 10 690 50 690 1 2 3 4] >>");
  // Eight numbers make one quad and the four left over are dropped. Its bounds are x 10 to 50 and
  // y 690 to 700, so the top is at 792 - 700 = 92.
  ASSERT_EQ(q.quads.size(), 1u);
  EXPECT_EQ(q.quads[0], (Area{10, 92, 40, 10}));
  auto ink = read_one("<< /Subtype /Ink /Rect [0 0 1 1] /InkList [[1 2 3 4 5] [] 7] >>");
  // The odd fifth number is dropped, but the empty array and the 7 each keep their place as an
  // empty stroke.
  ASSERT_EQ(ink.ink.size(), 3u);
  EXPECT_EQ(ink.ink[0], (InkStroke{{1, 790}, {3, 788}}));
  EXPECT_TRUE(ink.ink[1].empty());
  EXPECT_TRUE(ink.ink[2].empty());
  auto line = read_one("<< /Subtype /Line /Rect [0 0 1 1] /L [10 20 30 40] >>");
  EXPECT_EQ(line.line, (LinePoints{10, 772, 30, 752}));
  EXPECT_EQ(read_one("<< /Subtype /Line /Rect [0 0 1 1] /L [10 20 30] >>").line, std::nullopt);

  // A page turned by 90 degrees shows the PDF rectangle (100, 200)-(150, 220)
  // as x 200..220, y 100..150.
  auto turned = read_one("<< /Subtype /Square /Rect [150 220 100 200] >>", 90);
  // The corners come in reverse order and are sorted first; the view's x is then the PDF y and its
  // y the PDF x, so width and height change places.
  EXPECT_EQ(turned.rect, (Area{200, 100, 20, 50}));
}

TEST(AnnotationRead, StampNames) {
  auto standard = read_one("<< /Subtype /Stamp /Rect [0 0 1 1] /Name /Approved >>");
  EXPECT_EQ(standard.stamp, "Approved");
  EXPECT_FALSE(standard.image);
  // A stamp with an unknown name or none at all counts as an image; other kinds never do.
  EXPECT_TRUE(read_one("<< /Subtype /Stamp /Rect [0 0 1 1] /Name /MyLogo >>").image);
  EXPECT_TRUE(read_one("<< /Subtype /Stamp /Rect [0 0 1 1] >>").image);
  EXPECT_FALSE(read_one("<< /Subtype /Square /Rect [0 0 1 1] >>").image);
}

TEST(AnnotationRead, JsonHasEveryKeyInOrder) {
  auto a = read_one("<< /Subtype /Square /Rect [0 0 10 10] >>");
  Json j = annotation_info_to_json(a);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id",       "page",     "kind",  "subtype", "rect",     "color",    "fill",
                                      "opacity",  "width",    "quads", "ink",     "line",     "contents", "author",
                                      "modified", "fontSize", "stamp", "image",   "editable", "hidden"}));
  // A value that is absent keeps its key and is written as null.
  EXPECT_TRUE(j["color"].is_null());
  EXPECT_TRUE(j["line"].is_null());
  EXPECT_EQ(dump_json(j["rect"]), R"({"x":0.0,"y":782.0,"w":10.0,"h":10.0})");
  // JSON has no form for NaN, so the conversion itself puts null in the record.
  a.opacity = NAN;
  EXPECT_TRUE(annotation_info_to_json(a)["opacity"].is_null());
  EXPECT_EQ(dump_json(annotation_list_to_json({})), "[]");
}

TEST(AnnotationRead, SmallHelpers) {
  const std::vector<std::string> tokens = {"1", "x", "-2.5", "+3", ".5", "1e3"};
  std::vector<float> numbers;
  for (const auto& t : tokens) {
    if (auto v = parse_decimal_token(t)) numbers.push_back(*v);
  }
  EXPECT_EQ(numbers, (std::vector<float>{1, -2.5f, 3, 0.5f, 1000}));
  // One number cannot make a quad. The matrix is that of an unturned page, y becoming 792 - y.
  EXPECT_FALSE(quad_bounds({1, 0, 0, -1, 0, 792}, std::vector<float>{1}));
  // Dropped are the box without width, the one 100000 high and the one with NaN; a negative origin
  // is no reason to drop a box.
  const std::vector<Area> boxes = {{0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 100000}, {NAN, 0, 1, 1}, {-5, -5, 2, 2}};
  EXPECT_EQ(positive_rects(boxes), (std::vector<Area>{{0, 0, 1, 1}, {-5, -5, 2, 2}}));
  EXPECT_EQ(name_item_text(model::Object::name("None")), "None");
  EXPECT_FALSE(name_item_text(model::Object::integer(1)));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST(AnnotationRead, MalformedValuesFallBack) {
  const std::vector<std::string> bodies = {
      "<< /Subtype /Square /Rect [(a) 0 1 1] >>",
      "<< /Subtype /Square /Rect 5 >>",
      "<< /Subtype (Square) /Rect [0 0 1 1] >>",
      "<< /Subtype /Highlight /Rect [0 0 1 1] /QuadPoints [(x) 1 2 3 4 5 6 7 8] >>",
      "<< /Subtype /Ink /Rect [0 0 1 1] /InkList 7 >>",
      "<< /Subtype /Ink /Rect [0 0 1 1] /InkList [[[1 2]] << >>] >>",
      "<< /Subtype /FreeText /Rect [0 0 1 1] /DA 12 /C (red) >>",
      "<< /Subtype /Square /Rect [0 0 1 1] /BS << /W (wide) >> /Border [0 0] /CA (x) /F (y) >>",
      "<< /Subtype /Line /Rect [0 0 1 1] /LE /OpenArrow /L [(a) 1 2 3] >>",
      "<< /Subtype /Stamp /Rect [0 0 1 1] /Name (Draft) >>",
      "<< /Subtype /Text /Rect [1000000000000000000000000000000.0 -1000000000000000000000000000000.0 1 1] /F "
      "100000000000000000000000.0 >>",
      "<< /Subtype /Text /Rect [0 0 1 1] /Contents 5 /T [] /M << >> >>",
  };
  auto all = read_all(bodies);
  // The first three bodies lack a usable /Rect or a /Subtype that is a name. A bad value in any
  // other entry must not cost the record.
  EXPECT_EQ(all.size(), bodies.size() - 3);
  // Only getting through matters here, also for the note with the huge coordinates.
  for (const auto& a : all) (void)annotation_info_to_json(a).dump();
  // A stamp whose /Name is a string has no stamp name.
  auto stamp =
      std::find_if(all.begin(), all.end(), [](const AnnotationInfo& a) { return a.kind == AnnotationKind::stamp; });
  ASSERT_NE(stamp, all.end());
  EXPECT_EQ(stamp->stamp, std::nullopt);
  // The string (Draft) is not taken for the standard name, so the stamp counts as an image.
  EXPECT_TRUE(stamp->image);
}

}  // namespace
}  // namespace qv::test
