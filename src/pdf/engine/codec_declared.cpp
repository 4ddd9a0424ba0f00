#include "pdf/engine/codec_declared.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace qv {

namespace {

constexpr uint64_t kCountSaturated = std::numeric_limits<uint64_t>::max();

uint64_t mul_sat(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kCountSaturated / b ? kCountSaturated : a * b;
}

uint64_t add_sat(uint64_t a, uint64_t b) { return a > kCountSaturated - b ? kCountSaturated : a + b; }

// Big-endian reads that answer nothing past the end of the data.
struct BigEndianReader {
  std::span<const uint8_t> data;
  bool has(size_t at, size_t len) const { return at <= data.size() && len <= data.size() - at; }
  std::optional<uint64_t> be(size_t at, size_t len) const {
    if (!has(at, len)) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) v = (v << 8) | data[at + i];
    return v;
  }
};

// The SIZ marker segment of a codestream that begins at `at` (SOC, then
// SIZ, as every decoder requires): 0 when it is not there whole.
uint64_t codestream_bytes(const BigEndianReader& r, size_t at) {
  if (r.be(at, 2) != 0xFF4F || r.be(at + 2, 2) != 0xFF51) return 0;
  const size_t siz = at + 4;  // Lsiz onwards
  const auto length = r.be(siz, 2);
  const auto x = r.be(siz + 4, 4), y = r.be(siz + 8, 4), x0 = r.be(siz + 12, 4), y0 = r.be(siz + 16, 4);
  const auto count = r.be(siz + 36, 2);
  if (!length || !x || !y || !x0 || !y0 || !count || *count == 0) return 0;
  // Three bytes a component: precision, then horizontal and vertical
  // subsampling. A segment too short for its components does not decode.
  if (*length < 38 + 3 * *count || !r.has(siz + 38, 3 * *count)) return 0;
  if (*x0 >= *x || *y0 >= *y) return 0;
  uint64_t bits = 0;
  for (uint64_t c = 0; c < *count; ++c) bits += (r.data[siz + 38 + 3 * c] & 0x7F) + 1;
  // Components sampled more coarsely are drawn at the image's full size.
  return bitmap_bytes(*x - *x0, *y - *y0, bits);
}

constexpr uint32_t box_type(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
         uint32_t(uint8_t(name[3]));
}

// Walks the boxes between `begin` and `end`, entering the JP2 header box,
// and keeps the largest size declared by an image header or a codestream.
// `boxes` bounds the walk over a damaged file of tiny boxes.
void walk_boxes(const BigEndianReader& r, size_t begin, size_t end, int depth, size_t& boxes, uint64_t& largest) {
  size_t at = begin;
  while (at < end && boxes++ < 4096) {
    const auto length = r.be(at, 4), type = r.be(at + 4, 4);
    if (!length || !type) return;
    size_t header = 8;
    uint64_t size = *length;
    if (size == 1) {
      const auto extended = r.be(at + 8, 8);
      if (!extended) return;
      header = 16;
      size = *extended;
    } else if (size == 0) {
      size = end - at;  // the last box runs to the end
    }
    if (size < header) return;
    const size_t box_end = size > end - at ? end : at + size_t(size);
    const size_t content = at + header;
    if (*type == box_type("jp2h") && depth == 0) {
      walk_boxes(r, content, box_end, depth + 1, boxes, largest);
    } else if (*type == box_type("ihdr")) {
      const auto height = r.be(content, 4), width = r.be(content + 4, 4), components = r.be(content + 8, 2);
      const auto depth_byte = r.be(content + 10, 1);
      if (height && width && components && depth_byte) {
        // 255: the components' depths differ (listed in another box).
        const uint64_t bits = *depth_byte == 255 ? 8 : (*depth_byte & 0x7F) + 1;
        largest = std::max(largest, bitmap_bytes(*width, *height, mul_sat(*components, bits)));
      }
    } else if (*type == box_type("jp2c")) {
      largest = std::max(largest, codestream_bytes(r, content));
    }
    at = box_end;
  }
}

bool is_region_segment(uint64_t type) {
  switch (type) {
    case 4: case 6: case 7:      // text regions
    case 20: case 22: case 23:   // halftone regions
    case 36: case 38: case 39:   // generic regions
    case 40: case 42: case 43:   // generic refinement regions
      return true;
    default:
      return false;
  }
}

constexpr uint64_t kPageInformation = 48;
constexpr uint64_t kUnknownLength = 0xFFFFFFFF;

}  // namespace

uint64_t bitmap_bytes(uint64_t columns, uint64_t rows, uint64_t bits_per_pixel) {
  const uint64_t row_bits = mul_sat(columns, bits_per_pixel);
  const uint64_t row = row_bits == kCountSaturated ? row_bits : row_bits / 8 + (row_bits % 8 != 0);
  return mul_sat(row, rows);
}

uint64_t jpx_declared_bytes(std::span<const uint8_t> data) {
  const BigEndianReader r{data};
  static constexpr uint8_t kSignature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  if (data.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), data.begin())) {
    uint64_t largest = 0;
    size_t boxes = 0;
    walk_boxes(r, 0, data.size(), 0, boxes, largest);
    return largest;
  }
  return codestream_bytes(r, 0);
}

uint64_t jbig2_declared_bytes(std::span<const uint8_t> data) {
  const BigEndianReader r{data};
  uint64_t total = 0;
  size_t at = 0;
  while (r.has(at, 11)) {
    const uint64_t number = *r.be(at, 4);
    const uint64_t flags = *r.be(at + 4, 1);
    size_t header = at + 5;
    // How many segments this one refers to: three bits, or, when they are
    // all set, 29 bits followed by a retention bit for each and itself.
    const uint64_t first = *r.be(header, 1);
    uint64_t referred = first >> 5;
    if (referred == 7) {
      const auto long_form = r.be(header, 4);
      if (!long_form) break;
      referred = *long_form & 0x1FFFFFFF;
      header += 4 + (referred + 8) / 8;
    } else if (referred > 4) {
      break;  // not a header any decoder reads
    } else {
      header += 1;
    }
    const uint64_t number_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    const uint64_t page_size = (flags & 0x40) ? 4 : 1;
    const uint64_t skipped = add_sat(mul_sat(referred, number_size), page_size);
    if (skipped > data.size() || header > data.size() - skipped) break;
    header += size_t(skipped);
    const auto length = r.be(header, 4);
    if (!length) break;
    const size_t body = header + 4;
    const uint64_t type = flags & 0x3F;
    if (type == kPageInformation) {
      const auto width = r.be(body, 4), height = r.be(body + 4, 4), striping = r.be(body + 17, 2);
      if (width && height) {
        // A page of unknown height grows stripe by stripe: its first
        // stripe is what it declares.
        const uint64_t rows = *height != 0xFFFFFFFF ? *height : striping ? (*striping & 0x7FFF) : 0;
        total = add_sat(total, bitmap_bytes(*width, rows));
      }
    } else if (is_region_segment(type)) {
      const auto width = r.be(body, 4), height = r.be(body + 4, 4);
      if (width && height) total = add_sat(total, bitmap_bytes(*width, *height));
    }
    // A generic region of unknown length ends where a marker is found in
    // its data: nothing after it is counted.
    if (*length == kUnknownLength || *length > data.size() - std::min(body, data.size())) break;
    at = body + size_t(*length);
  }
  return total;
}

}  // namespace qv
