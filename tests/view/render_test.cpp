#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "pdf/engine/commit.h"
#include "pdf/images/image_file.h"
#include "pdf/view/render.h"
#include "support/engine_support.h"
#include "support/mini_pdf.h"
#include "support/test_support.h"

namespace qv {
namespace {

// A page of w × h points with a pure red square of 10 points in its top-left corner.
std::vector<uint8_t> red_corner_pdf(double w = 100, double h = 50) {
  test::MiniPdf pdf;
  test::PageSpec p;
  p.width = w;
  p.height = h;
  p.content = "1 0 0 rg 0 " + test::pdf_num(h - 10) + " 10 10 re f\n";
  pdf.add_page(p);
  return pdf.build();
}

std::pair<uint32_t, uint32_t> raw_size(const std::vector<uint8_t>& b) {
  auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
  return {u32(0), u32(4)};
}

const uint8_t* raw_pixel(const std::vector<uint8_t>& b, uint32_t x, uint32_t y) {
  return b.data() + 8 + (size_t(y) * raw_size(b).first + x) * 4;
}

struct RenderTest : ::testing::Test {
  test::TestEngine e;
  Result<RenderBytes> render(uint32_t doc, uint32_t page, float scale, std::optional<Tile> tile = std::nullopt,
                             bool png = false) {
    return render_page_job(e.ctx, doc, page, scale, tile, png);
  }
};

TEST_F(RenderTest, ChecksComeInOrderAndTheScaleRangeIsExact) {
  uint32_t doc = e.open(red_corner_pdf(4, 4));
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(render(doc + 1, 5, kNaN).error().code, "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(render(doc, 1, kNaN).error().code, "PAGE_OUT_OF_RANGE");  // before the scale is looked at
  for (float bad : {256.0001f, 0.0f, -0.0f, -1.0f, kNaN, kInf, -kInf}) {
    EXPECT_EQ(render(doc, 0, bad).error().code, "INVALID_SCALE") << bad;
  }
  EXPECT_TRUE(render(doc, 0, kNaN, Tile{-1, 0, 0, 0}).error().code == "INVALID_SCALE");
  auto max = render(doc, 0, 256.0f);
  ASSERT_TRUE(max);
  EXPECT_EQ(raw_size(**max), (std::pair<uint32_t, uint32_t>{1024, 1024}));
  EXPECT_TRUE(e.ctx.render_cache.entries.size() == 1u);
}

TEST_F(RenderTest, TinyPageGivesOnePixelAndSizeLimitIsInclusive) {
  test::MiniPdf pdf;
  test::PageSpec tiny;
  tiny.width = 0.1;
  tiny.height = 0.1;
  pdf.add_page(tiny);
  test::PageSpec big;
  big.width = 4096;
  big.height = 4096;
  pdf.add_page(big);
  big.width = 4097;
  pdf.add_page(big);
  uint32_t doc = e.open(pdf.build());
  auto one = render(doc, 0, 1.0f);
  ASSERT_TRUE(one);
  EXPECT_EQ(raw_size(**one), (std::pair<uint32_t, uint32_t>{1, 1}));
  EXPECT_EQ((*one)->size(), 12u);
  auto largest = render(doc, 1, 1.0f);
  ASSERT_TRUE(largest);
  EXPECT_EQ((*largest)->size(), 8u + 4096u * 4096u * 4u);
  uint64_t total = e.ctx.render_cache.total;
  EXPECT_EQ(render(doc, 2, 1.0f).error().code, "RENDER_TOO_LARGE");
  EXPECT_EQ(e.ctx.render_cache.total, total);  // a refused request leaves the cache as it was
  // As a tile the same page is fine.
  auto tile = render(doc, 2, 1.0f, Tile{0, 0, 256, 256});
  ASSERT_TRUE(tile);
  EXPECT_EQ(raw_size(**tile), (std::pair<uint32_t, uint32_t>{256, 256}));
}

TEST_F(RenderTest, TilesAreValidatedAndClippedToThePage) {
  uint32_t doc = e.open(red_corner_pdf());  // 100 × 50 pixels at scale 1
  auto edge = render(doc, 0, 1.0f, Tile{99, 0, 1000, 1000});
  ASSERT_TRUE(edge);
  EXPECT_EQ(raw_size(**edge), (std::pair<uint32_t, uint32_t>{1, 50}));
  for (Tile bad : {Tile{100, 0, 10, 10}, Tile{-1, 0, 10, 10}, Tile{0, 50, 10, 10}, Tile{0, -1, 10, 10},
                   Tile{0, 0, 0, 10}, Tile{0, 0, 10, 0}, Tile{0, 0, -5, 10}}) {
    EXPECT_EQ(render(doc, 0, 1.0f, bad).error().code, "INVALID_TILE") << bad.x << "," << bad.y << "," << bad.w << "," << bad.h;
  }
}

TEST_F(RenderTest, RawPixelsAreRgbaOpaqueAndTilesMatchTheWholePage) {
  uint32_t doc = e.open(red_corner_pdf());
  auto whole = render(doc, 0, 2.0f);
  ASSERT_TRUE(whole);
  const auto& w = **whole;
  ASSERT_EQ(raw_size(w), (std::pair<uint32_t, uint32_t>{200, 100}));
  ASSERT_EQ(w.size(), 8u + 200u * 100u * 4u);
  const uint8_t red[4] = {255, 0, 0, 255};
  const uint8_t white[4] = {255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(raw_pixel(w, 5, 5), red, 4), 0);
  EXPECT_EQ(std::memcmp(raw_pixel(w, 150, 80), white, 4), 0);
  for (size_t i = 8 + 3; i < w.size(); i += 4) ASSERT_EQ(w[i], 255) << "pixel " << (i - 8) / 4;

  auto tile = render(doc, 0, 2.0f, Tile{10, 5, 30, 20});
  ASSERT_TRUE(tile);
  ASSERT_EQ(raw_size(**tile), (std::pair<uint32_t, uint32_t>{30, 20}));
  for (uint32_t y = 0; y < 20; ++y) {
    ASSERT_EQ(std::memcmp(raw_pixel(**tile, 0, y), raw_pixel(w, 10, 5 + y), 30 * 4), 0) << "row " << y;
  }
}

// The page view may put on screen the band of a page from its top down to
// the viewport's bottom before the whole page arrives, and the whole then
// replaces it. It asks for the band and 64 rows more, and shows only the rows
// above those: they must be the very pixels of the same rows of the whole
// page, text, images and form fields alike, wherever the viewport ends. (The
// last rows of a band can be a shade off: text cut by the bitmap's edge.)
TEST_F(RenderTest, ABandFromThePagesTopIsTheWholePageAboveItsLastRows) {
  constexpr int32_t kMargin = 64;
  struct Case {
    const char* file;
    uint32_t page;
    float scale;
    int32_t step;  // rows shown: step, 2 × step, ... down to the page's foot
  };
  const Case cases[] = {
      // The guide at the scale of a window 1056 pixels wide; a page of text
      // and one with images at other scales; a form.
      {"reportlab-userguide.pdf", 0, 1.774f, 29},
      {"reportlab-userguide.pdf", 5, 1.774f, 83},
      {"reportlab-userguide.pdf", 1, 2.5f, 211},
      {"pdflatex-image.pdf", 0, 1.6f, 31},
      {"imagemagick-images.pdf", 0, 1.3f, 17},
      {"pdflatex-forms.pdf", 0, 1.5f, 97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page + 1));
    uint32_t doc = e.open_file(test::real_fixture(c.file));
    auto whole = render(doc, c.page, c.scale);
    ASSERT_TRUE(whole);
    const auto [ww, wh] = raw_size(**whole);
    for (int32_t shown = c.step; shown < int32_t(wh); shown += c.step) {
      auto band = render(doc, c.page, c.scale, Tile{0, 0, int32_t(ww), shown + kMargin});
      ASSERT_TRUE(band);
      ASSERT_EQ(raw_size(**band), (std::pair<uint32_t, uint32_t>{ww, std::min(uint32_t(shown + kMargin), wh)}));
      for (uint32_t y = 0; y < uint32_t(shown); ++y) {
        ASSERT_EQ(std::memcmp(raw_pixel(**band, 0, y), raw_pixel(**whole, 0, y), size_t(ww) * 4), 0)
            << shown << " rows shown, row " << y;
      }
    }
  }
}

TEST_F(RenderTest, PngAnswerIsAnRgbaPngOfTheSamePixels) {
  uint32_t doc = e.open(red_corner_pdf());
  auto png = render(doc, 0, 1.0f, std::nullopt, true);
  ASSERT_TRUE(png);
  const auto& b = **png;
  ASSERT_GT(b.size(), 33u);
  EXPECT_EQ(std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(b.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(b[19], 100);  // width (big-endian, low byte)
  EXPECT_EQ(b[23], 50);   // height
  EXPECT_EQ(b[24], 8);    // bit depth
  EXPECT_EQ(b[25], 6);    // colour type RGBA
  EXPECT_EQ(b[28], 0);    // not interlaced
  EXPECT_EQ(b.capacity(), b.size());  // the cache holds exactly what it counts
  auto raw = render(doc, 0, 1.0f);
  ASSERT_TRUE(raw);
  EXPECT_NE(png->get(), raw->get());  // PNG and raw are cached apart
  EXPECT_EQ(e.ctx.render_cache.entries.size(), 2u);
}

TEST_F(RenderTest, RepeatedRequestsComeFromTheCache) {
  uint32_t doc = e.open(red_corner_pdf());
  auto first = render(doc, 0, 1.0001f);
  auto second = render(doc, 0, 1.0004f);  // rounds to the same thousandths
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  auto& entry = e.ctx.render_cache.entries.begin()->second;
  EXPECT_EQ(entry.last_used, e.ctx.render_cache.tick);
  // Tiles differing only beyond the page edge are cached apart.
  auto t1 = render(doc, 0, 1.0f, Tile{90, 0, 10, 10});
  auto t2 = render(doc, 0, 1.0f, Tile{90, 0, 50, 10});
  ASSERT_TRUE(t1 && t2);
  EXPECT_NE(t1->get(), t2->get());
  EXPECT_EQ(**t1, **t2);
  EXPECT_EQ(e.ctx.render_cache.entries.size(), 3u);
}

TEST_F(RenderTest, AnEditOrACloseDropsTheDocumentsRenders) {
  uint32_t doc = e.open(red_corner_pdf());
  uint32_t other = e.open(red_corner_pdf());
  auto before = render(doc, 0, 1.0f);
  ASSERT_TRUE(render(other, 0, 1.0f));
  ASSERT_TRUE(before);
  ASSERT_TRUE(mark_document_changed(e.ctx, doc));
  EXPECT_EQ(e.ctx.render_cache.entries.size(), 1u);
  auto after = render(doc, 0, 1.0f);
  ASSERT_TRUE(after);
  EXPECT_NE(before->get(), after->get());  // drawn again for the new revision
  EXPECT_EQ(e.ctx.render_cache.entries.size(), 2u);
  uint64_t other_size = (*after)->size();
  EXPECT_TRUE(close_document(e.ctx, doc));
  EXPECT_EQ(e.ctx.render_cache.entries.size(), 1u);
  EXPECT_EQ(e.ctx.render_cache.total, other_size);
}

TEST_F(RenderTest, FormFieldsAreDrawnForDocumentsWithAForm) {
  uint32_t doc = e.open_file(test::real_fixture("pdflatex-forms.pdf"));
  ASSERT_NE(e.ctx.documents.at(doc).pdf.form(), nullptr);
  auto page = render(doc, 0, 0.5f);
  ASSERT_TRUE(page);
  size_t dark = 0;
  for (size_t i = 8; i < (*page)->size(); i += 4) dark += (**page)[i] < 128;
  EXPECT_GT(dark, 0u);
}

// A raw answer let go lends its buffer to the next render: nothing of the
// page drawn before shows through, in the raw answer or in a PNG.
TEST_F(RenderTest, ABufferLetGoShowsNothingOfItsPage) {
  test::MiniPdf pdf;
  test::PageSpec red;
  red.width = 100;
  red.height = 50;
  red.content = "1 0 0 rg 0 0 100 50 re f\n";
  pdf.add_page(red);
  test::PageSpec blank = red;
  blank.content = "0 0 1 rg 0 40 10 10 re f\n";
  pdf.add_page(blank);
  uint32_t doc = e.open(pdf.build());
  const uint8_t white[4] = {255, 255, 255, 255};
  const uint8_t blue[4] = {0, 0, 255, 255};
  for (bool png : {false, true}) {
    for (float scale : {2.0f, 2.05f}) {
      SCOPED_TRACE(std::to_string(scale) + (png ? " png" : " raw"));
      auto first = render(doc, 0, scale);
      ASSERT_TRUE(first);
      EXPECT_EQ(raw_pixel(**first, 50, 50)[1], 0);
      first = fail("DROPPED");
      e.ctx.render_cache.entries.clear();
      e.ctx.render_cache.total = 0;
      auto second = render(doc, 1, scale, std::nullopt, png);
      ASSERT_TRUE(second);
      std::vector<uint8_t> raw;
      if (png) {
        auto decoded = decode_png_rgba(**second);
        ASSERT_TRUE(decoded);
        raw = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) raw[size_t(i)] = uint8_t(decoded->width >> (8 * i));
        for (int i = 0; i < 4; ++i) raw[4 + size_t(i)] = uint8_t(decoded->height >> (8 * i));
        raw.insert(raw.end(), decoded->pixels.begin(), decoded->pixels.end());
      } else {
        raw = **second;
      }
      EXPECT_EQ(std::memcmp(raw_pixel(raw, 2, 2), blue, 4), 0);
      EXPECT_EQ(std::memcmp(raw_pixel(raw, 150, 80), white, 4), 0);
      EXPECT_EQ(std::memcmp(raw_pixel(raw, 50, 50), white, 4), 0);
      e.ctx.render_cache.entries.clear();
      e.ctx.render_cache.total = 0;
    }
  }
}

TEST(RoundToI32, HalfAwayFromZeroSaturatingNaNIsZero) {
  EXPECT_EQ(round_to_i32(2.5f), 3);
  EXPECT_EQ(round_to_i32(-2.5f), -3);
  EXPECT_EQ(round_to_i32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(round_to_i32(1e20f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(round_to_i32(-1e20f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(page_pixel_size(0.1f, 0.4f, 1.0f), (std::pair<int32_t, int32_t>{1, 1}));
  EXPECT_EQ(page_pixel_size(612, 792, 2), (std::pair<int32_t, int32_t>{1224, 1584}));
}

}  // namespace
}  // namespace qv
