/*
 * Writes grey pixels as a single-strip PackBits TIFF and reads such a file back. The writer
 * streams packed rows through a buffer, appends the directory once the data size is known, and
 * patches the header last. The reader loads the whole file, takes the fields it needs from the
 * directory and unpacks until the image is full.
 */
#include "pdf/ocr/tesseract/grey_tiff.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/files.h"

namespace qv::ocr {

// Turns 5 5 5 7 8 into 254 5 1 7 8: a run of three, then two literal bytes behind their count less
// one. Pairs stay among the literals, since a run would save nothing on them. An empty row writes
// nothing.
size_t pack_bits_row(std::span<const uint8_t> row, uint8_t* out) {
  const uint8_t* in = row.data();
  const size_t n = row.size();
  uint8_t* o = out;
  size_t i = 0;
  while (i < n) {
    // A run of three or more: two bytes for up to 128 of them.
    size_t run = 1;
    while (run < 128 && i + run < n && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      *o++ = uint8_t(257 - run);
      *o++ = in[i];
      i += run;
      continue;
    }
    // Bytes as they are, up to the next run of three or 128 of them.
    const size_t start = i;
    while (i < n && i - start < 128 && !(i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2])) ++i;
    *o++ = uint8_t(i - start - 1);
    for (size_t k = start; k < i; ++k) *o++ = in[k];
  }
  return size_t(o - out);
}

namespace {

// Little-endian fields of the header and the directory.
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}

}  // namespace

Status write_grey_tiff(int fd, uint32_t width, uint32_t height, std::span<const uint8_t> pixels, uint32_t dpi) {
  auto failed = [](int error) { return std::unexpected(app_error_with_message("OCR_FAILED", errno_text(error))); };
  // Surplus pixels are ignored; too few would let the row spans below run past the end.
  if (pixels.size() < size_t(width) * height) return failed(EINVAL);
  // The header, the packed rows from offset 8, then the directory: its
  // place is known once the rows are packed, and the header's pointer to
  // it written last.
  std::vector<uint8_t> buffer;
  buffer.reserve(size_t(256) << 10);
  buffer.insert(buffer.end(), {'I', 'I', 42, 0, 0, 0, 0, 0});
  const size_t row_room = size_t(width) + width / 128 + 1;
  std::vector<uint8_t> packed(row_room);
  uint64_t data_size = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const size_t n = pack_bits_row(pixels.subspan(size_t(y) * width, width), packed.data());
    // Flushing before the reserved room is exceeded keeps memory small whatever the image size.
    // The file position moves on with each flush, so rows must be written in order.
    if (buffer.size() + n > buffer.capacity()) {
      if (int e = write_all(fd, buffer)) return failed(e);
      buffer.clear();
    }
    buffer.insert(buffer.end(), packed.begin(), packed.begin() + std::ptrdiff_t(n));
    data_size += n;
  }
  // Directories start on a word boundary; offsets are 32 bits.
  if (data_size % 2) {
    buffer.push_back(0);
    ++data_size;
  }
  const uint64_t directory = 8 + data_size;
  constexpr uint16_t kEntries = 12;
  // The resolutions follow the entry count, the entries and the closing zero: 101 packed bytes are
  // padded to 102, the directory starts at 110 and the rationals at 260 and 268.
  const uint64_t rationals = directory + 2 + 12 * kEntries + 4;
  if (rationals + 16 > UINT32_MAX) return failed(EFBIG);
  enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };
  put16(buffer, kEntries);
  // Writes one 12-byte entry holding a single value. A short sits in the first two bytes of the
  // value field, and a rational stores its file offset there. TIFF wants tags in ascending order,
  // and the number of calls must match kEntries.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16(buffer, tag);
    put16(buffer, type);
    put32(buffer, 1);
    if (type == kShort) {
      put16(buffer, uint16_t(value));
      put16(buffer, 0);
    } else {
      put32(buffer, value);
    }
  };
  entry(256, kLong, width);                    // ImageWidth
  entry(257, kLong, height);                   // ImageLength
  entry(258, kShort, 8);                       // BitsPerSample
  entry(259, kShort, 32773);                   // Compression: PackBits
  entry(262, kShort, 1);                       // PhotometricInterpretation: 0 is black
  entry(273, kLong, 8);                        // StripOffsets
  entry(277, kShort, 1);                       // SamplesPerPixel
  entry(278, kLong, height);                   // RowsPerStrip: one strip
  entry(279, kLong, uint32_t(data_size));      // StripByteCounts
  entry(282, kRational, uint32_t(rationals));  // XResolution
  entry(283, kRational, uint32_t(rationals + 8));  // YResolution
  entry(296, kShort, 2);                       // ResolutionUnit: inch
  put32(buffer, 0);                            // no further directory
  for (int axis = 0; axis < 2; ++axis) {
    put32(buffer, dpi);
    put32(buffer, 1);
  }
  // Must come before the patch below: for a small image the header is still in this buffer, and
  // its zero pointer would overwrite the real one.
  if (int e = write_all(fd, buffer)) return failed(e);
  std::array<uint8_t, 4> pointer{uint8_t(directory), uint8_t(directory >> 8), uint8_t(directory >> 16),
                                 uint8_t(directory >> 24)};
  ssize_t put;
  do {
    // Writes at offset 4 without moving the file position.
    put = ::pwrite(fd, pointer.data(), pointer.size(), 4);
  } while (put < 0 && errno == EINTR);
  if (put != ssize_t(pointer.size())) return failed(put < 0 ? errno : EIO);
  return {};
}

std::optional<GreyPixels> read_grey_tiff(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads outside the file give 0, so a bad directory offset yields missing fields and the checks
  // below refuse the file. A file that cannot be opened reads as empty and fails the size test.
  auto u16 = [&](size_t at) -> uint32_t { return at + 2 <= file.size() ? file[at] | file[at + 1] << 8 : 0; };
  auto u32 = [&](size_t at) -> uint32_t { return at + 4 <= file.size() ? u16(at) | u16(at + 2) << 16 : 0; };
  if (file.size() < 8 || file[0] != 'I' || file[1] != 'I' || u16(2) != 42) return std::nullopt;
  const size_t directory = u32(4);
  uint32_t width = 0, height = 0, compression = 0, bits = 0, offset = 0, size = 0;
  for (uint32_t i = 0, n = u16(directory); i < n; ++i) {
    const size_t e = directory + 2 + 12 * size_t(i);
    const uint32_t value = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
    switch (u16(e)) {
      case 256: width = value; break;
      case 257: height = value; break;
      case 258: bits = value; break;
      case 259: compression = value; break;
      case 273: offset = value; break;
      case 279: size = value; break;
      default: break;
    }
  }
  // The sum is taken in 64 bits so that it cannot wrap around past the bounds check.
  if (bits != 8 || compression != 32773 || width == 0 || height == 0 || uint64_t(offset) + size > file.size()) {
    return std::nullopt;
  }
  GreyPixels out{width, height, std::vector<uint8_t>(size_t(width) * height)};
  const uint8_t* p = file.data() + offset;
  const uint8_t* end = p + size;
  size_t at = 0;
  while (p < end && at < out.pixels.size()) {
    // Read as signed: 254 becomes -2 and repeats the next byte 1 - (-2) = 3 times, while 0 to 127
    // announce one literal more than their value. PackBits defines -128 as doing nothing.
    const int n = int8_t(*p++);
    if (n >= 0) {
      // Limited by the input left and the room left, so damaged data can overrun neither buffer.
      const size_t count = std::min<size_t>({size_t(n) + 1, size_t(end - p), out.pixels.size() - at});
      std::copy(p, p + count, out.pixels.begin() + std::ptrdiff_t(at));
      p += count;
      at += count;
    } else if (n != -128 && p < end) {
      const size_t count = std::min<size_t>(size_t(1 - n), out.pixels.size() - at);
      std::fill_n(out.pixels.begin() + std::ptrdiff_t(at), count, *p++);
      at += count;
    }
  }
  // Data that ends early is refused rather than returned as a partly blank page.
  if (at != out.pixels.size()) return std::nullopt;
  return out;
}

}  // namespace qv::ocr
