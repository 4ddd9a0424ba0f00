// Field appearances: the lines drawn for text, combo and list widgets, the
// box and placement, and the check and radio states.

#include "pdf/forms/field_appearance.h"

#include <gtest/gtest.h>

#include <sstream>

#include "forms/form_fixture.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/model/content_writer.h"

namespace qv::test {
namespace {

// Builds small forms from PDF source text, regenerates the appearance of a field and compares the
// resulting content stream line by line with the expected operators. Most text cases go through
// draw, which puts one widget of 200 by 20 on a page and returns the lines, box and matrix of its
// normal appearance. Cases with several widgets, other sizes or earlier appearances build their
// own form. Where a line depends on the chosen font, the expected value is computed with the same
// font functions, so the tests hold whichever font is picked.
struct Drawn {
  std::vector<std::string> lines;
  std::vector<float> bbox, matrix;
  model::ObjectId id;
};

// Splits at newlines and drops them. A final newline adds no empty line, and empty text gives an
// empty list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The whole line must match, so a search for an operator can't be satisfied by a longer line that
// merely includes it.
bool contains(const Drawn& d, const std::string& line) {
  return std::find(d.lines.begin(), d.lines.end(), line) != d.lines.end();
}

// One field widget (body 2) on a page; regenerates and reads its /AP /N.
Drawn draw(const std::string& field, model::ObjectModel* keep = nullptr) {
  FormSpec spec;
  spec.objects = {kState, "<< /Type /Annot /Subtype /Widget /Rect [100 100 300 120] " + field + " >>"};
  spec.pages = {{2}};
  spec.fields = std::vector<int>{2};
  model::ObjectModel m = form_model(spec);
  auto done = regenerate_field_appearance(m, body_id(2));
  EXPECT_TRUE(done) << (done ? "" : done.error().code);
  Drawn d;
  const model::Dictionary& widget = dict_of(m, body_id(2));
  const model::Dictionary* ap = model::get_dictionary(m, widget, "AP");
  if (!ap) {
    // Reports the failure and returns empty lists, which is why the callers check sizes or use
    // at() before they index.
    ADD_FAILURE() << "no /AP";
    return d;
  }
  d.id = *ap->get("N")->as_reference();
  d.lines = lines_of(stream_text(m, d.id));
  d.bbox = numbers(m, dict_of(m, d.id), "BBox");
  d.matrix = numbers(m, dict_of(m, d.id), "Matrix");
  // The model is moved out last, because widget and ap point into it and are needed for the reads
  // above.
  if (keep) *keep = std::move(m);
  return d;
}

// The line that shows the text with the fonts chosen for it.
std::string shown_line(const std::string& text, float size) {
  model::ObjectModel scratch;
  TextFonts fonts = prepare_text_fonts(scratch, text);
  auto runs = lines_of(write_text_runs(fonts, text, 0, 0, size));
  // The fourth line is the one that shows the text. The position 0, 0 passed above does not
  // matter, as the coordinates are on another line, but the size and the text must be those of the
  // field. at() throws if the run has fewer lines.
  return runs.at(3);
}

TEST(FieldAppearance, TextFieldBoxAndSize) {
  Drawn d = draw("/FT /Tx /T (t) /V (Hello)");
  ASSERT_GE(d.lines.size(), 6u);
  // The clip is the box less 1 on each side: 200 by 20 becomes 198 by 18 at 1, 1. With no /DA the
  // text is black.
  EXPECT_EQ((std::vector<std::string>(d.lines.begin(), d.lines.begin() + 5)),
            (std::vector<std::string>{"/Tx BMC", "q", "1 1 198 18 re", "W n", "0 0 0 rg"}));
  EXPECT_EQ(d.bbox, (std::vector<float>{0, 0, 200, 20}));
  EXPECT_EQ(d.matrix, (std::vector<float>{1, 0, 0, 1, 0, 0}));
  // The resource name depends on the font chosen for the text, so either is accepted; the size
  // must be the same for both.
  EXPECT_TRUE(contains(d, "/QVF0 11.52 Tf") || contains(d, "/Helv 11.52 Tf"));
  EXPECT_EQ(d.lines[d.lines.size() - 2], "Q");
  EXPECT_EQ(d.lines.back(), "EMC");
}

TEST(FieldAppearance, BorderAndBackground) {
  Drawn border = draw("/FT /Tx /T (t) /MK << /BC [0 0 1] >>");
  // The border is 1 wide when /BS is absent. A stroke is centred on its path, so the rectangle is
  // inset by half the width, 0.5, to keep the line inside the box: 199 by 19. The clip moves in to
  // 1.5, leaving 197 by 17.
  EXPECT_EQ((std::vector<std::string>(border.lines.begin() + 1, border.lines.begin() + 7)),
            (std::vector<std::string>{"0 0 1 RG", "1 w", "0.5 0.5 199 19 re", "S", "q", "1.5 1.5 197 17 re"}));
  Drawn none = draw("/FT /Tx /T (t) /MK << /BC [0 0 1] >> /BS << /W 0 >>");
  // A width of 0 turns the border off even though a colour is given, and the clip returns to the
  // inset of 1.
  EXPECT_EQ(none.lines.at(1), "q");
  EXPECT_EQ(none.lines.at(2), "1 1 198 18 re");
  // An empty colour array means no colour, so nothing is filled and the clip follows the BMC line
  // directly.
  EXPECT_EQ(draw("/FT /Tx /T (t) /MK << /BG [] >>").lines.at(1), "q");
  Drawn grey = draw("/FT /Tx /T (t) /MK << /BG [0.5] >>");
  // One number is a grey, written as three equal RGB parts. 0.502 is 128 / 255, the nearest byte
  // step to 0.5. A grey from /DA is not rounded this way: DefaultAppearanceColourAndSize expects
  // 0.5.
  EXPECT_EQ((std::vector<std::string>(grey.lines.begin() + 1, grey.lines.begin() + 4)),
            (std::vector<std::string>{"0.502 0.502 0.502 rg", "0 0 200 20 re", "f"}));
}

TEST(FieldAppearance, Rotation) {
  Drawn turned = draw("/FT /Tx /T (t) /MK << /R 90 >>");
  // A quarter turn swaps the sides of the box, and the matrix maps it back onto the widget: x, y
  // goes to 200 - y, x, so the corner 20, 200 lands on 0, 20. Without the shift by 200 the content
  // would fall left of the widget.
  EXPECT_EQ(turned.bbox, (std::vector<float>{0, 0, 20, 200}));
  EXPECT_EQ(turned.matrix, (std::vector<float>{0, 1, -1, 0, 200, 0}));
  // A negative angle counts as its equivalent, here 270: x, y goes to y, 20 - x.
  EXPECT_EQ(draw("/FT /Tx /T (t) /MK << /R -90 >>").matrix, (std::vector<float>{0, -1, 1, 0, 0, 20}));
  EXPECT_EQ(draw("/FT /Tx /T (t) /MK << /R 180 >>").matrix, (std::vector<float>{-1, 0, 0, -1, 200, 20}));
  // An angle that is not a multiple of 90 is treated as no rotation.
  EXPECT_EQ(draw("/FT /Tx /T (t) /MK << /R 45 >>").matrix, (std::vector<float>{1, 0, 0, 1, 0, 0}));
}

TEST(FieldAppearance, DefaultAppearanceColourAndSize) {
  Drawn red = draw("/FT /Tx /T (t) /V (x) /DA (1 0 0 rg /Helv 12 Tf)");
  EXPECT_TRUE(contains(red, "1 0 0 rg"));
  EXPECT_TRUE(contains(red, "/QVF0 12 Tf") || contains(red, "/Helv 12 Tf"));
  EXPECT_TRUE(contains(draw("/FT /Tx /T (t) /V (x) /DA (0.5 g /Helv 12 Tf)"), "0.5 0.5 0.5 rg"));
  // A colour operator without its operands falls back to black instead of failing the whole
  // appearance.
  EXPECT_TRUE(contains(draw("/FT /Tx /T (t) /V (x) /DA (rg /Helv 12 Tf)"), "0 0 0 rg"));
  // A size from /DA is kept even when the text is wider than the box.
  Drawn wide = draw("/FT /Tx /T (t) /DA (/Helv 9 Tf 0 g) /V (" + std::string(200, 'W') + ")");
  EXPECT_TRUE(contains(wide, "/QVF0 9 Tf") || contains(wide, "/Helv 9 Tf"));
}

TEST(FieldAppearance, ShownTexts) {
  // The password flag, 8192, replaces each character with an asterisk, so the value itself does
  // not reach the content stream.
  EXPECT_TRUE(contains(draw("/FT /Tx /Ff 8192 /T (t) /V (abc) /DA (/Helv 10 Tf 0 g)"), shown_line("***", 10)));
  // An option may be a pair of export value and shown text. /V holds the export value e1, and the
  // widget must show its partner. The next case has a value that is not among the options, which
  // is shown as it stands.
  EXPECT_TRUE(contains(draw("/FT /Ch /Ff 131072 /T (c) /V (e1) /Opt [[(e1) (Shown 1)]] /DA (/Helv 10 Tf 0 g)"),
                       shown_line("Shown 1", 10)));
  EXPECT_TRUE(contains(draw("/FT /Ch /Ff 131072 /T (c) /V (other) /Opt [[(e1) (Shown 1)]] /DA (/Helv 10 Tf 0 g)"),
                       shown_line("other", 10)));
}

TEST(FieldAppearance, CombMultilineAndLists) {
  // A comb of five cells over a box 100 wide: each character alone in a 20-wide cell.
  FormSpec spec;
  spec.objects = {kState,
                  "<< /Subtype /Widget /Rect [0 0 100 20] /FT /Tx /Ff 16777216 /MaxLen 5 /T (c) /V (ab) "
                  "/DA (/Helv 10 Tf 0 g) >>"};
  spec.pages = {{2}};
  spec.fields = std::vector<int>{2};
  auto m = form_model(spec);
  ASSERT_TRUE(regenerate_field_appearance(m, body_id(2)));
  auto lines =
      lines_of(stream_text(m, *model::get_dictionary(m, dict_of(m, body_id(2)), "AP")->get("N")->as_reference()));
  // One text object for each character; the three empty cells add none.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "BT"), 2);
  model::ObjectModel scratch;
  TextFonts fonts = prepare_text_fonts(scratch, "ab");
  const float wb = measure_text_width(fonts, "b", 10);
  auto second = std::find(std::find(lines.begin(), lines.end(), "BT") + 1, lines.end(), "BT");
  ASSERT_NE(second, lines.end());
  // Each character is centred in its cell, and the second cell starts at 20. A width of 6, for
  // example, would give (20 - 6) / 2 + 20 = 27.
  EXPECT_EQ((second + 1)->substr(0, (second + 1)->find(' ')), model::format_pdf_number((20 - wb) / 2 + 20));

  Drawn two = draw("/FT /Tx /Ff 4096 /T (m) /V (one\ntwo) /DA (/Helv 10 Tf 0 g)");
  std::vector<std::string> tds;
  for (const auto& l : two.lines) {
    if (l.ends_with(" Td")) tds.push_back(l);
  }
  ASSERT_EQ(tds.size(), 2u);
  const float y1 = std::stof(tds[0].substr(tds[0].find(' ') + 1));
  const float y2 = std::stof(tds[1].substr(tds[1].find(' ') + 1));
  // The line step is 1.15 times the font size, 11.5 at size 10, and the second line is the lower
  // one. The tolerance allows for the rounding of the written numbers.
  EXPECT_NEAR(y1 - y2, 11.5f, 0.002f);

  FormSpec list;
  list.objects = {kState, "<< /Subtype /Widget /Rect [0 0 100 30] /FT /Ch /T (l) /V (B) /Opt [(A) (B) (C)] >>"};
  list.pages = {{2}};
  list.fields = std::vector<int>{2};
  auto lm = form_model(list);
  ASSERT_TRUE(regenerate_field_appearance(lm, body_id(2)));
  auto ll =
      lines_of(stream_text(lm, *model::get_dictionary(lm, dict_of(lm, body_id(2)), "AP")->get("N")->as_reference()));
  EXPECT_EQ(std::count(ll.begin(), ll.end(), "BT"), 2);                      // the third would start below 0
  EXPECT_NE(std::find(ll.begin(), ll.end(), "0.6 0.75 0.96 rg"), ll.end());  // B is selected
  // Rows are 13.8 high and start 2 below the top: A covers 28 to 14.2 and B 14.2 to 0.4, so the
  // highlight has its lower edge at 0.4. It is 96 wide, the box less 2 on each side.
  EXPECT_NE(std::find(ll.begin(), ll.end(), "2 0.4 96 13.8 re"), ll.end());
}

TEST(FieldAppearance, AlignmentOfTheFirstWidgetForAll) {
  FormSpec spec;
  // The three widgets disagree on alignment: the first asks for right, the second says nothing and
  // the third asks for left. All must come out right-aligned, so the third widget's own /Q does
  // not count.
  spec.objects = {kState, "<< /FT /Tx /T (t) /V (x) /DA (/Helv 10 Tf 0 g) /Kids [{obj:3} {obj:4} {obj:5}] >>",
                  "<< /Subtype /Widget /Parent {obj:2} /Rect [0 0 100 20] /Q 2 >>",
                  "<< /Subtype /Widget /Parent {obj:2} /Rect [0 30 100 50] >>",
                  "<< /Subtype /Widget /Parent {obj:2} /Rect [0 60 100 80] /Q 0 >>"};
  spec.pages = {{3, 4, 5}};
  spec.fields = std::vector<int>{2};
  auto m = form_model(spec);
  // The id is that of the parent field, not of a widget; one call redraws every widget under it.
  ASSERT_TRUE(regenerate_field_appearance(m, body_id(2)));
  model::ObjectModel scratch;
  TextFonts fonts = prepare_text_fonts(scratch, "x");
  // Right-aligned text ends at 98, the inner left edge 2 plus the inner width 96, so it starts at
  // 98 less its own width.
  const std::string x = model::format_pdf_number(2 + 96 - measure_text_width(fonts, "x", 10));
  for (int k : {3, 4, 5}) {
    auto lines =
        lines_of(stream_text(m, *model::get_dictionary(m, dict_of(m, body_id(k)), "AP")->get("N")->as_reference()));
    auto td = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(" Td"); });
    ASSERT_NE(td, lines.end());
    EXPECT_EQ(td->substr(0, td->find(' ')), x) << k;
  }
}

TEST(FieldAppearance, OldAppearancesAndStates) {
  FormSpec spec;
  spec.objects = {kState,
                  "<< /Subtype /Widget /Rect [0 0 100 20] /FT /Tx /T (t) /AP << /N {obj:3} /D {obj:1} /R {obj:1} >> >>",
                  "<< /QVAP true /Length 0 >>\nstream\n\nendstream",
                  "<< /Subtype /Widget /Rect [0 30 100 50] /FT /Tx /T (u) /AP << /N {obj:1} >> >>"};
  spec.pages = {{2, 4}};
  spec.fields = std::vector<int>{2, 4};
  auto m = form_model(spec);
  ASSERT_TRUE(regenerate_field_appearance(m, body_id(2)));
  EXPECT_FALSE(m.get(body_id(3)));  // the program's own went
  const model::Dictionary* ap = model::get_dictionary(m, dict_of(m, body_id(2)), "AP");
  // The pressed look under /D is dropped with the old appearance, while the /R entry keeps its
  // reference.
  EXPECT_FALSE(ap->has("D"));
  EXPECT_EQ(ap->get("R")->as_reference(), body_id(1));
  ASSERT_TRUE(regenerate_field_appearance(m, body_id(4)));
  EXPECT_TRUE(m.get(body_id(1)));  // a foreign one stays, unreferenced by the widget
  EXPECT_NE(model::get_dictionary(m, dict_of(m, body_id(4)), "AP")->get("N")->as_reference(), body_id(1));

  EXPECT_EQ(regenerate_field_appearance(m, {4242, 0}).error().code, "FIELD_NOT_FOUND");

  FormSpec buttons;
  buttons.objects = {kState, "<< /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /Ff 65536 /T (b) >>",
                     "<< /Subtype /Widget /Rect [0 20 10 30] /FT /Btn /T (c) /V /On " + states("On") + " >>"};
  buttons.pages = {{2, 3}};
  buttons.fields = std::vector<int>{2, 3};
  auto bm = form_model(buttons);
  // A copy, so that the comparison after the call is against the earlier state and not the same
  // object.
  const model::Dictionary before = dict_of(bm, body_id(2));
  ASSERT_TRUE(regenerate_field_appearance(bm, body_id(2)));
  // The flag 65536 makes this a push button, for which the call succeeds but changes nothing. The
  // check box below gets its /AS set to match /V.
  EXPECT_EQ(dict_of(bm, body_id(2)), before);
  ASSERT_TRUE(regenerate_field_appearance(bm, body_id(3)));
  EXPECT_EQ(name_value(dict_of(bm, body_id(3)), "AS"), "On");
}

TEST(FieldAppearance, CheckAndRadioAppearances) {
  FormSpec spec;
  spec.objects = {kState, "<< /Subtype /Widget /Rect [0 0 20 10] /AP << /D {obj:1} >> >>",
                  "<< /Subtype /Widget /Rect [0 0 20] >>"};
  spec.pages = {{2, 3}};
  auto m = form_model(spec);
  // The widget has no /FT, so the kind comes from the argument alone. The /D entry it starts with
  // is gone afterwards, since the whole /AP is replaced.
  add_check_appearances(m, body_id(2), dict_of(m, body_id(2)), FieldKind::checkbox);
  const model::Dictionary* ap = model::get_dictionary(m, dict_of(m, body_id(2)), "AP");
  ASSERT_TRUE(ap);
  EXPECT_EQ(keys_of(*ap), std::vector<std::string>{"N"});
  const model::Dictionary* n = model::get_dictionary(m, *ap, "N");
  ASSERT_TRUE(n);
  EXPECT_EQ(keys_of(*n), (std::vector<std::string>{"Yes", "Off"}));
  EXPECT_EQ(lines_of(stream_text(m, *n->get("Yes")->as_reference())),
            (std::vector<std::string>{"0 0 0 rg", "0 0 0 RG", "1 w 1 J 1 j", "4 5 m 8.4 2.5 l 16 7.8 l S"}));
  EXPECT_EQ(stream_text(m, *n->get("Off")->as_reference()), "");

  add_check_appearances(m, body_id(2), dict_of(m, body_id(2)), FieldKind::radio);
  // Looked up again because the second call replaced /AP, so the earlier pointer must not be used.
  n = model::get_dictionary(m, *model::get_dictionary(m, dict_of(m, body_id(2)), "AP"), "N");
  auto dot = lines_of(stream_text(m, *n->get("Yes")->as_reference()));
  // The dot is a filled circle around the centre 10, 5. Its path starts at the rightmost point, so
  // 12.5 means a radius of 2.5.
  EXPECT_EQ(dot.at(1), "12.5 5 m");
  EXPECT_EQ(dot.back(), "f");

  const model::Dictionary bad = dict_of(m, body_id(3));
  add_check_appearances(m, body_id(3), bad, FieldKind::checkbox);
  // A /Rect with three numbers gives no box to draw in, so the widget stays exactly as it was,
  // without a partial /AP.
  EXPECT_EQ(dict_of(m, body_id(3)), bad);
  EXPECT_EQ(edit_form_object(m, {4242, 0}, "AS", model::Object::name("Off")).error().code, "PDF_EDIT_FAILED");
  EXPECT_EQ(edit_form_object(m, body_id(1), "AS", model::Object::name("Off")).error().code, "PDF_EDIT_FAILED");
}

}  // namespace
}  // namespace qv::test
