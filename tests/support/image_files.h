#pragma once
// Image files made in tests: PNG in the usual colour types, and JPEG.

#include <cstdint>
#include <vector>

namespace qv::test {

enum class PngKind { Gray, GrayAlpha, Rgb, Rgba, Rgb16, PaletteWithAlpha };

// A width x height PNG whose pixel (x, y) has red x*7, green y*11, blue 90 and
// alpha 255 - x (grey kinds: grey = red); a palette image holds two entries,
// opaque red at even x and half-transparent blue at odd x.
std::vector<uint8_t> make_png(uint32_t width, uint32_t height, PngKind kind);

// A baseline JPEG of one flat colour with `components` 1 (grey) or 3 (RGB).
std::vector<uint8_t> make_jpeg(uint32_t width, uint32_t height, int components = 3);

}  // namespace qv::test
