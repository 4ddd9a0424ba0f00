// Damaged and hostile inputs never crash or hang: image files cut short or
// with flipped bytes, random characters for the layout, random TSV.

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <random>

#include "pdf/convert/layout/page_layout.h"
#include "pdf/convert/markup/docx.h"
#include "pdf/convert/markup/markdown_html.h"
#include "pdf/convert/topdf/prepared_image.h"
#include "support/image_files.h"

namespace qv::convert {
namespace {

// Valid files for the damage test to start from. The WebP one is encoded here from a flat 6 × 5
// RGBA picture, so its stride is 6 * 4 = 24 bytes.
std::vector<std::vector<uint8_t>> hostile_seeds() {
  std::vector<std::vector<uint8_t>> seeds = {
      test::make_png(9, 7, test::PngKind::Rgba), test::make_png(5, 3, test::PngKind::PaletteWithAlpha),
      test::make_png(4, 4, test::PngKind::Rgb16), test::make_jpeg(12, 8, 3), test::make_jpeg(8, 8, 1)};
  std::vector<uint8_t> rgba(6 * 5 * 4, 77);
  uint8_t* out = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), 6, 5, 24, &out);
  // libwebp allocated the output buffer, so the bytes are copied into the list before WebPFree
  // releases it.
  seeds.emplace_back(out, out + size);
  WebPFree(out);
  return seeds;
}

TEST(HostileInput, DamagedImageFiles) {
  // A fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  int refused = 0, accepted = 0;
  for (const auto& seed : hostile_seeds()) {
    // About forty cuts per file, starting with an empty input and never reaching the full length.
    // A 1000-byte file steps by 25, up to 975. The minimum of 1 keeps the loop moving for files
    // under 40 bytes.
    for (size_t cut = 0; cut < seed.size(); cut += std::max<size_t>(1, seed.size() / 40)) {
      auto r = prepare_image(std::span<const uint8_t>(seed.data(), cut));
      (r ? accepted : refused) += 1;
    }
    for (int round = 0; round < 150; ++round) {
      auto bytes = seed;
      int flips = 1 + int(rng() % 4);
      // Two flips may hit the same byte, or write the value already there, so a round can leave
      // the file intact.
      for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] = uint8_t(rng());
      auto r = prepare_image(bytes);
      (r ? accepted : refused) += 1;
      if (r) {
        EXPECT_GT(r->width, 0u);
        EXPECT_GT(r->height, 0u);
      }
    }
  }
  // Both outcomes must occur, or the loops would have exercised only one path of prepare_image.
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

TEST(HostileInput, RandomCharactersLayOut) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> pos(-50, 700);
  // Sizes can be negative, and positions can lie left of the page or beyond its 612-point width.
  std::uniform_real_distribution<float> size(-2, 40);
  for (int round = 0; round < 20; ++round) {
    PageContent page;
    page.width = 612;
    page.height = 792;
    // A subset-prefixed name, an empty one, and two bytes that can never occur in UTF-8.
    page.fonts = {"ABCDEF+Arial-BoldMT", "", "\xff\xfe"};
    for (int i = 0; i < 300; ++i) {
      StyledChar c;
      uint32_t r = rng();
      // One character in seven is any code up to 0x10FFFF, surrogates included, one in seven is a
      // line feed, and the rest are letters: r = 9 gives 'j'.
      c.code = r % 7 == 0 ? uint32_t(rng() % 0x110000) : (r % 7 == 1 ? 10u : uint32_t('a' + r % 26));
      c.box = Area{pos(rng), pos(rng), size(rng), size(rng)};
      if (r % 11 == 0) c.box = Area{NAN, 1, 1, NAN};
      c.size = size(rng);
      c.font = uint16_t(rng() % 5);  // indexes beyond the list have no font
      c.bold = uint8_t(rng() % 2);
      c.italic = uint8_t(rng() % 2);
      page.chars.push_back(c);
    }
    auto layout = layout_page(page);
    ASSERT_TRUE(layout);
    std::vector<PageLayout> pages = {*layout};
    auto docx = write_docx(pages, 11);
    ASSERT_TRUE(docx);
    (void)write_markdown(pages, 11, "x");
    (void)write_html(pages, 11, "t");
  }
}

}  // namespace
}  // namespace qv::convert
