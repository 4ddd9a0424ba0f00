// Image re-encoding: which images are touched, down-sampling, the size
// margins, soft masks, and the area-averaging resize.

#include "pdf/optimize/images.h"

#include <gtest/gtest.h>

#include "optimize/optimize_fixture.h"
#include "pdf/optimize/passes.h"
#include "support/pdf_fixture.h"

namespace qv {
namespace {

using namespace test;

// Image re-encoding is checked from its arithmetic up to rendered pages. The first two tests fix
// the numbers for the box resize and the effective resolution, and the Reencode tests then call
// reencode_image on one image at a time and read the stream back through stream_of. One test goes
// through optimize_document instead, because there the size of each use has to be found by walking
// nested forms. stream_of requires that the id names an existing stream, and it is called again
// after each pass to see the current content.
const model::Stream& stream_of(const ObjectModel& m, ObjectId id) { return *m.get(id)->as_stream(); }

TEST(ResampleBox, AveragesBlocks) {
  DecodedImage img;
  img.width = 4;
  img.height = 2;
  img.components = 1;
  img.samples = {0, 10, 20, 30, 40, 50, 60, 70};
  DecodedImage half = resample_box(img, 2, 1);
  EXPECT_EQ(half.samples, (std::vector<uint8_t>{25, 45}));  // (0+10+40+50+2)/4 = 25, (20+30+60+70+2)/4 = 45
  EXPECT_EQ(half.width, 2u);
  EXPECT_EQ(half.components, 1u);
  DecodedImage one = resample_box(img, 1, 1);
  // All eight samples add up to 280, and 280 / 8 = 35.
  EXPECT_EQ(one.samples, (std::vector<uint8_t>{35}));
  // Enlarging repeats samples instead of blending them: twice the width gives 0, 0, 10 and so on.
  DecodedImage up = resample_box(img, 8, 2);
  EXPECT_EQ(up.samples[0], 0);
  EXPECT_EQ(up.samples[1], 0);
  EXPECT_EQ(up.samples[2], 10);
}

TEST(EffectiveResolution, SmallerDirectionAndDegenerateDrawings) {
  // Usage is in points. 600 px over 144 pt, or 2 in, is 300 ppi, while 600 px over 72 pt is 600
  // ppi, and the smaller value counts.
  EXPECT_FLOAT_EQ(effective_resolution(600, 600, ImageUsage{144, 72}), 300.0f);
  EXPECT_FLOAT_EQ(effective_resolution(600, 300, ImageUsage{144, 144}), 150.0f);
  // A drawing without size still gets a finite answer, the same as 20 px over a thousandth of an
  // inch.
  EXPECT_FLOAT_EQ(effective_resolution(20, 20, ImageUsage{0, 0}), 20000.0f);
}

struct ReencodeCase {
  const char* name;
  uint32_t w, h;
  std::string space;
  bool jpeg;
  ImageUsage usage;
  OptimizeLevel level;
  float target;
  uint8_t quality;
  // When this is false the test stops after checking the return value, so new_w is not looked at.
  bool replaced;
  uint64_t new_w;
};

TEST(Reencode, Cases) {
  // Down-sampling starts above 1.3 times the target: 390 px over 2 in is exactly 195 ppi and keeps
  // its size, while 392 px is 196 ppi and drops to 150 * 2 = 300 px. The small JPEG has 72 ppi,
  // below its target of 96, so only its quality changes. For the degenerate drawing the target
  // size rounds to less than a pixel and is held at 1.
  const ReencodeCase cases[] = {
      {"narrow", 15, 2000, "DeviceRGB", false, {10, 10}, OptimizeLevel::balanced, 150, 72, false, 0},
      // 600 px over 2 in = 300 ppi > 195: down-sampled to 300 px.
      {"downsample", 600, 300, "DeviceRGB", false, {144, 72}, OptimizeLevel::balanced, 150, 72, true, 300},
      {"exactly 195", 390, 390, "DeviceRGB", false, {144, 144}, OptimizeLevel::balanced, 150, 72, true, 390},
      {"196", 392, 392, "DeviceRGB", false, {144, 144}, OptimizeLevel::balanced, 150, 72, true, 300},
      // At high, an image that needs no down-sampling stays unless it was a JPEG.
      {"high flate", 600, 300, "DeviceRGB", false, {144, 72}, OptimizeLevel::high, 300, 85, false, 0},
      {"high jpeg", 600, 300, "DeviceRGB", true, {144, 72}, OptimizeLevel::high, 300, 85, true, 600},
      {"small jpeg at 55", 200, 200, "DeviceGray", true, {200, 200}, OptimizeLevel::small, 96, 55, true, 200},
      {"cmyk", 64, 64, "DeviceCMYK", false, {10, 10}, OptimizeLevel::balanced, 150, 72, false, 0},
      {"degenerate drawing", 40, 40, "DeviceRGB", false, {0, 0}, OptimizeLevel::balanced, 150, 72, true, 1},
  };
  for (const ReencodeCase& c : cases) {
    ObjectModel m = optimize_empty_document();
    ObjectId id;
    // The CMYK image is made by hand, with four raw bytes per pixel and no filter.
    if (c.space == "DeviceCMYK") {
      std::vector<uint8_t> px(size_t(c.w) * c.h * 4, 7);
      id = m.add_object(Object(model::new_stream(Dictionary{{"Subtype", Object::name("Image")},
                                                            {"Width", Object::integer(c.w)},
                                                            {"Height", Object::integer(c.h)},
                                                            {"ColorSpace", Object::name("DeviceCMYK")},
                                                            {"BitsPerComponent", Object::integer(8)}},
                                                 px)));
    } else {
      id = optimize_add_image(m, c.w, c.h, c.space, c.jpeg);
    }
    // Taken before the call, since a replaced image gets new content under the same id.
    const size_t old_size = stream_of(m, id).content.size();
    const bool replaced = reencode_image(m, id, c.usage, c.target, c.quality, c.level);
    EXPECT_EQ(replaced, c.replaced) << c.name;
    if (!replaced) continue;
    const model::Stream& s = stream_of(m, id);
    EXPECT_TRUE(s.dict.get("Filter")->is_name("DCTDecode")) << c.name;
    EXPECT_EQ(s.dict.get("Width")->as_integer(), int64_t(c.new_w)) << c.name;
    EXPECT_LT(s.content.size(), old_size) << c.name;
    EXPECT_TRUE(s.dict.get("ColorSpace")->is_name(c.space)) << c.name;
  }
}

TEST(Reencode, SizeMargins) {
  // A JPEG re-encoded at the same quality is barely smaller: not 10 % less, kept.
  ObjectModel m = optimize_empty_document();
  ObjectId jpeg = optimize_add_image(m, 64, 64, "DeviceRGB", true, 72);
  // 64 px over 64 pt is 72 ppi, so no pixels are dropped and only the change in JPEG size can
  // decide.
  EXPECT_FALSE(reencode_image(m, jpeg, ImageUsage{64, 64}, 150, 72, OptimizeLevel::balanced));
  // A Flate image must halve; the same image stored raw without a filter does so easily.
  ObjectId flate = optimize_add_image(m, 64, 64);
  const auto before = stream_of(m, flate).content;
  // Both outcomes are accepted, and each has its own rule: a kept image must have unchanged bytes,
  // a replaced one must be less than half as large.
  const bool flate_replaced = reencode_image(m, flate, ImageUsage{64, 64}, 150, 72, OptimizeLevel::balanced);
  if (!flate_replaced) {
    EXPECT_EQ(stream_of(m, flate).content, before);
  }
  if (flate_replaced) {
    EXPECT_LT(stream_of(m, flate).content.size() * 2, before.size());
  }
}

TEST(Reencode, ColourSpaces) {
  ObjectModel m = optimize_empty_document();
  // The profile streams are empty, so N, the number of components, is all that tells them apart.
  auto icc = [&](int n) { return m.add_object(Object(model::new_stream(Dictionary{{"N", Object::integer(n)}}, std::vector<uint8_t>{}))); };
  struct Case {
    Object space;
    bool touched;
  };
  std::vector<Case> cases;
  // Three components and one component can become an RGB or grey JPEG. Four components, palette
  // indexes and calibrated colour are left as they are.
  cases.push_back({Object(model::Array{{Object::name("ICCBased"), Object(icc(3))}}), true});
  cases.push_back({Object(model::Array{{Object::name("ICCBased"), Object(icc(1))}}), true});
  cases.push_back({Object(model::Array{{Object::name("ICCBased"), Object(icc(4))}}), false});
  cases.push_back({Object(model::Array{{Object::name("Indexed"), Object::name("DeviceRGB"), Object::integer(1),
                                        Object::string("abcdef")}}),
                   false});
  cases.push_back({Object(model::Array{{Object::name("CalRGB"), Object(Dictionary{})}}), false});
  for (const Case& c : cases) {
    ObjectId id = optimize_add_image(m, 400, 400, "DeviceRGB");
    model::Stream& s = *m.get_mut(id)->as_stream();
    if (c.space.as_array() && c.space.as_array()->items[0].is_name("ICCBased")) {
      auto n = m.get(*c.space.as_array()->items[1].as_reference())->as_stream()->dict.get("N")->as_integer();
      if (n == 1) {
        // The image was created with three samples per pixel. With N = 1 the data must shrink to
        // one sample per pixel, or it would not fit the new colour space.
        auto px = optimize_picture(400, 400, 1);
        s.content = model::flate_encode(px);
      }
    }
    s.dict.set("ColorSpace", c.space);
    // 400 px over 20 pt is 1440 ppi, far above the target, so a refusal can only come from the
    // colour space.
    EXPECT_EQ(reencode_image(m, id, ImageUsage{20, 20}, 150, 72, OptimizeLevel::balanced), c.touched);
  }
  ObjectId mask = optimize_add_image(m, 400, 400, "DeviceGray");
  // ImageMask turns the image into a stencil that says where to paint, which JPEG losses would
  // damage.
  m.get_mut(mask)->as_stream()->dict.set("ImageMask", Object::boolean(true));
  EXPECT_FALSE(reencode_image(m, mask, ImageUsage{20, 20}, 150, 72, OptimizeLevel::balanced));
}

// An image drawn small on the page and large through a nested form keeps the
// pixels of its large use; a colour-keyed image is never made a JPEG. Checked
// with poppler: pdfimages lists the sizes, pdftoppm draws the same page.
TEST(Reencode, LargestUseDecidesAndColourKeysStayLossless) {
  ObjectModel m = optimize_empty_document();
  ObjectId img = optimize_add_image(m, 600, 600);
  ObjectId keyed = optimize_add_image(m, 400, 400);
  model::Array key;
  // The pairs are a minimum and maximum for each component, so pixels with all three values from 0
  // to 60 are transparent. JPEG shifts sample values slightly and would change which pixels fall
  // inside.
  for (int v : {0, 60, 0, 60, 0, 60}) key.items.push_back(Object::integer(v));
  m.get_mut(keyed)->as_stream()->dict.set("Mask", Object(std::move(key)));
  // Drawn into the unit square, so the matrices in the outer form alone decide the final size.
  const std::string inner_content = optimize_draw("Im", 1, 1);
  ObjectId inner = m.add_object(Object(model::new_stream(
      Dictionary{{"Type", Object::name("XObject")}, {"Subtype", Object::name("Form")},
                 {"BBox", Object(model::Array{{Object::integer(0), Object::integer(0), Object::integer(1), Object::integer(1)}})},
                 {"Resources", Object(optimize_xobjects({{"Im", img}}))}},
      std::vector<uint8_t>(inner_content.begin(), inner_content.end()))));
  // The small use comes first, at 28 pt and about 1543 ppi. Going by that use alone would shrink
  // the image far too much for the 400 pt use that follows.
  const std::string outer_content = "q 28 0 0 28 20 20 cm /In Do Q q 400 0 0 400 20 150 cm /In Do Q";
  ObjectId outer = m.add_object(Object(model::new_stream(
      Dictionary{{"Type", Object::name("XObject")}, {"Subtype", Object::name("Form")},
                 {"BBox", Object(model::Array{{Object::integer(0), Object::integer(0), Object::integer(612), Object::integer(792)}})},
                 {"Resources", Object(optimize_xobjects({{"In", inner}}))}},
      std::vector<uint8_t>(outer_content.begin(), outer_content.end()))));
  // At 100 pt the keyed image has 288 ppi, so its resolution would not protect it from
  // re-encoding.
  optimize_add_page(m, "/Out Do " + optimize_draw("Ky", 100, 100, 450, 20),
                    optimize_xobjects({{"Out", outer}, {"Ky", keyed}}));

  TempDir dir;
  const std::string before = (dir.path() / "before.pdf").string(), after = (dir.path() / "after.pdf").string();
  write_file(before, optimize_bytes(m));
  std::atomic<bool> cancel{false};
  OptimizeOptions options;
  options.level = OptimizeLevel::small;
  ASSERT_TRUE(optimize_document(m, options, {}, cancel));
  write_file(after, optimize_bytes(m));
  // 600 px over 400 pt is 108 ppi: below every target, so nothing is down-sampled.
  const std::string list = run_command("pdfimages -list '" + after + "'").output;
  // The spaces around the numbers keep them from matching inside longer ones.
  EXPECT_NE(list.find("   600   600 "), std::string::npos) << list;
  EXPECT_EQ(stream_of(m, keyed).dict.get("Filter")->is_name("DCTDecode"), false);
  const auto a = render_grey_pages(before, Renderer::poppler, 72), b = render_grey_pages(after, Renderer::poppler, 72);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(a[0].pixels.size(), b[0].pixels.size());
  // The keyed image's square, 100 pt at (450, 20): the same pixels.
  int worst = 0;
  const uint32_t w = a[0].width;
  // At 72 dpi one pixel is one point, and rows count from the top while PDF counts from the
  // bottom. The square from y = 20 to 120 covers rows 672 to 771, and the loops stay two pixels
  // inside it to leave out blended edges.
  for (uint32_t y = 792 - 118; y < 792 - 22; ++y) {
    for (uint32_t x = 452; x < 548; ++x) {
      worst = std::max(worst, std::abs(int(a[0].pixels[y * w + x]) - int(b[0].pixels[y * w + x])));
    }
  }
  EXPECT_EQ(worst, 0);
}

TEST(Reencode, SoftMasksFollowADownSampledImage) {
  for (int bits : {8, 1, 16}) {
    ObjectModel m = optimize_empty_document();
    ObjectId image = optimize_add_image(m, 400, 200);
    // Rows are padded to whole bytes: 400 bytes at 8 bits, 50 at 1 bit and 800 at 16 bits.
    const uint32_t row = (400 * uint32_t(bits) + 7) / 8;
    std::vector<uint8_t> alpha(size_t(row) * 200 * (bits == 16 ? 1 : 1));
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i * 13);
    ObjectId smask = m.add_object(Object(model::new_stream(Dictionary{{"Subtype", Object::name("Image")},
                                                                      {"Width", Object::integer(400)},
                                                                      {"Height", Object::integer(200)},
                                                                      {"ColorSpace", Object::name("DeviceGray")},
                                                                      {"BitsPerComponent", Object::integer(bits)}},
                                                           alpha)));
    m.get_mut(image)->as_stream()->dict.set("SMask", Object(smask));
    // 400 px over 72 pt is 400 ppi, so the image is due to become 150 by 75.
    const bool replaced = reencode_image(m, image, ImageUsage{72, 36}, 150, 72, OptimizeLevel::balanced);
    // A mask that is not 8-bit holds back its image too, so the pair is either resized together or
    // left alone.
    EXPECT_EQ(replaced, bits == 8) << bits;
    const model::Stream& mask = stream_of(m, smask);
    if (bits == 8) {
      EXPECT_EQ(mask.dict.get("Width")->as_integer(), 150);
      EXPECT_EQ(mask.dict.get("Height")->as_integer(), 75);
      // The mask is resized but not turned into a JPEG, whose losses would show as uneven
      // transparency.
      EXPECT_FALSE(mask.dict.get("Filter") && mask.dict.get("Filter")->is_name("DCTDecode"));
      // The mask is replaced under its own id, so the image's SMask reference stays valid.
      EXPECT_EQ(*stream_of(m, image).dict.get("SMask")->as_reference(), smask);
      EXPECT_EQ(stream_of(m, image).dict.get("Width")->as_integer(), 150);
    } else {
      EXPECT_EQ(mask.dict.get("Width")->as_integer(), 400);
      EXPECT_EQ(stream_of(m, image).dict.get("Width")->as_integer(), 400);
    }
  }
}

}  // namespace
}  // namespace qv
