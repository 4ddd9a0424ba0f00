// The optimiser's passes as a whole: levels, progress, cancellation, and the
// steps that always run.

#include "pdf/optimize/passes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "optimize/optimize_fixture.h"
#include "base/json.h"
#include "pdf/model/model_io.h"
#include "pdf/optimize/recompress.h"
#include "support/pdf_fixture.h"

namespace qv {
namespace {

using namespace test;

// A preset ignores the caller's numbers: small with 600 dpi and quality 90 still gives 96 and 55.
// Only custom reads them, held to 36 to 1200 dpi and quality 10 to 95, so 10 and 0 become 36 and
// 10. A custom level with neither number set falls back to the balanced pair, 150 and 72.
TEST(LevelSettings, PresetsAndCustom) {
  struct Case {
    OptimizeLevel level;
    std::optional<uint32_t> dpi;
    std::optional<uint8_t> quality;
    LevelSettings expected;
  };
  const Case cases[] = {
      {OptimizeLevel::small, 600, 90, {96, 55}},      {OptimizeLevel::balanced, std::nullopt, std::nullopt, {150, 72}},
      {OptimizeLevel::high, 10, 5, {300, 85}},        {OptimizeLevel::custom, 10, 0, {36, 10}},
      {OptimizeLevel::custom, 5000, 200, {1200, 95}}, {OptimizeLevel::custom, std::nullopt, std::nullopt, {150, 72}},
      {OptimizeLevel::custom, 200, 50, {200, 50}},
  };
  for (const Case& c : cases) {
    OptimizeOptions o;
    o.level = c.level;
    o.dpi = c.dpi;
    o.quality = c.quality;
    EXPECT_EQ(level_settings(o), c.expected) << int(c.level);
  }
}

// Keeps each progress call as a Json object, so a test can compare a whole event, and the number
// of events, in one step.
struct Recorder {
  std::vector<Json> events;
  OptimizeProgress channel() {
    // The callback holds a pointer to this Recorder, so the Recorder must stay in place and alive
    // until optimize_document has returned.
    return [this](uint32_t done, uint32_t total) {
      events.push_back(Json{{"type", "progress"}, {"done", done}, {"total", total}});
    };
  }
};

// A page drawing two large images (one twice) and a page tree with a thumbnail.
ObjectModel image_document(ObjectId& first, ObjectId& second, ObjectId& thumb) {
  ObjectModel m = optimize_empty_document();
  // Drawn at 72 points, one inch, the 600 pixels make 600 dpi. The page also draws this image at
  // 10 points, where the density is far higher, but the larger use has to decide the target size.
  first = optimize_add_image(m, 600, 600);
  second = optimize_add_image(m, 500, 400, "DeviceGray");
  // Never drawn by the content: the page's /Thumb entry is the sole reference to it, so once that
  // entry goes nothing holds the object.
  thumb = optimize_add_image(m, 20, 20);
  optimize_add_page(m, optimize_draw("A", 72, 72) + optimize_draw("B", 50, 40) + optimize_draw("A", 10, 10),
                    optimize_xobjects({{"A", first}, {"B", second}}), Dictionary{{"Thumb", Object(thumb)}});
  return m;
}

TEST(OptimizeDocument, ImagesWithProgress) {
  ObjectId first, second, thumb;
  ObjectModel m = image_document(first, second, thumb);
  Recorder rec;
  std::atomic<bool> cancel{false};
  auto counts = optimize_document(m, OptimizeOptions{}, rec.channel(), cancel);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->images, 2u);
  // The one page walked, then the two images.
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0], Json::parse(R"({"type":"progress","done":1,"total":1})"));
  // The total grows from 1 to 3 when the two images join the page already counted. A consumer must
  // therefore read the total from each event and not keep the first one.
  EXPECT_EQ(rec.events[1], Json::parse(R"({"type":"progress","done":2,"total":3})"));
  EXPECT_EQ(rec.events[2], Json::parse(R"({"type":"progress","done":3,"total":3})"));
  // One inch at the default 150 dpi needs 150 pixels. Had the 10 point use decided, the width
  // would have come out near 21.
  EXPECT_EQ(m.get(first)->as_stream()->dict.get("Width")->as_integer(), 150);
  EXPECT_FALSE(m.get(thumb));  // the thumbnail went with its /Thumb entry
  EXPECT_EQ(counts->removed, 1u);
}

TEST(OptimizeDocument, ImagesOffReportsThePagesWalked) {
  ObjectId first, second, thumb;
  ObjectModel m = image_document(first, second, thumb);
  Recorder rec;
  std::atomic<bool> cancel{false};
  OptimizeOptions o;
  // Turns off the passes that can be switched. What the rest of the test sees, such as the
  // compressed content stream, comes from steps that run regardless.
  o.images = o.fonts = o.dedupe = false;
  // A raw content stream to compress.
  std::string raw(2000, 'q');
  // Makes a second page, which is why the last event below reads 2 of 2. The 2000 letters run
  // together are no valid operator, and the run must succeed all the same.
  ObjectId plain = optimize_add_page(m, raw, Dictionary{});
  ObjectId contents = *m.get(plain)->as_dict()->get("Contents")->as_reference();
  auto counts = optimize_document(m, o, rec.channel(), cancel);
  ASSERT_TRUE(counts);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[1], Json::parse(R"({"type":"progress","done":2,"total":2})"));
  // The four values are given by position, so a field added to or moved within OptimizeCounts
  // changes what they mean here.
  EXPECT_EQ(*counts, (OptimizeCounts{0, 0, 0, 1}));
  EXPECT_EQ(m.get(first)->as_stream()->dict.get("Width")->as_integer(), 600);
  EXPECT_TRUE(m.get(contents)->as_stream()->dict.get("Filter")->is_name("FlateDecode"));
  EXPECT_LT(m.get(contents)->as_stream()->content.size(), 100u);
}

// The walk of every page's content runs only where an image or a TrueType
// program the subsetter takes could change: a text document with Type 1
// fonts, or with TrueType programs in simple fonts or in composite fonts
// whose codes are not glyph ids, is not walked.
TEST(OptimizeDocument, ContentIsWalkedOnlyWhereAPassCouldUseIt) {
  // The defaults describe the one font shape whose program makes the walk worthwhile. Each case
  // that overrides them departs from that shape in some way and expects no walk.
  struct FontShape {
    const char* subtype = "Type0";
    const char* encoding = "Identity-H";
    const char* descendant = "CIDFontType2";
  };
  // Builds a one-page document showing text in a single font. A null value in the descriptor marks
  // the place for the font program, so a case picks FontFile, FontFile2 or FontFile3 just by
  // naming the key.
  auto text_document = [](Dictionary descriptor, FontShape shape = {}) {
    ObjectModel m = optimize_empty_document();
    // Filler bytes, not a readable font. The decision to walk has to come from the dictionaries,
    // and the full run below must succeed although there is nothing in the program to subset.
    ObjectId program = m.add_object(Object(model::new_stream(Dictionary{}, std::vector<uint8_t>(64, 'f'))));
    descriptor.set("Type", Object::name("FontDescriptor"));
    // Swaps each null for a reference to the program. The /Type entry set just before is not null
    // and passes through unchanged.
    for (auto& [key, value] : descriptor) {
      if (value.is_null()) value = Object(program);
    }
    Dictionary font_dict{{"Type", Object::name("Font")}, {"Subtype", Object::name(shape.subtype)},
                         {"Encoding", Object::name(shape.encoding)}};
    // Compared as a string_view because == on two const char pointers would compare addresses, not
    // text.
    if (std::string_view(shape.subtype) == "Type0") {
      // The descriptor stands inside the descendant font, not as an object of its own.
      model::Array descendants;
      descendants.items.emplace_back(Dictionary{{"Type", Object::name("Font")},
                                                {"Subtype", Object::name(shape.descendant)},
                                                {"FontDescriptor", Object(descriptor)}});
      font_dict.set("DescendantFonts", Object(std::move(descendants)));
    } else {
      // A simple font carries its descriptor itself, so the descendant field of the shape plays no
      // part and its case leaves it empty.
      font_dict.set("FontDescriptor", Object(descriptor));
    }
    ObjectId font = m.add_object(Object(std::move(font_dict)));
    optimize_add_page(m, "BT /F1 12 Tf (Hi) Tj ET", Dictionary{{"Font", Object(Dictionary{{"F1", Object(font)}})}});
    return m;
  };
  OptimizeOptions no_fonts;
  no_fonts.fonts = false;
  OptimizeOptions no_images;
  no_images.images = false;
  ObjectId first, second, thumb;
  struct Case {
    const char* what;
    ObjectModel document;
    OptimizeOptions options;
    bool walked;
  };
  // Not const, since the loop hands each document to optimize_document, which changes it in place.
  Case cases[] = {
      {"Type 1 program", text_document(Dictionary{{"FontFile", Object()}}), OptimizeOptions{}, false},
      {"TrueType program", text_document(Dictionary{{"FontFile2", Object()}}), OptimizeOptions{}, true},
      {"TrueType program of a simple font",
       text_document(Dictionary{{"FontFile2", Object()}}, FontShape{"TrueType", "WinAnsiEncoding", ""}),
       OptimizeOptions{}, false},
      {"TrueType program, codes not glyph ids",
       text_document(Dictionary{{"FontFile2", Object()}}, FontShape{"Type0", "UniJIS-UCS2-H", "CIDFontType2"}),
       OptimizeOptions{}, false},
      {"CFF program of a composite font",
       text_document(Dictionary{{"FontFile3", Object()}}, FontShape{"Type0", "Identity-H", "CIDFontType0"}),
       OptimizeOptions{}, false},
      {"TrueType program, fonts off", text_document(Dictionary{{"FontFile2", Object()}}), no_fonts, false},
      {"images", image_document(first, second, thumb), OptimizeOptions{}, true},
      {"images, images off", image_document(first, second, thumb), no_images, false},
  };
  for (Case& c : cases) {
    // Asked before the document is optimised, because the run changes the model the answer depends
    // on.
    EXPECT_EQ(optimize_needs_content_walk(c.document, c.options), c.walked) << c.what;
    // Unwalked, the pages still count as done one by one.
    Recorder rec;
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(optimize_document(c.document, c.options, rec.channel(), cancel)) << c.what;
    ASSERT_FALSE(rec.events.empty()) << c.what;
    // Holds for walked and unwalked cases alike, as every document in the table has exactly one
    // page.
    EXPECT_EQ(rec.events[0], Json::parse(R"({"type":"progress","done":1,"total":1})")) << c.what;
  }
}

TEST(OptimizeDocument, CancelStopsBeforeTheFirstImage) {
  ObjectId first, second, thumb;
  ObjectModel m = image_document(first, second, thumb);
  Recorder rec;
  // Set before the call, so the run must notice it at the start: not even the page walk may report
  // progress.
  std::atomic<bool> cancel{true};
  auto counts = optimize_document(m, OptimizeOptions{}, rec.channel(), cancel);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().code, "CANCELLED");
  EXPECT_TRUE(rec.events.empty());
  EXPECT_TRUE(m.get(thumb));  // the later steps did not run
}

TEST(OptimizeDocument, DuplicatesMergedOnlyWhenAsked) {
  for (bool dedupe : {true, false}) {
    ObjectModel m = optimize_empty_document();
    ObjectId a = optimize_add_image(m, 8, 8);
    // Made with the same arguments as the first image, so the two are duplicates. At 8 pixels over
    // 8 points they stand at 72 dpi, below the 150 dpi target, which leaves merging as the only
    // change of interest.
    ObjectId b = optimize_add_image(m, 8, 8);
    optimize_add_page(m, optimize_draw("A", 8, 8) + optimize_draw("B", 8, 8), optimize_xobjects({{"A", a}, {"B", b}}));
    std::atomic<bool> cancel{false};
    OptimizeOptions o;
    o.dedupe = dedupe;
    // An empty progress callback is allowed; a caller that wants no events passes none.
    auto counts = optimize_document(m, o, {}, cancel);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->merged, dedupe ? 1u : 0u);
    // Checks both directions at once: the second image must be gone with dedupe on and still
    // present with it off.
    EXPECT_EQ(m.get(b) == nullptr, dedupe);
  }
}

// A JPEG wrapped in Flate is reduced like any JPEG; poppler lists it at its
// new size.
TEST(OptimizeDocument, FlateAroundAJpegIsNoHidingPlace) {
  ObjectModel m = optimize_empty_document();
  ObjectId img = optimize_add_image(m, 600, 600, "DeviceRGB", true, 95);
  model::Stream& s = *m.get_mut(img)->as_stream();
  s.content = model::flate_encode(s.content);
  // Filters are listed in the order a reader undoes them, so Flate comes first and DCT second, the
  // reverse of how the bytes were wrapped.
  s.dict.set("Filter", Object(model::Array{{Object::name("FlateDecode"), Object::name("DCTDecode")}}));
  // 600 pixels over 144 points, two inches, make 300 dpi. At 150 dpi that leaves 300 pixels, the
  // size looked for in the pdfimages listing.
  optimize_add_page(m, optimize_draw("Im", 144, 144), optimize_xobjects({{"Im", img}}));
  std::atomic<bool> cancel{false};
  auto counts = optimize_document(m, OptimizeOptions{}, {}, cancel);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->images, 1u);
  TempDir dir;
  write_file(dir / "out.pdf", optimize_bytes(m));
  const std::string list = run_command("pdfimages -list '" + (dir / "out.pdf").string() + "'").output;
  // Matches the column spacing of pdfimages as well as the values, so width, height, colour,
  // components, bits and encoding are tested as one run of text.
  EXPECT_NE(list.find("   300   300  rgb     3   8  jpeg"), std::string::npos) << list;
}

// Text encodings and LZW give way to Flate: the files come out no larger
// than qpdf's recompressed ones and draw the same in poppler.
TEST(OptimizeDocument, Ascii85AndLzwStreamsAreRecompressed) {
  TempDir dir;
  for (const char* name : {"imagemagick-ASCII85Decode.pdf", "imagemagick-lzw.pdf"}) {
    const auto source = real_fixture(name);
    auto model = model::load_object_model(read_file(source), std::nullopt);
    ASSERT_TRUE(model) << name;
    std::atomic<bool> cancel{false};
    OptimizeOptions options;
    options.level = OptimizeLevel::high;
    ASSERT_TRUE(optimize_document(*model, options, {}, cancel)) << name;
    const std::string ours = (dir / "ours.pdf").string(), peer = (dir / "qpdf.pdf").string();
    write_file(ours, *model::write_pdf(*model, model::WriteOptions{true}));
    // The yardstick is qpdf with object streams and Flate redone at level 9, which makes the size
    // check below a demanding one.
    run_command("qpdf --object-streams=generate --recompress-flate --compression-level=9 '" + source.string() + "' '" +
                peer + "'");
    EXPECT_LE(std::filesystem::file_size(ours), std::filesystem::file_size(peer)) << name;
    // With -c grep prints the number of matching lines, and -a makes it read the PDF as text. The
    // output "0" means that neither filter name is left in readable form in the file.
    EXPECT_EQ(run_command("grep -c -a -E 'ASCII85Decode|LZWDecode' '" + ours + "'").output, "0\n") << name;
    const auto a = render_grey_pages(source.string(), Renderer::poppler, 72);
    const auto b = render_grey_pages(ours, Renderer::poppler, 72);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same page
    // number.
    ASSERT_EQ(a.size(), b.size()) << name;
    for (size_t p = 0; p < a.size(); ++p) EXPECT_EQ(a[p].pixels, b[p].pixels) << name << " page " << p;
  }
}


// zlib data of `raw` at `level` (0: stored blocks only).
std::vector<uint8_t> zlib_at_level(const std::vector<uint8_t>& raw, int level) {
  // compressBound gives the largest size the result can have, so compress2 cannot run out of room.
  // The call then overwrites size with the bytes really written, and the resize trims the buffer
  // to it.
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not compile
  // in a function that returns one.
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), level), Z_OK);
  out.resize(size);
  return out;
}

TEST(DeflatedBelowStrongest, HeaderLevelFirstBlockAndSize) {
  const std::vector<uint8_t> text(4000, 'a');
  struct Case {
    std::vector<uint8_t> data;
    bool expected;
  };
  // The hand-written entries are four bytes or fewer and hold no complete stream: the verdict must
  // come from the header and the start of the first block, without inflating anything.
  const Case cases[] = {
      {zlib_at_level(text, 0), true},   // stored
      {zlib_at_level(text, 1), true},   // fastest
      {zlib_at_level(text, 6), true},   // default
      {zlib_at_level(text, 9), false},  // strongest
      {{0x78, 0xDA, 0x01, 0x00}, true},  // says strongest, yet its first block is stored
      {{0x78, 0xBB, 0x00, 0x00}, false},  // a preset dictionary: not ours to judge
      {{0x78, 0x9D, 0x00}, false},  // header check fails
      {{0x1F, 0x8B, 0x08}, false},  // not zlib
      {{0x78, 0x01}, false},        // too short
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(deflated_below_strongest(cases[i].data), cases[i].expected) << i;
    // At these small sizes both functions agree. They part only for large data at the default
    // level, which the end of the test covers.
    EXPECT_EQ(worth_deflating_anew(cases[i].data), cases[i].expected) << i;
  }
  // Past kDefaultLevelRedone bytes, data at the default level stays as it
  // is; at a fast level it is still deflated anew.
  std::vector<uint8_t> samples(400'000);
  uint32_t state = 1;
  // A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run. Keeping the top
  // 4 bits leaves values 0 to 15, so the 400,000 bytes deflate to roughly half and stay large
  // enough for the size limit to matter.
  for (uint8_t& s : samples) s = uint8_t((state = state * 1103515245 + 12345) >> 28);
  const std::vector<uint8_t> default_level = zlib_at_level(samples, 6), fast = zlib_at_level(samples, 1);
  // Guards the premise: were the constant raised above this size, the checks below would no longer
  // test large data.
  ASSERT_GT(default_level.size(), kDefaultLevelRedone);
  EXPECT_TRUE(deflated_below_strongest(default_level));
  EXPECT_FALSE(worth_deflating_anew(default_level));
  EXPECT_TRUE(worth_deflating_anew(fast));
}

// Streams stored in Flate without compression (zlib level 0), with and
// without a predictor, shrink and draw the same; a stream packed at the
// strongest level is left as it was.
TEST(OptimizeDocument, StoredFlateStreamsArePackedAnew) {
  ObjectModel m = optimize_empty_document();
  std::string drawing;
  // Lays out 37 bars to a row inside a 612 by 792 page. For i = 38 the grey is 0.8, x is 20 + 15 =
  // 35 and y is 30 + 60 = 90. The text repeats itself heavily, so it packs well.
  for (int i = 0; i < 400; ++i) {
    drawing += std::to_string(i % 10 / 10.0) + " g " + std::to_string(20 + i % 37 * 15) + " " +
               std::to_string(30 + i / 37 * 60) + " 12 40 re f\n";
  }
  // A 64 × 64 grey image in PNG "Up" rows: stripes that deflate to little.
  std::vector<uint8_t> rows;
  for (int y = 0; y < 64; ++y) {
    // Every row starts with its filter byte, 2 for "Up", making 65 bytes a row. The first row
    // holds the ramp 0, 4, up to 252; the zeros in later rows mean "same as above", which yields
    // vertical stripes.
    rows.push_back(2);
    for (int x = 0; x < 64; ++x) rows.push_back(y == 0 ? uint8_t(x * 4) : 0);
  }
  const std::vector<uint8_t> drawn(drawing.begin(), drawing.end());
  // The same drawing already at level 9, kept so the form's bytes can be compared one for one
  // after the run.
  const std::vector<uint8_t> strong = zlib_at_level(drawn, 9);
  ObjectId image = m.add_object(Object(model::new_stream(
      Dictionary{{"Type", Object::name("XObject")},
                 {"Subtype", Object::name("Image")},
                 {"Width", Object::integer(64)},
                 {"Height", Object::integer(64)},
                 {"ColorSpace", Object::name("DeviceGray")},
                 {"BitsPerComponent", Object::integer(8)},
                 {"Filter", Object::name("FlateDecode")},
                 {"DecodeParms", Object(Dictionary{{"Predictor", Object::integer(12)}, {"Columns", Object::integer(64)}})}},
      zlib_at_level(rows, 0))));
  ObjectId form = m.add_object(Object(model::new_stream(
      Dictionary{{"Type", Object::name("XObject")},
                 {"Subtype", Object::name("Form")},
                 {"BBox", Object(model::Array{{Object::integer(0), Object::integer(0), Object::integer(612),
                                               Object::integer(792)}})},
                 {"Filter", Object::name("FlateDecode")}},
      strong)));
  const ObjectId page = optimize_add_page(m, drawing + optimize_draw("Im", 128, 128, 400, 600) + "/Fm Do\n",
                                          optimize_xobjects({{"Im", image}, {"Fm", form}}));
  const ObjectId contents = *m.get(page)->as_dict()->get("Contents")->as_reference();
  model::Stream& content = *m.get_mut(contents)->as_stream();
  content.content = zlib_at_level(drawn, 0);
  content.dict.set("Filter", Object::name("FlateDecode"));
  // The bytes were just replaced by hand, so the length recorded for the earlier content no longer
  // fits and is set again.
  content.dict.set("Length", Object::integer(int64_t(content.content.size())));
  // A test of the stream itself, not of the image pass, which may turn
  // pictures into JPEG.
  OptimizeOptions options;
  options.images = false;

  TempDir dir;
  const std::string before = (dir / "before.pdf").string(), after = (dir / "after.pdf").string();
  write_file(before, optimize_bytes(m));
  // Both sizes are taken before the run, because optimize_document rewrites the streams inside the
  // same model.
  const size_t stored_content = m.get(contents)->as_stream()->content.size();
  const size_t stored_image = m.get(image)->as_stream()->content.size();
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(optimize_document(m, options, {}, cancel));
  write_file(after, optimize_bytes(m));

  EXPECT_LT(m.get(contents)->as_stream()->content.size(), stored_content / 4);
  EXPECT_LT(m.get(image)->as_stream()->content.size(), stored_image / 4);
  EXPECT_EQ(m.get(form)->as_stream()->content, strong);
  const model::Dictionary& image_dict = m.get(image)->as_stream()->dict;
  // Repacking changes the byte count, so /Length has to follow it.
  EXPECT_EQ(image_dict.get("Length")->as_integer(), int64_t(m.get(image)->as_stream()->content.size()));
  ASSERT_TRUE(image_dict.get("DecodeParms"));
  // Only the Flate layer is redone. The rows inside keep their filter bytes, so the predictor
  // entry has to survive for the image to decode.
  EXPECT_EQ(image_dict.get("DecodeParms")->as_dict()->get("Predictor")->as_integer(), 12);
  EXPECT_LT(std::filesystem::file_size(after) * 2, std::filesystem::file_size(before));
  // qpdf exits with 0 only when it finds neither errors nor warnings, so this also rules out
  // damage that a tolerant renderer would hide.
  EXPECT_EQ(run_command("qpdf --check '" + after + "' >/dev/null 2>&1").status, 0);
  const auto a = render_grey_pages(before, Renderer::poppler, 72);
  const auto b = render_grey_pages(after, Renderer::poppler, 72);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].pixels, b[0].pixels);
}

}  // namespace
}  // namespace qv
