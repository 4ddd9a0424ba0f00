#include "pdf/annotate/image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// libpng reports failures through a callback that must not return; it jumps
// back to the setjmp of the reading function. Everything the jump passes
// over is plain C data owned by the caller.
struct ProbePngSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  char error[256] = {};
};

void probe_png_read(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<ProbePngSource*>(png_get_io_ptr(png));
  if (src->size - src->pos < n) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

void probe_png_fail(png_structp png, png_const_charp message) {
  auto* src = static_cast<ProbePngSource*>(png_get_error_ptr(png));
  std::snprintf(src->error, sizeof src->error, "%s", message ? message : "PNG decoding failed");
  png_longjmp(png, 1);
}

void probe_png_warn(png_structp, png_const_charp) {}

struct ProbePngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = 0;
  size_t row_bytes = 0;
};

enum class ProbePngStage { header, limits, frame, done };

// What the decoder is asked for: the header only, or the whole frame read
// into rows that the caller sized after the header call.
struct ProbePngJob {
  bool whole = false;
  uint32_t max_side = 0;
  ProbePngHeader header;
  uint8_t* pixels = nullptr;  // set by the caller between the two stages
  png_bytep* rows = nullptr;
};

// One decoder pass. With `whole` false it stops after the header; with it
// true it first reads the header (answering `limits` when the caller's side
// limit or the output size refuses it) and then fills `pixels`, which the
// caller allocated through `allocate` from the header.
template <class Allocate>
ProbePngStage probe_png_run(ProbePngSource* src, ProbePngJob* job, Allocate allocate) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, probe_png_fail, probe_png_warn);
  if (!png) {
    std::snprintf(src->error, sizeof src->error, "cannot create the PNG decoder");
    return ProbePngStage::header;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(src->error, sizeof src->error, "cannot create the PNG decoder");
    return ProbePngStage::header;
  }
  volatile ProbePngStage stage = ProbePngStage::header;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return stage;
  }
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(kPngDecoderMemoryLimit));
  png_set_read_fn(png, src, probe_png_read);
  png_read_info(png, info);
  job->header.width = png_get_image_width(png, info);
  job->header.height = png_get_image_height(png, info);
  if (!job->whole) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ProbePngStage::done;
  }
  if (job->header.width < 1 || job->header.height < 1 || job->header.width > job->max_side ||
      job->header.height > job->max_side) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ProbePngStage::limits;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job->header.color_type = png_get_color_type(png, info);
  job->header.row_bytes = png_get_rowbytes(png, info);
  if (job->header.row_bytes == 0 || job->header.row_bytes > std::numeric_limits<size_t>::max() / job->header.height ||
      !allocate(job->header)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ProbePngStage::limits;
  }
  stage = ProbePngStage::frame;
  png_read_image(png, job->rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return ProbePngStage::done;
}

uint32_t probe_be16(std::span<const uint8_t> d, size_t at) { return (uint32_t(d[at]) << 8) | d[at + 1]; }

bool probe_is_frame_marker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

bool is_png_signature(std::span<const uint8_t> d) {
  return d.size() >= 4 && d[0] == 0x89 && d[1] == 0x50 && d[2] == 0x4E && d[3] == 0x47;
}

Result<ImageSize> probe_image_size(std::span<const uint8_t> data) {
  if (is_png_signature(data)) {
    ProbePngSource src;
    src.data = data.data();
    src.size = data.size();
    ProbePngJob job;
    if (probe_png_run(&src, &job, [](const ProbePngHeader&) { return false; }) != ProbePngStage::done) {
      return std::unexpected(app_error_from_png("IMAGE_INVALID", src.error));
    }
    return ImageSize{job.header.width, job.header.height};
  }
  auto jpeg = read_jpeg_header(data);
  if (!jpeg) return std::unexpected(jpeg.error());
  return ImageSize{jpeg->width, jpeg->height};
}

Result<JpegHeader> read_jpeg_header(std::span<const uint8_t> d) {
  if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return fail("IMAGE_UNSUPPORTED");
  if (d.size() < 6) return fail("IMAGE_INVALID");
  size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (d[pos] != 0xFF) {
      pos += 1;
      continue;
    }
    const uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {
      pos += 1;
    } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
    } else if (probe_is_frame_marker(marker)) {
      if (d.size() < pos + 10) return fail("IMAGE_INVALID");
      JpegHeader header{probe_be16(d, pos + 7), probe_be16(d, pos + 5), d[pos + 9]};
      if (header.width == 0 || header.height == 0) return fail("IMAGE_INVALID");
      return header;
    } else {
      pos += 2 + probe_be16(d, pos + 2);
    }
  }
  return fail("IMAGE_INVALID");
}

Result<DecodedPng> decode_png_for_embedding(std::span<const uint8_t> data, uint32_t max_side) {
  ProbePngSource src;
  src.data = data.data();
  src.size = data.size();
  ProbePngJob job;
  job.whole = true;
  job.max_side = max_side;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  auto allocate = [&](const ProbePngHeader& h) {
    try {
      pixels.assign(h.row_bytes * h.height, 0);
      rows.resize(h.height);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (uint32_t y = 0; y < h.height; ++y) rows[y] = pixels.data() + size_t(y) * h.row_bytes;
    job.rows = rows.data();
    return true;
  };
  switch (probe_png_run(&src, &job, allocate)) {
    case ProbePngStage::done: break;
    case ProbePngStage::limits: return fail("IMAGE_TOO_LARGE");
    case ProbePngStage::header:
    case ProbePngStage::frame: return std::unexpected(app_error_from_png("IMAGE_INVALID", src.error));
  }
  const ProbePngHeader& h = job.header;
  size_t colour_channels = 0;
  bool has_alpha = false;
  switch (h.color_type) {
    case PNG_COLOR_TYPE_GRAY: colour_channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      colour_channels = 1;
      has_alpha = true;
      break;
    case PNG_COLOR_TYPE_RGB: colour_channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      colour_channels = 3;
      has_alpha = true;
      break;
    default: return fail("IMAGE_UNSUPPORTED");
  }
  const size_t step = colour_channels + (has_alpha ? 1 : 0);
  if (h.row_bytes < size_t(h.width) * step) return fail("IMAGE_UNSUPPORTED");
  DecodedPng out;
  out.width = h.width;
  out.height = h.height;
  out.gray = colour_channels == 1;
  const size_t count = size_t(h.width) * h.height;
  out.colour.resize(count * colour_channels);
  if (has_alpha) out.alpha.resize(count);
  uint8_t* colour = out.colour.data();
  size_t a = 0;
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* s = rows[y];
    for (uint32_t x = 0; x < h.width; ++x, s += step) {
      for (size_t c = 0; c < colour_channels; ++c) *colour++ = s[c];
      if (has_alpha) out.alpha[a++] = s[colour_channels];
    }
  }
  return out;
}

}  // namespace qv
