// Font metrics for scrubbing: widths, code lengths and glyph heights from
// font dictionaries, and splitting strings into character codes.

#include <gtest/gtest.h>

#include "pdf/model/object.h"
#include "pdf/redact/metrics/scrub_font.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

using model::Object;

// Measures the font whose body is given (as object 4 of a small document).
ScrubFont measure(const std::string& font_body, const std::vector<std::string>& more = {}) {
  RedactDoc doc;
  int font = doc.add(font_body);
  // The extra bodies follow the font directly, so the first becomes object 5 and the font can name
  // it as 5 0 R.
  for (const auto& b : more) doc.add(b);
  doc.add_page("");
  model::ObjectModel m = doc.model();
  return measure_font(m, Object::reference(static_cast<uint32_t>(font)));
}

TEST(MeasureFont, SimpleFontWidths) {
  ScrubFont f = measure("<< /Type /Font /Subtype /TrueType /FirstChar 32 /Widths [250 333] /FontDescriptor 5 0 R >>",
                        {"<< /Type /FontDescriptor /Ascent 1100 /Descent -300 >>"});
  // /Widths counts up from /FirstChar: 250 belongs to code 32 and 333 to code 33.
  EXPECT_EQ(f.widths.size(), 2u);
  EXPECT_EQ(f.widths[32], 250);
  EXPECT_EQ(f.widths[33], 333);
  EXPECT_EQ(f.default_width, 0);
  // The descriptor gives heights in thousandths of the font size, so 1100 becomes 1.1 and -300
  // becomes -0.3.
  EXPECT_FLOAT_EQ(f.ascent, 1.1f);
  EXPECT_FLOAT_EQ(f.descent, -0.3f);
  EXPECT_TRUE(f.measurable);
  EXPECT_EQ(f.code_bytes, 1u);

  f = measure(
      "<< /Subtype /TrueType /FirstChar 65 /Widths [600] /FontDescriptor << /MissingWidth 480 /Ascent 2000 /Descent 0 "
      ">> >>");
  // /MissingWidth becomes the answer for codes outside /Widths.
  EXPECT_EQ(f.default_width, 480);
  // An ascent of 2000 with a descent of 0 is not taken over as 2.0 and 0; the result is 0.8 and
  // -0.22 instead.
  EXPECT_FLOAT_EQ(f.ascent, 0.8f);
  EXPECT_FLOAT_EQ(f.descent, -0.22f);
}

TEST(MeasureFont, StandardFontsByName) {
  // Widths from the fonts' published metrics; without /Encoding a standard
  // font draws through its own StandardEncoding (39 quoteright, 96
  // quoteleft, 200 dieresis).
  struct Case {
    const char* base;
    const char* encoding;  // the /Encoding entry's text, or ""
    int space, a_upper, code_39, code_96, code_200, code_228;  // 0 = absent
    float default_width;
  };
  // The codes tell the encodings apart. In Helvetica code 39 is quoteright (222) without /Encoding
  // but quotesingle (191) under WinAnsiEncoding, and code 228 is absent in the first and 556 wide
  // in the second. A subset prefix such as ABCDEF+ does not hinder the name match, DejaVuSansMono
  // gets the 600 of a fixed-pitch font, and a font with no name gets the same numbers as
  // Helvetica.
  const Case cases[] = {
      {"Helvetica", "", 278, 667, 222, 222, 333, 0, 556},
      {"ABCDEF+Helvetica-Bold", "", 278, 722, 278, 278, 333, 0, 611},
      {"Helvetica-Oblique", "/WinAnsiEncoding", 278, 667, 191, 333, 667, 556, 556},
      {"Helvetica-BoldOblique", "/WinAnsiEncoding", 278, 722, 238, 333, 667, 556, 611},
      {"Times-Roman", "/WinAnsiEncoding", 250, 722, 180, 333, 611, 444, 500},
      {"Times-Bold", "", 250, 722, 333, 333, 333, 0, 556},
      {"Times-Italic", "/WinAnsiEncoding", 250, 611, 214, 333, 611, 500, 500},
      {"Times-BoldItalic", "/WinAnsiEncoding", 250, 667, 278, 333, 667, 500, 556},
      {"TimesNewRomanPSMT", "", 250, 722, 333, 333, 333, 0, 500},
      {"CourierNewPSMT", "", 600, 600, 600, 600, 600, 0, 600},
      {"Courier-BoldOblique", "/WinAnsiEncoding", 600, 600, 600, 600, 600, 600, 600},
      {"DejaVuSansMono", "", 600, 600, 600, 600, 600, 0, 600},
      {"Symbol", "", 250, 722, 439, 500, 768, 786, 556},  // 65 Alpha, 39 suchthat, 96 radicalex
      {"ZapfDingbats", "", 278, 692, 790, 815, 788, 917, 556},
      {"", "", 278, 667, 222, 222, 333, 0, 556},
  };
  for (const Case& c : cases) {
    // An empty base or encoding leaves the whole key out of the dictionary instead of writing an
    // empty name.
    ScrubFont f = measure(std::string("<< /Type /Font /Subtype /Type1") +
                          (*c.base ? std::string(" /BaseFont /") + c.base : "") +
                          (*c.encoding ? std::string(" /Encoding ") + c.encoding : "") + " >>");
    EXPECT_TRUE(f.measurable) << c.base;
    EXPECT_EQ(f.default_width, c.default_width) << c.base;
    const std::pair<uint32_t, int> codes[] = {{32, c.space},    {65, c.a_upper},   {39, c.code_39},
                                              {96, c.code_96},  {200, c.code_200}, {228, c.code_228}};
    for (auto [code, width] : codes) {
      // A 0 in the table means the code has no entry at all, so presence is compared first and the
      // width is read just for codes that have one.
      EXPECT_EQ(f.widths.contains(code), width != 0) << c.base << " " << code;
      if (width) {
        EXPECT_EQ(f.widths[code], float(width)) << c.base << " " << code;
      }
    }
  }
  // /Differences name glyphs over the base encoding.
  ScrubFont d = measure(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding << /BaseEncoding /WinAnsiEncoding "
      "/Differences [65 /W /m 200 /Euro] >> >>");
  // A number in /Differences sets the code and the names after it count upwards: W lands on 65, m
  // on 66, then 200 restarts the count for Euro.
  EXPECT_EQ(d.widths[65], 944);
  EXPECT_EQ(d.widths[66], 889);
  EXPECT_EQ(d.widths[67], 722);  // C, from the base encoding
  EXPECT_EQ(d.widths[200], 556);
}

TEST(MeasureFont, Type3Fonts) {
  ScrubFont f = measure(
      "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 -20 80 90] "
      "/FirstChar 65 /Widths [50 60] /CharProcs << >> /Encoding << >> >>");
  // Type 3 units come from the font's own matrix, not from thousandths: with a scale of 0.01 the
  // box's bottom of -20 gives -0.2 and its top of 90 gives 0.9.
  EXPECT_FLOAT_EQ(f.unit_scale, 0.01f);
  EXPECT_FLOAT_EQ(f.descent, -0.2f);
  EXPECT_FLOAT_EQ(f.ascent, 0.9f);
  EXPECT_TRUE(f.measurable);
  EXPECT_EQ(f.default_width, 0);
  EXPECT_EQ(f.widths[66], 60);
  // A zero horizontal scale would turn every width into nothing, so such a font is not measurable.
  f = measure("<< /Type /Font /Subtype /Type3 /FontMatrix [0 0 0 0.01 0 0] >>");
  EXPECT_FALSE(f.measurable);
}

TEST(MeasureFont, CompositeFonts) {
  // /W mixes its two forms here: "1 [500 600]" lists widths for 1 and 2, and "10 12 300" gives 300
  // to 10, 11 and 12, five entries in all.
  const std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /DW 1000 /W [1 [500 600] 10 12 300] >>";
  ScrubFont f = measure("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [5 0 R] >>", {cid});
  EXPECT_EQ(f.code_bytes, 2u);
  EXPECT_TRUE(f.measurable);
  EXPECT_EQ(f.widths.size(), 5u);
  EXPECT_EQ(f.widths[1], 500);
  EXPECT_EQ(f.widths[2], 600);
  EXPECT_EQ(f.widths[10], 300);
  EXPECT_EQ(f.widths[12], 300);
  EXPECT_EQ(f.default_width, 1000);

  struct Case {
    const char* encoding;
    bool measurable;
    bool vertical;
  };
  // Vertical writing rules out measuring, and so does an encoding with one-byte and two-byte codes
  // side by side, as in 90ms-RKSJ-H, or an encoding entry that is a plain number. UniJIS-UCS2-H
  // has two-byte codes and runs horizontally, so it passes.
  for (const Case& c : {Case{"/Identity-V", false, true}, Case{"/UniJIS-UCS2-H", true, false},
                        Case{"/90ms-RKSJ-H", false, false}, Case{"42", false, false}}) {
    ScrubFont e = measure(std::string("<< /Subtype /Type0 /Encoding ") + c.encoding + " >>");
    EXPECT_EQ(e.measurable, c.measurable) << c.encoding;
    EXPECT_EQ(e.vertical, c.vertical) << c.encoding;
  }
  // Without a descendant font there is no /DW, /W or descriptor to read, and the defaults for
  // composite fonts stand.
  ScrubFont bare = measure("<< /Subtype /Type0 /Encoding /Identity-H >>");
  EXPECT_EQ(bare.default_width, 1000);
  EXPECT_FLOAT_EQ(bare.ascent, 0.88f);
  EXPECT_FLOAT_EQ(bare.descent, -0.12f);

  // Embedded CMaps: the code length comes from the codespace ranges.
  auto cmap = [](const std::string& ranges, const std::string& dict = "") {
    std::string data = "begincmap\n" + ranges + "\nendcmap";
    // /Length counts the CMap text alone, without the line breaks next to the stream keywords;
    // dict adds further keys such as /WMode.
    return "<< /Length " + std::to_string(data.size()) + dict + " >>\nstream\n" + data + "\nendstream";
  };
  ScrubFont one =
      measure("<< /Subtype /Type0 /Encoding 5 0 R >>", {cmap("1 begincodespacerange <00> <FF> endcodespacerange")});
  EXPECT_EQ(one.code_bytes, 1u);
  EXPECT_TRUE(one.measurable);
  ScrubFont mixed = measure("<< /Subtype /Type0 /Encoding 5 0 R >>",
                            {cmap("2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange")});
  // One range has one-byte codes and the other two-byte codes, so no single code length fits the
  // font.
  EXPECT_FALSE(mixed.measurable);
  ScrubFont vertical = measure("<< /Subtype /Type0 /Encoding 5 0 R >>",
                               {cmap("1 begincodespacerange <0000> <FFFF> endcodespacerange", " /WMode 1")});
  EXPECT_TRUE(vertical.vertical);
  EXPECT_FALSE(vertical.measurable);
  // The code length is still read from the ranges although vertical writing makes the font
  // unmeasurable.
  EXPECT_EQ(vertical.code_bytes, 2u);
}

TEST(MeasureFont, HostileWidthRangesStayBounded) {
  // Read in order: 0 to 4294967295 is too large a range, 70000 to 1 runs backwards, "10 [1 2]"
  // gives 10 and 11 their widths, and the lone 5 at the end has nothing after it and adds no
  // entry.
  const std::string cid = "<< /Subtype /CIDFontType2 /W [0 4294967295 500 70000 1 9 10 [1 2] 5] >>";
  ScrubFont f = measure("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [5 0 R] >>", {cid});
  EXPECT_EQ(f.widths.size(), 2u);  // only 10 and 11; the huge and reversed ranges are skipped
  EXPECT_EQ(f.widths[10], 1);
}

TEST(MeasureFont, NotADictionaryGivesTheDefault) {
  model::ObjectModel m;
  ScrubFont f = measure_font(m, Object::integer(3));
  // The caller still gets a usable record, with one-byte codes that are each 600 wide, and the
  // flag says not to rely on it.
  EXPECT_FALSE(f.measurable);
  EXPECT_EQ(f.default_width, 600);
  EXPECT_EQ(f.code_bytes, 1u);
}

TEST(MeasureFont, WidthOfEveryCodeAsTheTableHasIt) {
  // The per-glyph lookup (a flat table below 256) answers what the width
  // table and the default answer, for one- and two-byte fonts alike.
  const std::string cid = "<< /Subtype /CIDFontType2 /DW 900 /W [1 [500 600] 250 300 410] >>";
  const ScrubFont fonts[] = {
      measure("<< /Subtype /TrueType /FirstChar 32 /Widths [250 333] /FontDescriptor << /MissingWidth 77 >> >>"),
      measure("<< /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>"),
      measure("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [5 0 R] >>", {cid}),
      default_scrub_font(),
  };
  for (const ScrubFont& f : fonts) {
    // Running to 999 also covers codes that have no entry on either side of 256, where the default
    // must come back.
    for (uint32_t code = 0; code < 1000; ++code) {
      auto found = f.widths.find(code);
      EXPECT_EQ(f.width_of(code), found != f.widths.end() ? found->second : f.default_width) << code;
    }
  }
  // A record filled in by hand, never indexed, reads its table.
  ScrubFont plain;
  plain.widths[65] = 123;
  EXPECT_EQ(plain.width_of(65), 123);
  EXPECT_EQ(plain.width_of(66), plain.default_width);
}

TEST(SplitCharCodes, BigEndianPieces) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03};
  // With two bytes to a code, three bytes give 0x0102 over bytes 0 to 2 and a short last code 0x03
  // over bytes 2 to 3, so no byte is dropped.
  auto codes = split_char_codes(2, bytes);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].code, 0x0102u);
  EXPECT_EQ(codes[0].start, 0u);
  EXPECT_EQ(codes[0].end, 2u);
  EXPECT_EQ(codes[1].code, 0x03u);
  EXPECT_EQ(codes[1].start, 2u);
  EXPECT_EQ(codes[1].end, 3u);
  // A code length of 0 is handled as 1, which gives three codes here and keeps the split moving
  // forward.
  EXPECT_EQ(split_char_codes(0, bytes).size(), 3u);
  EXPECT_TRUE(split_char_codes(1, {}).empty());
}

}  // namespace
}  // namespace qv::test
