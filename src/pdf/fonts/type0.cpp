#include "pdf/fonts/type0.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "pdf/fonts/subset.h"
#include "pdf/model/stream_compress.h"

namespace qv {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectId;

namespace {

std::vector<uint8_t> type0_bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void type0_append_hex4(std::string& out, uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  out += buf;
}

}  // namespace

int64_t scale_font_units(float value, float units_per_em) {
  const float scaled = value * 1000.0f / units_per_em;
  if (std::isnan(scaled)) return 0;
  const float rounded = std::round(scaled);
  if (rounded >= 9.2233720e18f) return std::numeric_limits<int64_t>::max();
  if (rounded <= -9.2233720e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

std::optional<std::pair<uint16_t, int64_t>> glyph_width_entry(const LoadedFont& font, float units_per_em, char32_t ch) {
  auto face = open_font_face(font.data, font.face_index);
  if (!face) return std::nullopt;
  auto glyph = face->glyph_index(ch);
  if (!glyph) return std::nullopt;
  const float advance = static_cast<float>(face->glyph_advance(*glyph).value_or(0));
  return std::make_pair(*glyph, scale_font_units(advance, units_per_em));
}

std::optional<std::pair<uint16_t, char32_t>> tounicode_entry(const LoadedFont& font, char32_t ch) {
  auto face = open_font_face(font.data, font.face_index);
  if (!face) return std::nullopt;
  auto glyph = face->glyph_index(ch);
  if (!glyph) return std::nullopt;
  return std::make_pair(*glyph, ch);
}

std::string tounicode_cmap_text(const LoadedFont& font, std::span<const char32_t> chars,
                                std::span<const GlyphText> extra) {
  std::vector<std::pair<uint16_t, std::u32string>> entries;
  for (char32_t c : chars) {
    if (auto e = tounicode_entry(font, c)) entries.emplace_back(e->first, std::u32string(1, e->second));
  }
  for (const GlyphText& e : extra) {
    if (e.piece) {
      // A piece reads as a space, which readers drop where it overlaps text.
      if (auto code = piece_code(font, e.glyph)) entries.emplace_back(*code, U" ");
    } else if (!e.text.empty()) {
      entries.emplace_back(e.glyph, e.text);
    }
  }
  std::string out =
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  for (size_t start = 0; start < entries.size(); start += 100) {
    const size_t count = std::min<size_t>(100, entries.size() - start);
    out += std::to_string(count) + " beginbfchar\n";
    for (size_t i = start; i < start + count; ++i) {
      const auto& [glyph, text] = entries[i];
      out += "<";
      type0_append_hex4(out, glyph);
      out += "> <";
      for (char32_t ch : text) {
        if (ch > 0xFFFF) {
          const uint32_t v = static_cast<uint32_t>(ch) - 0x10000;
          type0_append_hex4(out, 0xD800 + (v >> 10));
          type0_append_hex4(out, 0xDC00 + (v & 0x3FF));
        } else {
          type0_append_hex4(out, static_cast<uint32_t>(ch));
        }
      }
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out +=
      "endcmap\n"
      "CMapName currentdict /CMap defineresource pop\n"
      "end\n"
      "end\n";
  return out;
}

namespace {

// The subset font's program, as the descriptor's FontFile2.
ObjectId add_font_file(model::ObjectModel& document, std::vector<uint8_t> subset) {
  Dictionary file_dict;
  file_dict.set("Length1", Object::integer(static_cast<int64_t>(subset.size())));
  model::Stream file = model::new_stream(std::move(file_dict), std::move(subset));
  model::compress_stream(file);
  return document.add_object(Object(std::move(file)));
}

ObjectId add_font_descriptor(model::ObjectModel& document, const LoadedFont& font, const std::string& name,
                             ObjectId file_id) {
  const float upem = static_cast<float>(font.units_per_em);
  auto scaled = [upem](int16_t v) { return Object::integer(scale_font_units(static_cast<float>(v), upem)); };
  Dictionary descriptor;
  descriptor.set("Type", Object::name("FontDescriptor"));
  descriptor.set("FontName", Object::name(name));
  descriptor.set("Flags", Object::integer(4));
  descriptor.set("FontBBox", Object(Array{{scaled(font.bbox[0]), scaled(font.bbox[1]), scaled(font.bbox[2]),
                                           scaled(font.bbox[3])}}));
  descriptor.set("ItalicAngle", Object::integer(0));
  descriptor.set("Ascent", scaled(font.ascender));
  descriptor.set("Descent", scaled(font.descender));
  descriptor.set("CapHeight", scaled(font.cap_height));
  descriptor.set("StemV", Object::integer(80));
  descriptor.set("FontFile2", Object::reference(file_id));
  return document.add_object(Object(std::move(descriptor)));
}

// The CID font's /W array, and the pieces: glyphs drawn as parts of a
// cluster, shown with codes beyond the face's glyphs and mapped back to them
// (the map is the identity below).
struct CidWidths {
  Array w;
  std::vector<std::pair<uint16_t, uint16_t>> pieces;  // code, glyph
};

CidWidths cid_widths(const LoadedFont& font, std::span<const char32_t> chars, std::span<const GlyphText> extra) {
  const float upem = static_cast<float>(font.units_per_em);
  CidWidths out;
  std::vector<std::pair<uint16_t, int64_t>> widths;
  for (char32_t c : chars) {
    if (auto w = glyph_width_entry(font, upem, c)) widths.push_back(*w);
  }
  if (!extra.empty()) {
    if (auto face = open_font_face(font.data, font.face_index)) {
      for (const GlyphText& e : extra) {
        const int64_t width = scale_font_units(static_cast<float>(face->glyph_advance(e.glyph).value_or(0)), upem);
        if (!e.piece) {
          widths.emplace_back(e.glyph, width);
        } else if (auto code = piece_code(font, e.glyph)) {
          widths.emplace_back(*code, width);
          out.pieces.emplace_back(*code, e.glyph);
        }
      }
    }
  }
  std::sort(widths.begin(), widths.end());
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0 && widths[i].first == widths[i - 1].first) continue;
    out.w.items.push_back(Object::integer(widths[i].first));
    out.w.items.push_back(Object(Array{{Object::integer(widths[i].second)}}));
  }
  return out;
}

// /CIDToGIDMap: the identity, or with pieces a stream that maps the codes
// below the pieces' to themselves and each piece's code to its glyph.
Object cid_to_gid_map(model::ObjectModel& document, const LoadedFont& font,
                      const std::vector<std::pair<uint16_t, uint16_t>>& pieces) {
  if (pieces.empty()) return Object::name("Identity");
  uint16_t last = 0;
  for (const auto& [code, glyph] : pieces) last = std::max(last, code);
  std::vector<uint8_t> map(2 * (size_t(last) + 1), 0);
  const size_t own = std::min<size_t>(piece_code(font, 0).value_or(0), size_t(last) + 1);
  for (size_t g = 0; g < own; ++g) {
    map[2 * g] = static_cast<uint8_t>(g >> 8);
    map[2 * g + 1] = static_cast<uint8_t>(g & 0xFF);
  }
  for (const auto& [code, glyph] : pieces) {
    map[2 * size_t(code)] = static_cast<uint8_t>(glyph >> 8);
    map[2 * size_t(code) + 1] = static_cast<uint8_t>(glyph & 0xFF);
  }
  model::Stream map_stream = model::new_stream(Dictionary{}, std::move(map));
  model::compress_stream(map_stream);
  return Object::reference(document.add_object(Object(std::move(map_stream))));
}

ObjectId add_cid_font(model::ObjectModel& document, const LoadedFont& font, const std::string& name,
                      ObjectId descriptor_id, CidWidths widths) {
  Dictionary system_info;
  system_info.set("Registry", Object::string("Adobe"));
  system_info.set("Ordering", Object::string("Identity"));
  system_info.set("Supplement", Object::integer(0));
  Dictionary cid_font;
  cid_font.set("Type", Object::name("Font"));
  cid_font.set("Subtype", Object::name("CIDFontType2"));
  cid_font.set("BaseFont", Object::name(name));
  cid_font.set("CIDSystemInfo", Object(std::move(system_info)));
  cid_font.set("FontDescriptor", Object::reference(descriptor_id));
  cid_font.set("DW", Object::integer(1000));
  cid_font.set("W", Object(std::move(widths.w)));
  cid_font.set("CIDToGIDMap", cid_to_gid_map(document, font, widths.pieces));
  return document.add_object(Object(std::move(cid_font)));
}

}  // namespace

// Each object is added before the one that refers to it, the font's
// file first: the order gives the numbers they are written under.
Result<ObjectId> embed_type0_font(model::ObjectModel& document, const LoadedFont& font,
                                  std::span<const char32_t> chars, std::span<const GlyphText> extra) {
  std::vector<uint16_t> extra_glyphs;
  for (const GlyphText& e : extra) extra_glyphs.push_back(e.glyph);
  auto subset = subset_truetype_font(font.data, font.face_index, chars, extra_glyphs);
  if (!subset) return std::unexpected(subset.error());
  const ObjectId file_id = add_font_file(document, std::move(*subset));
  const std::string name = subset_font_name(chars, font.postscript_name);
  const ObjectId descriptor_id = add_font_descriptor(document, font, name, file_id);
  const ObjectId cid_id = add_cid_font(document, font, name, descriptor_id, cid_widths(font, chars, extra));

  model::Stream to_unicode = model::new_stream(Dictionary{}, type0_bytes(tounicode_cmap_text(font, chars, extra)));
  model::compress_stream(to_unicode);
  const ObjectId to_unicode_id = document.add_object(Object(std::move(to_unicode)));

  Dictionary type0;
  type0.set("Type", Object::name("Font"));
  type0.set("Subtype", Object::name("Type0"));
  type0.set("BaseFont", Object::name(name));
  type0.set("Encoding", Object::name("Identity-H"));
  type0.set("DescendantFonts", Object(Array{{Object::reference(cid_id)}}));
  type0.set("ToUnicode", Object::reference(to_unicode_id));
  return document.add_object(Object(std::move(type0)));
}

std::pair<std::string, Object> helvetica_fallback() {
  Dictionary helv;
  helv.set("Type", Object::name("Font"));
  helv.set("Subtype", Object::name("Type1"));
  helv.set("BaseFont", Object::name("Helvetica"));
  helv.set("Encoding", Object::name("WinAnsiEncoding"));
  return {"Helv", Object(std::move(helv))};
}

}  // namespace qv
