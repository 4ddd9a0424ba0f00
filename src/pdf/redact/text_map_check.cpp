/*
 * Reads ToUnicode CMaps with a small tokenizer rather than a full parser, to judge whether a map
 * gives unusable text, to list the text of each code, and to cut terms out of a map. The tokens go
 * either to a visitor of destination strings or to the entry reader, which needs the source codes
 * as well. The page-level functions reach the maps through the page's fonts and, recursively, the
 * resources of its forms; one set of seen forms is shared along the recursion to end cycles and
 * bound the work. Cutting splices by the offsets kept in each token, so text outside a replaced
 * destination is copied unchanged.
 */
#include "pdf/redact/text_map_check.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"
#include "pdf/redact/document_text.h"
#include "base/unicode.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;

// The forms looked into below the page, so that a page drawing many forms
// costs a bounded look.
constexpr size_t kMaxFormsLooked = 64;

// The -1 lets cmap_tokens skip white space and other stray characters inside a hex string.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokens of a CMap that matter here: hex strings (as their bytes, with a
// leading '<'), the brackets of arrays, and words; each with where it stands.
struct CmapToken {
  // The decoded bytes follow the '<' raw, so <0041> is held as three characters: '<', 0x00, 0x41.
  // The text is never empty, which is why the code below reads text[0] without a check.
  std::string text;
  // Offsets into the CMap text, end exclusive and including the closing '>' of a hex string;
  // cmap_without_terms splices by them.
  size_t begin = 0, end = 0;
};

std::vector<CmapToken> cmap_tokens(std::string_view text) {
  std::vector<CmapToken> out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const size_t begin = i;
    if (c == '%') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] != '<') {
      std::string token = "<";
      int high = -1;
      for (++i; i < text.size() && text[i] != '>'; ++i) {
        const int v = hex_value(text[i]);
        if (v < 0) continue;
        if (high < 0) {
          high = v;
        } else {
          token.push_back(char(high * 16 + v));
          high = -1;
        }
      }
      // A last digit without a partner is padded with a zero, the PDF rule for hex strings: <4>
      // gives the byte 0x40.
      if (high >= 0) token.push_back(char(high * 16));
      // Steps over the '>'. In an unterminated string i ends one past the text, hence the min on
      // the token's end.
      ++i;
      out.push_back({std::move(token), begin, std::min(i, text.size())});
    } else if (c == '[' || c == ']') {
      out.push_back({std::string(1, c), begin, i + 1});
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c)) || c == '<' || c == '>') {
      ++i;
    } else {
      size_t end = i;
      // Ending a word at '<' and at the brackets splits "beginbfchar<01>" into a keyword and a hex
      // string even without white space between them.
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '<' &&
             text[end] != '[' && text[end] != ']' && text[end] != '%') {
        ++end;
      }
      out.push_back({std::string(text.substr(i, end - i)), begin, end});
      i = end;
    }
  }
  return out;
}

// The destination tokens of the map's bfchar entries and bfrange arrays
// (each a glyph's own text), and of the bfrange entries with one
// destination (`single`).
void visit_destinations(const std::vector<CmapToken>& tokens, const std::function<bool(const CmapToken&, bool)>& visit) {
  // The inner loops move i themselves and normally leave it on the end keyword, which the outer
  // ++i then passes. A visit that answers true ends the whole walk, not just the current block.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].text == "beginbfchar") {
      // Entries are pairs of source code and destination. The bound on i + 1 drops a last code
      // that has no partner in a truncated map.
      for (i += 1; i + 1 < tokens.size() && tokens[i].text != "endbfchar"; i += 2) {
        if (tokens[i].text[0] == '<' && tokens[i + 1].text[0] == '<' && visit(tokens[i + 1], false)) return;
      }
    } else if (tokens[i].text == "beginbfrange") {
      for (i += 1; i + 2 < tokens.size() && tokens[i].text != "endbfrange";) {
        if (tokens[i + 2].text == "[") {
          // An array entry runs low, high, '[', destinations, ']', so the first destination is
          // three tokens on. Afterwards i resumes behind the closing bracket, wherever that is.
          size_t k = i + 3;
          for (; k < tokens.size() && tokens[k].text != "]"; ++k) {
            if (tokens[k].text[0] == '<' && visit(tokens[k], false)) return;
          }
          i = k + 1;
        } else {
          if (tokens[i + 2].text[0] == '<' && visit(tokens[i + 2], true)) return;
          i += 3;
        }
      }
    }
  }
}

// Leaves out the '<' that marks a hex token. When no text comes back, the callers leave that
// destination alone: it is neither judged wrong, nor listed, nor cut.
std::optional<std::u32string> destination_chars(const std::string& token) {
  return decode_utf16(std::string_view(token).substr(1), true);
}

// A destination of the map (UTF-16BE bytes after the '<') that no reader
// can take for the glyph's own text.
bool wrong_destination(const std::string& token) {
  if (token.size() <= 1) return true;  // <>: a drawn glyph without text
  auto chars = destination_chars(token);
  if (!chars || chars->size() < 3) return false;
  bool space = false;
  size_t letters = 0;
  for (char32_t c : *chars) {
    space = space || is_unicode_space(c);
    letters += is_alphanumeric(c) ? 1 : 0;
  }
  // "a b" is the shortest text that counts: three characters, a space and two letters. A
  // ligature's "ffi" has no space and passes, as does " - ", which has no letters.
  return space && letters >= 2;
}

// Takes at most four bytes, so the shifts cannot push any out of the 32 bits: the bytes 01 02 give
// 0x0102, or 258. The length is not part of the result; <41> and <0041> both give 65.
uint32_t code_of(const std::string& token) {
  uint32_t code = 0;
  for (size_t k = 1; k < token.size() && k <= 4; ++k) code = (code << 8) | static_cast<uint8_t>(token[k]);
  return code;
}

// A font without a ToUnicode stream is not called wrong, and neither is one whose entry is
// something else, such as a name.
bool font_map_known_wrong(const model::ObjectModel& model, const Dictionary& font) {
  const Object* entry = font.get("ToUnicode");
  const model::Stream* map = entry ? model::resolve_reference(model, *entry).as_stream() : nullptr;
  if (!map) return false;
  std::vector<uint8_t> bytes = model::decoded_stream_content(*map);
  return text_map_known_wrong(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Looks at the fonts of one resource dictionary first, then goes down into its forms, and stops at
// the first wrong map.
bool resources_have_wrong_map(const model::ObjectModel& model, const Dictionary& resources,
                              std::set<model::ObjectId>& forms_seen) {
  if (const Object* fonts = resources.get("Font")) {
    if (const Dictionary* dict = model::resolve_reference(model, *fonts).as_dict()) {
      for (const auto& [name, value] : *dict) {
        const Dictionary* font = model::resolve_reference(model, value).as_dict();
        if (font && font_map_known_wrong(model, *font)) return true;
      }
    }
  }
  const Object* xobjects = resources.get("XObject");
  const Dictionary* dict = xobjects ? model::resolve_reference(model, *xobjects).as_dict() : nullptr;
  if (!dict) return false;
  for (const auto& [name, value] : *dict) {
    auto id = value.as_reference();
    // The limit is tested before the insert, so the set never outgrows it. Inserting before the
    // recursion is what stops a form that draws itself, directly or through others. An XObject of
    // another subtype takes a place too, since the subtype is read only afterwards.
    if (!id || forms_seen.size() >= kMaxFormsLooked || !forms_seen.insert(*id).second) continue;
    const Object* object = model.get(*id);
    const model::Stream* form = object ? object->as_stream() : nullptr;
    const Object* subtype = form ? form->dict.get("Subtype") : nullptr;
    if (!subtype || !subtype->is_name("Form")) continue;
    const Object* inner = form->dict.get("Resources");
    const Dictionary* inner_dict = inner ? model::resolve_reference(model, *inner).as_dict() : nullptr;
    if (inner_dict && resources_have_wrong_map(model, *inner_dict, forms_seen)) return true;
  }
  return false;
}

}  // namespace

bool text_map_known_wrong(std::string_view cmap) {
  bool wrong = false;
  visit_destinations(cmap_tokens(cmap), [&](const CmapToken& token, bool single) {
    // A range's single destination is tested only for being empty; the test for several words is
    // kept for destinations that belong to one glyph. Returning the verdict ends the walk at the
    // first wrong one, so `wrong` cannot be overwritten by a later good entry.
    wrong = single ? token.text.size() <= 1 : wrong_destination(token.text);
    return wrong;
  });
  return wrong;
}

TextMapEntries text_map_entries(std::string_view cmap) {
  // A range this wide names no real font's codes: it is passed over.
  constexpr uint32_t kMaxRange = 65536;
  TextMapEntries out;
  const std::vector<CmapToken> tokens = cmap_tokens(cmap);
  bool first = true;
  // Only the first source code counts: <0041> is three characters with its '<', giving 2 bytes.
  // The cap of 4 matches what code_of reads. An empty first code uses up the turn and leaves the
  // default of 1.
  auto note_code = [&](const std::string& token) {
    if (first && token.size() > 1) out.code_bytes = static_cast<uint32_t>(std::min<size_t>(token.size() - 1, 4));
    first = false;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].text == "beginbfchar") {
      for (i += 1; i + 1 < tokens.size() && tokens[i].text != "endbfchar"; i += 2) {
        if (tokens[i].text[0] != '<' || tokens[i + 1].text[0] != '<') continue;
        note_code(tokens[i].text);
        if (auto chars = destination_chars(tokens[i + 1].text)) out.texts[code_of(tokens[i].text)] = *chars;
      }
    } else if (tokens[i].text == "beginbfrange") {
      for (i += 1; i + 2 < tokens.size() && tokens[i].text != "endbfrange";) {
        const std::string& low = tokens[i].text;
        const std::string& high = tokens[i + 1].text;
        const bool codes = low[0] == '<' && high[0] == '<';
        const uint32_t from = codes ? code_of(low) : 0, to = codes ? code_of(high) : 0;
        // Testing from <= to first keeps the unsigned subtraction from wrapping. The widest range
        // let through has a difference of 65,535, that is 65,536 codes.
        const bool usable = codes && from <= to && to - from < kMaxRange;
        if (codes) note_code(low);
        if (tokens[i + 2].text == "[") {
          size_t k = i + 3;
          // An element that is not a hex string still uses up a code, so the ones after it keep
          // their places.
          for (uint32_t code = from; k < tokens.size() && tokens[k].text != "]"; ++k, ++code) {
            if (!usable || tokens[k].text[0] != '<') continue;
            if (auto chars = destination_chars(tokens[k].text)) out.texts[code] = *chars;
          }
          i = k + 1;
        } else {
          auto chars = tokens[i + 2].text[0] == '<' ? destination_chars(tokens[i + 2].text) : std::nullopt;
          // The empty case must be kept out, because the loop below calls back() on the
          // characters.
          if (usable && chars && !chars->empty()) {
            // Each code of the range takes the text of the one before with
            // its last character one further.
            for (uint32_t code = from;; ++code) {
              out.texts[code] = *chars;
              // Leaving before the increment keeps a range that ends at 0xFFFFFFFF from wrapping
              // round and never finishing. Codes 0x20 to 0x22 with the destination <0041> get "A",
              // "B" and "C".
              if (code == to) break;
              chars->back() += 1;
            }
          }
          i += 3;
        }
      }
    }
  }
  return out;
}

bool page_has_wrong_text_map(const model::ObjectModel& model, model::ObjectId page) {
  std::optional<Object> resources = model::inherited_page_entry(model, page, "Resources");
  if (!resources) return false;
  const Dictionary* dict = model::resolve_reference(model, *resources).as_dict();
  // Starts empty on each call, so the limit on forms counts per page.
  std::set<model::ObjectId> forms_seen;
  return dict && resources_have_wrong_map(model, *dict, forms_seen);
}

namespace {

// Writes a destination back in the form cmap_tokens reads. An empty text gives "<>", so a glyph
// whose whole text was cut keeps its entry.
std::string utf16be_hex(std::u32string_view chars) {
  std::string out = "<";
  for (char32_t c : chars) append_utf16be_hex(out, c);
  out.push_back('>');
  return out;
}

// The font objects of the resources and of the forms they draw.
void collect_fonts(const model::ObjectModel& model, const Dictionary& resources, std::set<model::ObjectId>& fonts,
                   std::set<model::ObjectId>& forms_seen) {
  if (const Object* entry = resources.get("Font")) {
    if (const Dictionary* dict = model::resolve_reference(model, *entry).as_dict()) {
      for (const auto& [name, value] : *dict) {
        // Ids are gathered rather than dictionaries, because the caller changes fonts by id and
        // the set holds a shared font once. A font that is not a reference adds nothing.
        if (auto id = value.as_reference()) fonts.insert(*id);
      }
    }
  }
  const Object* xobjects = resources.get("XObject");
  const Dictionary* dict = xobjects ? model::resolve_reference(model, *xobjects).as_dict() : nullptr;
  if (!dict) return;
  for (const auto& [name, value] : *dict) {
    auto id = value.as_reference();
    // The same guard as in resources_have_wrong_map: it bounds the forms and ends cycles.
    if (!id || forms_seen.size() >= kMaxFormsLooked || !forms_seen.insert(*id).second) continue;
    const Object* object = model.get(*id);
    const model::Stream* form = object ? object->as_stream() : nullptr;
    const Object* inner = form ? form->dict.get("Resources") : nullptr;
    const Dictionary* inner_dict = inner ? model::resolve_reference(model, *inner).as_dict() : nullptr;
    if (inner_dict) collect_fonts(model, *inner_dict, fonts, forms_seen);
  }
}

}  // namespace

std::optional<std::string> cmap_without_terms(std::string_view cmap, std::span<const std::string> terms) {
  // The pointers lead into `tokens`, which is const and stays alive until the splice is done.
  std::vector<std::pair<const CmapToken*, std::string>> replacements;
  const std::vector<CmapToken> tokens = cmap_tokens(cmap);
  visit_destinations(tokens, [&](const CmapToken& token, bool) {
    auto chars = destination_chars(token.text);
    if (!chars) return false;
    if (auto kept = cut_terms(*chars, terms)) replacements.emplace_back(&token, utf16be_hex(*kept));
    // False even after a replacement, so that the walk goes on to the remaining destinations.
    return false;
  });
  if (replacements.empty()) return std::nullopt;
  std::string out;
  size_t at = 0;
  // Replacements were added in token order, so their offsets ascend and one forward pass is
  // enough. For "AB<0041>C" the token spans 2 to 8: "AB" is copied, the new string is added, and
  // copying goes on at "C".
  for (const auto& [token, text] : replacements) {
    out.append(cmap.substr(at, token->begin - at));
    out.append(text);
    at = token->end;
  }
  out.append(cmap.substr(at));
  return out;
}

uint32_t cut_terms_from_text_maps(model::ObjectModel& model, model::ObjectId page,
                                  std::span<const std::string> found_terms, std::set<model::ObjectId>& fonts_done) {
  if (found_terms.empty()) return 0;
  // A term of a right-to-left script is looked for in both orders: the page
  // text lists it as drawn, a map in reading order.
  std::vector<std::string> terms(found_terms.begin(), found_terms.end());
  // Walks the caller's span and not `terms`, since push_back may reallocate `terms` and invalidate
  // its iterators.
  for (const std::string& term : found_terms) {
    std::u32string chars = decode_utf8(term);
    const bool rtl = std::any_of(chars.begin(), chars.end(), [](char32_t c) {
      const auto d = u_charDirection(static_cast<UChar32>(c));
      return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
    });
    if (!rtl) continue;
    std::reverse(chars.begin(), chars.end());
    terms.push_back(to_utf8(chars));
  }
  std::optional<Object> resources = model::inherited_page_entry(model, page, "Resources");
  const Dictionary* dict = resources ? model::resolve_reference(model, *resources).as_dict() : nullptr;
  if (!dict) return 0;
  std::set<model::ObjectId> fonts, forms_seen;
  collect_fonts(model, *dict, fonts, forms_seen);
  uint32_t changed = 0;
  for (const model::ObjectId& id : fonts) {
    // A font joins the set before its map is read, so one without a map, or with nothing to cut,
    // is not looked at again either. Only the id is remembered, not the terms, so calls that share
    // the set should pass the same terms.
    if (!fonts_done.insert(id).second) continue;
    const Object* object = model.get(id);
    const Dictionary* font = object ? object->as_dict() : nullptr;
    const Object* entry = font ? font->get("ToUnicode") : nullptr;
    const model::Stream* map = entry ? model::resolve_reference(model, *entry).as_stream() : nullptr;
    if (!map) continue;
    std::vector<uint8_t> bytes = model::decoded_stream_content(*map);
    std::optional<std::string> cut =
        cmap_without_terms(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), terms);
    if (!cut) continue;
    // A new map: the old one may serve fonts the page does not use.
    const model::ObjectId fresh =
        model.add_object(Object(model::new_stream(Dictionary{}, std::vector<uint8_t>(cut->begin(), cut->end()))));
    // The font is fetched anew: the pointer above is const and was taken before add_object changed
    // the model. as_dict() was already seen to succeed for this object.
    model.get_mut(id)->as_dict()->set("ToUnicode", Object::reference(fresh));
    changed += 1;
  }
  return changed;
}

}  // namespace qv
