#pragma once
// Image files made in tests: PNG in the usual colour types, and JPEG.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qv::test {

enum class PngKind { Gray, GrayAlpha, Rgb, Rgba, Rgb16, PaletteWithAlpha };

// A width x height PNG whose pixel (x, y) has red x*7, green y*11, blue 90 and
// alpha 255 - x (grey kinds: grey = red); a palette image holds two entries,
// opaque red at even x and half-transparent blue at odd x.
std::vector<uint8_t> make_png(uint32_t width, uint32_t height, PngKind kind);

// A PNG written row by row through libpng, for the layouts make_png does not
// make: any bit depth and colour type (libpng's PNG_COLOR_TYPE_* numbers),
// interlaced or not, with a tRNS key colour or not (grey takes the first
// value). `fill` writes row y into a buffer of that row's size.
struct PngRows {
  uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int color_type = 0;
  bool interlaced = false;
  std::optional<std::array<uint16_t, 3>> transparent;
};
std::vector<uint8_t> write_png_rows(const PngRows& layout,
                                    const std::function<void(uint32_t y, std::vector<uint8_t>& row)>& fill);

// A baseline JPEG of one flat colour with `components` 1 (grey) or 3 (RGB).
std::vector<uint8_t> make_jpeg(uint32_t width, uint32_t height, int components = 3);

}  // namespace qv::test
