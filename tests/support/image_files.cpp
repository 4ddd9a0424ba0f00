/*
 * Encodes small images in memory, PNG through libpng and JPEG through TurboJPEG, and returns the
 * file bytes. make_png computes pixels from their coordinates and uses libpng's simplified API,
 * while write_png_rows asks a callback for each row and uses the full write API, so the caller
 * picks depth, colour type and interlacing. make_jpeg encodes one flat colour. The functions share
 * no state.
 */
#include "support/image_files.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <stdexcept>

namespace qv::test {

std::vector<uint8_t> make_png(uint32_t width, uint32_t height, PngKind kind) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  std::vector<uint8_t> colormap;
  size_t channels = 0;
  bool wide = false;
  switch (kind) {
    case PngKind::Gray: image.format = PNG_FORMAT_GRAY; channels = 1; break;
    case PngKind::GrayAlpha: image.format = PNG_FORMAT_GA; channels = 2; break;
    case PngKind::Rgb: image.format = PNG_FORMAT_RGB; channels = 3; break;
    case PngKind::Rgba: image.format = PNG_FORMAT_RGBA; channels = 4; break;
    case PngKind::Rgb16: image.format = PNG_FORMAT_LINEAR_RGB; channels = 3; wide = true; break;
    case PngKind::PaletteWithAlpha:
      // The pixel buffer holds palette indices here, one byte each. Four bytes make an RGBA entry,
      // so the eight in colormap are the two entries declared.
      image.format = PNG_FORMAT_RGBA_COLORMAP;
      image.colormap_entries = 2;
      colormap = {255, 0, 0, 255, 0, 0, 255, 128};
      channels = 1;
      break;
  }
  size_t sample = wide ? 2 : 1;
  std::vector<uint8_t> pixels(size_t(width) * height * channels * sample);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The casts wrap modulo 256: pixel (40, 30) gets red 280 - 256 = 24, green 330 - 256 = 74
      // and alpha 215.
      uint8_t px[4] = {uint8_t(x * 7), uint8_t(y * 11), 90, uint8_t(255 - x)};
      uint8_t* d = pixels.data() + (size_t(y) * width + x) * channels * sample;
      switch (kind) {
        case PngKind::Gray: d[0] = px[0]; break;
        case PngKind::GrayAlpha: d[0] = px[0]; d[1] = px[3]; break;
        case PngKind::Rgb: std::memcpy(d, px, 3); break;
        case PngKind::Rgba: std::memcpy(d, px, 4); break;
        case PngKind::Rgb16:
          for (int c = 0; c < 3; ++c) {
            // Multiplying by 257 spreads 0..255 over the full 16-bit range, so 255 becomes 65535.
            // The simplified API takes such samples in native byte order.
            uint16_t v = uint16_t(px[c] * 257);
            std::memcpy(d + c * 2, &v, 2);
          }
          break;
        case PngKind::PaletteWithAlpha: d[0] = uint8_t(x % 2); break;
      }
    }
  }
  png_alloc_size_t size = 0;
  const void* map = colormap.empty() ? nullptr : colormap.data();
  // With a null buffer libpng only reports the size it needs; the second call fills a vector of
  // that size. Stride 0 means tightly packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map)) {
    throw std::runtime_error(image.message);
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, map)) {
    throw std::runtime_error(image.message);
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> write_png_rows(const PngRows& layout,
                                    const std::function<void(uint32_t y, std::vector<uint8_t>& row)>& fill) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (layout.transparent) {
    png_color_16 key{};
    // The key is stored both as grey and as RGB, and libpng writes the part that fits the colour
    // type. It must be set before png_write_info, which emits the tRNS chunk.
    key.gray = (*layout.transparent)[0];
    key.red = (*layout.transparent)[0], key.green = (*layout.transparent)[1], key.blue = (*layout.transparent)[2];
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  // Row size is rounded up to whole bytes: ten 1-bit grey pixels take 2 bytes, ten 16-bit RGB
  // pixels take 60.
  const size_t row_bytes = png_get_rowbytes(png, info);
  if (layout.interlaced) {
    // Interlaced rows are written in passes: the whole image at once.
    std::vector<std::vector<uint8_t>> rows(layout.height, std::vector<uint8_t>(row_bytes));
    std::vector<png_bytep> pointers;
    for (uint32_t y = 0; y < layout.height; ++y) {
      fill(y, rows[y]);
      pointers.push_back(rows[y].data());
    }
    png_write_image(png, pointers.data());
  } else {
    // One buffer serves all rows, so fill finds the previous row's bytes in it and must overwrite
    // whatever should differ.
    std::vector<uint8_t> row(row_bytes);
    for (uint32_t y = 0; y < layout.height; ++y) {
      fill(y, row);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> make_jpeg(uint32_t width, uint32_t height, int components) {
  std::vector<uint8_t> pixels(size_t(width) * height * size_t(components));
  // For RGB the index modulo 3 is the channel, which makes each pixel red 200, green 40, blue 40.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = components == 1 ? 120 : (i % 3 == 0 ? 200 : 40);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int format = components == 1 ? TJPF_GRAY : TJPF_RGB;
  int sub = components == 1 ? TJSAMP_GRAY : TJSAMP_444;
  // The null jpeg pointer makes TurboJPEG allocate the output, so it is copied out and released
  // with tjFree.
  if (tjCompress2(tj, pixels.data(), int(width), 0, int(height), format, &jpeg, &size, sub, 90, 0) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("JPEG encoding failed");
  }
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

}  // namespace qv::test
