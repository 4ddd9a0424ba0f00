/*
 * Builds a standalone TrueType file from one face and the characters it must show. The
 * character-to-glyph pairs found in the face become the new cmap, and their glyphs are marked in a
 * set by which keep_glyph_outlines rewrites the outline tables. Since no glyph is renumbered, the
 * metrics and hinting tables can be copied byte for byte. The characters are sorted before the map
 * is built, because the cmap writer does not sort.
 */
#include "pdf/fonts/subset.h"

#include <algorithm>
#include <utility>

#include "base/sfnt.h"
#include "base/sfnt_subset.h"

namespace qv {

namespace {

using sfnt::tag;

// A format 4 subtable holds at most this many one-character segments (plus
// the final 0xFFFF one) before its 16-bit length overflows.
constexpr size_t kFormat4MaxEntries = (0xFFFF - 24) / 8;

// Expects the pairs ascending by character without repeats, the order both subtables require. Each
// character gets a segment or group of its own, neighbours included, so the sizes follow from the
// counts alone.
std::vector<uint8_t> subset_build_cmap(const std::vector<std::pair<char32_t, uint16_t>>& map) {
  std::vector<std::pair<char32_t, uint16_t>> bmp;
  for (const auto& e : map) {
    // 0xFFFF is the code of format 4's closing segment, so it and the characters above it go into
    // format 12 only.
    if (e.first <= 0xFFFE) bmp.push_back(e);
  }
  // Past the limit the format 4 subtable cannot be written; the format 12
  // one alone still maps every character.
  const bool with_format4 = bmp.size() <= kFormat4MaxEntries;

  std::vector<uint8_t> f4;
  if (with_format4) {
    const uint32_t seg_count = static_cast<uint32_t>(bmp.size()) + 1;
    const auto [q, log_q] = sfnt_power_below(seg_count);
    sfnt_put_u16(f4, 4);
    // The fixed 24 bytes are 14 of header, 2 of padding and 8 for the closing segment. Three
    // characters give 24 + 8 * 3 = 48; the limit of 8188 gives 65528.
    sfnt_put_u16(f4, 24 + 8 * static_cast<uint32_t>(bmp.size()));
    sfnt_put_u16(f4, 0);
    sfnt_put_u16(f4, 2 * seg_count);
    // Binary search hints: five characters make 6 segments, whose power of two is 4, so 8, 2 and 4
    // are written.
    sfnt_put_u16(f4, 2 * q);
    sfnt_put_u16(f4, log_q);
    sfnt_put_u16(f4, 2 * seg_count - 2 * q);
    for (const auto& e : bmp) sfnt_put_u16(f4, e.first);
    sfnt_put_u16(f4, 0xFFFF);
    sfnt_put_u16(f4, 0);  // reservedPad
    for (const auto& e : bmp) sfnt_put_u16(f4, e.first);
    sfnt_put_u16(f4, 0xFFFF);
    // Readers add this delta to the character modulo 65536: U+0041 with glyph 5 stores 0xFFC4, and
    // 0x41 + 0xFFC4 wraps to 5.
    for (const auto& e : bmp) sfnt_put_u16(f4, (uint32_t(e.second) - uint32_t(e.first)) & 0xFFFF);
    // 0xFFFF + 1 wraps to 0, so the closing segment leads to the missing glyph.
    sfnt_put_u16(f4, 1);
    for (size_t i = 0; i < seg_count; ++i) sfnt_put_u16(f4, 0);
  }

  std::vector<uint8_t> f12;
  sfnt_put_u16(f12, 12);
  sfnt_put_u16(f12, 0);
  sfnt_put_u32(f12, 16 + 12 * static_cast<uint32_t>(map.size()));
  sfnt_put_u32(f12, 0);
  sfnt_put_u32(f12, static_cast<uint32_t>(map.size()));
  for (const auto& e : map) {
    sfnt_put_u32(f12, e.first);
    sfnt_put_u32(f12, e.first);
    sfnt_put_u32(f12, e.second);
  }

  std::vector<uint8_t> out;
  sfnt_put_u16(out, 0);
  if (with_format4) {
    sfnt_put_u16(out, 2);
    sfnt_put_u16(out, 3);
    sfnt_put_u16(out, 1);
    // Offsets count from the start of the cmap: 4 bytes of header and two 8-byte records, or 12
    // with one record.
    sfnt_put_u32(out, 20);
    sfnt_put_u16(out, 3);
    sfnt_put_u16(out, 10);
    sfnt_put_u32(out, 20 + static_cast<uint32_t>(f4.size()));
    out.insert(out.end(), f4.begin(), f4.end());
  } else {
    sfnt_put_u16(out, 1);
    sfnt_put_u16(out, 3);
    sfnt_put_u16(out, 10);
    sfnt_put_u32(out, 12);
  }
  out.insert(out.end(), f12.begin(), f12.end());
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> subset_truetype_font(std::span<const uint8_t> font, uint32_t face_index,
                                                  std::span<const char32_t> chars_in,
                                                  std::span<const uint16_t> extra_glyphs,
                                                  std::string_view postscript_name) {
  auto face = sfnt::FontFace::parse(font, face_index);
  if (!face) return fail("FONT_INVALID");
  auto head = face->table(tag("head"));
  auto maxp = face->table(tag("maxp"));
  auto loca = face->table(tag("loca"));
  auto glyf = face->table(tag("glyf"));
  // An OpenType face with CFF outlines has no glyf or loca and is refused here.
  if (!head || !maxp || !loca || !glyf) return fail("FONT_INVALID");

  std::vector<char32_t> chars(chars_in.begin(), chars_in.end());
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());

  // Character map and the glyphs it needs.
  std::vector<std::pair<char32_t, uint16_t>> map;
  // One flag for each 16-bit id, so marking an extra glyph cannot run past the end.
  std::vector<bool> in_set(65536, false);
  in_set[0] = true;
  for (char32_t c : chars) {
    if (auto g = face->glyph_index(c)) {
      map.emplace_back(c, *g);
      in_set[*g] = true;
    }
  }
  for (uint16_t g : extra_glyphs) in_set[g] = true;

  KeptOutlines kept = keep_glyph_outlines(*head, *maxp, *loca, *glyf, in_set);

  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tables;
  tables.emplace_back(tag("cmap"), subset_build_cmap(map));
  tables.emplace_back(tag("glyf"), std::move(kept.glyf));
  // head states the offset format of loca, so both are taken from the same result.
  tables.emplace_back(tag("head"), std::move(kept.head));
  tables.emplace_back(tag("loca"), std::move(kept.loca));
  for (uint32_t copied : {tag("hhea"), tag("hmtx"), tag("maxp"), tag("name"), tag("OS/2"), tag("cvt "),
                          tag("fpgm"), tag("prep"), tag("gasp")}) {
    if (copied == tag("name") && !postscript_name.empty()) {
      tables.emplace_back(copied, name_table_with_postscript_name(*face, postscript_name));
    } else if (auto t = face->table(copied)) {
      tables.emplace_back(copied, std::vector<uint8_t>(t->begin(), t->end()));
    }
  }
  if (auto post = face->table(tag("post"))) {
    // Italic angle, underline and pitch values lie in these 32 bytes and are kept; a shorter
    // source table leaves them zero.
    std::vector<uint8_t> new_post(32, 0);
    if (post->size() >= 32) std::copy(post->begin(), post->begin() + 32, new_post.begin());
    new_post[0] = 0;  // version 3.0: no glyph names
    new_post[1] = 3;
    new_post[2] = 0;
    new_post[3] = 0;
    tables.emplace_back(tag("post"), std::move(new_post));
  }
  return write_sfnt(std::move(tables));
}

std::string subset_font_name(std::span<const char32_t> chars, std::string_view postscript_name) {
  return subset_tag(chars) + "+" + (postscript_name.empty() ? std::string("Font") : std::string(postscript_name));
}

}  // namespace qv
