#pragma once
// The size an image codec's own data declares. A JPEG 2000 or JBIG2 decoder
// sizes what it allocates and the work it does by the header in its data,
// not by the image dictionary's /Width and /Height: a file of a few hundred
// bytes can declare 65535 × 65535 samples there, and the decoder then takes
// gigabytes and minutes. These read only the headers, within the bytes
// given, and answer 0 for what they cannot read; they never trust a length
// in the data to lie within it.

#include <cstdint>
#include <span>

namespace qv {

// Bytes of the samples a JPEG 2000 image declares: width × height × the
// bits of all its components, in whole bytes per row. A raw codestream is
// read from its SIZ marker; a JP2 file from its image header box (ihdr) and
// from the SIZ marker of its codestream box (jp2c), the larger counting.
// Saturates at UINT64_MAX.
uint64_t jpx_declared_bytes(std::span<const uint8_t> data);

// Bytes of the bitmaps a JBIG2 stream (as a PDF embeds it: segments one
// after the other, no file header) declares: its page (page information
// segment) and every region segment's own, one bit per pixel in whole
// bytes per row. Segments are followed while their headers and lengths
// hold within the data. Saturates at UINT64_MAX.
uint64_t jbig2_declared_bytes(std::span<const uint8_t> data);

// Bytes of a bitmap `columns` pixels wide and `rows` high at one bit a
// pixel (whole bytes per row), as a CCITT fax decoder produces it.
uint64_t bitmap_bytes(uint64_t columns, uint64_t rows, uint64_t bits_per_pixel = 1);

}  // namespace qv
