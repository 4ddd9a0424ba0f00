// What the text stamp, watermark and background writers put on pages, and
// removal by kind, checked on object models.

#include <gtest/gtest.h>

#include <cmath>

#include "pdf/fonts/font_cache.h"
#include "pdf/model/content.h"
#include "pdf/stamp/background.h"
#include "pdf/stamp/stamp_list.h"
#include "pdf/stamp/text_stamp.h"
#include "pdf/stamp/watermark.h"
#include "stamp/stamp_model_util.h"
#include "support/image_files.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

using model::Dictionary;
using model::Object;

// The decoded operators of the page's last stream marked with `marker`,
// without the artifact line, the q/Q pair and EMC around them.
std::string stamp_ops(const model::ObjectModel& doc, uint32_t page, const std::string& marker) {
  std::string text;
  for (uint32_t n : content_numbers(doc, page)) {
    const Object* object = doc.get({n, 0});
    if (object && object->as_stream() && object->as_stream()->dict.get("QvStamp") &&
        object->as_stream()->dict.get("QvStamp")->is_name(marker)) {
      // The loop runs on after a match, so a later stream with the same marker wins. Tests that
      // stamp a page twice rely on this to see the newest stamp.
      text = stream_text(doc, {n, 0});
    }
  }
  // Searching for the opening q from the front and the closing Q from the back keeps any q/Q pairs
  // within the operators intact. From "...BDC\nq\nX\nQ\nEMC\n" the result is "X\n", with its
  // newline.
  const size_t start = text.find("\nq\n");
  const size_t end = text.rfind("Q\nEMC\n");
  // The result is empty when the page has no such stamp or the frame is incomplete. A frame with
  // no operators also gives an empty result, because end then equals start + 3.
  if (start == std::string::npos || end == std::string::npos || end < start + 3) return {};
  return text.substr(start + 3, end - start - 3);
}

std::vector<model::Operation> operations(const std::string& ops) {
  auto parsed = model::parse_content(ops);
  // A parse error is recorded as a test failure and an empty list is returned, so the caller's own
  // size checks stop it before it indexes anything.
  EXPECT_TRUE(parsed) << ops;
  return parsed ? parsed->operations : std::vector<model::Operation>{};
}

// The operands of every "cm" of the text, as numbers.
std::vector<std::array<float, 6>> cm_matrices(const std::string& ops) {
  std::vector<std::array<float, 6>> out;
  for (const auto& op : operations(ops)) {
    if (op.op != "cm" || op.operands.size() != 6) continue;
    std::array<float, 6> m{};
    // An operand that is no number becomes NAN, and since every comparison with NAN is false, the
    // EXPECT_NEAR checks on it fail.
    for (size_t i = 0; i < 6; ++i) m[i] = op.operands[i].as_number().value_or(NAN);
    out.push_back(m);
  }
  return out;
}

// A closing newline adds no empty last entry, so "a\nb\n" gives two lines and the tests can
// compare the size with the number of lines drawn. Empty lines in the middle are kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Gives the tests the font the writers are expected to choose, so that they can work out positions
// from its metrics. The text has to fit in a single run; with several fonts one width would not
// describe it.
SharedFont sans_font(const std::string& text) {
  auto runs = font_runs_for_text(FontFamily::sans, text);
  EXPECT_TRUE(runs && runs->size() == 1);
  return runs ? runs->front().font : nullptr;
}

// The argument is an object number, not a page index: index 0 is object 3, index 1 is object 4.
// The object must exist and be a dictionary, as nothing is checked here.
const Dictionary& page_dict(const model::ObjectModel& doc, uint32_t page) { return *doc.get({page, 0})->as_dict(); }

// The fields not set here keep their defaults. The expected positions below count on a size of 10,
// a margin of 28 and all pages.
TextStamp text_stamp(std::vector<SlotText> items) {
  TextStamp s;
  s.kind = StampKind::page_number;
  s.items = std::move(items);
  return s;
}

// --- Text stamps -------------------------------------------------------------

TEST(TextStampWriter, Placeholders) {
  struct Case {
    const char* text;
    uint32_t n, total, digits;
    const char* out;
  } cases[] = {
      {"Page {n} of {total}", 3, 5, 0, "Page 3 of 5"},
      {"{n}", 7, 9, 3, "007"},
      {"{n}", 1234, 1234, 3, "1234"},
      {"{n}/{total}", 5, 42, 20, "000000000005/42"},
      {"ABC{n}", 100, 101, 6, "ABC000100"},
      {"{n}{n} {x} {{n}} {total", 1, 2, 0, "11 {x} {1} {total"},
  };
  // The digit count is a minimum width for {n} alone: 7 with 3 digits gives 007, 1234 stays whole
  // and {total} is never padded. A request for 20 digits is cut to 12. Unknown or unclosed braces
  // pass through, and {{n}} turns into {1} because just the inner part is a placeholder.
  for (const auto& c : cases) EXPECT_EQ(expand_stamp_placeholders(c.text, c.n, c.total, c.digits), c.out);
}

TEST(TextStampWriter, SlotsOnAnUprightPage) {
  auto doc = stamp_doc({std::nullopt});
  TextStamp s = text_stamp({{StampSlot::top_left, "AB"},
                            {StampSlot::top_center, "AB"},
                            {StampSlot::top_right, "AB"},
                            {StampSlot::bottom_left, "AB"},
                            {StampSlot::bottom_right, "  "}});  // blank: dropped
  s.color = "#ff0000";
  ASSERT_TRUE(add_text_stamps_to_model(doc, s));
  const std::string ops = stamp_ops(doc, 3, "PageNumber");
  const auto ls = lines(ops);
  ASSERT_EQ(ls.size(), 5u);  // the colour line and one line per drawn item
  EXPECT_EQ(ls[0], "1 0 0 rg");
  const SharedFont font = sans_font("AB");
  // Expected positions come from the font's own metrics, scaled from font units to size 10, so no
  // glyph widths are fixed in the test.
  const float w = measure_run_width(*font, "AB", 10);
  const float ascent = float(font->ascender) * 10 / float(font->units_per_em);
  const float descent = float(font->descender) * 10 / float(font->units_per_em);
  const auto m = cm_matrices(ops);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_FLOAT_EQ(m[0][4], 28);
  // User space has its origin at the bottom, so the top margin and the ascent are both taken off
  // the page height of 792 to find the baseline.
  EXPECT_NEAR(m[0][5], 792 - (28 + ascent), 1e-3);
  EXPECT_NEAR(m[1][4], (612 - w) * 0.5f, 1e-3);  // centred whatever the margin
  EXPECT_NEAR(m[2][4] + w, 612 - 28, 1e-3);       // ends at the margin line
  // The descent is negative in font units, so subtracting it raises the baseline: a descent of -2
  // would put it at 30.
  EXPECT_NEAR(m[3][5], 28 - descent, 1e-3);       // the descender rests on the margin line
  for (const auto& one : m) EXPECT_EQ((std::array<float, 4>{one[0], one[1], one[2], one[3]}),
                                      (std::array<float, 4>{1, 0, 0, 1}));
  // The cm matrix carries the whole position, which is why Td stays at 0 0.
  EXPECT_NE(ls[1].find(" 10 Tf 0 0 Td <"), std::string::npos);
  // The stamp is a front stamp with wraps; the font is on the page.
  EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"q", "Q", "PageNumber"}));
  // Four drawn items share one font entry; the writer does not register the font once per item.
  EXPECT_EQ(page_dict(doc, 3).get("Resources")->as_dict()->get("Font")->as_dict()->size(), 1u);
}

TEST(TextStampWriter, RotatedPageSizeAndMargin) {
  auto doc = stamp_doc({std::nullopt});
  doc.get_mut({3, 0})->as_dict()->set("Rotate", Object::integer(90));
  TextStamp s = text_stamp({{StampSlot::top_left, "AB"}, {StampSlot::bottom_right, "AB"}});
  s.size = 2;
  // Both values are out of range and get clamped rather than refused: the size of 2 becomes 4 and
  // the margin of -10 becomes 0. The size of 500 further down becomes 144.
  s.margin = -10;
  ASSERT_TRUE(add_text_stamps_to_model(doc, s));
  const std::string ops = stamp_ops(doc, 3, "PageNumber");
  EXPECT_NE(ops.find(" 4 Tf "), std::string::npos);
  const SharedFont font = sans_font("AB");
  const float ascent = float(font->ascender) * 4 / float(font->units_per_em);
  const auto m = cm_matrices(ops);
  ASSERT_EQ(m.size(), 2u);
  // Displayed 792 wide and 612 high; the baseline runs along user y.
  EXPECT_EQ((std::array<float, 4>{m[0][0], m[0][1], m[0][2], m[0][3]}), (std::array<float, 4>{0, 1, -1, 0}));
  EXPECT_NEAR(m[0][4], ascent, 1e-3);  // view (0, ascent) on a page turned by 90
  EXPECT_NEAR(m[0][5], 0, 1e-3);
  const float w = measure_run_width(*font, "AB", 4);
  // The right edge of the displayed page lies at user y = 792, so text that ends there starts at
  // 792 less its width.
  EXPECT_NEAR(m[1][5], 792 - w, 1e-3);

  // The model already holds the stamp of size 4. stamp_ops returns the last match, so this search
  // looks at the new one.
  s.size = 500;
  ASSERT_TRUE(add_text_stamps_to_model(doc, s));
  EXPECT_NE(stamp_ops(doc, 3, "PageNumber").find(" 144 Tf "), std::string::npos);
  // Two calls, two stamps.
  EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"q", "Q", "PageNumber", "PageNumber"}));
}

// Most rows break several rules at once, and the code returned must be that of the earliest check:
// kind, colour, text, empty page list, page range, then glyphs. Page indexes start at 0, so index
// 1 is out of range in a document of one page.
TEST(TextStampWriter, ChecksInOrder) {
  struct Case {
    StampKind kind;
    const char* color;
    const char* text;
    std::optional<std::vector<uint32_t>> pages;
    const char* code;
  } cases[] = {
      {StampKind::watermark, "red", "", std::vector<uint32_t>{}, "INVALID_STAMP"},
      {StampKind::background, "#000000", "x", std::nullopt, "INVALID_STAMP"},
      {StampKind::header, "red", " ", std::vector<uint32_t>{}, "INVALID_COLOR"},
      {StampKind::bates, "#000000", " \t", std::vector<uint32_t>{}, "EMPTY_TEXT"},
      {StampKind::header, "#000000", "x", std::vector<uint32_t>{}, "NO_PAGES"},
      {StampKind::header, "#000000", "x", std::vector<uint32_t>{1}, "PAGE_OUT_OF_RANGE"},
      {StampKind::header, "#000000", "x\u0378", std::nullopt, "FONT_MISSING_GLYPHS"},
  };
  for (const auto& c : cases) {
    // Each row gets a new document, so no row depends on what an earlier call did.
    auto doc = stamp_doc({std::nullopt});
    TextStamp s = text_stamp({{StampSlot::top_left, c.text}});
    s.kind = c.kind;
    s.color = c.color;
    s.pages = c.pages;
    auto done = add_text_stamps_to_model(doc, s);
    ASSERT_FALSE(done) << c.code;
    EXPECT_EQ(done.error().code, c.code);
  }
  EXPECT_EQ(text_stamp_label(StampKind::bates), "add_bates");
  EXPECT_EQ(text_stamp_label(StampKind::page_number), "add_page_numbers");
  EXPECT_EQ(text_stamp_label(StampKind::header), "add_header_footer");
}

// --- Watermarks -----------------------------------------------------------------

Watermark text_watermark(const char* text) {
  // Everything but the text keeps its default. The tests count on size 72, opacity 0.25, black, no
  // rotation, all pages and a place in front of the content.
  Watermark w;
  w.text = text;
  return w;
}

TEST(WatermarkWriter, DefaultTextWatermark) {
  auto doc = stamp_doc({std::nullopt});
  // The white space around the text is trimmed before measuring; otherwise the centring checked
  // below, which uses the width of COPY alone, would be off.
  ASSERT_TRUE(add_watermark_to_model(doc, text_watermark("  COPY \n")));
  const std::string ops = stamp_ops(doc, 3, "Watermark");
  const auto ls = lines(ops);
  // One line each for the graphics state, the colour and the text, in that order, because both
  // settings have to be in force before the text is shown.
  ASSERT_EQ(ls.size(), 3u);
  ASSERT_EQ(ls[0].rfind("/QvGS", 0), 0u);
  EXPECT_EQ(ls[0].substr(ls[0].size() - 3), " gs");
  EXPECT_EQ(ls[1], "0 0 0 rg");
  EXPECT_NE(ls[2].find(" 72 Tf "), std::string::npos);
  // The graphics state: /ca and /CA of the opacity.
  const std::string gs_name = ls[0].substr(1, ls[0].size() - 4);
  const Dictionary& ext = *page_dict(doc, 3).get("Resources")->as_dict()->get("ExtGState")->as_dict();
  // The page's ExtGState entry is a reference, so the state is an object of its own and has to be
  // looked up in the document.
  const Object& gs = *doc.get(*ext.get(gs_name)->as_reference());
  std::vector<std::string> keys;
  for (const auto& [key, value] : *gs.as_dict()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "ca", "CA"}));
  EXPECT_EQ(gs.as_dict()->get("ca")->as_real(), 0.25f);
  // Centred: the middle of the capital letters on the page centre.
  const SharedFont font = sans_font("COPY");
  const float wt = measure_run_width(*font, "COPY", 72);
  // Vertical centring goes by the cap height, not by ascent and descent, so that capitals look
  // centred. The page centre is 612 / 2 = 306 and 792 / 2 = 396.
  const float ht = float(font->cap_height) * 72 / float(font->units_per_em);
  const auto m = cm_matrices(ops);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NEAR(m[0][4] + wt / 2, 306, 1e-3);
  EXPECT_NEAR(m[0][5] + ht / 2, 396, 1e-3);
  EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"q", "Q", "Watermark"}));
}

// Sizes are clamped to 6 through 400 and opacity to 0 through 1. An opacity of 0.999 already
// counts as opaque and needs no graphics state, whereas -1 becomes 0 and still gets one.
TEST(WatermarkWriter, OpacityAndSize) {
  struct Case {
    float opacity;
    float size;
    std::optional<float> alpha;  // none: no graphics state
    const char* tf;
  } cases[] = {
      {1, 2, std::nullopt, " 6 Tf "},       {0.999f, 1000, std::nullopt, " 400 Tf "},
      {1.5f, 72, std::nullopt, " 72 Tf "},  {0.5f, 72, 0.5f, " 72 Tf "},
      {-1, 72, 0.0f, " 72 Tf "},
  };
  for (const auto& c : cases) {
    auto doc = stamp_doc({std::nullopt});
    Watermark w = text_watermark("COPY");
    w.opacity = c.opacity;
    w.size = c.size;
    ASSERT_TRUE(add_watermark_to_model(doc, w));
    const std::string ops = stamp_ops(doc, 3, "Watermark");
    EXPECT_NE(ops.find(c.tf), std::string::npos) << ops;
    EXPECT_EQ(ops.find(" gs\n") != std::string::npos, c.alpha.has_value()) << c.opacity;
    if (c.alpha) {
      const Dictionary& ext = *page_dict(doc, 3).get("Resources")->as_dict()->get("ExtGState")->as_dict();
      // The resource name is generated, so the entry is reached through begin(); the new page has
      // just this one.
      const Object& gs = *doc.get(*ext.begin()->second.as_reference());
      EXPECT_EQ(gs.as_dict()->get("ca")->as_real(), *c.alpha);
      EXPECT_EQ(gs.as_dict()->get("CA")->as_real(), *c.alpha);
    }
  }
}

// The scale is a share of the page width. A scale of 0 is raised to 0.02, giving 612 * 0.02 =
// 12.24, and 3 is lowered to 1, giving 612. On the page 10 wide, 0.02 would give 0.2, so the width
// is raised to 1.
TEST(WatermarkWriter, ImagesAndTheirScale) {
  TempDir dir;
  write_file(dir / "p.png", make_png(200, 100, PngKind::Rgb));
  write_file(dir / "j.jpg", make_jpeg(40, 20));
  struct Case {
    const char* file;
    float page_width;
    float scale;
    float opacity;
    const char* text;
    float width;
    bool smask;
  } cases[] = {
      {"p.png", 612, 0.5f, 0.25f, nullptr, 306, true},
      {"p.png", 612, 0, 0.25f, "   ", 12.24f, true},
      {"j.jpg", 612, 3, 1, nullptr, 612, false},
      {"j.jpg", 612, 0.5f, 0.5f, nullptr, 306, true},
      {"j.jpg", 10, 0.02f, 1, nullptr, 1, false},
  };
  for (const auto& c : cases) {
    auto doc = stamp_doc({std::nullopt});
    // A MediaBox on the page itself takes precedence over one inherited from the page tree, so
    // this sets the width for the row.
    doc.get_mut({3, 0})->as_dict()->set(
        "MediaBox", Object(model::Array{{Object::integer(0), Object::integer(0), Object::real(c.page_width),
                                         Object::integer(792)}}));
    Watermark w;
    // Three spaces count as no text, so the second row must produce an image-only watermark too.
    if (c.text) w.text = c.text;
    w.image = (dir / c.file).string();
    w.scale = c.scale;
    w.opacity = c.opacity;
    ASSERT_TRUE(add_watermark_to_model(doc, w)) << c.file;
    const std::string ops = stamp_ops(doc, 3, "Watermark");
    // An image-only watermark: no graphics state, no colour, no fonts.
    EXPECT_EQ(ops.find(" gs"), std::string::npos);
    EXPECT_EQ(ops.find(" rg"), std::string::npos);
    const auto m = cm_matrices(ops);
    ASSERT_EQ(m.size(), 1u);
    const float aspect = 0.5f;  // both pictures are twice as wide as high
    // A PDF image fills the unit square, so the first and fourth matrix entries are its drawn
    // width and height. In the first row that is 306 by 153, placed at (153, 319.5).
    EXPECT_NEAR(m[0][0], c.width, 1e-3) << c.file << " " << c.scale;
    EXPECT_NEAR(m[0][3], c.width * aspect, 1e-3);
    EXPECT_NEAR(m[0][4], c.page_width / 2 - c.width / 2, 1e-3);
    EXPECT_NEAR(m[0][5], 396 - c.width * aspect / 2, 1e-3);
    const auto ls = lines(ops);
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_EQ(ls[0].substr(ls[0].size() - 5), " Do Q");
    const Dictionary& res = *page_dict(doc, 3).get("Resources")->as_dict();
    EXPECT_FALSE(res.has("Font"));
    EXPECT_FALSE(res.has("ExtGState"));
    const Object& image = *doc.get(*res.get("XObject")->as_dict()->begin()->second.as_reference());
    // An image carries its opacity in a soft mask instead of a graphics state. The JPEG at full
    // opacity needs none, while the same file at 0.5 gets one.
    EXPECT_EQ(image.as_stream()->dict.has("SMask"), c.smask) << c.file << " " << c.opacity;
  }
}

TEST(WatermarkWriter, TextAndImageRotatedPagesAndLayers) {
  TempDir dir;
  write_file(dir / "j.jpg", make_jpeg(40, 20));
  // All three pages refer to the same content object, so stamping one page must go through its own
  // /Contents and leave object 10 alone.
  auto doc = stamp_doc({Object::reference(10), Object::reference(10), Object::reference(10)});
  doc.set_object({10, 0}, plain_stream("0 0 m\n"));
  doc.get_mut({3, 0})->as_dict()->set("Rotate", Object::integer(90));
  Watermark w = text_watermark("DRAFT");
  w.image = (dir / "j.jpg").string();
  // The list is out of order and names page 2 twice, yet that page must end up with a single
  // stamp.
  w.pages = std::vector<uint32_t>{2, 0, 2};
  w.behind = true;
  w.opacity = 0.5f;
  ASSERT_TRUE(add_watermark_to_model(doc, w));
  // The image comes first; the graphics state then applies to the text only.
  const auto ls = lines(stamp_ops(doc, 3, "Watermark"));
  ASSERT_EQ(ls.size(), 4u);
  EXPECT_EQ(ls[0].rfind("q ", 0), 0u);
  // The image is drawn within its own q/Q pair, so its scaling matrix does not carry over to the
  // text that follows.
  EXPECT_NE(ls[0].find(" Do Q"), std::string::npos);
  EXPECT_NE(ls[1].find(" gs"), std::string::npos);
  // On the page turned by 90 the text reads left to right as displayed.
  const auto m = cm_matrices(ls[3]);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ((std::array<float, 4>{m[0][0], m[0][1], m[0][2], m[0][3]}), (std::array<float, 4>{0, 1, -1, 0}));
  const SharedFont font = sans_font("DRAFT");
  const float wt = measure_run_width(*font, "DRAFT", 72);
  const float ht = float(font->cap_height) * 72 / float(font->units_per_em);
  // Baseline start plus half the width along the baseline and half the cap
  // height upwards is the page centre.
  EXPECT_NEAR(m[0][4] - ht / 2, 306, 1e-3);
  // The baseline runs along +y here and the text's upward direction is -x. That is why half the
  // width is added to y while half the cap height is subtracted from x.
  EXPECT_NEAR(m[0][5] + wt / 2, 396, 1e-3);
  // Pages 0 and 2 only, behind the content; page 1 untouched.
  for (uint32_t page : {3u, 5u}) {
    // Objects 3 and 5 are page indexes 0 and 2. There are no wraps, because a stamp behind the
    // content is drawn before the content can change any state.
    EXPECT_EQ(content_markers(doc, page), (std::vector<std::string>{"Watermark", "own"}));
    const Object* contents = page_dict(doc, page).get("Contents");
    const Object& stamp = *doc.get(*contents->as_array()->items[0].as_reference());
    EXPECT_TRUE(stamp.as_stream()->dict.get("QvLayer")->is_name("Behind"));
  }
  // The skipped page keeps its single reference; it is not even turned into an array.
  EXPECT_EQ(*page_dict(doc, 4).get("Contents"), Object::reference(10));
  // The image and the fonts are shared; each page has its own graphics state.
  const Dictionary& r0 = *page_dict(doc, 3).get("Resources")->as_dict();
  const Dictionary& r2 = *page_dict(doc, 5).get("Resources")->as_dict();
  // Equal dictionaries mean equal names and equal references, so both pages use one image object
  // and the same fonts.
  EXPECT_EQ(*r0.get("XObject"), *r2.get("XObject"));
  EXPECT_EQ(*r0.get("Font"), *r2.get("Font"));
  EXPECT_NE(*r0.get("ExtGState"), *r2.get("ExtGState"));
}

TEST(WatermarkWriter, RotationTurnsAboutTheCentre) {
  auto doc = stamp_doc({std::nullopt});
  Watermark w = text_watermark("COPY");
  // The angle is in degrees and turns counterclockwise: cos 45 and sin 45 are both 0.7071, and the
  // second matrix entry is positive.
  w.rotation = 45;
  ASSERT_TRUE(add_watermark_to_model(doc, w));
  const auto m = cm_matrices(stamp_ops(doc, 3, "Watermark"));
  ASSERT_EQ(m.size(), 1u);
  const SharedFont font = sans_font("COPY");
  const float wt = measure_run_width(*font, "COPY", 72);
  const float ht = float(font->cap_height) * 72 / float(font->units_per_em);
  EXPECT_NEAR(m[0][0], 0.7071f, 1e-4);
  EXPECT_NEAR(m[0][1], 0.7071f, 1e-4);
  // This sends the middle of the text, (wt / 2, ht / 2), through the matrix. It has to land on the
  // page centre at any angle, which fails if the text is turned about its baseline start.
  EXPECT_NEAR(m[0][4] + m[0][0] * wt / 2 + m[0][2] * ht / 2, 306, 1e-2);
  EXPECT_NEAR(m[0][5] + m[0][1] * wt / 2 + m[0][3] * ht / 2, 396, 1e-2);
}

TEST(WatermarkWriter, SharedResourcesShowOnEveryPageThatSharesThem) {
  TempDir dir;
  write_file(dir / "j.jpg", make_jpeg(40, 20));
  auto doc = stamp_doc({std::nullopt, std::nullopt});
  doc.set_object({10, 0}, Object(Dictionary{}));
  // Both pages now refer to one resource dictionary, object 10, though only page 0 is stamped.
  for (uint32_t page : {3u, 4u}) doc.get_mut({page, 0})->as_dict()->set("Resources", Object::reference(10));
  Watermark w = text_watermark("X");
  w.image = (dir / "j.jpg").string();
  w.pages = std::vector<uint32_t>{0};
  ASSERT_TRUE(add_watermark_to_model(doc, w));
  // The writer adds its entries to the shared object in place and does not make a copy for page 0,
  // so page 1 sees the new names while its own reference stays as it was.
  EXPECT_EQ(*page_dict(doc, 4).get("Resources"), Object::reference(10));
  const Dictionary& shared = *doc.get({10, 0})->as_dict();
  EXPECT_TRUE(shared.has("XObject"));
  EXPECT_TRUE(shared.has("Font"));
}

// The order of checks differs from that of text stamps: here the image file and the pages are
// checked before the colour, so "red" with an empty page list reports NO_PAGES. U+0378 is an
// unassigned code point, which is why no font is expected to have a glyph for it.
TEST(WatermarkWriter, Refusals) {
  TempDir dir;
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> image;
    const char* color;
    std::optional<std::vector<uint32_t>> pages;
    const char* code;
  } cases[] = {
      {std::nullopt, std::nullopt, "#000000", std::nullopt, "EMPTY_WATERMARK"},
      {" \n ", std::nullopt, "#000000", std::nullopt, "EMPTY_WATERMARK"},
      {"", "", "#000000", std::nullopt, "EMPTY_WATERMARK"},
      {"", (dir / "missing.png").string(), "#000000", std::nullopt, "FILE_NOT_FOUND"},
      {"x", (dir / "missing.png").string(), "red", std::vector<uint32_t>{}, "FILE_NOT_FOUND"},
      {"x", std::nullopt, "red", std::vector<uint32_t>{}, "NO_PAGES"},
      {"x", std::nullopt, "red", std::vector<uint32_t>{0, 1}, "PAGE_OUT_OF_RANGE"},
      {"x", std::nullopt, "red", std::nullopt, "INVALID_COLOR"},
      {"x\u0378", std::nullopt, "#000000", std::nullopt, "FONT_MISSING_GLYPHS"},
  };
  for (const auto& c : cases) {
    auto doc = stamp_doc({std::nullopt});
    Watermark w;
    w.text = c.text;
    w.image = c.image;
    w.color = c.color;
    w.pages = c.pages;
    auto done = add_watermark_to_model(doc, w);
    ASSERT_FALSE(done) << c.code;
    EXPECT_EQ(done.error().code, c.code);
  }
}

// --- Backgrounds ------------------------------------------------------------------

TEST(BackgroundWriter, FillsTheVisibleBoxBeneathEverything) {
  // Pages 0 and 2 share content object 10, and page 1 has object 11.
  auto doc = stamp_doc({Object::reference(10), Object::reference(11), Object::reference(10)});
  doc.set_object({10, 0}, plain_stream("0 0 m\n"));
  doc.set_object({11, 0}, plain_stream("1 1 m\n"));
  // Page 1 had a background of its own; page 0 a front header; page 2 a crop
  // box and a rotation.
  ASSERT_TRUE(add_background_to_model(doc, "#00ff00", std::vector<uint32_t>{1}));
  auto h = text_stamp({{StampSlot::top_left, "H"}});
  h.kind = StampKind::header;
  h.pages = std::vector<uint32_t>{0};
  ASSERT_TRUE(add_text_stamps_to_model(doc, h));
  doc.get_mut({5, 0})->as_dict()->set("CropBox", Object(model::Array{{Object::real(10), Object::real(20),
                                                                      Object::real(595.28f), Object::real(700)}}));
  doc.get_mut({5, 0})->as_dict()->set("Rotate", Object::integer(270));

  // The colour may come without its hash sign and, in the next call, with a leading space and
  // capital digits.
  ASSERT_TRUE(add_background_to_model(doc, "ff0000", std::vector<uint32_t>{2, 0, 2}));
  ASSERT_TRUE(add_background_to_model(doc, " #0000FF", std::vector<uint32_t>{0, 2}));
  // Just one background is left after two calls, so a new one replaces the old. The wraps are
  // there for the header, which the background call leaves on the page.
  EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"Background", "q", "own", "Q", "Header"}));
  EXPECT_EQ(stamp_ops(doc, 3, "Background"), "0 0 1 rg 0 0 612 792 re f\n");
  // The box is written as corner, width and height: 595.28 - 10 = 585.28 and 700 - 20 = 680. The
  // rotation does not matter, since the rectangle is in unrotated user space.
  EXPECT_EQ(stamp_ops(doc, 5, "Background"), "0 0 1 rg 10 20 585.28 680 re f\n");
  EXPECT_EQ(content_markers(doc, 5), (std::vector<std::string>{"Background", "own"}));
  // Page 1 was in neither of the later lists and keeps its green background.
  EXPECT_EQ(stamp_ops(doc, 4, "Background"), "0 1 0 rg 0 0 612 792 re f\n");
  // The stream as written: its artifact line and both markers.
  const uint32_t bg = content_numbers(doc, 3)[0];
  EXPECT_EQ(stream_text(doc, {bg, 0}), "/Artifact <</Type /Background>> BDC\nq\n0 0 1 rg 0 0 612 792 re f\nQ\nEMC\n");
  EXPECT_TRUE(doc.get({bg, 0})->as_stream()->dict.get("QvLayer")->is_name("Behind"));
}

TEST(BackgroundWriter, NoMediaBoxAndFractionsAndRefusals) {
  auto doc = stamp_doc({std::nullopt});
  // The pages inherit their MediaBox from node 2. Without it the writer falls back to 612 by 792.
  doc.get_mut({2, 0})->as_dict()->remove("MediaBox");
  ASSERT_TRUE(add_background_to_model(doc, "#333333", std::nullopt));
  // Each component is the byte divided by 255: hex 33 is 51, and 51 / 255 = 0.2.
  EXPECT_EQ(stamp_ops(doc, 3, "Background"), "0.2 0.2 0.2 rg 0 0 612 792 re f\n");
  struct Case {
    const char* color;
    std::optional<std::vector<uint32_t>> pages;
    const char* code;
  } cases[] = {{"white", std::vector<uint32_t>{}, "INVALID_COLOR"},
               {"#ffffff", std::vector<uint32_t>{}, "NO_PAGES"},
               {"#ffffff", std::vector<uint32_t>{1}, "PAGE_OUT_OF_RANGE"}};
  // The colour is checked before the pages, so the first row reports the colour although its page
  // list is empty too.
  for (const auto& c : cases) {
    auto done = add_background_to_model(doc, c.color, c.pages);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, c.code);
  }
}

// --- Removal ------------------------------------------------------------------------

TEST(StampRemoval, ByKind) {
  auto doc = stamp_doc({Object::reference(10), Object::reference(11)});
  doc.set_object({10, 0}, plain_stream("0 0 m\n"));
  doc.set_object({11, 0}, plain_stream("1 1 m\n"));
  auto h = text_stamp({{StampSlot::top_left, "H"}});
  h.kind = StampKind::header;
  ASSERT_TRUE(add_text_stamps_to_model(doc, h));
  ASSERT_TRUE(add_watermark_to_model(doc, text_watermark("W")));
  const auto before = content_numbers(doc, 3);
  // Both stamps are in front of the content, and there they keep the order in which they were
  // added.
  ASSERT_EQ(content_markers(doc, 3), (std::vector<std::string>{"q", "own", "Q", "Header", "Watermark"}));

  auto none = remove_stamps_from_model(doc, {StampKind::bates});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  // A page with none of the given kinds is left alone. The numbers are identical, wraps included,
  // whereas a rebuild would have made new wraps.
  EXPECT_EQ(content_numbers(doc, 3), before);

  auto removed = remove_stamps_from_model(doc, {StampKind::watermark});
  ASSERT_TRUE(removed);
  // One watermark comes off each of the two pages.
  EXPECT_EQ(*removed, 2u);
  const auto after = content_numbers(doc, 3);
  EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"q", "own", "Q", "Header"}));
  // The header still needs wraps, and the rebuild makes them anew instead of reusing the old pair.
  EXPECT_NE(after[0], before[0]);  // two new wraps
  EXPECT_NE(after[2], before[2]);

  // An empty list means every kind. The count of 2 covers the two headers; the wraps vanish with
  // them but are not counted.
  auto all = remove_stamps_from_model(doc, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 2u);
  EXPECT_EQ(content_numbers(doc, 3), (std::vector<uint32_t>{10}));
  EXPECT_EQ(content_numbers(doc, 4), (std::vector<uint32_t>{11}));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// Damaged page trees and resources: failures are reported, nothing hangs.
TEST(StampWriters, HostileDocuments) {
  {  // /Resources names a missing object: the stamp cannot register its font.
    auto doc = stamp_doc({std::nullopt});
    // The font has to be entered in the dictionary that /Resources leads to. With no object 50
    // there is nowhere to put it, so the call must fail instead of leaving a stamp whose font
    // cannot be found.
    doc.get_mut({3, 0})->as_dict()->set("Resources", Object::reference(50));
    doc.set_object({60, 0}, Object::integer(0));
    auto done = add_watermark_to_model(doc, text_watermark("X"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, "PDF_REWRITE_FAILED");
  }
  {  // A /Parent cycle without any box, and /Contents of no usable kind.
    auto doc = stamp_doc({Object::integer(7)});
    // The parent of page 3 is node 2, whose parent is now page 3 again. The search for an
    // inherited box has to notice the loop, stop and use the default size.
    doc.get_mut({2, 0})->as_dict()->set("Parent", Object::reference(3));
    doc.get_mut({2, 0})->as_dict()->remove("MediaBox");
    auto h = text_stamp({{StampSlot::bottom_center, "{n}"}});
    ASSERT_TRUE(add_text_stamps_to_model(doc, h));
    // The integer in /Contents is neither a stream, a reference nor an array, so it is dropped and
    // the wraps enclose nothing.
    EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"q", "Q", "PageNumber"}));
    ASSERT_TRUE(add_background_to_model(doc, "#ffffff", std::nullopt));
    EXPECT_EQ(stamp_ops(doc, 3, "Background"), "1 1 1 rg 0 0 612 792 re f\n");
  }
  {  // /Contents is a reference to a dictionary: kept as the page's own content.
    auto doc = stamp_doc({Object::reference(10)});
    doc.set_object({10, 0}, Object(Dictionary{{"Not", Object::name("AStream")}}));
    ASSERT_TRUE(add_watermark_to_model(doc, text_watermark("X")));
    // Index 1 is the place between q and Q. An existing object of the wrong type is kept there as
    // it is; it is a reference to nothing at all that makes a rebuild fail.
    EXPECT_EQ(content_numbers(doc, 3)[1], 10u);
  }
}

}  // namespace
}  // namespace qv::test
