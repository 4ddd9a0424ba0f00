/*
 * Embeds the glyphs a text needs as a composite font with two-byte codes, and grows that font on
 * later calls instead of adding another. embed_type0_font looks up the face's key in the catalog's
 * registry; where the entry leads to a font that can be read back, grow_type0_font merges old and
 * new codes and replaces its objects under their ids. Otherwise new objects are added and
 * registered. Both paths derive the widths, the glyph map and the ToUnicode text from the same
 * characters and extra glyphs, which keeps their codes in step. Reading a font back depends on the
 * form written here, so writer and reader must change together.
 */
#include "pdf/fonts/type0.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "base/utf8.h"
#include "pdf/fonts/subset.h"
#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"

namespace qv {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectId;

namespace {

std::vector<uint8_t> type0_bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The mask keeps the value to 16 bits, so the result is exactly four digits: 0x41 gives 0041.
void type0_append_hex4(std::string& out, uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  out += buf;
}

}  // namespace

// An advance of 1024 at 2048 units per em gives 500. The limits are tested before the cast because
// converting a float outside the integer's range is undefined. With units_per_em at 0, a value of
// 0 becomes NaN and gives 0, while other values become infinite and saturate.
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
  // A glyph for which the face reports no advance is taken as 0 wide, so the character still gets
  // an entry.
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
  // Entries stay in the order they are given, characters first, and are not merged: two characters
  // that share a glyph give two entries for one code. type0_tounicode_entries then keeps the later
  // one when it reads the map back.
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
  // A CMap allows at most 100 entries in one bfchar block, so 250 entries are written as blocks of
  // 100, 100 and 50.
  for (size_t start = 0; start < entries.size(); start += 100) {
    const size_t count = std::min<size_t>(100, entries.size() - start);
    out += std::to_string(count) + " beginbfchar\n";
    for (size_t i = start; i < start + count; ++i) {
      const auto& [glyph, text] = entries[i];
      out += "<";
      type0_append_hex4(out, glyph);
      out += "> <";
      // A glyph that stands for several characters, such as a ligature, gets them one after
      // another inside the same pair of brackets.
      for (char32_t ch : text) append_utf16be_hex(out, ch);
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
  // Length1 is the size of the font program before compression, so it is taken before the bytes
  // are moved into the stream.
  Dictionary file_dict;
  file_dict.set("Length1", Object::integer(static_cast<int64_t>(subset.size())));
  model::Stream file = model::new_stream(std::move(file_dict), std::move(subset));
  model::compress_stream(file);
  return document.add_object(Object(std::move(file)));
}

// The measures come from the whole face and not from the subset, which is why grow_type0_font can
// leave the descriptor as it is. Flag 4 is the Symbolic bit of the PDF font flags. ItalicAngle and
// StemV are constants, the same for any face.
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

// Collects a pair of code and width for the characters and extra glyphs. A plain glyph is its own
// code; a piece takes the code from piece_code and is also noted in pieces, so that cid_to_gid_map
// can lead the code back to the glyph. A piece without a code is left out of both.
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
  // Sorting puts equal codes side by side, so the loop can drop repeats by looking one entry back.
  // Repeats arise when two characters share a glyph; should their widths differ, the smaller one
  // sorts first and is kept.
  std::sort(widths.begin(), widths.end());
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0 && widths[i].first == widths[i - 1].first) continue;
    out.w.items.push_back(Object::integer(widths[i].first));
    // Each code gets an array of its own, even where codes follow one another: widths 500 and 600
    // for codes 5 and 6 are written as 5 [500] 6 [600].
    out.w.items.push_back(Object(Array{{Object::integer(widths[i].second)}}));
  }
  return out;
}

// /CIDToGIDMap: the identity, or with pieces a stream that maps the codes
// below the pieces' to themselves and each piece's code to its glyph.
Object cid_to_gid_map(model::ObjectModel& document, const LoadedFont& font,
                      const std::vector<std::pair<uint16_t, uint16_t>>& pieces,
                      std::optional<ObjectId> reuse = std::nullopt) {
  if (pieces.empty()) return Object::name("Identity");
  uint16_t last = 0;
  for (const auto& [code, glyph] : pieces) last = std::max(last, code);
  // The map holds two bytes per code, high byte first, up to the highest piece code: a last code
  // of 1002 needs 2006 bytes. The zero fill sends codes that nothing below sets to glyph 0.
  std::vector<uint8_t> map(2 * (size_t(last) + 1), 0);
  // The code of piece 0 is where the piece codes begin, so the codes below it are plain glyph ids
  // and map to themselves. The limit keeps the identity part inside the map.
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
  // When a font grows, the new map takes the place of the old one under the same id; without an id
  // to reuse, the map becomes a new object.
  if (reuse) {
    document.set_object(*reuse, Object(std::move(map_stream)));
    return Object::reference(*reuse);
  }
  return Object::reference(document.add_object(Object(std::move(map_stream))));
}

// With Identity-H, the two bytes of a code are the CID as they stand, which the Identity ordering
// matches. DW gives a width of 1000 to CIDs that W does not list.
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
  // Moving w out above leaves pieces intact. If a map stream is needed it is added here, ahead of
  // the CID font that refers to it.
  cid_font.set("CIDToGIDMap", cid_to_gid_map(document, font, widths.pieces));
  return document.add_object(Object(std::move(cid_font)));
}

}  // namespace

namespace {

// Returns the stream without adding it, since embedding stores it as a new object while growing
// puts it under the old id.
Object type0_to_unicode_stream(const LoadedFont& font, std::span<const char32_t> chars,
                               std::span<const GlyphText> extra) {
  model::Stream to_unicode =
      model::new_stream(Dictionary{}, type0_bytes(tounicode_cmap_text(font, chars, extra)));
  model::compress_stream(to_unicode);
  return Object(std::move(to_unicode));
}

// The catalog's private entry that names, per face, the font this program
// embedded in the document, so that later edits grow that font instead of
// embedding another copy of the same face. It holds object numbers, not
// references: the registry keeps no font alive that no page uses any more,
// and an entry that no longer names such a font is passed over.
constexpr std::string_view kFontRegistryKey = "QvEmbeddedFaces";

// The face's identity: its PostScript name, its index in the file and a
// digest of the file's bytes (two files of the same name differ in glyphs).
std::string type0_face_key(const LoadedFont& font) {
  // This is the 64-bit FNV-1a hash, run over the whole file on each embedding. The key is stored
  // in documents, so a change to the hash or to the format below makes existing entries
  // unreachable, and the next edit embeds another copy of the face.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t b : font.data) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  // A face without a name goes by "Font", the same name grow_type0_font looks for in BaseFont.
  return (font.postscript_name.empty() ? std::string("Font") : font.postscript_name) + "-" +
         std::to_string(font.face_index) + "-" + buf;
}

// Gives nothing if the trailer has no Root or Root is not a reference. The registry is then
// neither read nor written, and each embedding adds a font of its own.
std::optional<ObjectId> type0_catalog_id(const model::ObjectModel& document) {
  const Object* root = document.trailer.get("Root");
  return root ? root->as_reference() : std::nullopt;
}

// Whatever is missing or of the wrong type along the way counts as "not registered", so the caller
// embeds anew. An id that comes back has only been checked as a number; read_embedded_type0
// decides whether it leads to a usable font.
std::optional<ObjectId> registered_type0_font(const model::ObjectModel& document, const std::string& key) {
  auto catalog_id = type0_catalog_id(document);
  if (!catalog_id) return std::nullopt;
  const Object* catalog = document.get(*catalog_id);
  if (!catalog || !catalog->as_dict()) return std::nullopt;
  const Object* registry = catalog->as_dict()->get(kFontRegistryKey);
  if (!registry || !registry->as_dict()) return std::nullopt;
  const Object* entry = registry->as_dict()->get(key);
  auto number = entry ? entry->as_integer() : std::nullopt;
  // Numbers that the cast to 32 bits would wrap onto another object are turned away, as are 0 and
  // negative ones, which name no object in use.
  if (!number || *number <= 0 || *number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  // Added objects have generation 0.
  return ObjectId{static_cast<uint32_t>(*number), 0};
}

void register_type0_font(model::ObjectModel& document, const std::string& key, ObjectId id) {
  auto catalog_id = type0_catalog_id(document);
  if (!catalog_id) return;
  Object* catalog = document.get_mut(*catalog_id);
  if (!catalog || !catalog->as_dict()) return;
  Dictionary* dict = catalog->as_dict();
  Dictionary registry;
  // The old registry is copied before the catalog entry is replaced, because old points into that
  // entry. The entries of other faces are carried over; a registry that is not a direct dictionary
  // is replaced by a new one.
  if (const Object* old = dict->get(kFontRegistryKey); old && old->as_dict()) registry = *old->as_dict();
  registry.set(key, Object::integer(id.number));
  dict->set(std::string(kFontRegistryKey), Object(std::move(registry)));
}

// The codes and widths of a /W array (both of its forms).
std::set<uint16_t> type0_width_codes(const Array& w) {
  std::set<uint16_t> codes;
  // The two forms take up 2 and 3 items, so the step is made inside the loop: 5 [500 600] gives
  // codes 5 and 6, and 10 12 500 gives 10, 11 and 12. A malformed entry ends the walk and the
  // codes found so far are returned.
  for (size_t i = 0; i + 1 < w.items.size();) {
    auto first = w.items[i].as_integer();
    if (!first || *first < 0 || *first > 0xFFFF) break;
    if (const Array* widths = w.items[i + 1].as_array()) {
      for (size_t k = 0; k < widths->items.size() && *first + int64_t(k) <= 0xFFFF; ++k) {
        codes.insert(static_cast<uint16_t>(*first + int64_t(k)));
      }
      i += 2;
    } else {
      auto last = w.items[i + 1].as_integer();
      if (!last || i + 2 >= w.items.size()) break;
      // The upper limit keeps a huge last value from running on for long or wrapping in the cast.
      // A last code below the first adds nothing.
      for (int64_t c = *first; c <= std::min<int64_t>(*last, 0xFFFF); ++c) codes.insert(static_cast<uint16_t>(c));
      i += 3;
    }
  }
  return codes;
}

// The value -1 lets type0_tounicode_entries reject the whole token.
int type0_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bfchar entries of a ToUnicode map as this file writes them: a code
// and its text in UTF-16.
std::map<uint16_t, std::u32string> type0_tounicode_entries(std::string_view text) {
  std::vector<std::u16string> tokens;
  for (size_t pos = 0; (pos = text.find('<', pos)) != std::string_view::npos;) {
    const size_t end = text.find('>', pos);
    if (end == std::string_view::npos) break;
    const std::string_view hex = text.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    std::u16string units;
    // The search also catches the << of CIDSystemInfo, but its content is not hex and is dropped,
    // which keeps the code space range as the first two tokens. A dropped token shifts the pairing
    // of those after it, so the reader relies on tounicode_cmap_text writing no empty text.
    bool ok = hex.size() % 4 == 0 && !hex.empty();
    for (size_t i = 0; ok && i < hex.size(); i += 4) {
      uint16_t v = 0;
      for (size_t k = 0; k < 4; ++k) {
        const int d = type0_hex_digit(hex[i + k]);
        if (d < 0) ok = false;
        v = static_cast<uint16_t>(v * 16 + std::max(d, 0));
      }
      units.push_back(static_cast<char16_t>(v));
    }
    if (ok) tokens.push_back(std::move(units));
  }
  std::map<uint16_t, std::u32string> out;
  // The first two tokens are the code space range.
  for (size_t i = 2; i + 1 < tokens.size(); i += 2) {
    if (tokens[i].size() != 1) continue;
    // For the pair <0024> <0041> this stores "A" under code 0x24. A code that occurs twice keeps
    // its later text.
    out[tokens[i][0]] = from_utf16(tokens[i + 1]);
  }
  return out;
}

// The parts of a Type0 font this file embedded, by their ids.
struct EmbeddedType0 {
  ObjectId cid;
  ObjectId file;
  ObjectId to_unicode;
  // Set when CIDToGIDMap is a reference to a stream; the name Identity leaves it empty.
  std::optional<ObjectId> gid_map;
  // The codes listed in /W, which growth has to keep because existing content streams may show
  // them.
  std::set<uint16_t> codes;
  // The text of a code, where the ToUnicode map has one; a code may be in codes and missing here.
  std::map<uint16_t, std::u32string> texts;
};

// Follows the references from the Type0 font down to its parts and gives nothing at the first one
// that is absent or has another shape. It only reads, so a refusal leaves the document as it was.
std::optional<EmbeddedType0> read_embedded_type0(const model::ObjectModel& document, ObjectId id,
                                                 const std::string& postscript_name) {
  const Object* type0 = document.get(id);
  const Dictionary* dict = type0 ? type0->as_dict() : nullptr;
  if (!dict) return std::nullopt;
  // A registry entry counts only where it still points at a composite font
  // of that face in the form this file writes.
  const Object* base_font = dict->get("BaseFont");
  const Object* encoding = dict->get("Encoding");
  // The name in BaseFont has a subset tag in front, as in ABCDEF+Name, so the end of the name is
  // compared, with the plus sign included to rule out a longer name with the same ending.
  const std::string suffix = "+" + postscript_name;
  if (!dict->get("Subtype") || !dict->get("Subtype")->is_name("Type0") || !encoding ||
      !encoding->is_name("Identity-H") || !base_font || !base_font->as_name() ||
      !base_font->as_name()->bytes.ends_with(suffix)) {
    return std::nullopt;
  }
  const Object* descendants = dict->get("DescendantFonts");
  const Object* to_unicode = dict->get("ToUnicode");
  if (!descendants || !descendants->as_array() || descendants->as_array()->items.size() != 1 || !to_unicode) {
    return std::nullopt;
  }
  EmbeddedType0 out;
  auto cid_id = descendants->as_array()->items[0].as_reference();
  auto to_unicode_id = to_unicode->as_reference();
  // Both parts must be references, because growing replaces them by id.
  if (!cid_id || !to_unicode_id) return std::nullopt;
  out.cid = *cid_id;
  out.to_unicode = *to_unicode_id;
  const Object* cid = document.get(out.cid);
  const Dictionary* cid_dict = cid ? cid->as_dict() : nullptr;
  if (!cid_dict) return std::nullopt;
  const Object* w = cid_dict->get("W");
  const Object* descriptor_ref = cid_dict->get("FontDescriptor");
  if (!w || !w->as_array() || !descriptor_ref || !descriptor_ref->as_reference()) return std::nullopt;
  out.codes = type0_width_codes(*w->as_array());
  if (const Object* map = cid_dict->get("CIDToGIDMap"); map && map->is_reference()) out.gid_map = map->as_reference();
  const Object* descriptor = document.get(*descriptor_ref->as_reference());
  const Object* file = descriptor && descriptor->as_dict() ? descriptor->as_dict()->get("FontFile2") : nullptr;
  if (!file || !file->as_reference()) return std::nullopt;
  out.file = *file->as_reference();
  const Object* cmap = document.get(out.to_unicode);
  if (!cmap || !cmap->as_stream()) return std::nullopt;
  const std::vector<uint8_t> cmap_bytes = model::decoded_stream_content(*cmap->as_stream());
  out.texts = type0_tounicode_entries(std::string_view(reinterpret_cast<const char*>(cmap_bytes.data()), cmap_bytes.size()));
  return out;
}

// Grows the font this file embedded for the face by the characters and
// glyphs: its file, widths, glyph map and ToUnicode map are replaced by ones
// that keep every code they had, each still drawing the same glyph (the
// subset keeps glyph ids), and add the new ones. False, with nothing
// changed, when the font is not one this file can grow.
bool grow_type0_font(model::ObjectModel& document, const LoadedFont& font, ObjectId id,
                     std::span<const char32_t> new_chars, std::span<const GlyphText> new_extra) {
  auto old = read_embedded_type0(document, id,
                                 font.postscript_name.empty() ? std::string("Font") : font.postscript_name);
  if (!old) return false;
  auto face = open_font_face(font.data, font.face_index);
  if (!face) return false;
  // Codes below the glyph count are glyph ids, and those from it upwards are pieces: with 1000
  // glyphs, code 1005 is the piece of glyph 5.
  const uint32_t base = face->number_of_glyphs();

  // The set merges repeats and keeps the characters ascending after old ones join, the order
  // tounicode_cmap_text expects.
  std::set<char32_t> chars(new_chars.begin(), new_chars.end());
  std::vector<GlyphText> extra(new_extra.begin(), new_extra.end());
  std::set<uint32_t> covered;  // codes the new text already gives
  for (char32_t c : chars) {
    if (auto g = face->glyph_index(c)) covered.insert(*g);
  }
  for (const GlyphText& e : extra) {
    if (!e.piece) {
      covered.insert(e.glyph);
    } else {
      // The sum is formed in 32 bits, so a large glyph id cannot wrap round to the code of a plain
      // glyph.
      covered.insert(base + e.glyph);
    }
  }
  for (uint16_t code : old->codes) {
    auto text = old->texts.find(code);
    if (code >= base) {
      if (!covered.insert(code).second) continue;
      // A piece is rebuilt from its code alone. Its text needs no copy, since tounicode_cmap_text
      // writes a space for any piece.
      extra.push_back(GlyphText{static_cast<uint16_t>(code - base), {}, true});
    } else if (text != old->texts.end() && text->second.size() == 1 && face->glyph_index(text->second[0]) == code) {
      // One recorded character that the face maps to this very code goes back in as a character,
      // and the set absorbs it if the new text has it too.
      chars.insert(text->second[0]);
    } else if (covered.insert(code).second) {
      // The remaining codes, such as ligatures or glyphs without a text, are kept as extra glyphs
      // with the text they had, unless the new text already covers them.
      extra.push_back(GlyphText{code, text != old->texts.end() ? text->second : std::u32string(), false});
    }
  }
  const std::vector<char32_t> all_chars(chars.begin(), chars.end());
  std::vector<uint16_t> extra_glyphs;
  for (const GlyphText& e : extra) extra_glyphs.push_back(e.glyph);
  // The subset is cut from the full face and not from the embedded one, which lacks the new
  // glyphs. It is asked for glyph ids, so a piece is passed as its glyph and not as its code.
  auto subset = subset_truetype_font(font.data, font.face_index, all_chars, extra_glyphs);
  if (!subset) return false;

  CidWidths widths = cid_widths(font, all_chars, extra);
  Object* cid = document.get_mut(old->cid);
  if (!cid || !cid->as_dict()) return false;
  // The changes are made on a copy, as cid_to_gid_map may add an object while cid points into the
  // document. The steps that can fail are behind us here, which is what lets a false result mean
  // that nothing was changed.
  Dictionary cid_dict = *cid->as_dict();
  cid_dict.set("W", Object(std::move(widths.w)));
  cid_dict.set("CIDToGIDMap", cid_to_gid_map(document, font, widths.pieces, old->gid_map));
  document.set_object(old->cid, Object(std::move(cid_dict)));

  Dictionary file_dict;
  file_dict.set("Length1", Object::integer(static_cast<int64_t>(subset->size())));
  model::Stream file = model::new_stream(std::move(file_dict), std::move(*subset));
  model::compress_stream(file);
  // Putting the new content under the old ids keeps the references in the descriptor, the Type0
  // font and the pages valid, and BaseFont keeps its first subset tag.
  document.set_object(old->file, Object(std::move(file)));
  document.set_object(old->to_unicode, type0_to_unicode_stream(font, all_chars, extra));
  return true;
}

}  // namespace

// Each object is added before the one that refers to it, the font's
// file first: the order gives the numbers they are written under.
Result<ObjectId> embed_type0_font(model::ObjectModel& document, const LoadedFont& font,
                                  std::span<const char32_t> chars, std::span<const GlyphText> extra) {
  const std::string key = type0_face_key(font);
  if (auto existing = registered_type0_font(document, key)) {
    // If growth is refused, the code goes on to embed a new font, and register_type0_font then
    // points the key at that one.
    if (grow_type0_font(document, font, *existing, chars, extra)) return *existing;
  }
  std::vector<uint16_t> extra_glyphs;
  for (const GlyphText& e : extra) extra_glyphs.push_back(e.glyph);
  auto subset = subset_truetype_font(font.data, font.face_index, chars, extra_glyphs);
  if (!subset) return std::unexpected(subset.error());
  const ObjectId file_id = add_font_file(document, std::move(*subset));
  const std::string name = subset_font_name(chars, font.postscript_name);
  const ObjectId descriptor_id = add_font_descriptor(document, font, name, file_id);
  // With pieces among the extra glyphs, this step adds the glyph map stream as one more object,
  // just before the CID font.
  const ObjectId cid_id = add_cid_font(document, font, name, descriptor_id, cid_widths(font, chars, extra));

  const ObjectId to_unicode_id = document.add_object(type0_to_unicode_stream(font, chars, extra));

  Dictionary type0;
  type0.set("Type", Object::name("Font"));
  type0.set("Subtype", Object::name("Type0"));
  type0.set("BaseFont", Object::name(name));
  type0.set("Encoding", Object::name("Identity-H"));
  type0.set("DescendantFonts", Object(Array{{Object::reference(cid_id)}}));
  type0.set("ToUnicode", Object::reference(to_unicode_id));
  const ObjectId id = document.add_object(Object(std::move(type0)));
  register_type0_font(document, key, id);
  return id;
}

// Helvetica is one of the standard 14 fonts, so the dictionary needs no widths, descriptor or font
// file. The default appearance string in field_widget_look selects a font by the same name, Helv.
std::pair<std::string, Object> helvetica_fallback() {
  Dictionary helv;
  helv.set("Type", Object::name("Font"));
  helv.set("Subtype", Object::name("Type1"));
  helv.set("BaseFont", Object::name("Helvetica"));
  helv.set("Encoding", Object::name("WinAnsiEncoding"));
  return {"Helv", Object(std::move(helv))};
}

}  // namespace qv
