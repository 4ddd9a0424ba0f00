/*
 * Checks drawing a whole page straight to an image of four bytes a pixel, and the scale limit that
 * keeps huge pages to about a hundred million pixels. The drawing tests open a small generated
 * document in a fresh engine and look at image size, single pixels and error codes; the limit is
 * checked by arithmetic alone, with no document.
 */
#include <gtest/gtest.h>

#include "pdf/view/rasterize.h"
#include "pdf/view/render.h"
#include "support/engine_support.h"
#include "support/mini_pdf.h"

namespace qv {
namespace {

std::vector<uint8_t> red_and_letter_pdf() {
  test::MiniPdf pdf;
  test::PageSpec p;
  // PDF's y axis points up, so a square from 782 to 792 touches the top left corner, where the
  // image's rows begin.
  p.content = "1 0 0 rg 0 782 10 10 re f\n";
  pdf.add_page(p);  // 612 × 792
  return pdf.build();
}

TEST(RenderPageBgra, WholePageAtTheScaleInBlueGreenRedOrder) {
  test::TestEngine e;
  uint32_t doc = e.open(red_and_letter_pdf());
  auto image = render_page_bgra(e.ctx, doc, 0, 2.0f);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1224u);
  EXPECT_EQ(image->height, 1584u);
  EXPECT_EQ(image->pixels.size(), 7'755'264u);
  // Row 5, column 5 is inside the square, which covers pixels 0 to 19 each way at scale 2.
  const uint8_t* red = image->pixels.data() + (5 * 1224 + 5) * 4;
  EXPECT_EQ((std::vector<uint8_t>(red, red + 4)), (std::vector<uint8_t>{0, 0, 255, 255}));
  const uint8_t* white = image->pixels.data() + (1000 * 1224 + 1000) * 4;
  EXPECT_EQ((std::vector<uint8_t>(white, white + 4)), (std::vector<uint8_t>{255, 255, 255, 255}));
  // This way of drawing leaves no entry in the engine's render cache.
  EXPECT_TRUE(e.ctx.render_cache.entries.empty());
}

TEST(RenderPageBgra, ErrorsAndDegenerateScales) {
  test::TestEngine e;
  uint32_t doc = e.open(red_and_letter_pdf());
  EXPECT_EQ(render_page_bgra(e.ctx, doc, 1, 1.0f).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(render_page_bounded_bgra(e.ctx, doc, 1, 1.0f).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(render_page_bgra(e.ctx, doc + 1, 0, 1.0f).error().code, "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(render_page_bounded_bgra(e.ctx, doc + 1, 0, 1.0f).error().code, "DOCUMENT_NOT_FOUND");
  // Such scales are no error: the image shrinks to a single pixel.
  for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    auto image = render_page_bgra(e.ctx, doc, 0, s);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->pixels.size(), 4u);
  }
}

TEST(RenderPageRgba, LargePagesAreBoundedToAboutAHundredMillionPixels) {
  // 14,400 × 14,400 points at scale 1 is 207,360,000 pixels: the scale
  // becomes about 0.6944 and the image 10,000 pixels a side.
  float lowered = bounded_raster_scale(14400, 14400, 1.0f);
  EXPECT_NEAR(lowered, 0.69444f, 0.00001f);
  EXPECT_EQ(page_pixel_size(14400, 14400, lowered), (std::pair<int32_t, int32_t>{10000, 10000}));
  EXPECT_EQ(bounded_raster_scale(612, 792, 2.0f), 2.0f);
  EXPECT_EQ(bounded_raster_scale(10000, 10000, 1.0f), 1.0f);  // exactly 1e8 stays
  // The aspect ratio is kept.
  float wide = bounded_raster_scale(14400, 7200, 2.0f);
  auto [w, h] = page_pixel_size(14400, 7200, wide);
  EXPECT_EQ(w, 2 * h);
  // The sides come to about 14,142 and 7,071; the slack allows for rounding them to whole pixels.
  EXPECT_LE(int64_t(w) * h, 100'000'000 + 20'000);
}

}  // namespace
}  // namespace qv
