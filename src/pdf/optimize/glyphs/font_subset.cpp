#include "pdf/optimize/glyphs/font_subset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"

namespace qv {

namespace {

using model::Object;

// Tables a subset never carries: they refer to glyphs or layouts it no
// longer holds, or sign the file it no longer is.
constexpr std::array<std::string_view, 10> kDroppedTables = {"DSIG", "GSUB", "GPOS", "GDEF", "BASE",
                                                             "JSTF", "morx", "kern", "LTSH", "hdmx"};

struct TrueTypeTable {
  std::array<uint8_t, 4> tag{};
  std::vector<uint8_t> data;
  std::string_view name() const { return std::string_view(reinterpret_cast<const char*>(tag.data()), 4); }
};

// Big-endian reads; none past the end.
std::optional<uint32_t> glyphs_u32(std::span<const uint8_t> d, size_t at) {
  if (at > d.size() || d.size() - at < 4) return std::nullopt;
  return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | uint32_t(d[at + 3]);
}
std::optional<uint16_t> glyphs_u16(std::span<const uint8_t> d, size_t at) {
  if (at > d.size() || d.size() - at < 2) return std::nullopt;
  return uint16_t((d[at] << 8) | d[at + 1]);
}
void glyphs_put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
void glyphs_put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void glyphs_set_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

uint32_t glyphs_checksum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4; ++b) word = (word << 8) | (i + b < data.size() ? data[i + b] : 0);
    sum += word;
  }
  return sum;
}

const TrueTypeTable* glyphs_find(const std::vector<TrueTypeTable>& tables, std::string_view tag) {
  for (const auto& t : tables) {
    if (t.name() == tag) return &t;
  }
  return nullptr;
}

// The glyph's byte range in glyf, or none when loca does not give a valid one.
std::optional<std::pair<uint32_t, uint32_t>> glyphs_range(std::span<const uint8_t> loca, bool long_loca,
                                                          size_t glyf_size, uint32_t g) {
  uint32_t start, end;
  if (long_loca) {
    auto s = glyphs_u32(loca, size_t(g) * 4), e = glyphs_u32(loca, size_t(g) * 4 + 4);
    if (!s || !e) return std::nullopt;
    start = *s;
    end = *e;
  } else {
    auto s = glyphs_u16(loca, size_t(g) * 2), e = glyphs_u16(loca, size_t(g) * 2 + 2);
    if (!s || !e) return std::nullopt;
    start = uint32_t(*s) * 2;
    end = uint32_t(*e) * 2;
  }
  if (start >= end || end > glyf_size) return std::nullopt;
  return std::make_pair(start, end);
}

// The font program of a font dictionary: its descendant's descriptor's FontFile2 reference.
std::optional<model::ObjectId> glyphs_program_of(const model::ObjectModel& document, const model::Dictionary& font) {
  const model::Object* descendants = model::get_resolved(document, font, "DescendantFonts");
  if (!descendants || !descendants->as_array() || descendants->as_array()->items.empty()) return std::nullopt;
  const model::Dictionary* cid = model::resolve_reference(document, descendants->as_array()->items[0]).as_dict();
  if (!cid) return std::nullopt;
  const model::Dictionary* descriptor = model::get_dictionary(document, *cid, "FontDescriptor");
  if (!descriptor) return std::nullopt;
  const Object* file = descriptor->get("FontFile2");
  if (!file) return std::nullopt;
  return file->as_reference();
}

// The CIDFontType2 descendant of a qualifying Type0 font.
const model::Dictionary* glyphs_identity_descendant(const model::ObjectModel& document, const model::Dictionary& font) {
  const Object* subtype = font.get("Subtype");
  const Object* encoding = font.get("Encoding");
  if (!subtype || !subtype->is_name("Type0") || !encoding || !encoding->is_name("Identity-H")) return nullptr;
  const model::Object* descendants = model::get_resolved(document, font, "DescendantFonts");
  if (!descendants || !descendants->as_array() || descendants->as_array()->items.empty()) return nullptr;
  const model::Dictionary* cid = model::resolve_reference(document, descendants->as_array()->items[0]).as_dict();
  if (!cid) return nullptr;
  const Object* cid_subtype = cid->get("Subtype");
  if (!cid_subtype || !cid_subtype->is_name("CIDFontType2")) return nullptr;
  const Object* map = cid->get("CIDToGIDMap");
  if (map && !map->is_name("Identity")) return nullptr;
  return cid;
}

}  // namespace

std::optional<std::vector<uint8_t>> subset_glyphs(std::span<const uint8_t> font, const std::set<uint16_t>& codes) {
  if (font.size() < 4) return std::nullopt;
  const bool sfnt = font[0] == 0 && font[1] == 1 && font[2] == 0 && font[3] == 0;
  const bool true_tag = std::memcmp(font.data(), "true", 4) == 0;
  if (!sfnt && !true_tag) return std::nullopt;
  const uint16_t num_tables = font.size() <= 5 ? 0 : glyphs_u16(font, 4).value_or(0);

  std::vector<TrueTypeTable> tables;
  for (uint32_t i = 0; i < num_tables; ++i) {
    if (size_t(16) * i + 16 > font.size()) return std::nullopt;
    const size_t record = 12 + size_t(16) * i;
    TrueTypeTable table;
    for (size_t b = 0; b < 4; ++b) table.tag[b] = record + b < font.size() ? font[record + b] : 0;
    const uint64_t offset = glyphs_u32(font, record + 8).value_or(0);
    const uint64_t length = glyphs_u32(font, record + 12).value_or(0);
    if (offset + length > font.size()) return std::nullopt;
    if (glyphs_find(tables, table.name())) continue;  // the first record of a tag stands
    table.data.assign(font.begin() + ptrdiff_t(offset), font.begin() + ptrdiff_t(offset + length));
    tables.push_back(std::move(table));
  }
  const TrueTypeTable* head = glyphs_find(tables, "head");
  const TrueTypeTable* loca = glyphs_find(tables, "loca");
  const TrueTypeTable* glyf = glyphs_find(tables, "glyf");
  const TrueTypeTable* maxp = glyphs_find(tables, "maxp");
  if (!head || !loca || !glyf || !maxp) return std::nullopt;

  const uint16_t num_glyphs = maxp->data.size() < 6 ? 0 : *glyphs_u16(maxp->data, 4);
  const bool long_loca = head->data.size() >= 52 && glyphs_u16(head->data, 50) == 1;
  const std::span<const uint8_t> glyf_data(glyf->data);

  std::set<uint32_t> keep(codes.begin(), codes.end());
  keep.insert(0);
  std::vector<uint32_t> work(keep.begin(), keep.end());
  while (!work.empty()) {
    const uint32_t g = work.back();
    work.pop_back();
    if (g >= num_glyphs) continue;
    auto range = glyphs_range(loca->data, long_loca, glyf_data.size(), g);
    if (!range || range->second - range->first < 2) continue;
    const std::span<const uint8_t> glyph = glyf_data.subspan(range->first, range->second - range->first);
    if (!(glyph[0] & 0x80)) continue;  // a simple glyph
    size_t off = 10;
    while (true) {
      const uint16_t flags = glyphs_u16(glyph, off).value_or(0);
      const uint16_t index = glyphs_u16(glyph, off + 2).value_or(0);
      if (keep.insert(index).second) work.push_back(index);
      off += 4 + 2 + ((flags & 0x0001) ? 2 : 0);
      if (flags & 0x0008) {
        off += 2;
      } else if (flags & 0x0040) {
        off += 4;
      } else if (flags & 0x0080) {
        off += 8;
      }
      if (!(flags & 0x0020) || off >= glyph.size()) break;
    }
  }

  std::vector<uint8_t> new_glyf, new_loca;
  new_loca.reserve((size_t(num_glyphs) + 1) * 4);
  for (uint32_t g = 0; g < num_glyphs; ++g) {
    glyphs_put_u32(new_loca, uint32_t(new_glyf.size()));
    if (!keep.count(g)) continue;
    auto range = glyphs_range(loca->data, long_loca, glyf_data.size(), g);
    if (!range) continue;
    new_glyf.insert(new_glyf.end(), glyf_data.begin() + range->first, glyf_data.begin() + range->second);
    while (new_glyf.size() % 4) new_glyf.push_back(0);
  }
  glyphs_put_u32(new_loca, uint32_t(new_glyf.size()));

  if (head->data.size() < 54) return std::nullopt;
  std::vector<uint8_t> new_head = head->data;
  new_head[50] = 0;
  new_head[51] = 1;
  std::fill(new_head.begin() + 8, new_head.begin() + 12, 0);

  std::vector<TrueTypeTable> out_tables;
  for (TrueTypeTable& t : tables) {
    if (std::find(kDroppedTables.begin(), kDroppedTables.end(), t.name()) != kDroppedTables.end()) continue;
    if (t.name() == "glyf") {
      t.data = std::move(new_glyf);
    } else if (t.name() == "loca") {
      t.data = std::move(new_loca);
    } else if (t.name() == "head") {
      t.data = std::move(new_head);
    }
    out_tables.push_back(std::move(t));
  }
  auto tag_value = [](const TrueTypeTable& t) { return glyphs_u32(t.tag, 0).value_or(0); };
  std::sort(out_tables.begin(), out_tables.end(),
            [&](const TrueTypeTable& a, const TrueTypeTable& b) { return tag_value(a) < tag_value(b); });

  const uint16_t n = uint16_t(out_tables.size());
  uint16_t power = 1, log2 = 0;
  while (uint32_t(power) * 2 <= n) {
    power = uint16_t(power * 2);
    ++log2;
  }
  const uint16_t search_range = uint16_t(16 * power);
  std::vector<uint8_t> out;
  glyphs_put_u32(out, 0x00010000);
  glyphs_put_u16(out, n);
  glyphs_put_u16(out, search_range);
  glyphs_put_u16(out, log2);
  glyphs_put_u16(out, uint16_t(16 * n - search_range));
  uint32_t offset = 12 + 16 * uint32_t(n);
  size_t head_offset = 0;
  for (const TrueTypeTable& t : out_tables) {
    out.insert(out.end(), t.tag.begin(), t.tag.end());
    glyphs_put_u32(out, glyphs_checksum(t.data));
    glyphs_put_u32(out, offset);
    glyphs_put_u32(out, uint32_t(t.data.size()));
    if (t.name() == "head") head_offset = offset;
    offset += uint32_t((t.data.size() + 3) / 4 * 4);
  }
  for (const TrueTypeTable& t : out_tables) {
    out.insert(out.end(), t.data.begin(), t.data.end());
    while (out.size() % 4) out.push_back(0);
  }
  glyphs_set_u32(out, head_offset + 8, 0xB1B0AFBAu - glyphs_checksum(out));
  return out;
}

void collect_reference_ids(const model::Dictionary& dict, std::set<model::ObjectId>& ids) {
  for (const auto& [key, value] : dict) {
    if (auto id = value.as_reference()) ids.insert(*id);
  }
}

namespace {

// Whether each font program may be cut down: false once any font using it
// does not let it be.
class ProgramUsers {
 public:
  ProgramUsers(const model::ObjectModel& document, const std::set<model::ObjectId>& refused)
      : document_(document), refused_(refused) {
    for (const auto& [id, object] : document.objects) scan(object, id, 0);
  }

  bool subsettable(model::ObjectId program) const {
    auto it = ok_.find(program);
    return it != ok_.end() && it->second;
  }

 private:
  void note(model::ObjectId program, bool ok) {
    auto [it, fresh] = ok_.try_emplace(program, ok);
    if (!fresh) it->second = it->second && ok;
  }

  void font_level(const model::Dictionary& dict, std::optional<model::ObjectId> top_level) {
    if (dict.has("DescendantFonts")) {
      if (auto program = glyphs_program_of(document_, dict)) {
        note(*program, top_level && !refused_.count(*top_level) && glyphs_identity_descendant(document_, dict));
      }
    }
    if (const model::Dictionary* descriptor = model::get_dictionary(document_, dict, "FontDescriptor")) {
      const Object* file = descriptor->get("FontFile2");
      if (auto program = file ? file->as_reference() : std::nullopt) {
        const Object* subtype = dict.get("Subtype");
        const Object* map = dict.get("CIDToGIDMap");
        note(*program, subtype && subtype->is_name("CIDFontType2") && (!map || map->is_name("Identity")));
      }
    }
  }

  void scan(const Object& object, std::optional<model::ObjectId> top_level, int depth) {
    if (depth > 64) return;
    if (const model::Array* array = object.as_array()) {
      for (const Object& item : array->items) scan(item, std::nullopt, depth + 1);
    } else if (const model::Dictionary* dict = object.dict_or_stream_dict()) {
      font_level(*dict, top_level);
      for (const auto& [key, value] : *dict) scan(value, std::nullopt, depth + 1);
    }
  }

  const model::ObjectModel& document_;
  const std::set<model::ObjectId>& refused_;
  std::map<model::ObjectId, bool> ok_;
};

}  // namespace

uint32_t subset_fonts(model::ObjectModel& document, const std::map<model::ObjectId, std::set<uint16_t>>& font_codes,
                      const std::set<model::ObjectId>& incomplete) {
  std::set<model::ObjectId> form_fonts;
  if (const Object* root = document.trailer.get("Root")) {
    if (const model::Dictionary* catalog = model::resolve_reference(document, *root).as_dict()) {
      if (const model::Dictionary* form = model::get_dictionary(document, *catalog, "AcroForm")) {
        if (const model::Dictionary* dr = model::get_dictionary(document, *form, "DR")) {
          if (const model::Dictionary* fonts = model::get_dictionary(document, *dr, "Font")) {
            collect_reference_ids(*fonts, form_fonts);
          }
        }
      }
    }
  }
  std::set<model::ObjectId> refused = incomplete;
  refused.insert(form_fonts.begin(), form_fonts.end());
  const ProgramUsers users(document, refused);

  std::set<model::ObjectId> handled;
  uint32_t replaced = 0;
  for (const auto& [font_id, font_codes_of] : font_codes) {
    if (form_fonts.count(font_id)) continue;
    const Object* font_object = document.get(font_id);
    const model::Dictionary* font = font_object ? font_object->as_dict() : nullptr;
    if (!font) continue;
    const model::Dictionary* cid = glyphs_identity_descendant(document, *font);
    if (!cid) continue;
    const model::Dictionary* descriptor = model::get_dictionary(document, *cid, "FontDescriptor");
    if (!descriptor) continue;
    const Object* file = descriptor->get("FontFile2");
    if (!file || !file->as_reference()) continue;
    const model::ObjectId program_id = *file->as_reference();
    if (!handled.insert(program_id).second) continue;
    if (!users.subsettable(program_id)) continue;

    std::set<uint16_t> codes = font_codes_of;
    for (const auto& [other_id, other_codes] : font_codes) {
      if (other_id == font_id) continue;
      const Object* other = document.get(other_id);
      if (!other || !other->as_dict()) continue;
      if (glyphs_program_of(document, *other->as_dict()) == program_id) {
        codes.insert(other_codes.begin(), other_codes.end());
      }
    }

    const Object* program_object = document.get(program_id);
    const model::Stream* program = program_object ? program_object->as_stream() : nullptr;
    if (!program) continue;
    const std::vector<uint8_t> old = model::decoded_stream_content(*program);
    auto subset = subset_glyphs(old, codes);
    if (!subset || subset->size() + kFontReplacementMargin >= old.size()) continue;
    model::Dictionary dict = program->dict;
    dict.remove("Filter");
    dict.remove("DecodeParms");
    dict.set("Length1", Object::integer(int64_t(subset->size())));
    model::Stream stream = model::new_stream(std::move(dict), std::move(*subset));
    model::compress_stream(stream);
    document.set_object(program_id, Object(std::move(stream)));
    ++replaced;
  }
  return replaced;
}

}  // namespace qv
