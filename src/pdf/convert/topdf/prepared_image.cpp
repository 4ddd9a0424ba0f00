#include "pdf/convert/topdf/prepared_image.h"

#include <png.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pdf/model/helpers.h"
#include "pdf/view/rasterize.h"

namespace qv::convert {

namespace {

using model::Dictionary;
using model::Object;

uint16_t prepared_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint16_t prepared_tiff16(const uint8_t* p, bool little) {
  return little ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t prepared_tiff32(const uint8_t* p, bool little) {
  return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The orientation tag of an APP1 Exif segment's data, when it holds a valid one.
std::optional<uint8_t> prepared_exif_orientation(std::span<const uint8_t> data) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (data.size() < 8 || std::memcmp(data.data(), kExif, 6) != 0) return std::nullopt;
  if (data[6] != data[7] || (data[6] != 'I' && data[6] != 'M')) return std::nullopt;
  const bool little = data[6] == 'I';
  if (data.size() < 14) return std::nullopt;
  std::span<const uint8_t> tiff = data.subspan(6);
  const uint64_t length = tiff.size();
  const uint64_t directory = prepared_tiff32(tiff.data() + 4, little);
  if (directory + 2 > length) return std::nullopt;
  uint32_t entries = std::min<uint32_t>(prepared_tiff16(tiff.data() + directory, little), 256);
  for (uint32_t k = 0; k < entries; ++k) {
    const uint64_t entry = directory + 2 + 12ull * k;
    if (entry + 2 > length) return std::nullopt;
    if (prepared_tiff16(tiff.data() + entry, little) != 0x0112) continue;
    if (entry + 10 > length) return std::nullopt;
    uint16_t value = prepared_tiff16(tiff.data() + entry + 8, little);
    if (value >= 1 && value <= 8) return static_cast<uint8_t>(value);
    return std::nullopt;
  }
  return std::nullopt;
}

Result<PreparedImage> prepared_from_jpeg(std::span<const uint8_t> bytes) {
  auto header = scan_jpeg_header(bytes);
  if (!header) return std::unexpected(header.error());
  // The data is copied as it is: a cut file would make a page that readers
  // warn about or draw half of.
  if (!jpeg_is_complete(bytes)) {
    return std::unexpected(app_error_with_message("UNSUPPORTED_IMAGE", "the JPEG file is incomplete"));
  }
  Dictionary dict;
  dict.set("Type", Object::name("XObject"));
  dict.set("Subtype", Object::name("Image"));
  model::set_integer(dict, "Width", header->width);
  model::set_integer(dict, "Height", header->height);
  const char* space = header->components == 1 ? "DeviceGray" : header->components == 3 ? "DeviceRGB" : "DeviceCMYK";
  dict.set("ColorSpace", Object::name(space));
  model::set_integer(dict, "BitsPerComponent", 8);
  dict.set("Filter", Object::name("DCTDecode"));
  if (header->components == 4 && header->adobe) {
    model::Array decode;
    for (int i = 0; i < 4; ++i) {
      decode.items.push_back(Object::integer(1));
      decode.items.push_back(Object::integer(0));
    }
    dict.set("Decode", Object(std::move(decode)));
  }
  model::set_integer(dict, "Length", static_cast<int32_t>(bytes.size()));
  PreparedImage out;
  out.image = model::Stream{std::move(dict), std::vector<uint8_t>(bytes.begin(), bytes.end())};
  out.width = header->width;
  out.height = header->height;
  out.orientation = header->orientation;
  return out;
}

struct PreparedPngRead {
  std::span<const uint8_t> data;
  size_t pos = 0;
  std::string error;
};

void prepared_png_read(png_structp png, png_bytep out, png_size_t length) {
  auto* st = static_cast<PreparedPngRead*>(png_get_io_ptr(png));
  if (length > st->data.size() - st->pos) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, st->data.data() + st->pos, length);
  st->pos += length;
}

void prepared_png_error(png_structp png, png_const_charp message) {
  auto* st = static_cast<PreparedPngRead*>(png_get_error_ptr(png));
  if (st) st->error = message ? message : "PNG decoding error";
  png_longjmp(png, 1);
}

void prepared_png_warning(png_structp, png_const_charp) {}

AppError prepared_too_many_pixels(uint32_t width, uint32_t height) {
  return app_error_with_message("IMAGE_TOO_LARGE", "The image has " + std::to_string(width) + " × " +
                                                       std::to_string(height) + " pixels; at most " +
                                                       std::to_string(kMaxPreparedImagePixels / 1'000'000) +
                                                       " million pixels are taken.");
}

// Output buffers larger than this are refused rather than attempted: a
// small hostile file can declare a picture of any size.
constexpr uint64_t kPreparedMaxDecodedBytes = 2'147'483'648ULL;

// What the decoding step leaves behind. It lives outside the frame that
// setjmp saves, so it stays valid after the decoder jumps out with an error;
// the caller releases the buffers.
struct PreparedPngState {
  PreparedPngRead io;
  uint8_t* buffer = nullptr;
  png_bytep* rows = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint64_t rowbytes = 0;
  bool too_large = false;
  bool too_many_pixels = false;
};

// False when the decoder failed (its text is in state->io.error) or the
// output cannot be sized (state->too_large).
bool prepared_png_decode(png_structp png, png_infop info, PreparedPngState* state) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &state->io, prepared_png_read);
  png_set_chunk_malloc_max(png, kPngDecoderMemoryLimit);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  state->width = png_get_image_width(png, info);
  state->height = png_get_image_height(png, info);
  state->channels = png_get_channels(png, info);
  state->rowbytes = png_get_rowbytes(png, info);
  const uint64_t total = state->rowbytes * state->height;
  if (uint64_t(state->width) * state->height > kMaxPreparedImagePixels) {
    state->too_many_pixels = true;
    return false;
  }
  if (state->width == 0 || state->height == 0 || state->channels < 1 || state->channels > 4 ||
      state->rowbytes < uint64_t(state->width) * state->channels || total / state->height != state->rowbytes ||
      total > kPreparedMaxDecodedBytes) {
    state->too_large = true;
    return false;
  }
  state->buffer = static_cast<uint8_t*>(std::malloc(total));
  state->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * state->height));
  if (!state->buffer || !state->rows) {
    state->too_large = true;
    return false;
  }
  for (uint32_t y = 0; y < state->height; ++y) state->rows[y] = state->buffer + size_t(y) * state->rowbytes;
  png_read_image(png, state->rows);
  return true;
}

Result<PreparedImage> prepared_from_png(std::span<const uint8_t> bytes) {
  auto state = std::make_unique<PreparedPngState>();
  state->io.data = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->io, prepared_png_error, prepared_png_warning);
  if (!png) return std::unexpected(app_error_from_png("UNSUPPORTED_IMAGE", "cannot create the PNG decoder"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(app_error_from_png("UNSUPPORTED_IMAGE", "cannot create the PNG decoder"));
  }
  bool decoded = prepared_png_decode(png, info, state.get());
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(state->rows);
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(state->buffer, &std::free);
  if (!decoded) {
    if (state->too_many_pixels) return std::unexpected(prepared_too_many_pixels(state->width, state->height));
    if (state->too_large) return fail("UNSUPPORTED_IMAGE");
    return std::unexpected(
        app_error_from_png("UNSUPPORTED_IMAGE", state->io.error.empty() ? "PNG decoding error" : state->io.error));
  }
  const uint64_t total = state->rowbytes * state->height;
  const size_t row_length = size_t(state->width) * state->channels;
  if (state->rowbytes == row_length) {
    return image_from_samples(state->width, state->height, state->channels,
                              std::span<const uint8_t>(buffer.get(), total));
  }
  std::vector<uint8_t> samples(buffer.get(), buffer.get() + total);
  buffer.reset();
  samples = pack_bitmap_rows(std::move(samples), row_length, state->height);
  return image_from_samples(state->width, state->height, state->channels, samples);
}

Result<PreparedImage> prepared_from_webp(std::span<const uint8_t> bytes) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) {
    return std::unexpected(app_error_from_webp("WebP decoding error " + std::to_string(static_cast<int>(status))));
  }
  if (features.width <= 0 || features.height <= 0) {
    return std::unexpected(app_error_from_webp("WebP image without size"));
  }
  if (uint64_t(features.width) * uint64_t(features.height) > kMaxPreparedImagePixels) {
    return std::unexpected(prepared_too_many_pixels(uint32_t(features.width), uint32_t(features.height)));
  }
  const uint32_t channels = features.has_alpha ? 4 : 3;
  const uint64_t stride = uint64_t(features.width) * channels;
  const uint64_t total = stride * uint64_t(features.height);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]);
  if (!buffer) return std::unexpected(app_error_from_webp("not enough memory for the decoded image"));
  uint8_t* decoded = features.has_alpha
                         ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), buffer.get(), total, static_cast<int>(stride))
                         : WebPDecodeRGBInto(bytes.data(), bytes.size(), buffer.get(), total, static_cast<int>(stride));
  if (!decoded) return std::unexpected(app_error_from_webp("WebP decoding failed"));
  return image_from_samples(static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height), channels,
                            std::span<const uint8_t>(buffer.get(), total));
}

}  // namespace

Result<JpegHeader> scan_jpeg_header(std::span<const uint8_t> bytes) {
  JpegHeader header;
  const size_t n = bytes.size();
  size_t pos = 2;
  while (pos + 4 <= n) {
    if (bytes[pos] != 0xFF) {
      pos += 1;
      continue;
    }
    const uint8_t marker = bytes[pos + 1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xFF) {
      pos += 1;
      continue;
    }
    const size_t length = prepared_be16(bytes.data() + pos + 2);
    if (length < 2 || pos + 2 + length > n) return fail("UNSUPPORTED_IMAGE");
    std::span<const uint8_t> data = bytes.subspan(pos + 4, length - 2);
    if (marker == 0xE1) {
      if (auto o = prepared_exif_orientation(data)) header.orientation = *o;
    } else if (marker == 0xEE) {
      if (data.size() >= 5 && std::memcmp(data.data(), "Adobe", 5) == 0) header.adobe = true;
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (data.size() < 6) return fail("UNSUPPORTED_IMAGE");
      header.height = prepared_be16(data.data() + 1);
      header.width = prepared_be16(data.data() + 3);
      header.components = data[5];
      if (header.width == 0 || header.height == 0 ||
          (header.components != 1 && header.components != 3 && header.components != 4)) {
        return fail("UNSUPPORTED_IMAGE");
      }
      return header;
    }
    pos += 2 + length;
  }
  return fail("UNSUPPORTED_IMAGE");
}

bool jpeg_is_complete(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  bool frame = false;
  size_t pos = 2;
  while (pos + 4 <= n) {
    // Stray bytes between segments are skipped, as the header scan does.
    if (bytes[pos] != 0xFF) {
      pos += 1;
      continue;
    }
    const uint8_t marker = bytes[pos + 1];
    if (marker == 0xFF) {
      pos += 1;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9) return false;  // the end before any scan
    const size_t length = prepared_be16(bytes.data() + pos + 2);
    if (length < 2 || pos + 2 + length > n) return false;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) frame = true;
    pos += 2 + length;
    if (marker == 0xDA) {
      if (!frame) return false;
      // Entropy-coded data never holds FF D9 (an FF there is followed by 00
      // or a restart marker): the first one is the end of the image.
      for (size_t i = pos; i + 1 < n; ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9) return true;
      }
      return false;
    }
  }
  return false;
}

namespace {

// The PNG predictor rows of 8-bit samples: each row prefixed by the filter
// (None, Sub, Up or Paeth) whose output has the smallest sum of absolute
// values, the choice libpng makes. Scans and photographs deflate to a
// fraction of their unpredicted size.
uint8_t prepared_paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

std::vector<uint8_t> prepared_predict_rows(const std::vector<uint8_t>& samples, uint32_t width, uint32_t height,
                                           uint32_t components) {
  const size_t row = size_t(width) * components;
  std::vector<uint8_t> out((row + 1) * height);
  const std::vector<uint8_t> zero_row(row, 0);
  auto magnitude = [](uint8_t v) { return uint32_t(v < 128 ? v : 256 - v); };
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* cur = samples.data() + size_t(y) * row;
    const uint8_t* up = y ? cur - row : zero_row.data();
    uint64_t sums[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < row; ++i) {
      const uint8_t a = i >= components ? cur[i - components] : 0;
      const uint8_t c = i >= components ? up[i - components] : 0;
      sums[0] += magnitude(cur[i]);
      sums[1] += magnitude(uint8_t(cur[i] - a));
      sums[2] += magnitude(uint8_t(cur[i] - up[i]));
      sums[3] += magnitude(uint8_t(cur[i] - prepared_paeth(a, up[i], c)));
    }
    const int choice = int(std::min_element(sums, sums + 4) - sums);
    static constexpr uint8_t kPngFilter[4] = {0, 1, 2, 4};
    uint8_t* dst = out.data() + size_t(y) * (row + 1);
    *dst++ = kPngFilter[choice];
    for (size_t i = 0; i < row; ++i) {
      const uint8_t a = i >= components ? cur[i - components] : 0;
      const uint8_t c = i >= components ? up[i - components] : 0;
      const uint8_t predicted = choice == 0 ? 0 : choice == 1 ? a : choice == 2 ? up[i] : prepared_paeth(a, up[i], c);
      dst[i] = uint8_t(cur[i] - predicted);
    }
  }
  return out;
}

}  // namespace

Result<model::Stream> new_image_stream(uint32_t width, uint32_t height, std::string_view color_space,
                                       std::vector<uint8_t> samples) {
  Dictionary dict;
  dict.set("Type", Object::name("XObject"));
  dict.set("Subtype", Object::name("Image"));
  model::set_integer(dict, "Width", static_cast<int32_t>(width));
  model::set_integer(dict, "Height", static_cast<int32_t>(height));
  dict.set("ColorSpace", Object::name(std::string(color_space)));
  model::set_integer(dict, "BitsPerComponent", 8);
  dict.set("Length", Object::integer(static_cast<int64_t>(samples.size())));
  const uint32_t components = color_space == "DeviceRGB" ? 3 : 1;
  const bool rows_fit = uint64_t(width) * height * components == samples.size();
  // Predicted rows at zlib's default level: as small as the strongest level
  // without prediction gives at a fraction of its time.
  std::vector<uint8_t> input = rows_fit ? prepared_predict_rows(samples, width, height, components) : samples;
  uLong bound = compressBound(static_cast<uLong>(input.size()));
  std::vector<uint8_t> compressed(bound);
  uLongf length = bound;
  int rc = compress2(compressed.data(), &length, input.data(), static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION);
  input = {};
  if (rc != Z_OK) {
    return std::unexpected(app_error_from_object_model("ENCODE_FAILED", std::string("zlib error: ") + zError(rc)));
  }
  compressed.resize(length);
  // The buffer was sized for the worst case, about the decoded size: give
  // the slack back, or every image of a job keeps its decoded size alive.
  compressed.shrink_to_fit();
  if (compressed.size() + 19 < samples.size()) {
    dict.set("Length", Object::integer(static_cast<int64_t>(compressed.size())));
    dict.set("Filter", Object::name("FlateDecode"));
    if (rows_fit) {
      dict.set("DecodeParms", Object(Dictionary{{"Predictor", Object::integer(15)},
                                                {"Colors", Object::integer(components)},
                                                {"BitsPerComponent", Object::integer(8)},
                                                {"Columns", Object::integer(width)}}));
    }
    return model::Stream{std::move(dict), std::move(compressed)};
  }
  return model::Stream{std::move(dict), std::move(samples)};
}

Result<PreparedImage> image_from_samples(uint32_t width, uint32_t height, uint32_t samples_per_pixel,
                                         std::span<const uint8_t> samples) {
  const uint32_t c = std::clamp<uint32_t>(samples_per_pixel, 1, 4);
  const uint32_t colour = c < 3 ? 1 : 3;
  const bool has_alpha = c == 2 || c == 4;
  const size_t usable = samples.size() - samples.size() % c;
  std::vector<uint8_t> colours;
  std::vector<uint8_t> alpha;
  colours.reserve(usable / c * colour);
  if (has_alpha) alpha.reserve(usable / c);
  bool opaque = true;
  for (size_t i = 0; i < usable; i += c) {
    colours.insert(colours.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
                   samples.begin() + static_cast<std::ptrdiff_t>(i + colour));
    if (has_alpha) {
      uint8_t a = samples[i + c - 1];
      alpha.push_back(a);
      if (a != 255) opaque = false;
    }
  }
  auto image = new_image_stream(width, height, c < 3 ? "DeviceGray" : "DeviceRGB", std::move(colours));
  if (!image) return std::unexpected(image.error());
  PreparedImage out;
  out.image = std::move(*image);
  if (has_alpha && !opaque) {
    auto mask = new_image_stream(width, height, "DeviceGray", std::move(alpha));
    if (!mask) return std::unexpected(mask.error());
    out.soft_mask = std::move(*mask);
  }
  out.width = width;
  out.height = height;
  out.orientation = 1;
  return out;
}

Result<PreparedImage> prepare_image(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return fail("UNSUPPORTED_IMAGE");
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
    if (bytes.size() < 6) return fail("UNSUPPORTED_IMAGE");
    return prepared_from_jpeg(bytes);
  }
  if (bytes.size() < 8) return fail("UNSUPPORTED_IMAGE");
  static constexpr uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(bytes.data(), kPngSignature, 8) == 0) return prepared_from_png(bytes);
  if (bytes.size() >= 13 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return prepared_from_webp(bytes);
  }
  return fail("UNSUPPORTED_IMAGE");
}

}  // namespace qv::convert
