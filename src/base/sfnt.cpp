/*
 * Reads big-endian font data in place: finds a face's table directory, then answers questions
 * about glyphs, advances and names from its tables. Parsing comes first and checks the directory
 * and the sizes of three required tables, which the later lookups lean on. Each lookup finds its
 * table by tag again and checks the offsets it takes from the data. Damaged or absent data gives
 * an empty result or a shorter list, not an error text.
 */
#include "base/sfnt.h"

#include "base/utf8.h"

#include <algorithm>

namespace qv::sfnt {

// Past the end this gives 0, the same as a stored 0; where the two must differ, try_u16 is used.
uint16_t read_u16(Bytes data, size_t offset) { return try_u16(data, offset).value_or(0); }
int16_t read_i16(Bytes data, size_t offset) { return static_cast<int16_t>(read_u16(data, offset)); }
uint32_t read_u32(Bytes data, size_t offset) { return try_u32(data, offset).value_or(0); }

std::optional<uint16_t> try_u16(Bytes data, size_t offset) {
  // The offset is compared first, so that the unsigned subtraction cannot wrap.
  if (offset > data.size() || data.size() - offset < 2) return std::nullopt;
  return static_cast<uint16_t>((uint16_t(data[offset]) << 8) | data[offset + 1]);
}

std::optional<uint32_t> try_u32(Bytes data, size_t offset) {
  if (offset > data.size() || data.size() - offset < 4) return std::nullopt;
  return (uint32_t(data[offset]) << 24) | (uint32_t(data[offset + 1]) << 16) | (uint32_t(data[offset + 2]) << 8) |
         uint32_t(data[offset + 3]);
}

namespace {

constexpr uint32_t kCollectionMagic = tag("ttcf");

// The sfnt versions of faces we open: TrueType (1.0 and Apple's 'true') and
// CFF ('OTTO', refused later for want of glyf and loca).
bool sfnt_version_known(uint32_t version) {
  return version == 0x00010000 || version == tag("true") || version == tag("OTTO");
}

// A subtable's glyph for a character, format by format; nothing when the
// subtable does not map it. The subtable's data runs to the end of cmap.
std::optional<uint16_t> sfnt_subtable_glyph(Bytes sub, uint16_t format, char32_t ch) {
  const uint32_t c = static_cast<uint32_t>(ch);
  switch (format) {
    case 0: {
      if (c > 255) return std::nullopt;
      if (6 + c >= sub.size()) return std::nullopt;
      return uint16_t(sub[6 + c]);
    }
    case 4: {
      if (c > 0xFFFF) return std::nullopt;
      const size_t seg_x2 = read_u16(sub, 6);
      const size_t seg_count = seg_x2 / 2;
      if (seg_count == 0) return std::nullopt;
      const size_t ends = 14;
      // Two padding bytes follow the end codes, hence 16 and not 14. With 4 segments seg_x2 is 8,
      // and the arrays begin at 14, 24, 32 and 40.
      const size_t starts = 16 + seg_x2;
      const size_t deltas = 16 + 2 * seg_x2;
      const size_t range_offsets = 16 + 3 * seg_x2;
      // First segment whose end code is at least c.
      size_t lo = 0, hi = seg_count;
      // A binary search, which relies on the end codes ascending.
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        auto end = try_u16(sub, ends + 2 * mid);
        if (!end) return std::nullopt;
        if (*end < c) lo = mid + 1;
        else hi = mid;
      }
      if (lo == seg_count) return std::nullopt;
      auto start = try_u16(sub, starts + 2 * lo);
      auto delta = try_u16(sub, deltas + 2 * lo);
      auto range_offset = try_u16(sub, range_offsets + 2 * lo);
      if (!start || !delta || !range_offset || c < *start) return std::nullopt;
      // The delta is added modulo 65536, so it can act as a negative number: character 65 with
      // delta 65506 gives 65571, which wraps to glyph 35.
      if (*range_offset == 0) return static_cast<uint16_t>((c + *delta) & 0xFFFF);
      if (*range_offset == 0xFFFF) return std::nullopt;  // a known malformation
      // The range offset counts from its own slot in the array, not from the start of the
      // subtable. With range_offsets 40, segment 1, a range offset of 6 and the third character of
      // the segment, the glyph is at 40 + 2 + 6 + 4 = 52.
      const size_t at = range_offsets + 2 * lo + *range_offset + 2 * (c - *start);
      auto glyph = try_u16(sub, at);
      // A stored 0 means no glyph and must be caught before the delta turns it into another
      // number.
      if (!glyph || *glyph == 0) return std::nullopt;
      return static_cast<uint16_t>((*glyph + *delta) & 0xFFFF);
    }
    case 6: {
      const uint32_t first = read_u16(sub, 6);
      const uint32_t count = read_u16(sub, 8);
      // A truncated header reads as count 0 and maps nothing. Testing c < first beforehand keeps
      // the subtraction from wrapping.
      if (c < first || c - first >= count) return std::nullopt;
      return try_u16(sub, 10 + 2 * size_t(c - first));
    }
    case 10: {
      const uint32_t first = read_u32(sub, 12);
      const uint32_t count = read_u32(sub, 16);
      if (c < first || c - first >= count) return std::nullopt;
      return try_u16(sub, 20 + 2 * size_t(c - first));
    }
    case 12:
    case 13: {
      size_t groups = read_u32(sub, 12);
      if (sub.size() < 16) return std::nullopt;
      // The stated count is cut to the 12-byte groups that fit: 40 bytes hold two at most. The
      // size check before it keeps the subtraction from wrapping, and the search then reads only
      // whole groups.
      groups = std::min(groups, (sub.size() - 16) / 12);
      size_t lo = 0, hi = groups;
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const size_t g = 16 + 12 * mid;
        const uint32_t start = read_u32(sub, g);
        const uint32_t end = read_u32(sub, g + 4);
        if (c < start) {
          hi = mid;
        } else if (c > end) {
          lo = mid + 1;
        } else {
          const uint32_t first_glyph = read_u32(sub, g + 8);
          // Format 12 numbers the glyphs of a group consecutively, while format 13 gives the whole
          // group one glyph. The 64-bit sum cannot wrap past the limit check.
          uint64_t glyph = format == 12 ? uint64_t(first_glyph) + (c - start) : first_glyph;
          if (glyph > 0xFFFF) return std::nullopt;
          return static_cast<uint16_t>(glyph);
        }
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<FontFace> FontFace::parse(Bytes data, uint32_t face_index) {
  FontFace face;
  face.data_ = data;
  auto magic = try_u32(data, 0);
  if (!magic) return std::nullopt;
  size_t directory = 0;
  // A collection lists the directory offsets of its faces from byte 12, so face 2 is read at byte
  // 20. For a single font the face index is ignored.
  if (*magic == kCollectionMagic) {
    auto count = try_u32(data, 8);
    if (!count || face_index >= *count) return std::nullopt;
    auto offset = try_u32(data, 12 + 4 * size_t(face_index));
    if (!offset) return std::nullopt;
    directory = *offset;
  }
  auto version = try_u32(data, directory);
  if (!version || !sfnt_version_known(*version)) return std::nullopt;
  auto num_tables = try_u16(data, directory + 4);
  if (!num_tables) return std::nullopt;
  // The whole directory must fit, 12 bytes and 16 for each table (172 for 10 tables), as table()
  // and tables() read the records without checking again.
  if (directory + 12 + 16 * size_t(*num_tables) > data.size()) return std::nullopt;
  face.directory_ = directory;
  face.num_tables_ = *num_tables;

  // table() works from the directory fields, so these lookups must come after they are set.
  auto head = face.table(tag("head"));
  auto hhea = face.table(tag("hhea"));
  auto maxp = face.table(tag("maxp"));
  // The minimum sizes cover the fields read later, such as the metric count at byte 34 of hhea.
  if (!head || head->size() < 54 || !hhea || hhea->size() < 36 || !maxp || maxp->size() < 6) return std::nullopt;
  face.head_ = *head;
  face.hhea_ = *hhea;
  face.units_per_em_ = read_u16(*head, 18);
  // Sizes are divided by units per em: refuse values no real font has.
  if (face.units_per_em_ < 16 || face.units_per_em_ > 16384) return std::nullopt;
  face.number_of_glyphs_ = read_u16(*maxp, 4);
  if (face.number_of_glyphs_ == 0) return std::nullopt;
  return face;
}

std::optional<Bytes> FontFace::table(uint32_t table_tag) const {
  for (size_t i = 0; i < num_tables_; ++i) {
    const size_t record = directory_ + 12 + 16 * i;
    if (read_u32(data_, record) != table_tag) continue;
    const uint64_t offset = read_u32(data_, record + 8);
    const uint64_t length = read_u32(data_, record + 12);
    // The 64-bit sum cannot wrap. The first record with the tag decides: if its range is bad, no
    // later record of the same tag is tried.
    if (offset + length > data_.size()) return std::nullopt;
    return data_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  return std::nullopt;
}

std::vector<std::pair<uint32_t, Bytes>> FontFace::tables() const {
  std::vector<std::pair<uint32_t, Bytes>> out;
  for (size_t i = 0; i < num_tables_; ++i) {
    const size_t record = directory_ + 12 + 16 * i;
    const uint64_t offset = read_u32(data_, record + 8);
    const uint64_t length = read_u32(data_, record + 12);
    // One bad record is left out and the rest are still listed, in directory order.
    if (offset + length > data_.size()) continue;
    out.emplace_back(read_u32(data_, record), data_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)));
  }
  return out;
}

std::optional<uint16_t> FontFace::glyph_index(char32_t ch) const {
  auto cmap = table(tag("cmap"));
  if (!cmap) return std::nullopt;
  const size_t count = read_u16(*cmap, 2);
  for (size_t i = 0; i < count; ++i) {
    const size_t record = 4 + 8 * i;
    if (record + 8 > cmap->size()) break;
    const uint16_t platform = read_u16(*cmap, record);
    const uint16_t encoding = read_u16(*cmap, record + 2);
    const uint32_t offset = read_u32(*cmap, record + 4);
    if (offset >= cmap->size()) continue;
    Bytes sub = cmap->subspan(offset);
    auto format = try_u16(sub, 0);
    if (!format) continue;
    const bool unicode = platform == 0 || (platform == 3 && encoding == 1) ||
                         (platform == 3 && encoding == 10 && (*format == 12 || *format == 13));
    if (!unicode) continue;
    auto glyph = sfnt_subtable_glyph(sub, *format, ch);
    // Glyph 0 counts as unmapped, so a later Unicode subtable may still supply the character.
    if (glyph && *glyph != 0) return glyph;
  }
  return std::nullopt;
}

std::optional<uint16_t> FontFace::glyph_advance(uint16_t glyph) const {
  const size_t metrics = read_u16(hhea_, 34);
  if (metrics == 0 || glyph >= number_of_glyphs_) return std::nullopt;
  auto hmtx = table(tag("hmtx"));
  if (!hmtx || hmtx->size() < 4 * metrics) return std::nullopt;
  // Glyphs beyond the last full metric share its advance: with 3 metrics, glyph 10 uses entry 2,
  // at byte 8.
  const size_t index = glyph < metrics ? glyph : metrics - 1;
  return read_u16(*hmtx, 4 * index);
}

std::optional<Bytes> FontFace::os2() const {
  auto os2 = table(tag("OS/2"));
  if (!os2 || os2->size() < 2) return std::nullopt;
  return os2;
}

std::vector<NameRecord> FontFace::name_records() const {
  std::vector<NameRecord> out;
  auto name = table(tag("name"));
  if (!name) return out;
  const size_t count = read_u16(*name, 2);
  const size_t storage = read_u16(*name, 4);
  for (size_t i = 0; i < count; ++i) {
    const size_t record = 6 + 12 * i;
    if (record + 12 > name->size()) break;
    NameRecord r;
    r.platform_id = read_u16(*name, record);
    r.encoding_id = read_u16(*name, record + 2);
    r.language_id = read_u16(*name, record + 4);
    r.name_id = read_u16(*name, record + 6);
    const size_t length = read_u16(*name, record + 8);
    const size_t offset = read_u16(*name, record + 10);
    // A bad record ends the walk; the records gathered before it are still returned.
    if (r.platform_id > 4) break;
    if (storage + offset + length > name->size()) break;
    r.string = name->subspan(storage + offset, length);
    out.push_back(r);
  }
  return out;
}

std::optional<std::u32string> decode_name(const NameRecord& record) {
  // Other encodings give nothing, platform 3 with encoding 10 among them.
  const bool utf16 = record.platform_id == 0 || (record.platform_id == 3 && record.encoding_id <= 1);
  if (!utf16) return std::nullopt;
  return decode_utf16(record.string, true);
}

}  // namespace qv::sfnt
