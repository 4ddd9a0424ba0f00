/*
 * Recognises image data by its first bytes, walks JPEG segments without decoding them, and turns
 * PNG and WebP into tightly packed 8-bit samples. Both decoders check the declared size against
 * the caller's limits before they allocate the output. PNG decoding runs through libpng callbacks
 * that share one PngDecodeState, which must outlive the reader and the jump libpng makes on an
 * error. png_deflated_samples avoids decoding altogether for plain PNG files by checking the
 * chunks and joining their compressed data. rgba_samples widens decoded samples to four channels.
 */
#include "base/image_file.h"

#include <png.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

namespace qv {

namespace {

// Big-endian, so 01 2C gives 300. The caller must have checked that `at + 1` lies inside the data.
uint32_t image_be16(std::span<const uint8_t> d, size_t at) { return (uint32_t(d[at]) << 8) | d[at + 1]; }

// C4, C8 and CC fall in the range of the frame markers but do not start a frame: they are the
// Huffman tables, a reserved code and the arithmetic coding conditions.
bool is_jpeg_frame_marker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

uint16_t image_tiff16(const uint8_t* p, bool little) {
  return little ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t image_tiff32(const uint8_t* p, bool little) {
  return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The orientation tag of an APP1 Exif segment's data, when it holds a valid one.
std::optional<uint8_t> exif_orientation(std::span<const uint8_t> data) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (data.size() < 8 || std::memcmp(data.data(), kExif, 6) != 0) return std::nullopt;
  if (data[6] != data[7] || (data[6] != 'I' && data[6] != 'M')) return std::nullopt;
  const bool little = data[6] == 'I';
  // Six bytes of Exif prefix and the eight-byte TIFF header, whose last four bytes give the offset
  // of the first directory.
  if (data.size() < 14) return std::nullopt;
  // Offsets in the directory count from the TIFF header, not from the start of the segment.
  std::span<const uint8_t> tiff = data.subspan(6);
  const uint64_t length = tiff.size();
  // Kept in 64 bits so that adding to an offset near the 32-bit maximum cannot wrap past the
  // length checks below.
  const uint64_t directory = image_tiff32(tiff.data() + 4, little);
  if (directory + 2 > length) return std::nullopt;
  // The entry count comes from the file; the cap bounds the search whatever it says.
  uint32_t entries = std::min<uint32_t>(image_tiff16(tiff.data() + directory, little), 256);
  for (uint32_t k = 0; k < entries; ++k) {
    // Entries are 12 bytes each after a two-byte count: with the directory at 8, entry 1 starts at
    // 8 + 2 + 12 = 22, and its value stands 8 bytes further on, at 30.
    const uint64_t entry = directory + 2 + 12ull * k;
    if (entry + 2 > length) return std::nullopt;
    if (image_tiff16(tiff.data() + entry, little) != 0x0112) continue;
    if (entry + 10 > length) return std::nullopt;
    uint16_t value = image_tiff16(tiff.data() + entry + 8, little);
    if (value >= 1 && value <= 8) return static_cast<uint8_t>(value);
    return std::nullopt;
  }
  return std::nullopt;
}

// libpng reports failures through a callback that must not return: it jumps
// back to the setjmp in png_decode_rows. That frame holds nothing with a
// destructor; the state below lives in the caller's frame.
struct PngDecodeState {
  std::span<const uint8_t> data;
  size_t pos = 0;
  ImageLimits limits;
  std::string error;
  ImageDecodeError::Kind refusal = ImageDecodeError::Kind::invalid;
  // Tells a limit's refusal, reported through `refusal`, from a libpng failure, reported through
  // `error`.
  bool refused = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  size_t row_bytes = 0;
  std::vector<uint8_t> pixels;
  // Pointers into `pixels`, one for each row; they hold only while `pixels` is not resized or
  // moved.
  std::vector<png_bytep> rows;
};

// libpng's read callback, which has to deliver exactly `n` bytes or not return. `pos` never passes
// the end of the data, so the subtraction cannot wrap.
void png_read_bytes(png_structp png, png_bytep out, size_t n) {
  auto* st = static_cast<PngDecodeState*>(png_get_io_ptr(png));
  if (st->data.size() - st->pos < n) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, st->data.data() + st->pos, n);
  st->pos += n;
}

void png_fail(png_structp png, png_const_charp message) {
  auto* st = static_cast<PngDecodeState*>(png_get_error_ptr(png));
  // The text is copied before the jump, since the message may not outlive the libpng call that
  // raised it.
  st->error = message ? message : "PNG decoding failed";
  png_longjmp(png, 1);
}

// Given to libpng in place of its default handler, which prints warnings to stderr.
void png_warn(png_structp, png_const_charp) {}

// Owns the decoder's two structures whatever way the decoding ends.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  explicit PngReader(PngDecodeState* state) {
    // The state is handed over as the error pointer here, so png_fail can reach it from the first
    // call on; png_decode_rows sets it again as the read pointer.
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, png_fail, png_warn);
    if (png) info = png_create_info_struct(png);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// Output buffers larger than this are refused rather than attempted: a
// small hostile file can declare a picture of any size.
constexpr uint64_t kMaxDecodedBytes = 2'147'483'648ULL;

// Returns false so that png_decode_rows can record the reason and leave in one statement.
bool png_refuse(PngDecodeState* st, ImageDecodeError::Kind kind) {
  st->refused = true;
  st->refusal = kind;
  return false;
}

// False when the decoder failed (its text in st->error) or a limit refused
// the picture (st->refused).
bool png_decode_rows(const PngReader& reader, PngDecodeState* st) {
  png_structp png = reader.png;
  png_infop info = reader.info;
  // Must come before the libpng calls below, which can fail: png_fail jumps here, setjmp then
  // returns a second time with 1, and the function reports failure.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(kPngDecoderMemoryLimit));
  png_set_read_fn(png, st, png_read_bytes);
  png_read_info(png, info);
  st->width = png_get_image_width(png, info);
  st->height = png_get_image_height(png, info);
  // The size is already stored in the state at this point, so decode_png can report it along with
  // the refusal.
  if (st->width < 1 || st->height < 1 || st->width > st->limits.max_side || st->height > st->limits.max_side) {
    return png_refuse(st, ImageDecodeError::Kind::too_large);
  }
  if (uint64_t(st->width) * st->height > st->limits.max_pixels) {
    return png_refuse(st, ImageDecodeError::Kind::too_many_pixels);
  }
  // Expansion turns palettes into RGB, low-depth grey into 8 bits and tRNS into an alpha channel,
  // which leaves the four layouts accepted below.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Makes the info structure describe the rows after the transformations; the colour type and row
  // size read next would otherwise be those of the file.
  png_read_update_info(png, info);
  switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY: st->channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: st->channels = 2; break;
    case PNG_COLOR_TYPE_RGB: st->channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: st->channels = 4; break;
    default: return png_refuse(st, ImageDecodeError::Kind::unsupported);
  }
  st->row_bytes = png_get_rowbytes(png, info);
  if (st->row_bytes < size_t(st->width) * st->channels) return png_refuse(st, ImageDecodeError::Kind::unsupported);
  // Dividing avoids an overflowing product: at a height of 1,000, a row may take up to 2,147,483
  // bytes.
  if (st->row_bytes > kMaxDecodedBytes / st->height) return png_refuse(st, ImageDecodeError::Kind::too_large);
  try {
    st->pixels.assign(st->row_bytes * st->height, 0);
    st->rows.resize(st->height);
  } catch (const std::bad_alloc&) {
    return png_refuse(st, ImageDecodeError::Kind::too_large);
  }
  for (uint32_t y = 0; y < st->height; ++y) st->rows[y] = st->pixels.data() + size_t(y) * st->row_bytes;
  // Reads the whole picture, running every pass of an interlaced file over the same rows, which is
  // why all row pointers are set up first.
  png_read_image(png, st->rows.data());
  return true;
}

}  // namespace

bool is_png_signature(std::span<const uint8_t> d) {
  return d.size() >= 4 && d[0] == 0x89 && d[1] == 0x50 && d[2] == 0x4E && d[3] == 0x47;
}

ImageFormat detect_image_format(std::span<const uint8_t> d) {
  if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return ImageFormat::jpeg;
  if (is_png_signature(d)) return ImageFormat::png;
  // Bytes 4 to 7 hold the RIFF size, which is not compared.
  if (d.size() >= 13 && std::memcmp(d.data(), "RIFF", 4) == 0 && std::memcmp(d.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::webp;
  }
  return ImageFormat::unknown;
}

namespace {

// Whether a marker starts at `pos` (FF and a marker byte); a stray byte or
// an FF fill byte before the marker is not one.
bool at_jpeg_marker(std::span<const uint8_t> d, size_t pos) { return d[pos] == 0xFF && d[pos + 1] != 0xFF; }

}  // namespace

std::optional<JpegHeader> find_jpeg_frame(std::span<const uint8_t> d) {
  const size_t n = d.size();
  if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  JpegHeader header;
  size_t pos = 2;
  // Four bytes are needed at each step: the marker and the length after it.
  while (pos + 4 <= n) {
    if (!at_jpeg_marker(d, pos)) {
      pos += 1;
      continue;
    }
    const uint8_t marker = d[pos + 1];
    // These markers (TEM, the restart markers and SOI) carry no length, so the two bytes after
    // them must not be read as one.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 ends
    // at 2 + 2 + 16 = 20, where the next one starts.
    const size_t length = image_be16(d, pos + 2);
    const bool whole = length >= 2 && pos + 2 + length <= n;
    if (!whole) header.segments_whole = false;
    if (is_jpeg_frame_marker(marker)) {
      // The frame header holds precision at offset 4, height at 5, width at 7 and the component
      // count at 9, so ten bytes from the marker are enough.
      if (pos + 10 > n) return std::nullopt;
      header.height = image_be16(d, pos + 5);
      header.width = image_be16(d, pos + 7);
      header.components = d[pos + 9];
      // Length, precision, both sides and component count take 2 + 1 + 2 + 2 + 1 = 8 bytes; a
      // shorter stated length does not cover the fields just read.
      if (length < 8) header.segments_whole = false;
      if (header.width == 0 || header.height == 0) return std::nullopt;
      return header;
    }
    if (whole) {
      std::span<const uint8_t> data = d.subspan(pos + 4, length - 2);
      if (marker == 0xE1) {
        // An APP1 segment without a valid orientation, such as one holding XMP, leaves an earlier
        // value in place.
        if (auto o = exif_orientation(data)) header.orientation = *o;
      } else if (marker == 0xEE) {
        if (data.size() >= 5 && std::memcmp(data.data(), "Adobe", 5) == 0) header.adobe = true;
      }
    }
    // Even a stated length of 0 moves on by two bytes, so the walk ends.
    pos += 2 + length;
  }
  return std::nullopt;
}

bool jpeg_is_complete(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  bool frame = false;
  size_t pos = 2;
  while (pos + 4 <= n) {
    // Stray bytes between segments are skipped, as the header walk does.
    if (!at_jpeg_marker(bytes, pos)) {
      pos += 1;
      continue;
    }
    const uint8_t marker = bytes[pos + 1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9) return false;  // the end before any scan
    const size_t length = image_be16(bytes, pos + 2);
    // Unlike find_jpeg_frame, a short or overlong segment ends the check at once, because the file
    // is then not whole.
    if (length < 2 || pos + 2 + length > n) return false;
    if (is_jpeg_frame_marker(marker)) frame = true;
    // Moves past the segment before the scan test, so that for a scan `pos` is at the first byte
    // of its coded data.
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

std::expected<DecodedSamples, ImageDecodeError> decode_png(std::span<const uint8_t> data, const ImageLimits& limits) {
  PngDecodeState st;
  st.data = data;
  st.limits = limits;
  {
    // The reader lives only in this block, so libpng's memory is freed before the rows are packed;
    // `st` is declared outside because the reader points to it.
    PngReader reader(&st);
    if (!reader.png || !reader.info) {
      return std::unexpected(ImageDecodeError{ImageDecodeError::Kind::invalid, "cannot create the PNG decoder"});
    }
    if (!png_decode_rows(reader, &st)) {
      if (st.refused) return std::unexpected(ImageDecodeError{st.refusal, {}, st.width, st.height});
      return std::unexpected(ImageDecodeError{ImageDecodeError::Kind::invalid, std::move(st.error)});
    }
  }
  st.rows = {};
  DecodedSamples out;
  out.width = st.width;
  out.height = st.height;
  out.channels = static_cast<uint8_t>(st.channels);
  const size_t row = size_t(st.width) * st.channels;
  // Packs rows that libpng made longer than width times channels. Going from the top down, a row
  // only moves towards the start, over bytes already moved; with 12-byte rows holding 9, row 1
  // goes from 12 to 9 and overlaps itself, hence memmove.
  if (st.row_bytes != row) {
    for (uint32_t y = 1; y < st.height; ++y) {
      std::memmove(st.pixels.data() + size_t(y) * row, st.pixels.data() + size_t(y) * st.row_bytes, row);
    }
    st.pixels.resize(row * st.height);
    st.pixels.shrink_to_fit();
  }
  out.samples = std::move(st.pixels);
  return out;
}

namespace {

uint32_t image_be32(std::span<const uint8_t> d, size_t at) {
  return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
}

}  // namespace

std::optional<PngDeflatedSamples> png_deflated_samples(std::span<const uint8_t> d, const ImageLimits& limits) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() < 8 || std::memcmp(d.data(), kSignature, 8) != 0) return std::nullopt;
  PngDeflatedSamples out;
  size_t pos = 8;
  bool header = false, ended = false, idat_done = false;
  while (!ended) {
    // A chunk takes 12 bytes besides its body: length, type and checksum, four each. `pos` stays
    // within the data, so neither this subtraction nor the next can wrap.
    if (d.size() - pos < 12) return std::nullopt;
    const uint32_t length = image_be32(d, pos);
    if (length > d.size() - pos - 12) return std::nullopt;
    const uint8_t* type = d.data() + pos + 4;
    std::span<const uint8_t> body = d.subspan(pos + 8, length);
    // The checksum covers the type and the body but not the length field.
    const uint32_t crc = uint32_t(crc32(crc32(0, type, 4), body.data(), static_cast<uInt>(length)));
    if (crc != image_be32(d, pos + 8 + length)) return std::nullopt;
    auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (!header) {
      // IHDR first: size, bit depth 8, colour type 0 or 2, the one
      // compression and filter method, no interlacing.
      if (!is("IHDR") || length != 13) return std::nullopt;
      out.width = image_be32(body, 0);
      out.height = image_be32(body, 4);
      if (body[8] != 8 || (body[9] != 0 && body[9] != 2) || body[10] != 0 || body[11] != 0 || body[12] != 0) {
        return std::nullopt;
      }
      out.channels = body[9] == 0 ? 1 : 3;
      if (out.width < 1 || out.height < 1 || out.width > limits.max_side || out.height > limits.max_side ||
          out.width > 0x7FFFFFFF || out.height > 0x7FFFFFFF ||
          uint64_t(out.width) * out.height > limits.max_pixels) {
        return std::nullopt;
      }
      header = true;
    } else if (is("IDAT")) {
      if (idat_done) return std::nullopt;  // IDAT chunks must stand together
      out.zlib_data.insert(out.zlib_data.end(), body.begin(), body.end());
    } else {
      // The first other chunk after some image data closes the run, and a later IDAT is then
      // refused.
      if (!out.zlib_data.empty()) idat_done = true;
      if (is("IEND")) {
        ended = true;
      } else if (is("tRNS") || is("IHDR") || !(type[0] & 0x20)) {
        // Transparency, a second header, or a critical chunk (PLTE among
        // them, meaningless here but taken as a sign of an unusual file)
        // is left to the decoder.
        return std::nullopt;
      }
    }
    pos += 12 + size_t(length);
  }
  // Reached once IEND is read; bytes after it are not looked at.
  if (out.zlib_data.empty()) return std::nullopt;
  return out;
}

std::expected<DecodedSamples, ImageDecodeError> decode_webp(std::span<const uint8_t> data, const ImageLimits& limits) {
  using Kind = ImageDecodeError::Kind;
  WebPBitstreamFeatures features;
  // Reads only the header, so the limits are applied before anything is decoded.
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) {
    return std::unexpected(
        ImageDecodeError{Kind::invalid, "WebP decoding error " + std::to_string(static_cast<int>(status))});
  }
  if (features.width <= 0 || features.height <= 0) {
    return std::unexpected(ImageDecodeError{Kind::invalid, "WebP image without size"});
  }
  const auto width = static_cast<uint32_t>(features.width);
  const auto height = static_cast<uint32_t>(features.height);
  // The pixel count is tested before the sides, so a picture over both limits is reported as
  // too_many_pixels.
  if (uint64_t(width) * height > limits.max_pixels) {
    return std::unexpected(ImageDecodeError{Kind::too_many_pixels, {}, width, height});
  }
  if (width > limits.max_side || height > limits.max_side) {
    return std::unexpected(ImageDecodeError{Kind::too_large, {}, width, height});
  }
  DecodedSamples out;
  out.width = width;
  out.height = height;
  out.channels = features.has_alpha ? 4 : 3;
  // A WebP side is at most 16,383, so the stride is at most 65,532 and fits the int the decoder
  // takes.
  const uint64_t stride = uint64_t(width) * out.channels;
  const uint64_t total = stride * height;
  try {
    out.samples.resize(total);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImageDecodeError{Kind::too_large, "not enough memory for the decoded image"});
  }
  // The decoder writes straight into the sized buffer and returns null on failure.
  uint8_t* decoded =
      features.has_alpha
          ? WebPDecodeRGBAInto(data.data(), data.size(), out.samples.data(), total, static_cast<int>(stride))
          : WebPDecodeRGBInto(data.data(), data.size(), out.samples.data(), total, static_cast<int>(stride));
  if (!decoded) return std::unexpected(ImageDecodeError{Kind::invalid, "WebP decoding failed"});
  return out;
}

// Takes the picture by value, so that a caller who moves it in gets a four-channel buffer back
// without a copy of the samples.
std::vector<uint8_t> rgba_samples(DecodedSamples decoded) {
  const size_t channels = decoded.channels;
  if (channels == 4) return std::move(decoded.samples);
  const size_t count = size_t(decoded.width) * decoded.height;
  std::vector<uint8_t> out(count * 4);
  const uint8_t* s = decoded.samples.data();
  uint8_t* dst = out.data();
  // Stops at the last pixel that is whole in the input. If there are too few samples, the
  // remaining pixels keep their zeros and are transparent black.
  for (size_t i = 0; i < count && size_t(s - decoded.samples.data()) + channels <= decoded.samples.size();
       ++i, s += channels, dst += 4) {
    switch (channels) {
      case 1: dst[0] = dst[1] = dst[2] = s[0]; dst[3] = 255; break;
      case 2: dst[0] = dst[1] = dst[2] = s[0]; dst[3] = s[1]; break;
      default: dst[0] = s[0]; dst[1] = s[1]; dst[2] = s[2]; dst[3] = 255; break;
    }
  }
  return out;
}

}  // namespace qv
