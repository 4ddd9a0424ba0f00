/*
 * Gathers the text that a page's annotations carry, along with the area each one shows in.
 * page_annotation_texts goes through the page's annotations, finds an area for each, then reads up
 * to three sources: the text its normal appearance draws, its /Contents and, for a widget, the
 * field's value. Drawn text comes from walk_stream_text, which follows a content stream's text
 * operators, turns the shown bytes into characters through a FontReader for the current font, and
 * calls itself for each form drawn. One walk shares a single output string, a set of streams being
 * walked and a budget of forms across all its levels. The model is only read, and input that
 * cannot be used is passed over instead of reported.
 */
#include "pdf/redact/annotation_text.h"

#include <cmath>
#include <map>
#include <set>

#include "base/text_string.h"
#include "base/utf8.h"
#include "pdf/model/content.h"
#include "pdf/model/helpers.h"
#include "pdf/redact/annotations.h"
#include "pdf/redact/metrics/scrub_font.h"
#include "pdf/redact/text_map_check.h"

namespace qv {

namespace {

using model::Array;
using model::Dictionary;
using model::Object;

// Forms drawn inside forms are followed this deep, and this many forms
// are walked for one appearance (a form drawn many times by forms drawn
// many times would otherwise multiply).
constexpr int kMaxFormDepth = 8;
constexpr size_t kMaxFormsWalked = 256;
// Field names are read up this many parents.
constexpr int kMaxFieldDepth = 32;
// The text read from one appearance is cut at this many characters.
constexpr size_t kMaxDrawnChars = 1 << 20;

// A missing entry and one that is no dictionary both give null, so callers can chain lookups and
// test only the result.
const Dictionary* resolved_dict(const model::ObjectModel& model, const Object* entry) {
  return entry ? model::resolve_reference(model, *entry).dict_or_stream_dict() : nullptr;
}

// Characters 0x80 to 0x9F of the Windows code page that single-byte fonts
// without a text map mostly use; the rest of the bytes read as Latin-1.
constexpr char32_t kWinAnsiHigh[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The defaults describe text shown with no usable font: one-byte codes and no text map.
struct FontReader {
  uint32_t code_bytes = 1;
  std::optional<TextMapEntries> map;
};

FontReader read_font(const model::ObjectModel& model, const Object& font_entry) {
  FontReader out;
  // Raised to at least 1, so that codes are never split into pieces of zero bytes.
  out.code_bytes = std::max<uint32_t>(1, measure_font(model, font_entry).code_bytes);
  const Dictionary* font = model::resolve_reference(model, font_entry).dict_or_stream_dict();
  const Object* map_entry = font ? font->get("ToUnicode") : nullptr;
  const model::Stream* map = map_entry ? model::resolve_reference(model, *map_entry).as_stream() : nullptr;
  if (map) {
    const std::vector<uint8_t> bytes = model::decoded_stream_content(*map);
    out.map = text_map_entries(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return out;
}

// Cuts the bytes into codes of the font's width and appends the text of each. The font's own map
// goes first, since a font may give its codes any meaning; the code page is only the fallback.
void append_shown(const FontReader& font, const std::string& bytes, std::u32string& out) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (const CharCode& code : split_char_codes(font.code_bytes, std::span(data, bytes.size()))) {
    if (font.map) {
      if (auto found = font.map->texts.find(code.code); found != font.map->texts.end()) {
        out += found->second;
        continue;
      }
    }
    // Without a text for the code, a single-byte code reads as the
    // Windows code page does; wider codes say nothing by themselves.
    if (font.code_bytes != 1) continue;
    // Byte 0x80 takes table index 0 and 0x9F index 31; 0x41 and 0xE9 lie outside the table and
    // become U+0041 and U+00E9 unchanged.
    const uint32_t c = code.code;
    out.push_back(c >= 0x80 && c < 0xA0 ? kWinAnsiHigh[c - 0x80] : static_cast<char32_t>(c));
  }
}

// Adds nothing at the start or after a space, so several breaks in a row, such as ET followed by
// Tm, leave one space.
void line_break(std::u32string& out) {
  if (!out.empty() && out.back() != U' ') out.push_back(U' ');
}

// `open` holds the streams on the current path from the outermost one down, which stops a form
// that draws itself, directly or through others. `forms_left` is never given back, so it bounds
// the whole walk and not just one branch.
void walk_stream_text(const model::ObjectModel& model, const model::Stream& stream, int depth,
                      std::set<const model::Stream*>& open, size_t& forms_left, std::u32string& out) {
  // The insert must stay last: a stream refused for depth or budget would otherwise stay in `open`
  // with nothing to erase it, and later draws of it would be skipped.
  if (depth > kMaxFormDepth || forms_left == 0 || !open.insert(&stream).second) return;
  forms_left -= 1;
  auto parsed = model::parse_content_lenient(model::decoded_stream_content(stream));
  if (!parsed) {
    open.erase(&stream);
    return;
  }
  const Dictionary* resources = resolved_dict(model, stream.dict.get("Resources"));
  const Dictionary* fonts = resources ? resolved_dict(model, resources->get("Font")) : nullptr;
  const Dictionary* xobjects = resources ? resolved_dict(model, resources->get("XObject")) : nullptr;
  // Font names hold only within this stream's resources, so each level keeps its own cache. `font`
  // points into the map, which is sound because std::map does not move its elements when others
  // are added.
  std::map<std::string, FontReader> read_fonts;
  const FontReader* font = nullptr;
  const FontReader no_font;
  for (const model::Operation& op : parsed->operations) {
    // Tested between operations, so one long string can still pass the limit. As `out` is shared,
    // the streams that drew this one stop as well.
    if (out.size() > kMaxDrawnChars) break;
    const std::string& name = op.op;
    if (name == "Tf" && !op.operands.empty()) {
      const model::Name* font_name = op.operands.front().as_name();
      const Object* entry = font_name && fonts ? fonts->get(font_name->bytes) : nullptr;
      if (!entry) {
        // An unknown font name must replace the current font, or the text after it would be read
        // through the previous font's map.
        font = &no_font;
        continue;
      }
      auto it = read_fonts.find(font_name->bytes);
      if (it == read_fonts.end()) it = read_fonts.emplace(font_name->bytes, read_font(model, *entry)).first;
      font = &it->second;
    } else if (name == "Tj" || name == "'" || name == "\"") {
      // These two operators move to the next line before they show text. The string is the last
      // operand for all three, as the double quote takes two spacing numbers first.
      if (name != "Tj") line_break(out);
      if (!op.operands.empty()) {
        if (const model::String* s = op.operands.back().as_string()) append_shown(font ? *font : no_font, s->bytes, out);
      }
    } else if (name == "TJ" && !op.operands.empty()) {
      const Array* parts = op.operands.front().as_array();
      if (!parts) continue;
      // Numbers between the strings are thousandths of the font size, and negative ones widen the
      // gap: -300 adds a space, while -250 or a kerning of -40 leaves the word whole.
      for (const Object& part : parts->items) {
        if (const model::String* s = part.as_string()) {
          append_shown(font ? *font : no_font, s->bytes, out);
        } else if (auto shift = part.as_number(); shift && *shift < -250) {
          // A shift this wide stands for a space between words.
          line_break(out);
        }
      }
    } else if (name == "T*" || name == "ET" || name == "Tm") {
      line_break(out);
    } else if ((name == "Td" || name == "TD") && op.operands.size() == 2) {
      auto dy = op.operands[1].as_number();
      // Only a vertical move starts a new line: "0 -12 Td" adds a space, "30 0 Td" does not.
      if (dy && *dy != 0) line_break(out);
    } else if (name == "Do" && !op.operands.empty() && xobjects) {
      const model::Name* xname = op.operands.front().as_name();
      const Object* entry = xname ? xobjects->get(xname->bytes) : nullptr;
      const model::Stream* form = entry ? model::resolve_reference(model, *entry).as_stream() : nullptr;
      const Object* subtype = form ? form->dict.get("Subtype") : nullptr;
      if (form && subtype && subtype->is_name("Form")) {
        walk_stream_text(model, *form, depth + 1, open, forms_left, out);
        line_break(out);
      }
    }
  }
  // Once closed, the stream can be walked again, so a form drawn twice in a row gives its text
  // twice.
  open.erase(&stream);
}

// The normal appearance the annotation shows: /AP /N, or its state named
// by /AS where /N holds several.
const model::Stream* normal_appearance(const model::ObjectModel& model, const Dictionary& annot) {
  const Dictionary* ap = resolved_dict(model, annot.get("AP"));
  const Object* n_entry = ap ? ap->get("N") : nullptr;
  if (!n_entry) return nullptr;
  const Object& n = model::resolve_reference(model, *n_entry);
  if (const model::Stream* stream = n.as_stream()) return stream;
  const Dictionary* states = n.as_dict();
  // With several states, a missing /AS or one that /N does not list gives null; no other state is
  // taken in its place, as none is shown.
  const Object* as = annot.get("AS");
  const model::Name* state = as ? model::resolve_reference(model, *as).as_name() : nullptr;
  const Object* chosen = states && state ? states->get(state->bytes) : nullptr;
  return chosen ? model::resolve_reference(model, *chosen).as_stream() : nullptr;
}

// Whatever is not a finite number counts as 0, so that one bad corner does not discard the whole
// /Rect.
float number_of(const model::ObjectModel& model, const Object& item) {
  auto v = model::resolve_reference(model, item).as_number();
  return v && std::isfinite(*v) ? *v : 0;
}

// Where the annotation shows: around what it draws from its geometry
// where it has any (a /Rect may be off the page or stale), else its /Rect.
std::optional<PdfRect> annotation_area(const model::ObjectModel& model, const Dictionary& annot) {
  std::optional<PdfRect> area;
  for (const PdfRect& g : annotation_drawn_boxes(model, annot)) {
    // A box with an infinite or undefined side would spoil the union. If every box is skipped, the
    // /Rect below is used.
    if (!std::isfinite(g.x0) || !std::isfinite(g.y0) || !std::isfinite(g.x1) || !std::isfinite(g.y1)) continue;
    area = area ? PdfRect{std::fmin(area->x0, g.x0), std::fmin(area->y0, g.y0), std::fmax(area->x1, g.x1),
                          std::fmax(area->y1, g.y1)}
                : g;
  }
  if (area) return area;
  const Object* rect_entry = annot.get("Rect");
  const Array* rect = rect_entry ? model::resolve_reference(model, *rect_entry).as_array() : nullptr;
  if (!rect || rect->items.size() != 4) return std::nullopt;
  // The corners may come in any order: [200 700 100 650] becomes x 100 to 200 and y 650 to 700.
  const float a = number_of(model, rect->items[0]), b = number_of(model, rect->items[1]);
  const float c = number_of(model, rect->items[2]), d = number_of(model, rect->items[3]);
  return PdfRect{std::fmin(a, c), std::fmin(b, d), std::fmax(a, c), std::fmax(b, d)};
}

// The field a widget belongs to: the widget itself where it names a field,
// else its /Parent.
std::optional<std::string> field_name(const model::ObjectModel& model, const Dictionary& widget) {
  std::vector<std::string> parts;
  const Dictionary* node = &widget;
  // Tells a field without any /T, which gives no name, from one whose /T is not a string, which
  // gives an empty name.
  bool any = false;
  // The depth limit also ends a /Parent chain that loops back on itself.
  for (int depth = 0; node && depth < kMaxFieldDepth; ++depth) {
    if (const Object* t = node->get("T")) {
      any = true;
      if (const model::String* s = model::resolve_reference(model, *t).as_string()) {
        parts.push_back(text_string_utf8(s->bytes));
      }
    }
    node = resolved_dict(model, node->get("Parent"));
  }
  if (!any) return std::nullopt;
  std::string out;
  // The parts were gathered from the widget upwards and are joined from the top down: "city" under
  // "address" gives "address.city".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += '.';
    out += *it;
  }
  return out;
}

// The value a field shows: a text, or the chosen texts of a list.
std::u32string field_value(const model::ObjectModel& model, const Dictionary& widget) {
  // The value may stand on a parent field. Only strings are read, so a check box whose value is a
  // name adds nothing.
  const Object* v = model::inherited_entry(model, widget, "V");
  if (!v) return {};
  std::u32string out;
  auto add = [&](const Object& item) {
    if (const model::String* s = model::resolve_reference(model, item).as_string()) {
      if (!out.empty()) out.push_back(U' ');
      out += decode_text_string(s->bytes);
    }
  };
  if (const Array* list = v->as_array()) {
    for (const Object& item : list->items) add(item);
  } else {
    add(*v);
  }
  return out;
}

// True for any character that is not a space, digits and punctuation included; false for empty
// text.
bool has_letters(std::u32string_view text) {
  for (char32_t c : text) {
    if (!is_unicode_space(c)) return true;
  }
  return false;
}

}  // namespace

const char* annotation_text_place_name(AnnotationTextPlace place) {
  switch (place) {
    case AnnotationTextPlace::appearance: return "appearance";
    case AnnotationTextPlace::contents: return "contents";
    case AnnotationTextPlace::field: return "field";
  }
  // Reached only by a value outside the enumeration.
  return "appearance";
}

std::u32string drawn_stream_text(const model::ObjectModel& model, const model::Stream& stream) {
  std::u32string out;
  std::set<const model::Stream*> open;
  // Each call starts with a full budget, so one heavy appearance takes nothing from the next.
  size_t forms_left = kMaxFormsWalked;
  walk_stream_text(model, stream, 0, open, forms_left, out);
  while (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

std::vector<PageAnnotation> page_annotation_texts(const model::ObjectModel& model, model::ObjectId page) {
  std::vector<PageAnnotation> out;
  for (const Object& element : model::page_annots(model, page)) {
    const Dictionary* annot = model::resolve_reference(model, element).as_dict();
    if (!annot) continue;
    const Object* subtype_entry = annot->get("Subtype");
    const model::Name* subtype = subtype_entry ? model::resolve_reference(model, *subtype_entry).as_name() : nullptr;
    if (subtype && subtype->bytes == "Popup") continue;
    auto area = annotation_area(model, *annot);
    // Without an area there is no place on the page to report, so the annotation is left out even
    // if it has a comment.
    if (!area) continue;
    PageAnnotation entry;
    entry.id = element.as_reference();
    entry.subtype = subtype ? subtype->bytes : std::string();
    entry.area = *area;
    if (const model::Stream* appearance = normal_appearance(model, *annot)) {
      std::u32string drawn = drawn_stream_text(model, *appearance);
      // The sources are not compared with each other: a filled field can give the same words here
      // and again as its value.
      if (has_letters(drawn)) entry.texts.push_back({AnnotationTextPlace::appearance, std::move(drawn)});
    }
    if (const Object* contents = annot->get("Contents")) {
      if (const model::String* s = model::resolve_reference(model, *contents).as_string()) {
        std::u32string text = decode_text_string(s->bytes);
        if (has_letters(text)) entry.texts.push_back({AnnotationTextPlace::contents, std::move(text)});
      }
    }
    if (entry.subtype == "Widget") {
      entry.field = field_name(model, *annot);
      std::u32string value = field_value(model, *annot);
      if (has_letters(value)) entry.texts.push_back({AnnotationTextPlace::field, std::move(value)});
    }
    // Annotations with no text but spaces are dropped here, so every entry returned has at least
    // one text.
    if (!entry.texts.empty()) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace qv
