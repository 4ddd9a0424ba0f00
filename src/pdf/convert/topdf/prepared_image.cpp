#include "pdf/convert/topdf/prepared_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/image_dict.h"
#include "pdf/model/stream_compress.h"
#include "pdf/view/rasterize.h"

namespace qv::convert {

namespace {

using model::Dictionary;
using model::Object;

Result<PreparedImage> prepared_from_jpeg(std::span<const uint8_t> bytes) {
  auto header = scan_jpeg_header(bytes);
  if (!header) return std::unexpected(header.error());
  // The data is copied as it is: a cut file would make a page that readers
  // warn about or draw half of.
  if (!jpeg_is_complete(bytes)) {
    return std::unexpected(app_error_with_message("UNSUPPORTED_IMAGE", "the JPEG file is incomplete"));
  }
  const char* space = header->components == 1 ? "DeviceGray" : header->components == 3 ? "DeviceRGB" : "DeviceCMYK";
  Dictionary dict = model::image_dictionary(header->width, header->height, space);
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

AppError prepared_too_many_pixels(uint32_t width, uint32_t height) {
  return app_error_with_message("IMAGE_TOO_LARGE", "The image has " + std::to_string(width) + " × " +
                                                       std::to_string(height) + " pixels; at most " +
                                                       std::to_string(kMaxPreparedImagePixels / 1'000'000) +
                                                       " million pixels are taken.");
}

Result<PreparedImage> prepared_from_decoded(std::expected<DecodedSamples, ImageDecodeError> decoded, bool png) {
  if (!decoded) {
    const ImageDecodeError& e = decoded.error();
    switch (e.kind) {
      case ImageDecodeError::Kind::too_many_pixels: return std::unexpected(prepared_too_many_pixels(e.width, e.height));
      case ImageDecodeError::Kind::invalid:
        if (png) return std::unexpected(app_error_from_png("UNSUPPORTED_IMAGE", e.text.empty() ? "PNG decoding error" : e.text));
        return std::unexpected(app_error_from_webp(e.text));
      case ImageDecodeError::Kind::too_large:
        if (!png) return std::unexpected(app_error_from_webp(e.text));
        break;
      case ImageDecodeError::Kind::unsupported: break;
    }
    return fail("UNSUPPORTED_IMAGE");
  }
  return image_from_samples(decoded->width, decoded->height, decoded->channels, decoded->samples);
}

// What the rows of a PNG's zlib data hold, read once.
struct PngRowsRead {
  // Each of the rows is one filter byte (0 to 4) and its bytes, and nothing
  // more: rows a reader can undo.
  bool whole = false;
  // The rows of an RGB picture whose every pixel is grey, each as its
  // filter byte and one byte a pixel; empty otherwise.
  std::vector<uint8_t> grey_rows;
};

// Reads the rows, and for RGB keeps a grey copy of them while every pixel
// seen is grey. PNG's filters work on each channel alone from the same
// channel of the pixels left of and above it, so a picture whose pixels are
// all grey has filtered triples of three equal bytes, and one byte of each
// triple is the same filter's output for a grey picture: checking and
// taking grey needs no filter undone. (Scanning tools write grey scans as
// RGB: stored so, they are three times the pixels to decode and draw.)
PngRowsRead prepared_png_rows(std::span<const uint8_t> zlib_data, size_t row, uint32_t height, uint8_t channels) {
  const uint64_t total = uint64_t(row + 1) * height;
  uint64_t produced = 0;
  bool sound = true;
  bool grey = channels == 3;
  PngRowsRead out;
  if (grey) out.grey_rows.reserve(size_t((row / 3 + 1) * uint64_t(height)));
  // Bytes of a triple not yet complete across chunks.
  uint8_t pending[3] = {0, 0, 0};
  size_t pending_count = 0;
  // The place in its row of the next byte, 0 being the filter byte.
  size_t in_row = 0;
  const model::FilterStage flate{"FlateDecode", Object()};
  const auto ended = model::decode_within(
      zlib_data, std::span<const model::FilterStage>(&flate, 1), total, [&](std::span<const uint8_t> chunk) {
        // The filter bytes of the rows that begin in this chunk.
        for (uint64_t at = (row + 1 - produced % (row + 1)) % (row + 1); at < chunk.size(); at += row + 1) {
          if (chunk[at] > 4) sound = false;
        }
        for (size_t i = 0; grey && i < chunk.size(); ++i) {
          const bool filter_byte = in_row == 0;
          in_row = in_row == row ? 0 : in_row + 1;
          if (filter_byte) {
            out.grey_rows.push_back(chunk[i]);
            continue;
          }
          pending[pending_count++] = chunk[i];
          if (pending_count < 3) continue;
          pending_count = 0;
          if (pending[0] != pending[1] || pending[0] != pending[2]) {
            grey = false;
            break;
          }
          out.grey_rows.push_back(pending[0]);
        }
        produced += chunk.size();
        return sound;
      });
  out.whole = ended == model::BoundedDecode::decoded && sound && produced == total;
  if (!out.whole || !grey) out.grey_rows = {};
  return out;
}

// The PNG's compressed rows stored as they are: PNG's row filters are the
// PDF Flate filter's PNG predictors, so nothing is decoded or packed again
// (a scan's pixels cost the time of checking its rows once).
PreparedImage prepared_from_png_data(PngDeflatedSamples png) {
  const int64_t length = static_cast<int64_t>(png.zlib_data.size());
  Dictionary dict = model::image_dictionary(png.width, png.height, png.channels == 1 ? "DeviceGray" : "DeviceRGB");
  dict.set("Filter", Object::name("FlateDecode"));
  dict.set("DecodeParms", Object(Dictionary{{"Predictor", Object::integer(15)},
                                            {"Colors", Object::integer(png.channels)},
                                            {"BitsPerComponent", Object::integer(8)},
                                            {"Columns", Object::integer(png.width)}}));
  dict.set("Length", Object::integer(length));
  PreparedImage out;
  out.image = model::Stream{std::move(dict), std::move(png.zlib_data)};
  out.width = png.width;
  out.height = png.height;
  return out;
}

}  // namespace

Result<JpegHeader> scan_jpeg_header(std::span<const uint8_t> bytes) {
  auto header = find_jpeg_frame(bytes);
  if (!header || !header->segments_whole ||
      (header->components != 1 && header->components != 3 && header->components != 4)) {
    return fail("UNSUPPORTED_IMAGE");
  }
  return *header;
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
  Dictionary dict = model::image_dictionary(width, height, color_space);
  dict.set("Length", Object::integer(static_cast<int64_t>(samples.size())));
  const uint32_t components = color_space == "DeviceRGB" ? 3 : 1;
  const bool rows_fit = uint64_t(width) * height * components == samples.size();
  // Predicted rows at zlib's default level: as small as the strongest level
  // without prediction gives at a fraction of its time.
  auto compressed = rows_fit ? model::deflate_quick(prepared_predict_rows(samples, width, height, components))
                              : model::deflate_quick(samples);
  if (!compressed) return std::unexpected(app_error("ENCODE_FAILED", "zlib could not compress the image"));
  if (compressed->size() + 19 < samples.size()) {
    dict.set("Length", Object::integer(static_cast<int64_t>(compressed->size())));
    dict.set("Filter", Object::name("FlateDecode"));
    if (rows_fit) {
      dict.set("DecodeParms", Object(Dictionary{{"Predictor", Object::integer(15)},
                                                {"Colors", Object::integer(components)},
                                                {"BitsPerComponent", Object::integer(8)},
                                                {"Columns", Object::integer(width)}}));
    }
    return model::Stream{std::move(dict), std::move(*compressed)};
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
  const ImageLimits limits{.max_pixels = kMaxPreparedImagePixels};
  switch (detect_image_format(bytes)) {
    case ImageFormat::jpeg:
      if (bytes.size() < 6) return fail("UNSUPPORTED_IMAGE");
      return prepared_from_jpeg(bytes);
    case ImageFormat::png:
      if (bytes.size() < 8) return fail("UNSUPPORTED_IMAGE");
      if (auto deflated = png_deflated_samples(bytes, limits)) {
        PngRowsRead rows = prepared_png_rows(deflated->zlib_data, size_t(deflated->width) * deflated->channels,
                                             deflated->height, deflated->channels);
        if (!rows.grey_rows.empty()) {
          // Stored grey: the rows deflated again, a third of what they were.
          if (auto packed = model::deflate_quick(rows.grey_rows)) {
            deflated->zlib_data = std::move(*packed);
            deflated->channels = 1;
          }
        }
        if (rows.whole) return prepared_from_png_data(std::move(*deflated));
      }
      return prepared_from_decoded(decode_png(bytes, limits), true);
    case ImageFormat::webp: return prepared_from_decoded(decode_webp(bytes, limits), false);
    case ImageFormat::unknown: break;
  }
  return fail("UNSUPPORTED_IMAGE");
}

}  // namespace qv::convert
