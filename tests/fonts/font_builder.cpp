/*
 * Turns a plain description of glyphs, character maps and metrics into the bytes of a TrueType
 * font, and reads tables back out of such bytes. build_test_font is the centre: it gets outlines
 * from glyph_bytes and character maps from cmap_subtable, collects the finished tables by tag,
 * then writes the directory and the data. simple_font_spec supplies a ready description that a
 * caller can change before building, and build_test_collection joins fonts that are already built.
 * Numbers are written big-endian, the directory's checksums and search fields as zero.
 */
#include "fonts/font_builder.h"

#include <algorithm>

namespace qv::test {

namespace {

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v >> 16);
  put16(o, v & 0xFFFF);
}
void pad4(std::vector<uint8_t>& o) {
  while (o.size() % 4) o.push_back(0);
}

// The first form that applies wins: raw bytes unchanged, then a composite, then a rectangle. The
// result may have an odd length with raw bytes; build_test_font pads it.
std::vector<uint8_t> glyph_bytes(const TestGlyph& g) {
  std::vector<uint8_t> o;
  if (!g.raw.empty()) return g.raw;
  if (!g.components.empty()) {
    put16(o, 0xFFFF);  // numberOfContours -1
    put16(o, 0);
    // The composite's bounding box is fixed at 0, 0 to 1000, 1000, whatever its components cover.
    put16(o, 0);
    put16(o, 1000);
    put16(o, 1000);
    for (size_t i = 0; i < g.components.size(); ++i) {
      const auto& c = g.components[i];
      uint16_t flags = 0x0001 | 0x0002 | c.extra_flags;  // word args, xy values
      // Says that another component follows. The last one must not set it, or a reader would go on
      // past the end of the glyph.
      if (i + 1 < g.components.size()) flags |= 0x0020;
      put16(o, flags);
      put16(o, c.glyph);
      put16(o, uint16_t(c.dx));
      put16(o, uint16_t(c.dy));
      // The scale flags decide how many F2Dot14 values follow, so the bytes must match them: one,
      // two or four. 0x4000 is 1.0, so each form leaves the component at its own size.
      if (flags & 0x0008) put16(o, 0x4000);
      else if (flags & 0x0040) { put16(o, 0x4000); put16(o, 0x4000); }
      else if (flags & 0x0080) { put16(o, 0x4000); put16(o, 0); put16(o, 0); put16(o, 0x4000); }
    }
    return o;
  }
  // A box of zeros means a glyph without an outline, like a space. It takes no bytes, so its two
  // loca entries are equal.
  if (g.x0 == 0 && g.y0 == 0 && g.x1 == 0 && g.y1 == 0) return o;
  put16(o, 1);
  put16(o, uint16_t(g.x0));
  put16(o, uint16_t(g.y0));
  put16(o, uint16_t(g.x1));
  put16(o, uint16_t(g.y1));
  // The index of the contour's last point, so four points give 3.
  put16(o, 3);  // endPtsOfContours
  put16(o, 0);  // instructionLength
  for (int i = 0; i < 4; ++i) o.push_back(0x01);  // on curve, long coordinates
  const int16_t xs[4] = {g.x0, g.x1, g.x1, g.x0};
  const int16_t ys[4] = {g.y0, g.y0, g.y1, g.y1};
  int16_t px = 0, py = 0;
  // Coordinates are stored as steps from the previous point, first all x and then all y. A box
  // from 50 to 450 across gives 50, 400, 0, -400. A finished rectangle is 34 bytes long.
  for (int i = 0; i < 4; ++i) { put16(o, uint16_t(int16_t(xs[i] - px))); px = xs[i]; }
  for (int i = 0; i < 4; ++i) { put16(o, uint16_t(int16_t(ys[i] - py))); py = ys[i]; }
  return o;
}

std::vector<uint8_t> cmap_subtable(const TestCmapSubtable& s) {
  std::vector<uint8_t> o;
  // Format 0 covers codes 0 to 255 with one byte each, 262 bytes with its header. Characters
  // beyond that are left out, and glyph numbers keep only their low byte.
  if (s.format == 0) {
    put16(o, 0);
    put16(o, 262);
    put16(o, 0);
    for (uint32_t c = 0; c < 256; ++c) {
      auto it = s.map.find(c);
      o.push_back(it == s.map.end() ? 0 : uint8_t(it->second));
    }
  } else if (s.format == 6) {
    // Format 6 is one dense run from the lowest to the highest character, with glyph 0 in the
    // gaps: A to 1 and C to 2 gives first 65, count 3 and glyphs 1, 0, 2. It relies on the map
    // being in character order.
    uint32_t first = s.map.empty() ? 0 : s.map.begin()->first;
    uint32_t last = s.map.empty() ? 0 : s.map.rbegin()->first;
    uint32_t count = s.map.empty() ? 0 : last - first + 1;
    put16(o, 6);
    put16(o, 10 + 2 * count);
    put16(o, 0);
    put16(o, first);
    put16(o, count);
    for (uint32_t c = first; c < first + count; ++c) {
      auto it = s.map.find(c);
      put16(o, it == s.map.end() ? 0 : it->second);
    }
  } else if (s.format == 12) {
    put16(o, 12);
    put16(o, 0);
    put32(o, 16 + 12 * uint32_t(s.map.size()));
    put32(o, 0);
    put32(o, uint32_t(s.map.size()));
    // Each character is a group of its own, with equal start and end, even where neighbours could
    // be joined.
    for (auto [c, g] : s.map) {
      put32(o, c);
      put32(o, c);
      put32(o, g);
    }
  } else {  // 4: one segment per character, with glyphIdArray to exercise idRangeOffset
    std::vector<std::pair<char32_t, uint16_t>> bmp;
    // 0xFFFF is kept out because the closing segment, which format 4 requires, takes that code.
    // Higher characters do not fit in 16 bits.
    for (auto [c, g] : s.map) if (c < 0xFFFF) bmp.emplace_back(c, g);
    uint32_t seg = uint32_t(bmp.size()) + 1;
    put16(o, 4);
    put16(o, 16 + 8 * seg + 2 * uint32_t(bmp.size()));
    put16(o, 0);
    put16(o, 2 * seg);
    uint32_t p = 1, l = 0;
    // Finds the largest power of two not above seg, and its exponent, for the search fields. With
    // 3 segments p is 2 and l is 1, giving 4, 1 and 2.
    while (p * 2 <= seg) { p *= 2; ++l; }
    put16(o, 2 * p);
    put16(o, l);
    put16(o, 2 * seg - 2 * p);
    for (auto& e : bmp) put16(o, e.first);
    put16(o, 0xFFFF);
    put16(o, 0);
    for (auto& e : bmp) put16(o, e.first);
    put16(o, 0xFFFF);
    for (size_t i = 0; i < bmp.size(); ++i) put16(o, 0);
    // The closing segment has delta 1 and no range offset, so 0xFFFF plus 1 wraps round to glyph
    // 0.
    put16(o, 1);
    // idRangeOffset[i] points at glyphIdArray[i].
    for (size_t i = 0; i < bmp.size(); ++i) put16(o, uint16_t(2 * (seg - i) + 2 * i));
    put16(o, 0);
    for (auto& e : bmp) put16(o, e.second);
  }
  return o;
}

}  // namespace

TestNameRecord windows_name(uint16_t name_id, const std::string& ascii) {
  TestNameRecord r;
  r.name_id = name_id;
  for (char c : ascii) {
    // A zero byte before each character makes UTF-16BE, which holds for ASCII input only.
    r.bytes.push_back(0);
    r.bytes.push_back(uint8_t(c));
  }
  return r;
}

std::vector<uint8_t> test_post_table(uint32_t version, size_t length) {
  std::vector<uint8_t> o;
  put32(o, version);
  // Every byte after the version depends on its position, 0x14 at index 4, so a shifted or cut
  // copy shows. The resize matters only for lengths under 4, where it cuts the version itself.
  for (size_t i = 4; i < length; ++i) o.push_back(uint8_t(0x10 + i));
  o.resize(length);
  return o;
}

TestFontSpec simple_font_spec(const std::u32string& chars) {
  TestFontSpec spec;
  spec.glyphs.push_back(TestGlyph{50, 0, 450, 700, {}, 500, {}});  // .notdef
  TestCmapSubtable bmp{3, 1, 4, {}};
  TestCmapSubtable full{3, 10, 12, {}};
  bool astral = false;
  for (size_t i = 0; i < chars.size(); ++i) {
    // Box sizes repeat every 20 glyphs, while the advance, 400 + i, keeps growing and still tells
    // them apart.
    int16_t k = int16_t(i % 20);
    spec.glyphs.push_back(TestGlyph{int16_t(10 + k), 0, int16_t(300 + 10 * k), int16_t(400 + 10 * k), {}, uint16_t(400 + i), {}});
    // Glyph 0 is .notdef, so the first character gets glyph 1. If a character is repeated, each
    // occurrence adds a glyph and the map keeps the last.
    uint16_t g = uint16_t(i + 1);
    if (chars[i] < 0xFFFF) bmp.map[chars[i]] = g;
    else astral = true;
    full.map[chars[i]] = g;
  }
  spec.cmaps.push_back(bmp);
  // The format 12 map holds all the characters, and is added only when at least one does not fit
  // in the format 4 map.
  if (astral) spec.cmaps.push_back(full);
  spec.names.push_back(windows_name(6, "Test-Font"));
  return spec;
}

std::vector<uint8_t> build_test_font(const TestFontSpec& spec) {
  std::map<std::string, std::vector<uint8_t>> tables;
  const uint16_t num_glyphs = uint16_t(spec.glyphs.size());

  std::vector<uint8_t> glyf, loca;
  for (const auto& g : spec.glyphs) {
    // The start is noted before the glyph is appended. The short form stores half the offset, so a
    // second glyph after a 34 byte one is entered as 17; this is why glyphs are padded to an even
    // length.
    if (spec.long_loca) put32(loca, uint32_t(glyf.size()));
    else put16(loca, uint32_t(glyf.size() / 2));
    auto b = glyph_bytes(g);
    glyf.insert(glyf.end(), b.begin(), b.end());
    while (glyf.size() % 2) glyf.push_back(0);
  }
  // One entry more than there are glyphs: a glyph's length is the next offset minus its own, so
  // the last glyph needs an end.
  if (spec.long_loca) put32(loca, uint32_t(glyf.size()));
  else put16(loca, uint32_t(glyf.size() / 2));
  tables["glyf"] = glyf;
  tables["loca"] = loca;

  std::vector<uint8_t> head;
  put32(head, 0x00010000);
  put32(head, 0x00010000);
  put32(head, 0);  // checkSumAdjustment
  put32(head, 0x5F0F3CF5);
  put16(head, 0);
  put16(head, spec.units_per_em);
  for (int i = 0; i < 4; ++i) put32(head, 0);  // created, modified
  put16(head, uint16_t(spec.x_min));
  put16(head, uint16_t(spec.y_min));
  put16(head, uint16_t(spec.x_max));
  put16(head, uint16_t(spec.y_max));
  put16(head, 0);
  put16(head, 8);
  put16(head, 2);
  put16(head, spec.long_loca ? 1 : 0);
  put16(head, 0);
  tables["head"] = head;

  // Can be set apart from the glyph count. With 5 glyphs and 3 metrics, hmtx has three pairs of
  // advance and side bearing, then two bearings alone, 16 bytes in all; the later glyphs take the
  // third advance.
  const uint16_t metrics = spec.number_of_hmetrics.value_or(num_glyphs);
  std::vector<uint8_t> hhea;
  put32(hhea, 0x00010000);
  put16(hhea, uint16_t(spec.ascender));
  put16(hhea, uint16_t(spec.descender));
  put16(hhea, 0);
  for (int i = 0; i < 12; ++i) put16(hhea, 0);
  put16(hhea, metrics);
  tables["hhea"] = hhea;

  std::vector<uint8_t> hmtx;
  for (uint16_t i = 0; i < num_glyphs; ++i) {
    if (i < metrics) {
      put16(hmtx, spec.glyphs[i].advance);
      put16(hmtx, 0);
    } else {
      put16(hmtx, 0);
    }
  }
  tables["hmtx"] = hmtx;

  std::vector<uint8_t> maxp;
  put32(maxp, 0x00010000);
  put16(maxp, num_glyphs);
  for (int i = 0; i < 13; ++i) put16(maxp, i == 5 ? 2 : 0);
  tables["maxp"] = maxp;

  std::vector<uint8_t> cmap;
  put16(cmap, 0);
  put16(cmap, uint16_t(spec.cmaps.size()));
  std::vector<std::vector<uint8_t>> subs;
  for (const auto& s : spec.cmaps) subs.push_back(cmap_subtable(s));
  // Subtable offsets count from the start of the cmap table, after 4 bytes of header and 8 per
  // record: with two records the first is at 20.
  uint32_t offset = 4 + 8 * uint32_t(spec.cmaps.size());
  for (size_t i = 0; i < subs.size(); ++i) {
    put16(cmap, spec.cmaps[i].platform);
    put16(cmap, spec.cmaps[i].encoding);
    put32(cmap, offset);
    offset += uint32_t(subs[i].size());
  }
  for (auto& s : subs) cmap.insert(cmap.end(), s.begin(), s.end());
  tables["cmap"] = cmap;

  if (spec.os2) {
    const TestOs2& o = *spec.os2;
    std::vector<uint8_t> os2(o.length.value_or(o.version >= 5 ? 100 : 96), 0);
    auto set16 = [&](size_t at, uint16_t v) {
      // Fields past the chosen length are dropped, so a short table can be made: at length 78 the
      // cap height at byte 88 is missing and the rest stays in place.
      if (at + 2 <= os2.size()) { os2[at] = uint8_t(v >> 8); os2[at + 1] = uint8_t(v); }
    };
    set16(0, o.version);
    set16(2, 500);
    set16(4, 400);
    set16(8, o.fs_type);
    set16(62, o.fs_selection);
    set16(68, uint16_t(o.typo_ascender));
    set16(70, uint16_t(o.typo_descender));
    set16(74, o.win_ascent);
    set16(76, o.win_descent);
    set16(88, uint16_t(o.cap_height));
    tables["OS/2"] = os2;
  }

  if (!spec.names.empty()) {
    std::vector<uint8_t> name, storage;
    put16(name, 0);
    put16(name, uint16_t(spec.names.size()));
    put16(name, uint16_t(6 + 12 * spec.names.size()));
    for (const auto& r : spec.names) {
      put16(name, r.platform);
      put16(name, r.encoding);
      put16(name, r.language);
      put16(name, r.name_id);
      put16(name, uint16_t(r.bytes.size()));
      // Offsets count from the start of the string storage, so each is the storage size before its
      // own bytes are added.
      put16(name, uint16_t(storage.size()));
      storage.insert(storage.end(), r.bytes.begin(), r.bytes.end());
    }
    name.insert(name.end(), storage.begin(), storage.end());
    tables["name"] = name;
  }
  if (spec.post) tables["post"] = *spec.post;
  // Extra tables come after the built ones and replace any with the same tag; omitted tags are
  // removed last and so win over both.
  for (const auto& [t, d] : spec.extra_tables) tables[t] = d;
  for (const auto& t : spec.omit_tables) tables.erase(t);

  // std::map orders tags by bytes, as a directory must be.
  std::vector<uint8_t> out;
  put32(out, 0x00010000);
  put16(out, uint16_t(tables.size()));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  uint32_t data_offset = 12 + 16 * uint32_t(tables.size());
  for (const auto& [t, d] : tables) {
    // Tags must be exactly four characters, since the directory's size was worked out at 16 bytes
    // per record.
    for (char c : t) out.push_back(uint8_t(c));
    put32(out, 0);
    put32(out, data_offset);
    put32(out, uint32_t(d.size()));
    data_offset += (uint32_t(d.size()) + 3) / 4 * 4;
  }
  for (const auto& [t, d] : tables) {
    out.insert(out.end(), d.begin(), d.end());
    pad4(out);
  }
  return out;
}

std::vector<uint8_t> build_test_collection(const std::vector<std::vector<uint8_t>>& fonts) {
  std::vector<uint8_t> out;
  put32(out, 0x74746366);  // 'ttcf'
  put32(out, 0x00010000);
  put32(out, uint32_t(fonts.size()));
  uint32_t header = 12 + 4 * uint32_t(fonts.size());
  // Each face's directory and tables are copied with their offsets moved.
  std::vector<uint32_t> starts;
  uint32_t at = header;
  for (const auto& f : fonts) {
    starts.push_back(at);
    at += (uint32_t(f.size()) + 3) / 4 * 4;
  }
  for (uint32_t s : starts) put32(out, s);
  for (size_t i = 0; i < fonts.size(); ++i) {
    std::vector<uint8_t> f = fonts[i];
    uint16_t n = be16(f, 4);
    for (uint16_t k = 0; k < n; ++k) {
      size_t r = 12 + 16 * k + 8;
      // Table offsets in a collection count from the start of the whole file. With two fonts the
      // header takes 20 bytes, so a table at 140 in the first font moves to 160.
      uint32_t off = be32(f, r) + starts[i];
      f[r] = uint8_t(off >> 24);
      f[r + 1] = uint8_t(off >> 16);
      f[r + 2] = uint8_t(off >> 8);
      f[r + 3] = uint8_t(off);
    }
    out.insert(out.end(), f.begin(), f.end());
    pad4(out);
  }
  return out;
}

uint16_t be16(const std::vector<uint8_t>& d, size_t at) { return uint16_t((d.at(at) << 8) | d.at(at + 1)); }
uint32_t be32(const std::vector<uint8_t>& d, size_t at) { return (uint32_t(be16(d, at)) << 16) | be16(d, at + 2); }

// Expects a single font, with its table count at byte 4, not a collection. Gives the table at its
// recorded length, without padding, or nullopt when the tag is absent.
std::optional<std::vector<uint8_t>> table_bytes(const std::vector<uint8_t>& font, const std::string& tag) {
  uint16_t n = be16(font, 4);
  for (uint16_t i = 0; i < n; ++i) {
    size_t r = 12 + 16 * i;
    if (std::string(font.begin() + r, font.begin() + r + 4) != tag) continue;
    uint32_t off = be32(font, r + 8), len = be32(font, r + 12);
    return std::vector<uint8_t>(font.begin() + off, font.begin() + off + len);
  }
  return std::nullopt;
}

// Keeps the order of the directory, so it can also show whether the tags are sorted.
std::vector<std::string> table_tags(const std::vector<uint8_t>& font) {
  std::vector<std::string> out;
  uint16_t n = be16(font, 4);
  for (uint16_t i = 0; i < n; ++i) out.emplace_back(font.begin() + 12 + 16 * i, font.begin() + 16 + 16 * i);
  return out;
}

}  // namespace qv::test
