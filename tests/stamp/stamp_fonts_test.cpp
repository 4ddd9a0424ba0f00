// Stamp page selection, and stamp text in embedded subset system fonts.

#include <gtest/gtest.h>

#include <cstdlib>

#include "pdf/fonts/text_appearance.h"
#include "pdf/stamp/stamp_fonts.h"
#include "stamp/stamp_model_util.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

using model::Object;

// An absent page list selects every page, while a present but empty one is an error even for a
// document without pages. Indexes count from zero, so 5 is already out of range for 5 pages, and
// {3, 1, 3} comes back sorted and without the duplicate as {1, 3}.
TEST(SelectStampPages, Cases) {
  using Pages = std::optional<std::vector<uint32_t>>;
  // An empty code marks a case that must succeed; selected is compared only then.
  struct Case {
    Pages pages;
    size_t count;
    std::vector<uint32_t> selected;
    const char* code;
  } cases[] = {
      {std::nullopt, 5, {0, 1, 2, 3, 4}, ""},
      {std::nullopt, 0, {}, ""},
      {Pages{{3, 1, 3}}, 5, {1, 3}, ""},
      {Pages(std::vector<uint32_t>{}), 5, {}, "NO_PAGES"},
      {Pages(std::vector<uint32_t>{}), 0, {}, "NO_PAGES"},
      {Pages{{5}}, 5, {}, "PAGE_OUT_OF_RANGE"},
      {Pages{{7}}, 0, {}, "PAGE_OUT_OF_RANGE"},
      {Pages{{4294967295u, 0}}, 5, {}, "PAGE_OUT_OF_RANGE"},
  };
  for (const auto& c : cases) {
    auto got = select_stamp_pages(c.pages, c.count);
    if (*c.code) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().message, c.code);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.selected);
    }
  }
}

// The text of the ToUnicode map of an embedded Type0 font.
std::string to_unicode_text(const model::ObjectModel& doc, model::ObjectId font) {
  // The font id must name a dictionary object, and a /ToUnicode entry must be a reference, since
  // neither is checked for null here.
  const Object* to_unicode = doc.get(font)->as_dict()->get("ToUnicode");
  return to_unicode ? stream_text(doc, *to_unicode->as_reference()) : std::string();
}

TEST(StampFonts, OneSubsetPerFaceForAllTexts) {
  auto doc = stamp_doc({std::nullopt});
  // The empty middle text still gets a line, so lines[i] belongs to texts[i]. B occurs in two
  // texts, yet all of them share one font.
  auto fonts = prepare_stamp_fonts(doc, FontFamily::sans, {"AB", "", "BC"});
  ASSERT_TRUE(fonts) << fonts.error().message;
  ASSERT_EQ(fonts->fonts.size(), 1u);
  ASSERT_EQ(fonts->lines.size(), 3u);
  EXPECT_EQ(fonts->lines[0].runs().size(), 1u);
  EXPECT_TRUE(fonts->lines[1].empty());
  const StampFont& font = fonts->fonts.begin()->second;
  EXPECT_EQ(font.name.rfind("QvF", 0), 0u);
  EXPECT_TRUE(doc.get(font.font_id)->as_dict()->get("Subtype")->is_name("Type0"));
  const std::string cmap = to_unicode_text(doc, font.font_id);
  // The map writes characters as four hex digits, A being 0041. D is in none of the texts, so
  // finding 0044 would mean the font holds more than the subset.
  for (const char* code : {"<0041>", "<0042>", "<0043>"}) EXPECT_NE(cmap.find(code), std::string::npos) << code;
  EXPECT_EQ(cmap.find("<0044>"), std::string::npos);

  // A second preparation grows the face's font, under a new name.
  auto again = prepare_stamp_fonts(doc, FontFamily::sans, {"AB"});
  ASSERT_TRUE(again);
  EXPECT_NE(again->fonts.begin()->second.name, font.name);
  EXPECT_EQ(again->fonts.begin()->second.font_id, font.font_id);
}

TEST(StampFonts, TextsNeedingTwoFaces) {
  // DejaVu Sans has U+2200 and Liberation Sans lacks it; Liberation Sans has
  // U+F005 and DejaVu Sans lacks it: no face draws the whole text.
  auto doc = stamp_doc({std::nullopt, std::nullopt});
  auto fonts = prepare_stamp_fonts(doc, FontFamily::sans, {"A\u2200\uF005"});
  ASSERT_TRUE(fonts) << fonts.error().message;
  // U+2200 and U+F005 need different faces, so exactly two runs means that A shares the run of
  // U+2200.
  ASSERT_EQ(fonts->lines[0].runs().size(), 2u);
  EXPECT_EQ(fonts->fonts.size(), 2u);
  // stamp_doc numbers its pages from 3. Both pages get their resources before either is checked.
  for (uint32_t page : {3u, 4u}) ASSERT_TRUE(add_stamp_font_resources(fonts->fonts, doc, {page, 0}));
  for (uint32_t page : {3u, 4u}) {
    const model::Dictionary* font_res =
        doc.get({page, 0})->as_dict()->get("Resources")->as_dict()->get("Font")->as_dict();
    for (const auto& [key, font] : fonts->fonts) {
      ASSERT_TRUE(font_res->has(font.name));
      EXPECT_EQ(*font_res->get(font.name), Object(font.font_id));
    }
  }

  // The second run starts where the first one ends, along the baseline,
  // also when the baseline is turned.
  const std::vector<FontRun>& runs = fonts->lines[0].runs();
  const float first_width = measure_run_width(*runs[0].font, runs[0].text, 10);
  EXPECT_FLOAT_EQ(fonts->lines[0].width(10), first_width + measure_run_width(*runs[1].font, runs[1].text, 10));
  std::string content;
  // This matrix is a quarter turn: a point (w, 0) on the baseline lands on (50, 100 + w). The
  // second run therefore keeps 50 and moves only the last number, so a first run 12.5 wide would
  // put it at 112.5.
  write_stamp_text_runs(content, fonts->fonts, fonts->lines[0], 10, {0, 1, -1, 0, 50, 100});
  // The lookup goes by the path of each run's font, because the order of the map need not be the
  // order of the runs.
  const std::string name0 = fonts->fonts.at({runs[0].font->path, 0}).name;
  const std::string name1 = fonts->fonts.at({runs[1].font->path, 0}).name;
  // Each run has its own q and Q, so the second cm starts from the outer coordinates and does not
  // add to the first.
  EXPECT_EQ(content, "q 0 1 -1 0 50 100 cm BT /" + name0 + " 10 Tf 0 0 Td " + glyph_hex_string(*runs[0].font, runs[0].text) +
                         " Tj ET Q\nq 0 1 -1 0 50 " + model::format_pdf_number_fine(100 + first_width) + " cm BT /" +
                         name1 + " 10 Tf 0 0 Td " + glyph_hex_string(*runs[1].font, runs[1].text) + " Tj ET Q\n");
}

// Redirects the fonts root for the lifetime of the object. The environment belongs to the whole
// process, so overlapping overrides must end in reverse order to restore the right value.
class FontsDirOverride {
 public:
  explicit FontsDirOverride(const std::string& dir) {
    // The value is copied before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv(kFontsRootVariable)) old_ = old;
    setenv(kFontsRootVariable, dir.c_str(), 1);
  }
  ~FontsDirOverride() {
    if (old_) setenv(kFontsRootVariable, old_->c_str(), 1);
    else unsetenv(kFontsRootVariable);
  }

 private:
  // Empty when the variable was unset, which the destructor keeps apart from a variable set to an
  // empty string.
  std::optional<std::string> old_;
};

TEST(StampFonts, FontFailures) {
  auto doc = stamp_doc({std::nullopt});
  // U+0378 is unassigned in Unicode. One text that can't be drawn fails the whole call, although
  // "ok" could be drawn.
  auto missing = prepare_stamp_fonts(doc, FontFamily::serif, {"ok", "A\u0378B"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "FONT_MISSING_GLYPHS");
  EXPECT_EQ(missing.error().message, "U+0378");

  TempDir empty;
  // Declared after the directory, so the variable is restored before the directory object goes
  // away. The serif check above has to run first, as it needs the real fonts.
  FontsDirOverride fonts_dir(empty.path().string());
  auto none = prepare_stamp_fonts(doc, FontFamily::mono, {"text"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "FONT_UNAVAILABLE");
  // An empty text needs no font at all.
  auto nothing = prepare_stamp_fonts(doc, FontFamily::mono, {""});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->fonts.empty());
}

}  // namespace
}  // namespace qv::test
