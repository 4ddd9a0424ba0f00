#include "base/png_encode.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <string>

namespace qv {

namespace {

struct PngWriteState {
  std::vector<uint8_t>* out;
  std::string error;
};

void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
  st->out->insert(st->out->end(), data, data + length);
}

void png_flush_noop(png_structp) {}

void png_error_fn(png_structp png, png_const_charp message) {
  auto* st = static_cast<PngWriteState*>(png_get_error_ptr(png));
  if (st) st->error = message ? message : "PNG encoder error";
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// Owns the encoder's two structures; whatever way the encoding ends, they
// are released when the owner leaves scope.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  explicit PngWriter(PngWriteState* state) {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, png_error_fn, png_warning_fn);
    if (png) info = png_create_info_struct(png);
  }
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// Measured on the pages of a long manual at 150 dpi, unfiltered: level 3
// writes files a tenth smaller than libpng's defaults did, in a fifth of the
// time; the lazy-matching levels (4 and up) save another fifth of the size
// but take half as long again.
constexpr int kPngDefaultLevel = 3;

// The encoding proper. libpng leaves it by jumping back to the setjmp here,
// so nothing with a destructor may live in this frame.
bool png_write_pixels(const PngWriter& writer, PngWriteState* st, uint32_t width, uint32_t height,
                      const uint8_t* rgba, const uint32_t* ppm, int zlib_level, bool bgr) {
  png_structp png = writer.png;
  png_infop info = writer.info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, st, png_write_to_vector, png_flush_noop);
  // Rendered pages are mostly flat colour and repeated glyph shapes, which
  // deflate matches best unfiltered: rows without a filter come out smaller
  // than with libpng's per-row filter choice, and trying every filter on
  // every row was most of the encoding time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, zlib_level >= 0 ? zlib_level : kPngDefaultLevel);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (ppm) png_set_pHYs(png, info, *ppm, *ppm, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // libpng turns each row into file order as it copies it in anyway, so
  // blue-first pixels cost no pass of their own.
  if (bgr) png_set_bgr(png);
  const size_t stride = size_t(width) * 4;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgba + stride * y));
  png_write_end(png, info);
  return true;
}

}  // namespace

namespace {

uint32_t pixels_per_metre(std::optional<uint32_t> dpi) {
  if (!dpi) return 0;
  double v = std::round(double(*dpi) / 0.0254);
  return v <= 0 ? 0 : v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
}

}  // namespace

namespace {

// One encoding of 8-bit pixels of four channels.
Result<std::vector<uint8_t>> encode_pixels(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                           std::optional<uint32_t> dpi, int zlib_level, bool bgr) {
  if (width == 0 || height == 0 || uint64_t(width) * height * 4 != pixels.size()) {
    return std::unexpected(app_error_from_png_encoder("image data does not match the image size"));
  }
  std::vector<uint8_t> out;
  out.reserve(pixels.size() / 8);
  PngWriteState st{&out, {}};
  PngWriter writer(&st);
  if (!writer.png || !writer.info) return std::unexpected(app_error_from_png_encoder("cannot create the PNG encoder"));
  const uint32_t ppm = pixels_per_metre(dpi);
  if (!png_write_pixels(writer, &st, width, height, pixels.data(), dpi ? &ppm : nullptr, zlib_level, bgr)) {
    return std::unexpected(app_error_from_png_encoder(st.error.empty() ? "PNG encoder error" : st.error));
  }
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png_level(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                                              std::optional<uint32_t> dpi, int zlib_level, PixelOrder order) {
  return encode_pixels(width, height, rgba, dpi, zlib_level, order == PixelOrder::Bgra);
}

Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                                        std::optional<uint32_t> dpi, PixelOrder order) {
  return encode_png_level(width, height, rgba, dpi, -1, order);
}

}  // namespace qv
