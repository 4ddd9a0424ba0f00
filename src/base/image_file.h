#pragma once
// Image files in memory, read once for every feature that takes pictures
// (image stamps and signatures, placed images and watermarks, images made
// into a new document): the format told by the first bytes, the JPEG frame
// header found without decoding, whether a JPEG is whole, and PNG and WebP
// decoded to 8-bit samples. Each caller gives its own limits and turns a
// failure into its own error codes.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv {

enum class ImageFormat : uint8_t { unknown, jpeg, png, webp };

// JPEG: FF D8. PNG: 0x89 'P' 'N' 'G' (the decoder checks the rest of the
// signature). WebP: "RIFF", four bytes, "WEBP" and at least one byte more.
ImageFormat detect_image_format(std::span<const uint8_t> data);
bool is_png_signature(std::span<const uint8_t> data);

struct JpegHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t components = 0;  // as the frame header stores it
  bool adobe = false;      // an "Adobe" APP14 segment came before the frame header
  uint8_t orientation = 1;  // Exif orientation 1 to 8
  // Every segment up to and including the frame header has a length of at
  // least 2 and lies inside the data.
  bool segments_whole = true;
};

// Walks the markers of data that begins FF D8 to the first frame header.
// Fill bytes and markers without a segment are stepped over; a segment whose
// length is short or runs past the end clears segments_whole and the walk
// goes on by its stated length. Nothing when the data does not begin FF D8,
// no frame header with its size and component count is reachable, or a side
// is 0.
std::optional<JpegHeader> find_jpeg_frame(std::span<const uint8_t> data);

// Whether the JPEG is whole: SOI, a frame header, a scan after it and the
// EOI marker after the scan data. A cut file misses the last two.
bool jpeg_is_complete(std::span<const uint8_t> data);

// Most memory the PNG decoder may allocate for one chunk.
inline constexpr uint64_t kPngDecoderMemoryLimit = 67'108'864;

struct ImageLimits {
  uint64_t max_pixels = std::numeric_limits<uint64_t>::max();
  uint32_t max_side = std::numeric_limits<uint32_t>::max();
};

// 8-bit samples, rows top to bottom, no padding: 1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA per pixel.
struct DecodedSamples {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;
  std::vector<uint8_t> samples;
};

struct ImageDecodeError {
  enum class Kind : uint8_t {
    invalid,          // the decoder refused the data (text says why)
    too_many_pixels,  // more than the limit's pixels (width and height say how many)
    too_large,        // a side outside 1..max_side, or output that cannot be sized or allocated
    unsupported,      // a colour layout that stays outside the four above
  };
  Kind kind = Kind::invalid;
  std::string text;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Palettes, low bit depths and tRNS expanded, 16-bit samples reduced to
// their high byte, interlacing undone; no gamma handling.
std::expected<DecodedSamples, ImageDecodeError> decode_png(std::span<const uint8_t> data, const ImageLimits& limits);
// A PNG's compressed samples as they stand in the file, for a writer that
// stores them unchanged (a PDF's Flate filter with PNG predictors reads
// them as they are): 8-bit grey or RGB, not interlaced, without a tRNS
// chunk, within the limits, every chunk's checksum right. None for any
// other PNG and for one damaged so far (decode_png then says why). The
// joined IDAT data is not inflated here: the writer checks its rows.
struct PngDeflatedSamples {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;  // 1 grey, 3 RGB
  std::vector<uint8_t> zlib_data;
};
std::optional<PngDeflatedSamples> png_deflated_samples(std::span<const uint8_t> data, const ImageLimits& limits);

// RGB, or RGBA when the file has alpha.
std::expected<DecodedSamples, ImageDecodeError> decode_webp(std::span<const uint8_t> data, const ImageLimits& limits);

// The samples as 4 per pixel, RGBA: grey repeated into red, green and blue,
// alpha 255 where the image has none.
std::vector<uint8_t> rgba_samples(DecodedSamples decoded);

}  // namespace qv
