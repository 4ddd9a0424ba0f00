/*
 * Cuts a TrueType font down to chosen glyphs without renumbering them, and assembles tables into a
 * new file. keep_glyph_outlines follows composite glyphs to their components, then rebuilds glyf,
 * loca and head, leaving head's checksum field zero as write_sfnt needs it. write_sfnt lays out
 * the directory and data and fills that field last, since it depends on the rest of the file. The
 * naming functions derive a tag from the kept values and rebuild the name table around a new
 * PostScript name.
 */
#include "base/sfnt_subset.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "base/sfnt.h"

namespace qv {

namespace {

using sfnt::Bytes;
using sfnt::read_i16;
using sfnt::read_u16;

// Overwrites four bytes already present, so at + 4 must not exceed out.size().
void sfnt_set_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = uint8_t(v >> 24);
  out[at + 1] = uint8_t(v >> 16);
  out[at + 2] = uint8_t(v >> 8);
  out[at + 3] = uint8_t(v);
}

void sfnt_pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

void sfnt_put_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void sfnt_put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// For n = 10 this gives 8 and 3.
std::pair<uint32_t, uint32_t> sfnt_power_below(uint32_t n) {
  uint32_t p = 1, log = 0;
  while (p * 2 <= n) {
    p *= 2;
    ++log;
  }
  return {p, log};
}

uint32_t sfnt_checksum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    sum += (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16) | (uint32_t(data[i + 2]) << 8) |
           uint32_t(data[i + 3]);
  }
  // One to three bytes left over fill a word from the top: 00 00 00 01 02 sums to 0x00000001 +
  // 0x02000000 = 0x02000001.
  if (i < data.size()) {
    uint32_t last = 0;
    for (size_t k = 0; k < 4; ++k) last = (last << 8) | (i + k < data.size() ? data[i + k] : 0);
    sum += last;
  }
  return sum;
}

KeptOutlines keep_glyph_outlines(Bytes head, Bytes maxp, Bytes loca, Bytes glyf, std::vector<bool>& keep) {
  // Component ids are 16-bit, so 65536 entries keep every lookup below in range, even for ids the
  // font does not have.
  keep.resize(65536, false);
  const uint32_t num_glyphs = maxp.size() >= 6 ? read_u16(maxp, 4) : 0;
  const bool long_loca = head.size() >= 52 && read_u16(head, 50) == 1;
  // Long entries are byte offsets. Short ones hold half the offset, so 0x0123 stands for byte
  // 0x0246.
  auto loca_entry = [&](uint32_t i) -> std::optional<uint64_t> {
    if (long_loca) return sfnt::try_u32(loca, 4 * size_t(i));
    auto v = sfnt::try_u16(loca, 2 * size_t(i));
    if (!v) return std::nullopt;
    return uint64_t(*v) * 2;
  };
  // The glyph's bytes in the source, when both loca entries exist and make a
  // non-empty range inside glyf.
  auto glyph_range = [&](uint32_t g) -> std::optional<std::pair<size_t, size_t>> {
    auto start = loca_entry(g);
    auto end = loca_entry(g + 1);
    if (!start || !end || *start >= *end || *end > glyf.size()) return std::nullopt;
    return std::pair<size_t, size_t>(*start, *end);
  };

  // Composite glyphs bring their components, at any depth; each glyph is
  // examined once, so a cycle of components ends.
  std::vector<uint32_t> stack;
  for (uint32_t g = 0; g < 65536; ++g) {
    if (keep[g]) stack.push_back(g);
  }
  while (!stack.empty()) {
    const uint32_t g = stack.back();
    stack.pop_back();
    // An id past the font's glyph count stays marked but has no outline to follow.
    if (g >= num_glyphs) continue;
    auto range = glyph_range(g);
    if (!range) continue;
    Bytes data = glyf.subspan(range->first, range->second - range->first);
    // A negative contour count marks a composite; a simple outline refers to no other glyph.
    if (data.size() < 2 || read_i16(data, 0) >= 0) continue;
    // Component records follow the contour count and four bounding-box values. Reads past the end
    // give 0, so a cut-off record lacks the 0x0020 flag (more components) and ends the loop.
    size_t offset = 10;
    for (;;) {
      const uint16_t flags = read_u16(data, offset);
      const uint16_t component = read_u16(data, offset + 2);
      if (!keep[component]) {
        keep[component] = true;
        stack.push_back(component);
      }
      // A record has at least 6 bytes: flags, id and two one-byte arguments. 0x0001 widens the
      // arguments to two bytes each, and a scale flag adds one, two or four 2-byte numbers. With
      // flags 0x0029 at offset 10 the next record starts at 10 + 6 + 2 + 2 = 20.
      size_t next = offset + 6;
      if (flags & 0x0001) next += 2;
      if (flags & 0x0008) next += 2;
      else if (flags & 0x0040) next += 4;
      else if (flags & 0x0080) next += 8;
      if (!(flags & 0x0020) || next >= data.size()) break;
      offset = next;
    }
  }

  KeptOutlines out;
  out.loca.reserve(4 * (size_t(num_glyphs) + 1));
  for (uint32_t g = 0; g < num_glyphs; ++g) {
    // Written for dropped glyphs too, so that their start equals the next entry and they read as
    // empty. With 10 bytes for glyph 0 and glyph 1 dropped, loca begins 0, 12, 12.
    sfnt_put_u32(out.loca, static_cast<uint32_t>(out.glyf.size()));
    if (!keep[g]) continue;
    if (auto range = glyph_range(g)) {
      out.glyf.insert(out.glyf.end(), glyf.begin() + range->first, glyf.begin() + range->second);
      sfnt_pad4(out.glyf);
    }
  }
  // The extra entry gives the last glyph its end.
  sfnt_put_u32(out.loca, static_cast<uint32_t>(out.glyf.size()));

  // The format field at 50 must match the four-byte entries just written, whichever form the
  // source used.
  out.head.assign(head.begin(), head.end());
  sfnt_set_u32(out.head, 8, 0);
  out.head[50] = 0;
  out.head[51] = 1;
  return out;
}

// A head table must arrive with bytes 8 to 11 zero: they are not cleared here, and both its own
// checksum and the whole-file sum include them.
std::vector<uint8_t> write_sfnt(std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tables) {
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const uint32_t n = static_cast<uint32_t>(tables.size());
  const auto [p, log_p] = sfnt_power_below(n);
  std::vector<uint8_t> out;
  sfnt_put_u32(out, 0x00010000);
  sfnt_put_u16(out, n);
  // Ten tables give 128, 3 and 32 for these three search fields.
  sfnt_put_u16(out, 16 * p);
  sfnt_put_u16(out, log_p);
  sfnt_put_u16(out, 16 * n - 16 * p);
  // The directory precedes the data, so offsets are worked out ahead: the first table follows the
  // 12-byte header and 16 bytes per table.
  size_t offset = 12 + 16 * size_t(n);
  std::optional<size_t> head_offset;
  for (const auto& [t, data] : tables) {
    sfnt_put_u32(out, t);
    sfnt_put_u32(out, sfnt_checksum(data));
    sfnt_put_u32(out, static_cast<uint32_t>(offset));
    sfnt_put_u32(out, static_cast<uint32_t>(data.size()));
    if (t == sfnt::tag("head") && data.size() >= 12) head_offset = offset;
    // Must agree with the padding in the loop below. A 5-byte table is listed with length 5 but
    // takes up 8 bytes.
    offset += (data.size() + 3) / 4 * 4;
  }
  out.reserve(offset);
  for (const auto& entry : tables) {
    out.insert(out.end(), entry.second.begin(), entry.second.end());
    sfnt_pad4(out);
  }
  // Tables start at multiples of four, so this field is one whole word of the sum, and setting it
  // brings the file's total to 0xB1B0AFBA. Any later change to the bytes would break that.
  if (head_offset) sfnt_set_u32(out, *head_offset + 8, 0xB1B0AFBAu - sfnt_checksum(out));
  return out;
}

std::string subset_tag(std::span<const char32_t> values) {
  uint32_t h = 2166136261u;
  // The hash depends on order, so the caller must pass the values already ascending; they are not
  // sorted here.
  for (char32_t c : values) h = (h ^ static_cast<uint32_t>(c)) * 16777619u;
  std::string tag;
  for (int j = 0; j < 6; ++j) tag.push_back(static_cast<char>('A' + (h >> (4 * j)) % 26));
  return tag;
}

bool has_subset_tag(std::string_view name) {
  // The length test comes first because the seventh character and the six before it are read
  // without further checks.
  if (name.size() < 7 || name[6] != '+') return false;
  return std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::vector<uint8_t> name_table_with_postscript_name(const sfnt::FontFace& face, std::string_view postscript_name) {
  struct Record {
    uint16_t platform, encoding, language, name_id;
    std::vector<uint8_t> text;
  };
  std::vector<Record> records;
  for (const sfnt::NameRecord& r : face.name_records()) {
    // Language-tag records belong to format 1 tables, which this one is not.
    if (r.name_id == 6 || r.language_id >= 0x8000) continue;
    // The bytes are copied because the record's string is only a view into the face's data.
    records.push_back({r.platform_id, r.encoding_id, r.language_id, r.name_id,
                       std::vector<uint8_t>(r.string.begin(), r.string.end())});
  }
  // PostScript names are printable ASCII, which both encodings hold as is.
  std::vector<uint8_t> mac(postscript_name.begin(), postscript_name.end());
  std::vector<uint8_t> windows;
  for (char c : postscript_name) sfnt_put_u16(windows, uint8_t(c));
  records.push_back({1, 0, 0, 6, std::move(mac)});
  records.push_back({3, 1, 0x409, 6, std::move(windows)});
  // The name table format requires this order. The stable sort leaves records with equal keys in
  // their source order.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return std::tie(a.platform, a.encoding, a.language, a.name_id) <
           std::tie(b.platform, b.encoding, b.language, b.name_id);
  });
  std::vector<uint8_t> storage;
  std::vector<uint8_t> out;
  sfnt_put_u16(out, 0);
  sfnt_put_u16(out, uint32_t(records.size()));
  sfnt_put_u16(out, uint32_t(6 + 12 * records.size()));
  for (const Record& r : records) {
    // Offsets and lengths are 16-bit: a record past them is left out.
    if (storage.size() + r.text.size() > 0xFFFF || r.text.size() > 0xFFFF) continue;
    sfnt_put_u16(out, r.platform);
    sfnt_put_u16(out, r.encoding);
    sfnt_put_u16(out, r.language);
    sfnt_put_u16(out, r.name_id);
    sfnt_put_u16(out, uint32_t(r.text.size()));
    // The offset counts from the start of the string storage, not of the table, so it is taken
    // before the text is appended.
    sfnt_put_u16(out, uint32_t(storage.size()));
    storage.insert(storage.end(), r.text.begin(), r.text.end());
  }
  // The count as written (records left out above are not counted).
  const uint32_t written = uint32_t((out.size() - 6) / 12);
  // The header so far counts records that may have been left out, which would also misplace the
  // storage. Three written records give count 3 and storage offset 6 + 36 = 42.
  out[2] = uint8_t(written >> 8);
  out[3] = uint8_t(written);
  out[4] = uint8_t((6 + 12 * written) >> 8);
  out[5] = uint8_t(6 + 12 * written);
  out.insert(out.end(), storage.begin(), storage.end());
  return out;
}

}  // namespace qv
