// Embedded font subsetting: the TrueType rewrite and which fonts qualify.

#include "pdf/optimize/glyphs/font_subset.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/sfnt_subset.h"
#include "optimize/optimize_fixture.h"
#include "pdf/model/helpers.h"
#include "pdf/optimize/passes.h"
#include "pdf/view/rasterize.h"
#include "support/engine_support.h"
#include "support/pdf_fixture.h"

namespace qv {
namespace {

using namespace test;

// Cuts the glyphs a document never shows out of its embedded TrueType fonts, and checks the result
// at three levels. The readers below parse sfnt tables straight from the bytes, so the output of
// subset_glyphs is judged without the code that wrote it. The SubsetFonts tests start from
// font_doc, change one thing in the model, run subset_fonts and decode the program stream again.
// The last two tests run the whole optimize_document pass and compare rendered pages from before
// and after. Those that read DejaVu Sans need it at this path.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The numbers in an sfnt file are big-endian. There is no bounds check, so at + 3 must lie inside
// the vector.
uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& d, size_t at) { return uint16_t((d[at] << 8) | d[at + 1]); }

struct Table {
  uint32_t checksum, offset, length;
};
// Reads the sfnt directory: the table count is at byte 4, and 16-byte records of tag, checksum,
// offset and length follow the 12-byte header. The record for i = 2 therefore starts at 12 + 32 =
// 44.
std::map<std::string, Table> tables_of(const std::vector<uint8_t>& font) {
  std::map<std::string, Table> out;
  for (uint16_t i = 0; i < be16(font, 4); ++i) {
    size_t r = 12 + 16 * size_t(i);
    out[std::string(font.begin() + ptrdiff_t(r), font.begin() + ptrdiff_t(r + 4))] = {
        be32(font, r + 4), be32(font, r + 8), be32(font, r + 12)};
  }
  return out;
}

// The sfnt checksum: big-endian 32-bit words added with wrap-around. A short last word is filled
// with zero bytes, so the bytes 1 to 6 give 0x01020304 + 0x05060000 = 0x06080304.
uint32_t sum_of(const std::vector<uint8_t>& d, size_t at, size_t len) {
  uint32_t s = 0;
  for (size_t i = 0; i < len; i += 4) {
    uint32_t w = 0;
    for (size_t b = 0; b < 4; ++b) w = (w << 8) | (i + b < len ? d[at + i + b] : 0);
    s += w;
  }
  return s;
}

// The glyph's length from a long or short loca.
uint32_t glyph_length(const std::vector<uint8_t>& font, uint32_t g) {
  auto t = tables_of(font);
  // Bytes 50 and 51 of head hold the loca format: 1 for 32-bit byte offsets, 0 for 16-bit offsets
  // stored halved.
  const bool is_long = be16(font, t["head"].offset + 50) == 1;
  const size_t loca = t["loca"].offset;
  // A glyph runs from its own loca entry to the next one, so two equal entries mean an empty
  // glyph.
  if (is_long) return be32(font, loca + 4 * (g + 1)) - be32(font, loca + 4 * g);
  // Short entries count in units of two bytes: entries 10 and 16 describe a glyph of 12 bytes.
  return 2u * (be16(font, loca + 2 * (g + 1)) - be16(font, loca + 2 * g));
}

TEST(SubsetGlyphs, KeepsShownGlyphsAndComponents) {
  const auto font = read_file(kDejaVu);
  auto original = tables_of(font);
  const uint16_t glyphs = be16(font, original["maxp"].offset + 4);
  // Find a composite glyph and its first component.
  uint32_t composite = 0, component = 0;
  for (uint32_t g = 1; g < glyphs && !composite; ++g) {
    // An empty glyph has no header, and reading at its offset would read the next glyph's data.
    if (glyph_length(font, g) < 12) continue;
    const bool is_long = be16(font, original["head"].offset + 50) == 1;
    const size_t loca = original["loca"].offset;
    const uint32_t start = is_long ? be32(font, loca + 4 * g) : 2u * be16(font, loca + 2 * g);
    const size_t at = original["glyf"].offset + start;
    // A negative contour count marks a composite. The glyph header takes 10 bytes and the
    // component's flags 2 more, which puts the first component's glyph index at byte 12.
    if (int16_t(be16(font, at)) < 0) {
      composite = g;
      component = be16(font, at + 12);
    }
  }
  ASSERT_NE(composite, 0u);
  ASSERT_NE(component, composite);

  // The component is not put in this list, so the check on it below depends on subset_glyphs
  // following the composite's references.
  auto subset = subset_glyphs(font, {36, 37, uint16_t(composite)});
  ASSERT_TRUE(subset);
  EXPECT_LT(subset->size(), font.size() / 4);
  auto t = tables_of(*subset);
  for (const char* dropped : {"GSUB", "GPOS", "kern", "DSIG", "GDEF"}) EXPECT_FALSE(t.count(dropped)) << dropped;
  EXPECT_EQ(be16(*subset, t["maxp"].offset + 4), glyphs);  // glyph count unchanged
  EXPECT_EQ(be16(*subset, t["head"].offset + 50), 1);      // long loca
  // One entry more than there are glyphs, because the last glyph needs an end offset too.
  EXPECT_EQ(t["loca"].length, 4u * (glyphs + 1u));
  // Glyph 0 was not asked for either, but it is the missing-glyph shape and has to stay.
  EXPECT_GT(glyph_length(*subset, 0), 0u);
  EXPECT_GT(glyph_length(*subset, 36), 0u);
  EXPECT_GT(glyph_length(*subset, composite), 0u);
  EXPECT_GT(glyph_length(*subset, component), 0u);
  // A dropped glyph keeps its slot with length zero. Glyph ids therefore do not shift, and the
  // codes in page content stay valid.
  EXPECT_EQ(glyph_length(*subset, 38), 0u);
  // The directory is sorted, every checksum holds, the whole file sums to the magic.
  std::string previous;
  for (const auto& [tag, table] : t) {
    EXPECT_LT(previous, tag);
    previous = tag;
    // The head table contains the adjustment that brings the whole file to the fixed sum checked
    // below. Its recorded checksum is taken with that field at zero, so summing the finished table
    // would not match.
    if (tag != "head") {
      EXPECT_EQ(table.checksum, sum_of(*subset, table.offset, table.length)) << tag;
    }
  }
  EXPECT_EQ(sum_of(*subset, 0, subset->size()), 0xB1B0AFBAu);
  // The same program made twice is the same bytes.
  EXPECT_EQ(subset_glyphs(font, {36, 37, uint16_t(composite)}), subset);
}

TEST(SubsetGlyphs, RefusesWhatIsNotACompleteTrueTypeProgram) {
  EXPECT_FALSE(subset_glyphs(std::vector<uint8_t>{0, 1, 0}, {1}));
  std::vector<uint8_t> otto(104, 0);
  // The OTTO signature marks a font with CFF outlines, which has no glyf table to cut.
  std::copy_n("OTTO", 4, otto.begin());
  EXPECT_FALSE(subset_glyphs(otto, {1}));
  auto font = read_file(kDejaVu);
  // The directory still describes the complete font, so its tables reach beyond the 2000 bytes
  // kept.
  auto truncated = std::vector<uint8_t>(font.begin(), font.begin() + 2000);
  EXPECT_FALSE(subset_glyphs(truncated, {1}));
  // Hostile directories: tables past the end, absurd counts.
  std::vector<uint8_t> hostile = {0, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  // The count field claims 65535 tables, which would need 1048560 bytes of records after a header
  // that is the whole input.
  EXPECT_FALSE(subset_glyphs(hostile, {1}));
  // These cuts fall on record boundaries: 12 is the bare header, 28 adds one record and 300 = 12 +
  // 16 * 18 adds eighteen.
  for (size_t cut : {size_t(12), size_t(28), size_t(300)}) {
    std::vector<uint8_t> part(font.begin(), font.begin() + ptrdiff_t(cut));
    EXPECT_FALSE(subset_glyphs(part, {1}));
  }
}

// A document whose page shows glyphs 36 and 37 with a Type0 font embedding
// the whole DejaVu Sans; answers the font program's id.
struct FontDoc {
  ObjectModel m;
  // Held as ids and looked up in m at each use, so the tests see what a pass has put there.
  ObjectId font, program, descendant;
};
// Links Type0 font, descendant, descriptor and FontFile2 in the way a PDF reader follows them.
// Identity-H together with an Identity CIDToGIDMap makes each two-byte code the glyph id itself:
// <0024> shows glyph 36. The caller adds any page that uses the font.
FontDoc font_doc() {
  FontDoc d{optimize_empty_document(), {}, {}, {}};
  d.program = d.m.add_object(Object(model::new_stream(Dictionary{}, read_file(kDejaVu))));
  ObjectId descriptor = d.m.add_object(Object(Dictionary{{"Type", Object::name("FontDescriptor")},
                                                         {"FontName", Object::name("DejaVuSans")},
                                                         {"FontFile2", Object(d.program)}}));
  d.descendant = d.m.add_object(Object(Dictionary{{"Type", Object::name("Font")},
                                                  {"Subtype", Object::name("CIDFontType2")},
                                                  {"BaseFont", Object::name("DejaVuSans")},
                                                  {"CIDToGIDMap", Object::name("Identity")},
                                                  {"CIDSystemInfo", Object(Dictionary{{"Registry", Object::string("Adobe")},
                                                                                      {"Ordering", Object::string("Identity")},
                                                                                      {"Supplement", Object::integer(0)}})},
                                                  {"FontDescriptor", Object(descriptor)}}));
  d.font = d.m.add_object(Object(Dictionary{{"Type", Object::name("Font")},
                                            {"Subtype", Object::name("Type0")},
                                            {"BaseFont", Object::name("DejaVuSans")},
                                            {"Encoding", Object::name("Identity-H")},
                                            {"DescendantFonts", Object(model::Array{{Object(d.descendant)}})}}));
  return d;
}

TEST(SubsetFonts, QualifyingFontsOnly) {
  const size_t full = read_file(kDejaVu).size();
  // Measures the decoded program, so that a smaller result means removed glyphs and not merely
  // better compression.
  auto program_size = [](const FontDoc& d) {
    return model::decoded_stream_content(*d.m.get(d.program)->as_stream()).size();
  };
  {
    FontDoc d = font_doc();
    EXPECT_EQ(subset_fonts(d.m, {{d.font, {36, 37}}}), 1u);
    EXPECT_LT(program_size(d), full / 4);
    const model::Stream& s = *d.m.get(d.program)->as_stream();
    // Length1 states the size of the decoded program, so it has to follow the cut.
    EXPECT_EQ(s.dict.get("Length1")->as_integer(), int64_t(program_size(d)));
    EXPECT_TRUE(s.dict.get("Filter")->is_name("FlateDecode"));
  }
  struct Change {
    const char* name;
    std::function<void(FontDoc&)> apply;
  };
  // Each change breaks one condition for cutting. The first three affect how codes lead to glyphs,
  // so a code can no longer be taken as a glyph id. The last makes the font available to form
  // fields, whose text can change later.
  const Change unchanged[] = {
      {"CIDToGIDMap stream",
       [](FontDoc& d) {
         ObjectId map = d.m.add_object(Object(model::new_stream(Dictionary{}, {0, 0})));
         d.m.get_mut(d.descendant)->as_dict()->set("CIDToGIDMap", Object(map));
       }},
      {"WinAnsi", [](FontDoc& d) { d.m.get_mut(d.font)->as_dict()->set("Encoding", Object::name("WinAnsiEncoding")); }},
      {"TrueType", [](FontDoc& d) { d.m.get_mut(d.font)->as_dict()->set("Subtype", Object::name("TrueType")); }},
      {"form font",
       [](FontDoc& d) {
         // AcroForm belongs in the document catalog, so this relies on the empty document having
         // its catalog at 1 0.
         d.m.get_mut({1, 0})->as_dict()->set(
             "AcroForm",
             Object(Dictionary{{"DR", Object(Dictionary{{"Font", Object(Dictionary{{"F", Object(d.font)}})}})}}));
       }},
  };
  for (const Change& c : unchanged) {
    FontDoc d = font_doc();
    c.apply(d);
    EXPECT_EQ(subset_fonts(d.m, {{d.font, {36, 37}}}), 0u) << c.name;
    EXPECT_EQ(program_size(d), full) << c.name;
  }
}

// A cut program makes its fonts subsets: the font, its descendant and its
// descriptor are named with a subset tag, unless they carry one already.
TEST(SubsetFonts, SubsetsAreNamedWithATag) {
  auto name_of = [](const FontDoc& d, ObjectId id, const char* key) {
    return d.m.get(id)->as_dict()->get(key)->as_name()->bytes;
  };
  struct Case {
    std::string given, expected;
  };
  // The tag is computed from the kept set, so this must equal the codes passed to subset_fonts
  // below, glyph 0 included.
  const std::vector<char32_t> kept{0, 36, 37};
  // A subset tag is six capital letters and a plus sign. QRSTUV+ qualifies and is left alone,
  // while Abcdef+ has small letters, counts as part of the name and gets a real tag in front.
  const Case cases[] = {
      {"DejaVuSans", subset_tag(kept) + "+DejaVuSans"},
      {"QRSTUV+DejaVuSans", "QRSTUV+DejaVuSans"},
      {"Abcdef+DejaVuSans", subset_tag(kept) + "+Abcdef+DejaVuSans"},
  };
  for (const Case& c : cases) {
    FontDoc d = font_doc();
    d.m.get_mut(d.font)->as_dict()->set("BaseFont", Object::name(c.given));
    d.m.get_mut(d.descendant)->as_dict()->set("BaseFont", Object::name(c.given));
    // FontDoc does not record the descriptor, so it is reached through the descendant.
    const ObjectId descriptor = *d.m.get(d.descendant)->as_dict()->get("FontDescriptor")->as_reference();
    d.m.get_mut(descriptor)->as_dict()->set("FontName", Object::name(c.given));
    ASSERT_EQ(subset_fonts(d.m, {{d.font, {0, 36, 37}}}), 1u);
    EXPECT_EQ(name_of(d, d.font, "BaseFont"), c.expected);
    EXPECT_EQ(name_of(d, d.descendant, "BaseFont"), c.expected);
    EXPECT_EQ(name_of(d, descriptor, "FontName"), c.expected);
  }
  // A font left whole keeps its name.
  FontDoc d = font_doc();
  d.m.get_mut(d.font)->as_dict()->set("Encoding", Object::name("WinAnsiEncoding"));
  EXPECT_EQ(subset_fonts(d.m, {{d.font, {36, 37}}}), 0u);
  EXPECT_EQ(name_of(d, d.descendant, "BaseFont"), "DejaVuSans");
}

TEST(SubsetFonts, SharedProgramsGetTheCodesOfEveryFont) {
  FontDoc d = font_doc();
  // Copying the dictionary copies its reference to the descendant, so both fonts lead to the same
  // program.
  Dictionary second = *d.m.get(d.font)->as_dict();
  ObjectId other = d.m.add_object(Object(std::move(second)));
  // Each font brings one code, and the program must keep the union. The result is 1 for two fonts
  // because it counts programs cut.
  EXPECT_EQ(subset_fonts(d.m, {{d.font, {36}}, {other, {37}}}), 1u);
  auto program = model::decoded_stream_content(*d.m.get(d.program)->as_stream());
  EXPECT_GT(glyph_length(program, 36), 0u);
  EXPECT_GT(glyph_length(program, 37), 0u);
  EXPECT_EQ(glyph_length(program, 38), 0u);

  // A form font sharing the program, or a font whose uses were not all seen:
  // the program stays whole, since fields may show any character with it.
  for (int refusal = 0; refusal < 2; ++refusal) {
    FontDoc e = font_doc();
    // The twin has nothing against it in either round. Its codes are complete, but the other
    // font's refusal must still hold for the program they share.
    ObjectId twin = e.m.add_object(Object(Dictionary(*e.m.get(e.font)->as_dict())));
    std::set<ObjectId> incomplete;
    if (refusal == 0) {
      e.m.get_mut({1, 0})->as_dict()->set(
          "AcroForm",
          Object(Dictionary{{"DR", Object(Dictionary{{"Font", Object(Dictionary{{"F", Object(e.font)}})}})}}));
    } else {
      incomplete.insert(e.font);
    }
    EXPECT_EQ(subset_fonts(e.m, {{e.font, {36}}, {twin, {37}}}, incomplete), 0u) << refusal;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The subset program draws exactly what the whole one drew.
// A Type0 font used where a simple walk loses it: after a stray ']', in a
// form that inherits the font set before its Do, in a tiling pattern, and in
// an appearance state of an annotation. poppler and mupdf must draw every
// page exactly as before, while the program is still cut down.
TEST(SubsetFonts, EveryWayOfDrawingKeepsItsGlyphs) {
  using namespace test;
  FontDoc d = font_doc();
  const Dictionary fonts{{"Font", Object(Dictionary{{"F0", Object(d.font)}})}};
  // Every drawing below uses codes of its own, from 36 to 47 in groups of three. A path that the
  // glyph collection misses therefore loses shapes that no other page would have kept.
  auto stream = [&](Dictionary dict, const std::string& content) {
    return d.m.add_object(Object(model::new_stream(std::move(dict), std::vector<uint8_t>(content.begin(), content.end()))));
  };
  auto page_box = [] {
    return Object(model::Array{{Object::integer(0), Object::integer(0), Object::integer(612), Object::integer(792)}});
  };
  optimize_add_page(d.m, "] BT /F0 48 Tf 40 700 Td <002400250026> Tj ET", fonts);
  // The form has empty Resources and no Tf, so its text, glyphs 39 to 41, can only be tied to F0
  // through the font that is current at the Do.
  ObjectId form = stream(Dictionary{{"Type", Object::name("XObject")}, {"Subtype", Object::name("Form")},
                                    {"BBox", page_box()}, {"Resources", Object(Dictionary{})}},
                         "BT 40 700 Td <002700280029> Tj ET");
  Dictionary form_page = fonts;
  form_page.set("XObject", Object(Dictionary{{"Fm", Object(form)}}));
  // The text object shows nothing. It only sets the font, which is part of the graphics state and
  // so outlives ET.
  optimize_add_page(d.m, "BT /F0 48 Tf ET /Fm Do", form_page);
  // The steps equal the page size, so one tile covers the page and its text appears once. The
  // page's own resources name no font, only this pattern.
  ObjectId pattern = stream(Dictionary{{"Type", Object::name("Pattern")}, {"PatternType", Object::integer(1)},
                                       {"PaintType", Object::integer(1)}, {"TilingType", Object::integer(1)},
                                       {"BBox", page_box()}, {"XStep", Object::integer(612)},
                                       {"YStep", Object::integer(792)}, {"Resources", Object(fonts)}},
                            "BT /F0 48 Tf 40 700 Td <002A002B002C> Tj ET");
  optimize_add_page(d.m, "/Pattern cs /P scn 0 0 612 792 re f",
                    Dictionary{{"Pattern", Object(Dictionary{{"P", Object(pattern)}})}});
  ObjectId on = stream(Dictionary{{"Type", Object::name("XObject")}, {"Subtype", Object::name("Form")},
                                  {"BBox", page_box()}, {"Resources", Object(fonts)}},
                       "BT /F0 48 Tf 40 700 Td <002D002E002F> Tj ET");
  ObjectId off = stream(Dictionary{{"BBox", page_box()}}, "");
  // AS selects the On stream, which holds the only text. Flag value 4 is the print bit.
  ObjectId annot = d.m.add_object(Object(Dictionary{{"Type", Object::name("Annot")}, {"Subtype", Object::name("Square")},
                                                    {"F", Object::integer(4)}, {"Rect", page_box()},
                                                    {"AS", Object::name("On")},
                                                    {"AP", Object(Dictionary{{"N", Object(Dictionary{{"On", Object(on)}, {"Off", Object(off)}})}})}}));
  // The page content is empty, so all ink on this page comes from the annotation.
  ObjectId last = optimize_add_page(d.m, "", Dictionary{});
  d.m.get_mut(last)->as_dict()->set("Annots", Object(model::Array{{Object(annot)}}));

  TempDir dir;
  const std::string before = (dir.path() / "before.pdf").string(), after = (dir.path() / "after.pdf").string();
  // Must be written before optimize_document, which changes the model in place.
  write_file(before, optimize_bytes(d.m));
  // Setting QV_KEEP_FIXTURE to a path also stores the document there as it was before optimizing.
  if (const char* keep = std::getenv("QV_KEEP_FIXTURE")) write_file(keep, optimize_bytes(d.m));
  std::atomic<bool> cancel{false};
  auto counts = optimize_document(d.m, OptimizeOptions{}, {}, cancel);
  ASSERT_TRUE(counts);
  // Four pages reach the font in four ways, but there is one program to cut.
  EXPECT_EQ(counts->fonts, 1u);
  write_file(after, optimize_bytes(d.m));
  for (Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
    const auto ink_before = page_ink(before, renderer), ink_after = page_ink(after, renderer);
    ASSERT_EQ(ink_before.size(), 4u);
    // Blank pages would also compare equal, so each page must first prove that it draws something.
    for (size_t page = 0; page < 4; ++page) EXPECT_GT(ink_before[page], 100u) << page;
    EXPECT_EQ(ink_after, ink_before) << (renderer == Renderer::poppler ? "poppler" : "mupdf");
  }
}

TEST(SubsetFonts, PagesLookTheSameAfterwards) {
  using namespace test;
  FontDoc d = font_doc();
  optimize_add_page(d.m, "BT /F0 36 Tf 40 700 Td <00240025002600270028> Tj ET",
                    Dictionary{{"Font", Object(Dictionary{{"F0", Object(d.font)}})}});
  // Serialized now because the pass below alters the same model.
  auto before_bytes = optimize_bytes(d.m);
  std::atomic<bool> cancel{false};
  auto counts = optimize_document(d.m, OptimizeOptions{}, {}, cancel);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->fonts, 1u);
  auto after_bytes = optimize_bytes(d.m);
  // The embedded program makes up most of this file, so cutting it must bring the whole file below
  // a quarter.
  EXPECT_LT(after_bytes.size() * 4, before_bytes.size());

  test::TestEngine engine;
  uint32_t before = engine.open(before_bytes), after = engine.open(after_bytes);
  auto a = render_page_bgra(engine.ctx, before, 0, 0.5f);
  auto b = render_page_bgra(engine.ctx, after, 0, 0.5f);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);
  EXPECT_NE(std::count(a->pixels.begin(), a->pixels.end(), 0), 0);  // something was drawn
}

}  // namespace
}  // namespace qv
