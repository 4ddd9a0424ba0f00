#pragma once
// The glyph-keeping core of TrueType subsetting, shared by text embedding
// (which also writes a new cmap) and the optimiser (which keeps every other
// table): outlines cut down by glyph id, ids unchanged, and a new sfnt file
// written from its tables.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

namespace sfnt {
class FontFace;
}

// The tag that names a subset font ("ABCDEF+Name", as the standard asks of
// every embedded subset): six upper-case letters from the 32-bit FNV-1a hash
// of the values the subset keeps (characters or glyph ids), ascending, each
// value one unit; letter j is 'A' plus (hash >> 4j) mod 26. The same values
// always give the same tag.
std::string subset_tag(std::span<const char32_t> values);
// Whether a font name already begins with such a tag and its plus.
bool has_subset_tag(std::string_view name);

// The face's name table as a format 0 table whose PostScript name (name ID
// 6, which font loaders take for the font's name) is `postscript_name`, in a
// Macintosh and a Windows record; its other records are kept as they were.
std::vector<uint8_t> name_table_with_postscript_name(const sfnt::FontFace& face, std::string_view postscript_name);

// The sum of the data as big-endian u32 words, the last one padded with
// zeros, modulo 2^32: the checksum of a table (and, over a whole file, the
// value that checkSumAdjustment makes 0xB1B0AFBA).
uint32_t sfnt_checksum(std::span<const uint8_t> data);

// Big-endian appends, as sfnt tables store their numbers.
void sfnt_put_u16(std::vector<uint8_t>& out, uint32_t v);
void sfnt_put_u32(std::vector<uint8_t>& out, uint32_t v);
// The largest power of two not above n (n >= 1) and its base-2 logarithm:
// the binary-search fields of the table directory and of cmap format 4.
std::pair<uint32_t, uint32_t> sfnt_power_below(uint32_t n);

struct KeptOutlines {
  std::vector<uint8_t> glyf;
  std::vector<uint8_t> loca;  // long offsets
  std::vector<uint8_t> head;  // indexToLocFormat 1, checkSumAdjustment 0
};

// The glyf, loca and head tables holding only the outlines of the glyphs
// marked in `keep` (indexed by glyph id, 65536 entries) and of the
// components of composite ones, at any depth; the components found are
// marked too. Every other glyph stays as an empty one, so ids do not move.
// `head` must hold at least 52 bytes.
KeptOutlines keep_glyph_outlines(std::span<const uint8_t> head, std::span<const uint8_t> maxp,
                                 std::span<const uint8_t> loca, std::span<const uint8_t> glyf,
                                 std::vector<bool>& keep);

// A TrueType file of the tables (tag, data): the directory sorted by tag with
// each table's checksum, tables padded to four bytes, and head's
// checkSumAdjustment set when a head table is among them.
std::vector<uint8_t> write_sfnt(std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tables);

}  // namespace qv
