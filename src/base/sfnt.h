#pragma once
// A small reader over the raw tables of a TrueType (sfnt) face: the table
// directory of a single font or of one face of a collection, the Unicode
// subtables of cmap, horizontal advances, and the few fields of head, hhea,
// OS/2 and name that the font code reads. Nothing is copied: a face is a view
// over the caller's bytes, cheap enough to open once per character tested.
// Every read is bounds-checked; damaged data gives "nothing", never a crash.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::sfnt {

using Bytes = std::span<const uint8_t>;

// Big-endian reads that give 0 when the value does not fit inside the data.
uint16_t read_u16(Bytes data, size_t offset);
int16_t read_i16(Bytes data, size_t offset);
uint32_t read_u32(Bytes data, size_t offset);
// The same, but nothing when the value does not fit.
std::optional<uint16_t> try_u16(Bytes data, size_t offset);
std::optional<uint32_t> try_u32(Bytes data, size_t offset);

// A four-byte table tag as a big-endian u32 ("glyf" -> 0x676C7966).
constexpr uint32_t tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

struct NameRecord {
  uint16_t platform_id = 0;
  uint16_t encoding_id = 0;
  uint16_t language_id = 0;
  uint16_t name_id = 0;
  Bytes string;
};

class FontFace {
 public:
  // Parses the face at `face_index` (a collection's directory picks the face;
  // a single font ignores the index). Fails on malformed data and on a face
  // without usable head, hhea and maxp tables.
  static std::optional<FontFace> parse(Bytes data, uint32_t face_index);

  // A table's raw bytes; nothing when the face has no such table or its
  // record points outside the file.
  std::optional<Bytes> table(uint32_t table_tag) const;
  // Every table of the face, in directory order (records pointing outside the
  // file are left out).
  std::vector<std::pair<uint32_t, Bytes>> tables() const;

  // The glyph of a character from the first Unicode cmap subtable that maps
  // it (platform 0; platform 3 encoding 1; platform 3 encoding 10 in format
  // 12 or 13). A mapping to glyph 0 (.notdef, the missing glyph) counts as no
  // mapping.
  std::optional<uint16_t> glyph_index(char32_t ch) const;
  // The glyph's horizontal advance from hmtx, or nothing.
  std::optional<uint16_t> glyph_advance(uint16_t glyph) const;

  uint16_t units_per_em() const { return units_per_em_; }
  uint16_t number_of_glyphs() const { return number_of_glyphs_; }
  int16_t x_min() const { return read_i16(head_, 36); }
  int16_t y_min() const { return read_i16(head_, 38); }
  int16_t x_max() const { return read_i16(head_, 40); }
  int16_t y_max() const { return read_i16(head_, 42); }
  int16_t hhea_ascender() const { return read_i16(hhea_, 4); }
  int16_t hhea_descender() const { return read_i16(hhea_, 6); }
  // The OS/2 table when it is long enough to hold its version.
  std::optional<Bytes> os2() const;

  // The name table's records in table order, up to the first one whose
  // platform is above 4 or whose string lies outside the string storage.
  std::vector<NameRecord> name_records() const;

 private:
  Bytes data_;
  size_t directory_ = 0;  // offset of the face's table directory
  uint16_t num_tables_ = 0;
  Bytes head_;
  Bytes hhea_;
  uint16_t units_per_em_ = 0;
  uint16_t number_of_glyphs_ = 0;
};

// The text of a name record: platform 0, and platform 3 with encoding 0 or
// 1, decoded as UTF-16BE; invalid UTF-16 and other platforms give nothing.
std::optional<std::u32string> decode_name(const NameRecord& record);

}  // namespace qv::sfnt
