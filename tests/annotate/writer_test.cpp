// The annotation dictionary writer and its tables, on object models of
// generated pages (no PDFium).

#include "pdf/annotate/writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "annotate/model_fixture.h"
#include "pdf/geometry/view_geometry.h"

namespace qv::test {
namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;

ObjectId first_page(const model::ObjectModel& m) { return model::page_ids(m).at(0); }

// The page geometry maps user space to the view, whose y axis points down, so its inverse leads
// back to user space. On these 792 point high pages view y 10 becomes user y 782.
Matrix to_user(const model::ObjectModel& m) { return invert_matrix(page_view_geometry(m, first_page(m))).value(); }

AnnotationInfo record_of(AnnotationKind kind, Area rect) {
  AnnotationInfo r;
  r.kind = kind;
  r.rect = rect;
  r.color = "#ff0000";
  r.opacity = 1;
  r.width = 1.5f;
  return r;
}

TEST(AnnotationWriter, NewHighlightEntriesInOrder) {
  auto m = page_model();
  AnnotationInfo r = record_of(AnnotationKind::highlight, {10, 10, 100, 30});
  r.quads = {{10, 10, 100, 12}, {10, 25, 60, 15.5f}};
  r.author = "Zoë";
  r.width = 0;
  Dictionary d = write_annotation_dict(m, r, to_user(m), first_page(m), std::nullopt, std::nullopt, false);
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"Type", "Subtype", "Rect", "P", "M", "CreationDate", "F", "NM", "T",
                                                  "CA", "C", "QuadPoints", "AP"}));
  EXPECT_EQ(name_value(d, "Subtype"), "Highlight");
  // Rect holds two corners, lower-left first: view y 10 to 40 turns into 792 - 40 = 752 up to 792
  // - 10 = 782, and x runs from 10 to 10 + 100.
  EXPECT_EQ(numbers(m, d, "Rect"), (std::vector<float>{10, 752, 110, 782}));
  EXPECT_EQ(d.get("P")->as_reference(), first_page(m));
  EXPECT_EQ(string_value(d, "M"), string_value(d, "CreationDate"));
  const std::string nm = string_value(d, "NM");
  // 22 characters: "qv-", the 14 digits of the date without its "D:", a hyphen and a tail of four.
  ASSERT_EQ(nm.size(), 3u + 14 + 1 + 4);
  EXPECT_EQ(nm.substr(0, 3), "qv-");
  EXPECT_EQ(nm.substr(3, 14), string_value(d, "M").substr(2, 14));
  EXPECT_EQ(nm[17], '-');
  EXPECT_EQ(d.get("F")->as_integer(), 4);
  // A non-ASCII author is a UTF-16BE text string.
  EXPECT_EQ(string_value(d, "T"), std::string("\xFE\xFF\x00Z\x00o\x00\xEB", 8));
  const auto quads = numbers(m, d, "QuadPoints");
  ASSERT_EQ(quads.size(), 16u);
  // The corners go top-left, top-right, bottom-left, bottom-right. The first quad has its top at
  // 792 - 10 = 782 and its bottom at 792 - 22 = 770. The second starts at index 8, so index 13 is
  // its bottom edge, 792 - (25 + 15.5) = 751.5.
  EXPECT_EQ((std::vector<float>(quads.begin(), quads.begin() + 8)),
            (std::vector<float>{10, 782, 110, 782, 10, 770, 110, 770}));
  EXPECT_FLOAT_EQ(quads[13], 792 - 40.5f);  // not rounded
  EXPECT_FALSE(d.has("Contents"));
  // The appearance is the program's own.
  auto ap = model::get_dictionary(m, d, "AP");
  ASSERT_TRUE(ap);
  EXPECT_EQ(ap->size(), 1u);
  EXPECT_TRUE(is_own_appearance(m, *ap->get("N")->as_reference()));
}

// With a base, creation date, name, author, flags and foreign entries stay as they were, so an
// edit does not strip what another program stored. The record's own author is ignored because the
// base already has one in T.
TEST(AnnotationWriter, UpdateKeepsWhatItDoesNotSet) {
  auto m = page_model();
  Dictionary base;
  base.set("Type", Object::name("Annot"));
  base.set("Subtype", Object::name("Text"));
  base.set("CreationDate", Object::string("D:20000101000000Z"));
  base.set("F", Object::integer(28));
  base.set("NM", Object::string("theirs"));
  base.set("T", Object::string("Ann"));
  base.set("Popup", Object::reference(99, 0));
  base.set("Name", Object::name("Key"));
  base.set("M", Object::string("D:20000101000000Z"));
  base.set("Contents", Object::string("old"));
  base.set("RC", Object::string("<p/>"));
  AnnotationInfo r = record_of(AnnotationKind::note, {50, 50, 24, 24});
  r.author = "Someone else";
  Dictionary d = write_annotation_dict(m, r, to_user(m), first_page(m), base, std::nullopt, false);
  for (const char* key : {"CreationDate", "NM", "T", "RC"})
    EXPECT_EQ(string_value(d, key), string_value(base, key)) << key;
  // 28 is Print, NoZoom and NoRotate (4 + 8 + 16). Resetting it to the 4 of a new annotation would
  // change how viewers show the icon.
  EXPECT_EQ(d.get("F")->as_integer(), 28);
  EXPECT_EQ(d.get("Popup")->as_reference(), (ObjectId{99, 0}));
  EXPECT_EQ(name_value(d, "Name"), "Key");
  EXPECT_NE(string_value(d, "M"), "D:20000101000000Z");
  EXPECT_FALSE(d.has("Contents"));  // empty contents remove the entry
}

// Free text uses its colours differently from a square: the fill goes to C, while the record's
// colour becomes the text colour inside the DA string. An old Border must go once BS carries the
// width, or the two could contradict each other.
TEST(AnnotationWriter, FreeTextColoursAndBorder) {
  auto m = page_model();
  AnnotationInfo r = record_of(AnnotationKind::freetext, {100, 100, 200, 50});
  r.fill = "#ffffff";
  r.font_size = 12;
  r.width = 2;
  Dictionary base;
  base.set("Border", Object(model::Array{{Object::integer(0), Object::integer(0), Object::integer(1)}}));
  Dictionary d = write_annotation_dict(m, r, to_user(m), first_page(m), base, std::nullopt, false);
  EXPECT_EQ(numbers(m, d, "C"), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(string_value(d, "DA"), "/Helv 12 Tf 1 0 0 rg");
  EXPECT_EQ(d.get("Q")->as_integer(), 0);
  const Dictionary* bs = model::get_dictionary(m, d, "BS");
  ASSERT_TRUE(bs);
  EXPECT_EQ(keys_of(*bs), (std::vector<std::string>{"Type", "W", "S"}));
  EXPECT_EQ(bs->get("W")->as_number(), 2.0f);
  EXPECT_EQ(name_value(*bs, "S"), "S");
  EXPECT_FALSE(d.has("Border"));

  // The previous result serves as the base, so a leftover C or the old red in DA would show. A
  // fill that cannot be read removes C, while a colour that cannot be read falls back to black.
  r.fill = "not a colour";
  r.color = "zz";
  Dictionary again = write_annotation_dict(m, r, to_user(m), first_page(m), d, std::nullopt, false);
  EXPECT_FALSE(again.has("C"));
  EXPECT_EQ(string_value(again, "DA"), "/Helv 12 Tf 0 0 0 rg");
}

TEST(AnnotationWriter, KindEntries) {
  auto m = page_model();
  const Matrix n = to_user(m);
  const ObjectId page = first_page(m);

  AnnotationInfo square = record_of(AnnotationKind::square, {10, 10, 50, 50});
  square.fill = "#808080";
  Dictionary sq = write_annotation_dict(m, square, n, page, std::nullopt, std::nullopt, true);
  // 0x80 is 128, and 128 / 255 = 0.50196 is written with three decimals.
  EXPECT_EQ(numbers(m, sq, "IC"), (std::vector<float>{0.502f, 0.502f, 0.502f}));
  square.fill = "nope";
  square.color = "nope";
  sq = write_annotation_dict(m, square, n, page, sq, std::nullopt, true);
  EXPECT_FALSE(sq.has("IC"));
  EXPECT_EQ(numbers(m, sq, "C"), (std::vector<float>{0, 0, 0}));
  EXPECT_FALSE(sq.has("AP"));  // skip_appearance

  AnnotationInfo line = record_of(AnnotationKind::line, {10, 10, 50, 50});
  Dictionary ln = write_annotation_dict(m, line, n, page, std::nullopt, std::nullopt, true);
  // Without end points there is no L, but the line endings are written all the same.
  EXPECT_FALSE(ln.has("L"));
  ASSERT_TRUE(ln.get("LE") && ln.get("LE")->as_array());
  EXPECT_EQ(ln.get("LE")->as_array()->items[1].as_name()->bytes, "None");
  // An arrow is a PDF Line as well; the second line ending tells it apart.
  line.kind = AnnotationKind::arrow;
  line.line = LinePoints{10, 20, 30, 40.25f};
  Dictionary ar = write_annotation_dict(m, line, n, page, std::nullopt, std::nullopt, true);
  EXPECT_EQ(ar.get("LE")->as_array()->items[1].as_name()->bytes, "OpenArrow");
  EXPECT_EQ(numbers(m, ar, "L"), (std::vector<float>{10, 772, 30, 792 - 40.25f}));
  EXPECT_EQ(name_value(ar, "Subtype"), "Line");

  AnnotationInfo ink = record_of(AnnotationKind::ink, {10, 10, 50, 50});
  // The empty stroke must come out as an empty array rather than vanish, so that the strokes keep
  // their positions in InkList.
  ink.ink = {{}, {{1, 2}, {3, 4}}};
  Dictionary ik = write_annotation_dict(m, ink, n, page, std::nullopt, std::nullopt, true);
  const model::Array* strokes = ik.get("InkList")->as_array();
  ASSERT_TRUE(strokes);
  ASSERT_EQ(strokes->items.size(), 2u);
  EXPECT_TRUE(strokes->items[0].as_array()->items.empty());
  EXPECT_EQ(model::number_array(m, strokes->items[1]), (std::vector<float>{1, 790, 3, 788}));

  AnnotationInfo stamp = record_of(AnnotationKind::stamp, {10, 10, 50, 50});
  stamp.stamp = "Draft";
  EXPECT_EQ(name_value(write_annotation_dict(m, stamp, n, page, std::nullopt, std::nullopt, true), "Name"), "Draft");
  AnnotationInfo note = record_of(AnnotationKind::note, {10, 10, 24, 24});
  EXPECT_EQ(name_value(write_annotation_dict(m, note, n, page, std::nullopt, std::nullopt, true), "Name"), "Comment");
}

TEST(AnnotationWriter, RectRoundedToThreeDecimals) {
  auto m = page_model();
  AnnotationInfo r = record_of(AnnotationKind::square, {10.12345f, 20.98765f, 30.5555f, 40.0004f});
  Dictionary d = write_annotation_dict(m, r, to_user(m), first_page(m), std::nullopt, std::nullopt, true);
  const auto rect = numbers(m, d, "Rect");
  ASSERT_EQ(rect.size(), 4u);
  // A rounded value equals its own rounding, which checks each number without spelling out all
  // four results.
  for (float v : rect) EXPECT_FLOAT_EQ(v, std::round(v * 1000) / 1000) << v;
  EXPECT_FLOAT_EQ(rect[0], 10.123f);
}

// A stream counts as the program's own when its dictionary has the QVAP key, whatever the value:
// own_down holds false and is still removed. Without the removal each edit would leave an unused
// stream behind in the model.
TEST(AnnotationWriter, OnlyOwnAppearancesAreRemoved) {
  auto m = page_model();
  const ObjectId own = m.add_object(Object(model::Stream{Dictionary{{"QVAP", Object::boolean(true)}}, {}}));
  const ObjectId theirs = m.add_object(Object(model::Stream{Dictionary{{"Subtype", Object::name("Form")}}, {}}));
  const ObjectId own_down = m.add_object(Object(model::Stream{Dictionary{{"QVAP", Object::boolean(false)}}, {}}));
  Dictionary base;
  Dictionary ap;
  ap.set("N", Object::reference(own));
  ap.set("D", Object::reference(own_down));
  ap.set("R", Object::reference(theirs));
  base.set("AP", Object(ap));
  AnnotationInfo r = record_of(AnnotationKind::square, {10, 10, 50, 50});
  Dictionary d = write_annotation_dict(m, r, to_user(m), first_page(m), base, std::nullopt, false);
  // The writer changes the model besides returning a dictionary. The foreign stream stays as an
  // object, since something else may refer to it, though the new AP no longer does.
  EXPECT_FALSE(m.get(own));
  EXPECT_FALSE(m.get(own_down));
  EXPECT_TRUE(m.get(theirs));
  const Dictionary* new_ap = model::get_dictionary(m, d, "AP");
  ASSERT_TRUE(new_ap);
  EXPECT_EQ(keys_of(*new_ap), std::vector<std::string>{"N"});

  EXPECT_FALSE(is_own_appearance(m, {4242, 0}));
  const ObjectId plain = m.add_object(Object(Dictionary{{"QVAP", Object::boolean(true)}}));
  EXPECT_FALSE(is_own_appearance(m, plain));  // a dictionary is no stream
}

TEST(AnnotationWriter, StampNamesAndRectangleTest) {
  ASSERT_TRUE(stamp_name_table("Draft"));
  EXPECT_EQ(stamp_name_table("Draft")->label, "DRAFT");
  // Lookup takes the exact PDF name; neither the label nor another letter case finds an entry.
  EXPECT_FALSE(stamp_name_table("DRAFT"));
  EXPECT_FALSE(stamp_name_table("draft"));
  EXPECT_FALSE(stamp_name_table("approved"));

  // A zero size and a negative origin are accepted, a negative size is not. The bound of 100000 is
  // itself excluded. NaN compares false against any bound, so it needs a case of its own beside
  // infinity.
  EXPECT_TRUE(is_valid_annotation_rect(0, 0, 0, 0));
  EXPECT_TRUE(is_valid_annotation_rect(-5, -5, 10, 10));
  EXPECT_TRUE(is_valid_annotation_rect(0, 0, 99999.99f, 1));
  EXPECT_FALSE(is_valid_annotation_rect(0, 0, 100000, 1));
  EXPECT_FALSE(is_valid_annotation_rect(0, 0, 1, -1));
  EXPECT_FALSE(is_valid_annotation_rect(NAN, 0, 1, 1));
  EXPECT_FALSE(is_valid_annotation_rect(0, INFINITY, 1, 1));
}

TEST(AnnotationWriter, RectFromGeometry) {
  AnnotationInfo arrow = record_of(AnnotationKind::arrow, {});
  arrow.width = 2;
  arrow.line = LinePoints{10, 10, 110, 60};
  fit_rect_to_geometry(arrow);
  // The points span x 10 to 110 and y 10 to 60. An arrow is padded by 10 on each side, which gives
  // 0 to 120 by 0 to 70.
  EXPECT_EQ(arrow.rect, (Area{0, 0, 120, 70}));
  arrow.kind = AnnotationKind::line;
  fit_rect_to_geometry(arrow);
  // With the same points a plain line is padded by 2, giving 8 to 112 by 8 to 62. The rectangle
  // shrinks, so the earlier one is not merged in.
  EXPECT_EQ(arrow.rect, (Area{8, 8, 104, 54}));

  AnnotationInfo note = record_of(AnnotationKind::note, {5, 6, 0.5f, 0});
  fit_rect_to_geometry(note);
  // The position stays and each side is raised to at least 1.
  EXPECT_EQ(note.rect, (Area{5, 6, 1, 1}));

  AnnotationInfo ink = record_of(AnnotationKind::ink, {1, 2, 3, 4});
  ink.width = 2;
  ink.ink = {{}, {{10, 20}, {30, 5}}};
  fit_rect_to_geometry(ink);
  // The empty stroke adds nothing to the bounds. The points span 10 to 30 by 5 to 20, and a margin
  // of 2 makes that 8 to 32 by 3 to 22.
  EXPECT_EQ(ink.rect, (Area{8, 3, 24, 19}));
  ink.ink = {{}};
  // Set again because the call above overwrote it; with no points at all the rectangle must be
  // left alone.
  ink.rect = {1, 2, 3, 4};
  fit_rect_to_geometry(ink);
  EXPECT_EQ(ink.rect, (Area{1, 2, 3, 4}));

  AnnotationInfo mark = record_of(AnnotationKind::underline, {0, 0, 1, 1});
  mark.quads = {{10, 10, 5, 5}, {2, 12, 3, 10}};
  fit_rect_to_geometry(mark);
  // The union of 10 to 15 by 10 to 15 and 2 to 5 by 12 to 22, with no margin for the line width.
  EXPECT_EQ(mark.rect, (Area{2, 10, 13, 12}));
}

TEST(AnnotationWriter, FindsTheFirstPageListingTheAnnotation) {
  MiniPdf pdf;
  const int annot = pdf.add("<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>");
  const int inline_only = pdf.add("<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>");
  for (int i = 0; i < 6; ++i) {
    PageSpec page;
    if (i == 1 || i == 4) page.annots = "{obj:" + std::to_string(annot) + "}";
    // An inline dictionary has no object id, so the search must step over page 0 and answer page
    // 1, the earlier of the two pages that list the object.
    if (i == 0) page.annots = "<< /Subtype /Text /Rect [0 0 1 1] >>";
    pdf.add_page(page);
  }
  auto m = model_of(pdf.build());
  auto found = find_annotation_page(m, {static_cast<uint32_t>(annot), 0});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index, 1u);
  EXPECT_EQ(found->page, model::page_ids(m)[1]);
  EXPECT_FALSE(find_annotation_page(m, {static_cast<uint32_t>(inline_only), 0}));
  // The generation is part of the id, so a matching object number is not enough.
  EXPECT_FALSE(find_annotation_page(m, {static_cast<uint32_t>(annot), 1}));
}

TEST(AnnotationWriter, DatesAndFrames) {
  using namespace std::chrono;
  // The 999 milliseconds show that the fraction is cut off, not rounded up to second 08.
  const auto t = sys_days{year{2024} / 3 / 5} + hours{14} + minutes{30} + seconds{7} + milliseconds{999};
  EXPECT_EQ(annotation_date_text(t), "D:20240305143007Z");
  // Times before 1970 are raised to the epoch.
  EXPECT_EQ(annotation_date_text(sys_days{year{1969} / 12 / 31}), "D:19700101000000Z");

  // A page turned by 90 degrees: the frame maps the appearance's lower-left
  // corner to the user-space point of the view rectangle's bottom-left.
  auto m = page_model({}, 612, 792, 90);
  const Matrix n = to_user(m);
  const AnnotationFrame f = annotation_frame(n, {100, 200, 50, 20});
  const float u = 0, v = 0;
  const float px = f.matrix[0] * u + f.matrix[2] * v + f.matrix[4];
  const float py = f.matrix[1] * u + f.matrix[3] * v + f.matrix[5];
  // View (100, 220) maps to user (220, 100) on a page turned by 90 degrees.
  EXPECT_FLOAT_EQ(px, 220);
  EXPECT_FLOAT_EQ(py, 100);
  // The turn swaps the sides: 50 wide and 20 high in the view becomes 20 by 50 in user space.
  EXPECT_EQ(f.bounds, (std::array<float, 4>{200, 100, 220, 150}));
}

}  // namespace
}  // namespace qv::test
