#include "pdf/fonts/subset.h"

#include <algorithm>
#include <utility>

#include "pdf/fonts/sfnt.h"

namespace qv {

namespace {

using sfnt::Bytes;
using sfnt::read_i16;
using sfnt::read_u16;
using sfnt::tag;

void subset_put_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void subset_put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void subset_set_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = uint8_t(v >> 24);
  out[at + 1] = uint8_t(v >> 16);
  out[at + 2] = uint8_t(v >> 8);
  out[at + 3] = uint8_t(v);
}

void subset_pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// The largest power of two not above n (n >= 1), and its base-2 logarithm.
std::pair<uint32_t, uint32_t> subset_power_below(uint32_t n) {
  uint32_t p = 1, log = 0;
  while (p * 2 <= n) {
    p *= 2;
    ++log;
  }
  return {p, log};
}

// A format 4 subtable holds at most this many one-character segments (plus
// the final 0xFFFF one) before its 16-bit length overflows.
constexpr size_t kFormat4MaxEntries = (0xFFFF - 24) / 8;

std::vector<uint8_t> subset_build_cmap(const std::vector<std::pair<char32_t, uint16_t>>& map) {
  std::vector<std::pair<char32_t, uint16_t>> bmp;
  for (const auto& e : map) {
    if (e.first <= 0xFFFE) bmp.push_back(e);
  }
  // Past the limit the format 4 subtable cannot be written; the format 12
  // one alone still maps every character.
  const bool with_format4 = bmp.size() <= kFormat4MaxEntries;

  std::vector<uint8_t> f4;
  if (with_format4) {
    const uint32_t seg_count = static_cast<uint32_t>(bmp.size()) + 1;
    const auto [q, log_q] = subset_power_below(seg_count);
    subset_put_u16(f4, 4);
    subset_put_u16(f4, 24 + 8 * static_cast<uint32_t>(bmp.size()));
    subset_put_u16(f4, 0);
    subset_put_u16(f4, 2 * seg_count);
    subset_put_u16(f4, 2 * q);
    subset_put_u16(f4, log_q);
    subset_put_u16(f4, 2 * seg_count - 2 * q);
    for (const auto& e : bmp) subset_put_u16(f4, e.first);
    subset_put_u16(f4, 0xFFFF);
    subset_put_u16(f4, 0);  // reservedPad
    for (const auto& e : bmp) subset_put_u16(f4, e.first);
    subset_put_u16(f4, 0xFFFF);
    for (const auto& e : bmp) subset_put_u16(f4, (uint32_t(e.second) - uint32_t(e.first)) & 0xFFFF);
    subset_put_u16(f4, 1);
    for (size_t i = 0; i < seg_count; ++i) subset_put_u16(f4, 0);
  }

  std::vector<uint8_t> f12;
  subset_put_u16(f12, 12);
  subset_put_u16(f12, 0);
  subset_put_u32(f12, 16 + 12 * static_cast<uint32_t>(map.size()));
  subset_put_u32(f12, 0);
  subset_put_u32(f12, static_cast<uint32_t>(map.size()));
  for (const auto& e : map) {
    subset_put_u32(f12, e.first);
    subset_put_u32(f12, e.first);
    subset_put_u32(f12, e.second);
  }

  std::vector<uint8_t> out;
  subset_put_u16(out, 0);
  if (with_format4) {
    subset_put_u16(out, 2);
    subset_put_u16(out, 3);
    subset_put_u16(out, 1);
    subset_put_u32(out, 20);
    subset_put_u16(out, 3);
    subset_put_u16(out, 10);
    subset_put_u32(out, 20 + static_cast<uint32_t>(f4.size()));
    out.insert(out.end(), f4.begin(), f4.end());
  } else {
    subset_put_u16(out, 1);
    subset_put_u16(out, 3);
    subset_put_u16(out, 10);
    subset_put_u32(out, 12);
  }
  out.insert(out.end(), f12.begin(), f12.end());
  return out;
}

}  // namespace

uint32_t sfnt_checksum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    sum += (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16) | (uint32_t(data[i + 2]) << 8) |
           uint32_t(data[i + 3]);
  }
  if (i < data.size()) {
    uint32_t last = 0;
    for (size_t k = 0; k < 4; ++k) last = (last << 8) | (i + k < data.size() ? data[i + k] : 0);
    sum += last;
  }
  return sum;
}

Result<std::vector<uint8_t>> subset_truetype_font(std::span<const uint8_t> font, uint32_t face_index,
                                                  std::span<const char32_t> chars_in,
                                                  std::span<const uint16_t> extra_glyphs) {
  auto face = sfnt::FontFace::parse(font, face_index);
  if (!face) return fail("FONT_INVALID");
  auto head = face->table(tag("head"));
  auto maxp = face->table(tag("maxp"));
  auto loca = face->table(tag("loca"));
  auto glyf = face->table(tag("glyf"));
  if (!head || !maxp || !loca || !glyf) return fail("FONT_INVALID");

  std::vector<char32_t> chars(chars_in.begin(), chars_in.end());
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());

  const uint32_t num_glyphs = maxp->size() >= 6 ? read_u16(*maxp, 4) : 0;
  const bool long_loca = head->size() >= 52 && read_u16(*head, 50) == 1;
  auto loca_entry = [&](uint32_t i) -> std::optional<uint64_t> {
    if (long_loca) return sfnt::try_u32(*loca, 4 * size_t(i));
    auto v = sfnt::try_u16(*loca, 2 * size_t(i));
    if (!v) return std::nullopt;
    return uint64_t(*v) * 2;
  };
  // The glyph's bytes in the source, when both loca entries exist and make a
  // non-empty range inside glyf.
  auto glyph_range = [&](uint32_t g) -> std::optional<std::pair<size_t, size_t>> {
    auto start = loca_entry(g);
    auto end = loca_entry(g + 1);
    if (!start || !end || *start >= *end || *end > glyf->size()) return std::nullopt;
    return std::pair<size_t, size_t>(*start, *end);
  };

  // Character map and the glyphs it needs.
  std::vector<std::pair<char32_t, uint16_t>> map;
  std::vector<bool> in_set(65536, false);
  in_set[0] = true;
  for (char32_t c : chars) {
    if (auto g = face->glyph_index(c)) {
      map.emplace_back(c, *g);
      in_set[*g] = true;
    }
  }
  for (uint16_t g : extra_glyphs) in_set[g] = true;

  // Composite glyphs bring their components, at any depth; each glyph is
  // examined once, so a cycle of components ends.
  std::vector<uint32_t> stack;
  for (uint32_t g = 0; g < 65536; ++g) {
    if (in_set[g]) stack.push_back(g);
  }
  while (!stack.empty()) {
    const uint32_t g = stack.back();
    stack.pop_back();
    if (g >= num_glyphs) continue;
    auto range = glyph_range(g);
    if (!range) continue;
    Bytes data = glyf->subspan(range->first, range->second - range->first);
    if (data.size() < 2 || read_i16(data, 0) >= 0) continue;
    size_t offset = 10;
    for (;;) {
      const uint16_t flags = read_u16(data, offset);
      const uint16_t component = read_u16(data, offset + 2);
      if (!in_set[component]) {
        in_set[component] = true;
        stack.push_back(component);
      }
      size_t next = offset + 6;
      if (flags & 0x0001) next += 2;
      if (flags & 0x0008) next += 2;
      else if (flags & 0x0040) next += 4;
      else if (flags & 0x0080) next += 8;
      if (!(flags & 0x0020) || next >= data.size()) break;
      offset = next;
    }
  }

  std::vector<uint8_t> new_glyf;
  std::vector<uint8_t> new_loca;
  new_loca.reserve(4 * (size_t(num_glyphs) + 1));
  for (uint32_t g = 0; g < num_glyphs; ++g) {
    subset_put_u32(new_loca, static_cast<uint32_t>(new_glyf.size()));
    if (!in_set[g]) continue;
    if (auto range = glyph_range(g)) {
      new_glyf.insert(new_glyf.end(), glyf->begin() + range->first, glyf->begin() + range->second);
      subset_pad4(new_glyf);
    }
  }
  subset_put_u32(new_loca, static_cast<uint32_t>(new_glyf.size()));

  std::vector<uint8_t> new_head(head->begin(), head->end());
  subset_set_u32(new_head, 8, 0);
  new_head[50] = 0;
  new_head[51] = 1;

  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tables;
  tables.emplace_back(tag("cmap"), subset_build_cmap(map));
  tables.emplace_back(tag("glyf"), std::move(new_glyf));
  tables.emplace_back(tag("head"), std::move(new_head));
  tables.emplace_back(tag("loca"), std::move(new_loca));
  for (uint32_t copied : {tag("hhea"), tag("hmtx"), tag("maxp"), tag("name"), tag("OS/2"), tag("cvt "),
                          tag("fpgm"), tag("prep"), tag("gasp")}) {
    if (auto t = face->table(copied)) tables.emplace_back(copied, std::vector<uint8_t>(t->begin(), t->end()));
  }
  if (auto post = face->table(tag("post"))) {
    std::vector<uint8_t> new_post(32, 0);
    if (post->size() >= 32) std::copy(post->begin(), post->begin() + 32, new_post.begin());
    subset_set_u32(new_post, 0, 0x00030000);
    tables.emplace_back(tag("post"), std::move(new_post));
  }
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const uint32_t n = static_cast<uint32_t>(tables.size());
  const auto [p, log_p] = subset_power_below(n);
  std::vector<uint8_t> out;
  subset_put_u32(out, 0x00010000);
  subset_put_u16(out, n);
  subset_put_u16(out, 16 * p);
  subset_put_u16(out, log_p);
  subset_put_u16(out, 16 * n - 16 * p);
  size_t offset = 12 + 16 * size_t(n);
  size_t head_offset = 0;
  for (const auto& [t, data] : tables) {
    subset_put_u32(out, t);
    subset_put_u32(out, sfnt_checksum(data));
    subset_put_u32(out, static_cast<uint32_t>(offset));
    subset_put_u32(out, static_cast<uint32_t>(data.size()));
    if (t == tag("head")) head_offset = offset;
    offset += (data.size() + 3) / 4 * 4;
  }
  out.reserve(offset);
  for (const auto& entry : tables) {
    out.insert(out.end(), entry.second.begin(), entry.second.end());
    subset_pad4(out);
  }
  subset_set_u32(out, head_offset + 8, 0xB1B0AFBAu - sfnt_checksum(out));
  return out;
}

}  // namespace qv
