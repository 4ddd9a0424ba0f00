// Generated annotation appearances: the content lines each kind writes,
// the graphics state, and the Form XObject around them.

#include "pdf/annotate/appearance.h"

#include <gtest/gtest.h>

#include <sstream>

#include "annotate/model_fixture.h"
#include "pdf/annotate/writer.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/geometry/view_geometry.h"

namespace qv::test {
namespace {

using model::Dictionary;
using model::ObjectId;

// An appearance as the tests read it: the content stream whole and by lines, with a copy of the
// form's dictionary that does not depend on later changes to the model.
struct Built {
  std::vector<std::string> lines;
  Dictionary dict;
  std::string text;
};

// A final newline adds no empty entry, so lines.back() is the last line written; an empty stream
// gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool has_line(const Built& b, const std::string& line) {
  return std::find(b.lines.begin(), b.lines.end(), line) != b.lines.end();
}

// Builds on the model's first page. The page's view geometry is inverted because rectangles are
// given in view space while the form is placed in user space. A model without pages or a matrix
// without an inverse throws here.
Built build(model::ObjectModel& m, const AnnotationInfo& r, std::optional<ObjectId> image = std::nullopt) {
  const Matrix n = invert_matrix(page_view_geometry(m, model::page_ids(m).at(0))).value();
  const ObjectId id = build_annotation_appearance(m, r, n, image);
  Built b;
  b.text = stream_text(m, id);
  b.lines = split_lines(b.text);
  b.dict = dict_of(m, id);
  return b;
}

// An opaque red annotation by default, hence the "1 0 0 RG" and "1 0 0 rg" expected throughout.
AnnotationInfo record(AnnotationKind kind, Area rect, float opacity = 1, float width = 1.5f) {
  AnnotationInfo r;
  r.kind = kind;
  r.rect = rect;
  r.color = "#ff0000";
  r.opacity = opacity;
  r.width = width;
  return r;
}

// Null when either the resources or the category is missing, which lets a test check for absence
// too.
const Dictionary* resources_of(const model::ObjectModel& m, const Built& b, const char* category) {
  const Dictionary* res = model::get_dictionary(m, b.dict, "Resources");
  return res ? model::get_dictionary(m, *res, category) : nullptr;
}

TEST(AnnotationAppearance, OpacityStates) {
  auto m = page_model();
  AnnotationInfo hl = record(AnnotationKind::highlight, {10, 10, 100, 20});
  hl.quads = {{10, 10, 100, 20}};
  Built b = build(m, hl);
  // Even at opacity 1 a highlight needs a graphics state, because its blend mode is set there.
  EXPECT_EQ(b.lines.at(0), "/GS0 gs");
  const Dictionary* gs = resources_of(m, b, "ExtGState");
  ASSERT_TRUE(gs);
  const Dictionary* gs0 = model::get_dictionary(m, *gs, "GS0");
  ASSERT_TRUE(gs0);
  EXPECT_EQ(keys_of(*gs0), (std::vector<std::string>{"Type", "CA", "ca", "BM"}));
  EXPECT_EQ(gs0->get("CA")->as_number(), 1.0f);
  EXPECT_EQ(name_value(*gs0, "BM"), "Multiply");
  EXPECT_TRUE(has_line(b, "1 0 0 rg"));
  // The quad starts at the rectangle's own corner, so in the form's coordinates it starts at 0 0.
  EXPECT_TRUE(has_line(b, "0 0 100 20 re"));
  EXPECT_EQ(b.lines.back(), "f");

  Built sq = build(m, record(AnnotationKind::square, {0, 0, 20, 20}, 1));
  EXPECT_FALSE(resources_of(m, sq, "ExtGState"));
  EXPECT_FALSE(has_line(sq, "/GS0 gs"));
  // From 0.999 on, an annotation counts as opaque and needs no graphics state; 0.9985 is just
  // below that.
  EXPECT_TRUE(has_line(build(m, record(AnnotationKind::square, {0, 0, 20, 20}, 0.9985f)), "/GS0 gs"));
  EXPECT_FALSE(has_line(build(m, record(AnnotationKind::square, {0, 0, 20, 20}, 0.999f)), "/GS0 gs"));
  Built clamped = build(m, record(AnnotationKind::square, {0, 0, 20, 20}, -3));
  // An opacity of -3 is clamped to 0.
  EXPECT_EQ(model::get_dictionary(m, *resources_of(m, clamped, "ExtGState"), "GS0")->get("ca")->as_number(), 0.0f);
}

TEST(AnnotationAppearance, ShapesAndLines) {
  auto m = page_model();
  AnnotationInfo sq = record(AnnotationKind::square, {0, 0, 40, 30}, 1, 0);
  sq.fill = "#00ff00";
  Built filled = build(m, sq);
  // Width 0 with a fill paints the full rectangle and strokes nothing. Without a fill, as below,
  // the path is stroked all the same.
  EXPECT_EQ(filled.lines, (std::vector<std::string>{"1 0 0 RG", "0 w", "0 1 0 rg", "0 0 40 30 re", "f"}));
  sq.fill.reset();
  EXPECT_EQ(build(m, sq).lines.back(), "S");
  sq.width = 2;
  sq.fill = "#00ff00";
  // The path is inset by half the line width, 1 on every side, so the border stays inside the box:
  // 40 by 30 becomes 38 by 28.
  EXPECT_EQ(build(m, sq).lines, (std::vector<std::string>{"1 0 0 RG", "2 w", "0 1 0 rg", "1 1 38 28 re", "B"}));
  AnnotationInfo circle = record(AnnotationKind::circle, {0, 0, 40, 30}, 1, 2);
  Built c = build(m, circle);
  // The outline starts at its rightmost point: 40 - 1 = 39, at half the height, 15.
  EXPECT_EQ(c.lines.at(2), "39 15 m");
  EXPECT_EQ(c.lines.back(), "S");

  AnnotationInfo ink = record(AnnotationKind::ink, {0, 0, 100, 100}, 1, 0);
  ink.ink = {{{10, 10}, {20, 20}}, {{0, 0}, {50, 50}, {100, 0}}, {}};
  Built i = build(m, ink);
  // An ink stroke of width 0 is raised to 0.1.
  EXPECT_EQ(i.lines.at(1), "0.1 w 1 J 1 j");
  // View y runs down and form y up, so (10, 10) in a box 100 high is written as 10 90.
  EXPECT_EQ((std::vector<std::string>(i.lines.begin() + 2, i.lines.begin() + 5)),
            (std::vector<std::string>{"10 90 m", "20 80 l", "S"}));
  // Three points: a curve from the first to the last point.
  EXPECT_EQ(i.lines.at(5), "0 100 m");
  // The midpoint of the first two points, (25, 25), flipped to 25 75. The stroke runs straight to
  // it, then curves, and ends with a straight piece to the last point.
  EXPECT_EQ(i.lines.at(6), "25 75 l");
  EXPECT_EQ(i.lines.at(7).back(), 'c');
  EXPECT_EQ(i.lines.at(8), "100 100 l");
  EXPECT_EQ(i.lines.at(9), "S");
  EXPECT_EQ(i.lines.at(10), "S");  // the empty stroke

  AnnotationInfo line = record(AnnotationKind::line, {0, 0, 100, 100}, 1, 0);
  Built none = build(m, line);
  // A line without points writes no content, but the form still gets its Resources, which are
  // empty.
  EXPECT_TRUE(none.text.empty());
  const Dictionary* res = model::get_dictionary(m, none.dict, "Resources");
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->empty());
  line.line = LinePoints{10, 10, 90, 90};
  EXPECT_EQ(build(m, line).lines, (std::vector<std::string>{"1 0 0 RG", "0.1 w 1 J 1 j", "10 90 m 90 10 l S"}));

  AnnotationInfo arrow = record(AnnotationKind::arrow, {0, 0, 100, 100}, 1, 1);
  arrow.line = LinePoints{50, 50, 50, 50};
  Built a = build(m, arrow);
  // Both ends coincide, so the arrow has no direction; the three points of its head must all fall
  // on the tip as finite numbers.
  EXPECT_EQ(a.lines.back(), "50 50 m 50 50 l 50 50 l S");
}

TEST(AnnotationAppearance, TextMarkupMarks) {
  auto m = page_model();
  AnnotationInfo u = record(AnnotationKind::underline, {0, 0, 100, 14});
  u.quads = {{0, 0, 100, 14}};
  // The record's width of 1.5 plays no part: this underline is 1 wide and lies 1 above the quad's
  // bottom.
  EXPECT_EQ(build(m, u).lines, (std::vector<std::string>{"1 0 0 RG", "1 w", "0 1 m 100 1 l S"}));
  u.kind = AnnotationKind::strikeout;
  // 5.88 is 0.42 of the quad's height of 14, measured from the bottom.
  EXPECT_EQ(build(m, u).lines.back(), "0 5.88 m 100 5.88 l S");
  AnnotationInfo sq = record(AnnotationKind::squiggly, {0, 0, 1, 6});
  sq.quads = {{0, 0, 1, 6}};
  // The quad is narrower than one step of 1.5, so only a stub 0.01 long is drawn, which keeps the
  // path from being a bare move.
  EXPECT_EQ(build(m, sq).lines, (std::vector<std::string>{"1 0 0 RG", "0.8 w", "0 0.8 m", "0.01 0.8 l", "S"}));
  sq.rect = {0, 0, 3, 6};
  sq.quads = {{0, 0, 3, 6}};
  // Steps of 1.5 alternate between 0.8 and 0.8 + 1.5 = 2.3 until the width of 3 is reached.
  EXPECT_EQ(build(m, sq).lines,
            (std::vector<std::string>{"1 0 0 RG", "0.8 w", "0 0.8 m", "1.5 2.3 l", "3 0.8 l", "S"}));
}

// A note draws the icon its /Name names (Note without one, as readers take
// it) in a square of the rectangle's smaller side at its top-left corner:
// never stretched over the rectangle.
TEST(AnnotationAppearance, NoteIcon) {
  struct Case {
    std::optional<std::string> icon;
    Area rect;
    // Icons are drawn on a grid of 20 units. For the 10 by 40 rectangle the scale is 10 / 20 =
    // 0.5, and the square is moved up by 40 - 10 = 30 to reach the top.
    const char* placement;
    const char* outline;  // the icon's first path
  } cases[] = {
      {std::nullopt, {0, 0, 20, 20}, "q 1 0 0 1 0 0 cm", "3 1 m 17 1 l 17 14 l 12 19 l 3 19 l h B"},
      {"Note", {0, 0, 40, 20}, "q 1 0 0 1 0 0 cm", "3 1 m 17 1 l 17 14 l 12 19 l 3 19 l h B"},
      {"Comment", {0, 0, 10, 40}, "q 0.5 0 0 0.5 0 30 cm", "2 18 m 2 6 l 5 6 l 5 1.5 l 9.5 6 l 18 6 l 18 18 l h B"},
      {"Help", {0, 0, 20, 20}, "q 1 0 0 1 0 0 cm", "1.5 10 m"},
      {"Key", {0, 0, 20, 20}, "q 1 0 0 1 0 0 cm", "6 14 m"},
      {"Insert", {0, 0, 20, 20}, "q 1 0 0 1 0 0 cm", "2 2 m 10 18 l 18 2 l 10 7 l h B"},
      {"Paragraph", {0, 0, 20, 20}, "q 1 0 0 1 0 0 cm", "10 18 m 6 18 4 16 4 13.5 c"},
      {"NewParagraph", {0, 0, 20, 20}, "q 1 0 0 1 0 0 cm", "10 18 m 3 7 l 17 7 l h B"},
      {"Unknown", {0, 0, 20, 20}, "q 1 0 0 1 0 0 cm", "3 1 m 17 1 l 17 14 l 12 19 l 3 19 l h B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon.value_or("(none)"));
    auto m = page_model();
    AnnotationInfo r = record(AnnotationKind::note, c.rect);
    r.icon = c.icon;
    Built b = build(m, r);
    ASSERT_GE(b.lines.size(), 6u);
    EXPECT_EQ(b.lines[0], c.placement);
    EXPECT_EQ(b.lines[1], "1 0 0 rg");
    EXPECT_EQ(b.lines[2], "0.25 0.25 0.25 RG");
    // Only the beginning is compared, since some outlines in the table give just the first part of
    // a path. An unknown name must draw the same outline as "Note".
    EXPECT_EQ(b.lines[4].substr(0, std::string(c.outline).size()), c.outline);
    EXPECT_EQ(b.lines.back(), "Q");
  }
}

TEST(AnnotationAppearance, StampsAndFreeText) {
  auto m = page_model();
  AnnotationInfo stamp = record(AnnotationKind::stamp, {0, 0, 100, 40});
  stamp.stamp = "Draft";
  Built s = build(m, stamp);
  EXPECT_EQ(s.lines.at(0), "1 0 0 RG");
  // A stamp sets its own border width in place of the record's 1.5; half of it, 1.2, is the hw
  // below.
  EXPECT_EQ(s.lines.at(1), "2.4 w");
  EXPECT_EQ(s.lines.at(2), "8.4 1.2 m");  // hw + r with r = 7.2
  auto bt = std::find(s.lines.begin(), s.lines.end(), "BT");
  ASSERT_NE(bt, s.lines.end());
  // Text rendering mode 2 fills and strokes the letters, which makes them bolder.
  EXPECT_EQ(*(bt + 1), "2 Tr");
  auto tf = std::find_if(s.lines.begin(), s.lines.end(), [](const std::string& l) { return l.ends_with(" Tf"); });
  ASSERT_NE(tf, s.lines.end());
  // The line reads font name, size, "Tf", so the size follows the first blank.
  const float size = std::stof(tf->substr(tf->find(' ') + 1));
  // The upper bound of 20 is half of the stamp's height.
  EXPECT_LE(size, 20.0f);
  EXPECT_GE(size, 2.0f);
  // The label is DRAFT, drawn with the fonts chosen for it.
  model::ObjectModel scratch = page_model();
  // Prepared in a separate model, so that the comparison leaves the stamp's own model alone.
  TextFonts fonts = prepare_text_fonts(scratch, "DRAFT");
  const std::string runs = write_text_runs(fonts, "DRAFT", 0, 0, size);
  // The runs are written at 0 0 and not at the stamp's text position, so only the line after Tf is
  // compared.
  const std::string shown = runs.substr(runs.find('\n', runs.find("Tf")) + 1);
  EXPECT_NE(s.text.find(shown.substr(0, shown.find('\n'))), std::string::npos) << s.text;

  AnnotationInfo picture = record(AnnotationKind::stamp, {0, 0, 160, 80});
  Built p = build(m, picture, ObjectId{7, 0});
  // PDF draws an image into a unit square, so the matrix scales it to 160 by 80. With a picture
  // there is neither border nor label.
  EXPECT_EQ(p.lines, std::vector<std::string>{"q 160 0 0 80 0 0 cm /Im0 Do Q"});
  const Dictionary* xobjects = resources_of(m, p, "XObject");
  ASSERT_TRUE(xobjects);
  EXPECT_EQ(xobjects->get("Im0")->as_reference(), (ObjectId{7, 0}));

  AnnotationInfo text = record(AnnotationKind::freetext, {0, 0, 0, 50}, 1, 0);
  Built empty = build(m, text);
  EXPECT_EQ(empty.lines, (std::vector<std::string>{"0 0 0 50 re W n", "1 0 0 rg"}));
  const auto bbox = numbers(m, empty.dict, "BBox");
  // The box's width is raised from 0 to 0.01 so that it is not empty, while the clip in the
  // content keeps the 0.
  EXPECT_EQ(bbox, (std::vector<float>{0, 0, 0.01f, 50}));
  EXPECT_TRUE(empty.dict.has("QVAP"));

  text.rect = {0, 0, 200, 60};
  text.contents = "one\n\nthree";
  text.font_size = 10;
  text.fill = "#0000ff";
  text.width = 1;
  Built lines = build(m, text);
  // The order is fill, border, text, so later parts lie on top. The border of width 1 is inset by
  // 0.5, giving 199 by 59.
  EXPECT_EQ((std::vector<std::string>(lines.lines.begin(), lines.lines.begin() + 7)),
            (std::vector<std::string>{"0 0 1 rg", "0 0 200 60 re", "f", "1 0 0 RG", "1 w", "0.5 0.5 199 59 re", "S"}));
  const auto count = std::count(lines.lines.begin(), lines.lines.end(), "BT");
  EXPECT_EQ(count, 2);  // the empty middle line writes nothing
}

TEST(AnnotationAppearance, PlacedByTheFrameMatrix) {
  // The crop box does not start at 0 0; measured from the 612 by 792 media box instead, the corner
  // would come out as 100, 712.
  auto m = page_model({}, 612, 792, 0, " /CropBox [10 20 600 780]");
  AnnotationInfo r = record(AnnotationKind::square, {100, 50, 40, 30});
  Built b = build(m, r);
  const auto matrix = numbers(m, b.dict, "Matrix");
  // User point of the view rectangle's bottom-left corner: (10 + 100, 780 - 80).
  EXPECT_EQ(matrix, (std::vector<float>{1, 0, 0, 1, 110, 700}));
  // The box keeps its origin at 0 0 and only the matrix holds the position on the page.
  EXPECT_EQ(numbers(m, b.dict, "BBox"), (std::vector<float>{0, 0, 40, 30}));
}

}  // namespace
}  // namespace qv::test
