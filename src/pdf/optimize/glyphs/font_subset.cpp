/*
 * Cuts embedded TrueType programs down to the glyphs that the document's text uses. subset_fonts
 * drives the work: it first lets ProgramUsers judge each program by all the fonts that point at
 * it, then joins the codes of the fonts sharing a program, has subset_glyphs build the smaller
 * file, and stores it under the same object id. Because a program can be shared, the decision
 * belongs to the program and not to a single font. The judging must be finished before the first
 * program is replaced.
 */
#include "pdf/optimize/glyphs/font_subset.h"

#include <algorithm>
#include <array>

#include "base/sfnt.h"
#include "base/sfnt_subset.h"
#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"

namespace qv {

namespace {

using model::Object;

// Tables a subset never carries: they refer to glyphs or layouts it no
// longer holds, or sign the file it no longer is.
constexpr std::array<uint32_t, 10> kDroppedTables = {
    sfnt::tag("DSIG"), sfnt::tag("GSUB"), sfnt::tag("GPOS"), sfnt::tag("GDEF"), sfnt::tag("BASE"),
    sfnt::tag("JSTF"), sfnt::tag("morx"), sfnt::tag("kern"), sfnt::tag("LTSH"), sfnt::tag("hdmx")};

// The font program of a font dictionary: its descendant's descriptor's FontFile2 reference.
std::optional<model::ObjectId> glyphs_program_of(const model::ObjectModel& document, const model::Dictionary& font) {
  // Each step that is missing or of another type ends in nullopt, which callers read as "no
  // program to cut".
  const model::Object* descendants = model::get_resolved(document, font, "DescendantFonts");
  if (!descendants || !descendants->as_array() || descendants->as_array()->items.empty()) return std::nullopt;
  const model::Dictionary* cid = model::resolve_reference(document, descendants->as_array()->items[0]).as_dict();
  if (!cid) return std::nullopt;
  const model::Dictionary* descriptor = model::get_dictionary(document, *cid, "FontDescriptor");
  if (!descriptor) return std::nullopt;
  // The entry is read without resolving it, because the id itself is wanted: it is what tells
  // whether two fonts share a program.
  const Object* file = descriptor->get("FontFile2");
  if (!file) return std::nullopt;
  return file->as_reference();
}

// The CIDFontType2 descendant of a qualifying Type0 font.
const model::Dictionary* glyphs_identity_descendant(const model::ObjectModel& document, const model::Dictionary& font) {
  const Object* subtype = font.get("Subtype");
  const Object* encoding = font.get("Encoding");
  // With Identity-H a two-byte code is the CID, and with an identity CIDToGIDMap the CID is the
  // glyph number. Only under both conditions can the codes collected from text be used directly as
  // glyph numbers: code 0x0024 is glyph 36.
  if (!subtype || !subtype->is_name("Type0") || !encoding || !encoding->is_name("Identity-H")) return nullptr;
  const model::Object* descendants = model::get_resolved(document, font, "DescendantFonts");
  if (!descendants || !descendants->as_array() || descendants->as_array()->items.empty()) return nullptr;
  const model::Dictionary* cid = model::resolve_reference(document, descendants->as_array()->items[0]).as_dict();
  if (!cid) return nullptr;
  const Object* cid_subtype = cid->get("Subtype");
  if (!cid_subtype || !cid_subtype->is_name("CIDFontType2")) return nullptr;
  const Object* map = cid->get("CIDToGIDMap");
  // A missing map means Identity by default. A map given as a stream would send codes to other
  // glyphs, so such a font is turned down.
  if (map && !map->is_name("Identity")) return nullptr;
  return cid;
}

// The object an entry stands for, for change: the object a reference names,
// or the entry itself.
Object* target_for_change(model::ObjectModel& document, Object& entry) {
  // Changes must land in the shared object and not in a copy of it. Callers test the result for
  // null before use.
  if (auto id = entry.as_reference()) return document.get_mut(*id);
  return &entry;
}

void set_tagged_name(model::Dictionary& dict, std::string_view key, const std::string& tag) {
  const Object* name = dict.get(key);
  // A name that already has a tag stays as it is. This also covers a descendant or descriptor
  // shared by two fonts: the second visit does not add another tag in front.
  if (!name || !name->as_name() || has_subset_tag(name->as_name()->bytes)) return;
  dict.set(std::string(key), Object::name(tag + "+" + name->as_name()->bytes));
}

// A subset is named by a tag of six capitals and a plus before the font's
// name (readers and preflight tools tell subsets by it): the font, its
// descendant and its descriptor take the tag unless they carry one.
void tag_subset_font(model::ObjectModel& document, model::ObjectId font_id, const std::string& tag) {
  // Works from the font down to the descriptor and stops quietly at the first part that is
  // missing. With the tag ABCDEF, the name Sample becomes ABCDEF+Sample at each level.
  Object* font_object = document.get_mut(font_id);
  model::Dictionary* font = font_object ? font_object->as_dict() : nullptr;
  if (!font) return;
  set_tagged_name(*font, "BaseFont", tag);
  Object* descendants_entry = font->get_mut("DescendantFonts");
  Object* descendants = descendants_entry ? target_for_change(document, *descendants_entry) : nullptr;
  if (!descendants || !descendants->as_array() || descendants->as_array()->items.empty()) return;
  Object* cid_object = target_for_change(document, descendants->as_array()->items[0]);
  model::Dictionary* cid = cid_object ? cid_object->as_dict() : nullptr;
  if (!cid) return;
  set_tagged_name(*cid, "BaseFont", tag);
  Object* descriptor_entry = cid->get_mut("FontDescriptor");
  Object* descriptor = descriptor_entry ? target_for_change(document, *descriptor_entry) : nullptr;
  if (descriptor && descriptor->as_dict()) set_tagged_name(*descriptor->as_dict(), "FontName", tag);
}

}  // namespace

std::optional<std::vector<uint8_t>> subset_glyphs(std::span<const uint8_t> font, const std::set<uint16_t>& codes) {
  // A single TrueType program whose every table lies inside the data; a
  // collection or a CFF program is left whole.
  const uint32_t version = sfnt::read_u32(font, 0);
  // The two accepted versions mark TrueType outlines. Fonts with CFF outlines start with OTTO and
  // collections with ttcf, so both end here.
  if (version != 0x00010000 && version != sfnt::tag("true")) return std::nullopt;
  auto face = sfnt::FontFace::parse(font, 0);
  if (!face) return std::nullopt;
  const auto all_tables = face->tables();
  // The header's table count must match the tables that were parsed. If they differ, the font is
  // left whole instead of being rewritten with a table lost.
  if (all_tables.size() != sfnt::read_u16(font, 4)) return std::nullopt;
  auto head = face->table(sfnt::tag("head"));
  auto maxp = face->table(sfnt::tag("maxp"));
  auto loca = face->table(sfnt::tag("loca"));
  auto glyf = face->table(sfnt::tag("glyf"));
  // A complete head table is 54 bytes long.
  if (!head || !maxp || !loca || !glyf || head->size() < 54) return std::nullopt;

  // One flag for each possible 16-bit glyph number, so no code can index outside the vector, even
  // one beyond the font's own glyph count.
  std::vector<bool> keep(65536, false);
  // Glyph 0 is the one shown for missing characters, and a TrueType font is expected to have it
  // whether or not the text uses it.
  keep[0] = true;
  for (uint16_t code : codes) keep[code] = true;
  KeptOutlines kept = keep_glyph_outlines(*head, *maxp, *loca, *glyf, keep);

  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tables;
  std::set<uint32_t> seen;
  for (const auto& [tag, data] : all_tables) {
    if (!seen.insert(tag).second) continue;  // the first record of a tag stands
    if (std::find(kDroppedTables.begin(), kDroppedTables.end(), tag) != kDroppedTables.end()) continue;
    // The three rebuilt tables belong together: loca holds the offsets into the new glyf, and head
    // says how loca is stored. Each is moved out once, which the check for repeated tags above
    // guarantees.
    if (tag == sfnt::tag("glyf")) {
      tables.emplace_back(tag, std::move(kept.glyf));
    } else if (tag == sfnt::tag("loca")) {
      tables.emplace_back(tag, std::move(kept.loca));
    } else if (tag == sfnt::tag("head")) {
      tables.emplace_back(tag, std::move(kept.head));
    } else {
      // Other tables, among them maxp, are copied byte for byte. Glyph numbers therefore have to
      // stay as they were, which is also why the page text needs no change.
      tables.emplace_back(tag, std::vector<uint8_t>(data.begin(), data.end()));
    }
  }
  return write_sfnt(std::move(tables));
}

// Looks at this one font only. Whether other users of the same program allow the cut is for
// ProgramUsers to say.
bool subset_candidate(const model::ObjectModel& document, const model::Dictionary& font) {
  const model::Dictionary* cid = glyphs_identity_descendant(document, font);
  const model::Dictionary* descriptor = cid ? model::get_dictionary(document, *cid, "FontDescriptor") : nullptr;
  const Object* file = descriptor ? descriptor->get("FontFile2") : nullptr;
  return file && file->as_reference();
}

void collect_reference_ids(const model::Dictionary& dict, std::set<model::ObjectId>& ids) {
  for (const auto& [key, value] : dict) {
    // Entries written inline have no object id and are passed over.
    if (auto id = value.as_reference()) ids.insert(*id);
  }
}

namespace {

// Whether each font program may be cut down: false once any font using it
// does not let it be.
class ProgramUsers {
 public:
  // Keeps references to both arguments, so they must outlive the object. The verdicts are all
  // formed here, and later changes to the document do not alter them.
  ProgramUsers(const model::ObjectModel& document, const std::set<model::ObjectId>& refused)
      : document_(document), refused_(refused) {
    // References are not followed during the scan. An indirect object gets its turn in this loop
    // under its own id, so cycles between objects cannot trap it.
    for (const auto& [id, object] : document.objects) scan(object, id, 0);
  }

  bool subsettable(model::ObjectId program) const {
    auto it = ok_.find(program);
    // A program that no font was seen to use counts as not subsettable.
    return it != ok_.end() && it->second;
  }

 private:
  void note(model::ObjectId program, bool ok) {
    auto [it, fresh] = ok_.try_emplace(program, ok);
    // One refusal is final: the votes true, false, true leave false, whatever order the objects
    // come in.
    if (!fresh) it->second = it->second && ok;
  }

  void font_level(const model::Dictionary& dict, std::optional<model::ObjectId> top_level) {
    if (dict.has("DescendantFonts")) {
      if (auto program = glyphs_program_of(document_, dict)) {
        // A Type0 font votes yes only if it is an indirect object, is not refused and uses
        // identity codes. One written inline, say in a page's resources, has no id under which its
        // codes could have been collected, so it blocks its program.
        note(*program, top_level && !refused_.count(*top_level) && glyphs_identity_descendant(document_, dict));
      }
    }
    // This part judges a font that has the descriptor itself, either a CIDFont or a simple font. A
    // simple TrueType font sharing the program votes no, because its one-byte codes are not glyph
    // numbers.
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
    // Limits the recursion through directly nested arrays and dictionaries.
    if (depth > 64) return;
    if (const model::Array* array = object.as_array()) {
      // Nested values are passed without an id, so only the outermost dictionary of an object
      // counts as top level.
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
  // Fonts in the form's default resources draw text that is typed into fields later. Their future
  // glyphs cannot be known from the present text, so they stay whole.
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
  // Fonts with incompletely known codes are refused in the same way, and through ProgramUsers they
  // also protect a program shared with other fonts. The caller must list each such font, because
  // codes missing from font_codes would lose their outlines.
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
    if (!subset_candidate(document, *font)) continue;
    auto program_of = glyphs_program_of(document, *font);
    if (!program_of) continue;
    const model::ObjectId program_id = *program_of;
    // A program is handled at the first of its fonts, which gathers the codes of the others as
    // well. Later fonts of the same program stop here, whether or not it was replaced.
    if (!handled.insert(program_id).second) continue;
    if (!users.subsettable(program_id)) continue;

    // The subset must serve all fonts on the program: if one uses glyphs 3 and 5 and another 5 and
    // 9, then 3, 5 and 9 are kept.
    std::set<uint16_t> codes = font_codes_of;
    std::vector<model::ObjectId> fonts_of_program{font_id};
    for (const auto& [other_id, other_codes] : font_codes) {
      if (other_id == font_id) continue;
      const Object* other = document.get(other_id);
      if (!other || !other->as_dict()) continue;
      if (glyphs_program_of(document, *other->as_dict()) == program_id) {
        codes.insert(other_codes.begin(), other_codes.end());
        fonts_of_program.push_back(other_id);
      }
    }

    const Object* program_object = document.get(program_id);
    const model::Stream* program = program_object ? program_object->as_stream() : nullptr;
    if (!program) continue;
    const std::vector<uint8_t> old = model::decoded_stream_content(*program);
    auto subset = subset_glyphs(old, codes);
    // The gain is measured on decoded sizes and must exceed the margin. A saving of exactly the
    // margin leaves the font as it is.
    if (!subset || subset->size() + kFontReplacementMargin >= old.size()) continue;
    // The dictionary is copied, since program points into the object that set_object replaces
    // below.
    model::Dictionary dict = program->dict;
    // The new bytes are plain, so the old filter entries would make readers decode them wrongly.
    // compress_stream runs only after these are gone.
    dict.remove("Filter");
    dict.remove("DecodeParms");
    // Length1 is the size of the font program once decoded, so it is taken before compression.
    dict.set("Length1", Object::integer(int64_t(subset->size())));
    model::Stream stream = model::new_stream(std::move(dict), std::move(*subset));
    model::compress_stream(stream);
    // Reusing the object id means that the descriptors pointing at the program need no change.
    document.set_object(program_id, Object(std::move(stream)));
    const std::vector<char32_t> kept(codes.begin(), codes.end());
    // The tag is made from the joined codes, so all fonts on this program get the same one. Names
    // change only after the program was really replaced, and a font left whole is not marked as a
    // subset.
    const std::string tag = subset_tag(kept);
    for (model::ObjectId id : fonts_of_program) tag_subset_font(document, id, tag);
    ++replaced;
  }
  // Counts programs and not fonts: two fonts sharing one replaced program add 1.
  return replaced;
}

}  // namespace qv
