// Fonts for appearance text, and storing finished appearances.

#include <algorithm>
#include <cstdio>

#include "base/unicode.h"
#include "base/utf8.h"
#include "pdf/fonts/shaping.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/fonts/type0.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"
#include "pdf/model/text.h"

namespace qv {

using model::Array;
using model::Dictionary;
using model::Object;

namespace {

// With no entries and the flag set, split_text_runs answers a single run without a font, which
// write_text_runs shows with /Helv as a WinAnsi string.
TextFonts text_fonts_fallback() {
  TextFonts fonts;
  fonts.resources.push_back(helvetica_fallback());
  fonts.fallback = true;
  return fonts;
}

}  // namespace

// Works in three steps: pick the distinct fonts for the whole text, shape its pieces with those
// fonts to learn which further glyphs appear, then embed one subset per font.
TextFonts prepare_text_fonts(model::ObjectModel& document, std::string_view text, TextPieces pieces) {
  // Controls are not drawn: the fonts are chosen for the rest.
  std::u32string kept;
  bool blank = true;
  for (char32_t c : model::decode_utf8(text)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    kept.push_back(c);
    if (!model::is_unicode_space(c)) blank = false;
  }
  if (kept.empty() || blank) return text_fonts_fallback();
  std::string copy;
  for (char32_t c : kept) model::append_utf8(copy, c);

  auto runs = font_runs_for_text(FontFamily::sans, copy);
  if (!runs) return text_fonts_fallback();
  std::vector<SharedFont> distinct;
  for (const auto& run : *runs) {
    // The order of first use is kept, since the position in this list becomes the number in the
    // resource name.
    if (std::find(distinct.begin(), distinct.end(), run.font) == distinct.end()) distinct.push_back(run.font);
  }

  // Shaped text draws glyphs beyond the characters' own: shape each piece
  // as it will be drawn, for the texts the forms stand for. A cluster shaped
  // alone may take forms it has nowhere in its line (an Indic vowel sign
  // that starts a word).
  std::vector<ShapedRun> shaped;
  if (text_needs_shaping(copy)) {
    std::vector<std::string> drawn;
    if (pieces == TextPieces::clusters) {
      for (const std::u32string& cluster : grapheme_clusters(model::decode_utf8(copy))) drawn.push_back(to_utf8(cluster));
    } else {
      drawn = drawable_lines(copy);
    }
    for (const std::string& line : drawn) {
      // Split over the fonts already chosen, not the whole chain, so that each shaped run belongs
      // to a font embedded below. A piece that cannot be split is passed over and adds no glyph
      // texts.
      auto line_runs = split_font_runs(distinct, line);
      if (!line_runs) continue;
      for (auto& run : shape_font_runs(*line_runs)) shaped.push_back(std::move(run));
    }
  }

  const std::vector<char32_t> unique = model::sorted_unique_chars(copy);
  TextFonts fonts;
  for (size_t n = 0; n < distinct.size(); ++n) {
    std::vector<char32_t> covered;
    for (char32_t c : unique) {
      // Takes in what the font can show, not just what it was chosen for: a letter that two of the
      // fonts cover goes into both subsets, so a later split may give it to either.
      if (font_covers_char(*distinct[n], c)) covered.push_back(c);
    }
    std::vector<GlyphText> extra;
    if (!shaped.empty()) extra = shaping_extra_glyphs(distinct[n], covered, shaped);
    auto id = embed_type0_font(document, *distinct[n], covered, extra);
    // One failed embedding gives up the whole set: a text is drawn with embedded fonts or with
    // Helvetica, not a mixture.
    if (!id) return text_fonts_fallback();
    std::string name = "QVF" + std::to_string(n);
    // The entry copies the name before the next line moves it. Both must match, as write_text_runs
    // selects the font by the entry's name and readers look it up in the resources.
    fonts.fonts.push_back(FontEntry{distinct[n], name, *id});
    fonts.resources.emplace_back(std::move(name), Object::reference(*id));
  }
  return fonts;
}

// Drops the same controls and asks for the same font family as prepare_text_fonts; the two must
// stay in step for the answer to hold.
Status check_text_drawable(std::string_view text) {
  std::string copy;
  bool blank = true;
  for (char32_t c : model::decode_utf8(text)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    model::append_utf8(copy, c);
    if (!model::is_unicode_space(c)) blank = false;
  }
  if (blank) return {};
  auto runs = font_runs_for_text(FontFamily::sans, copy);
  if (runs) return {};
  for (char32_t c : model::decode_utf8(copy)) {
    if (winansi_encodable(c)) continue;
    // An error that already reports missing glyphs is passed on as it is. For another failure of
    // the chain the character is named here: at least four hex digits, so U+4E2D or U+1F600.
    if (runs.error().code == "FONT_MISSING_GLYPHS") return std::unexpected(runs.error());
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return fail(app_error_with_message("FONT_MISSING_GLYPHS", code));
  }
  return {};
}

void extend_dictionary(AppearanceParts& parts, const std::vector<std::pair<std::string, Object>>& pairs) {
  model::extend_dictionary(parts.font, pairs);
}

model::ObjectId add_appearance_xobject(AppearanceParts parts, model::ObjectModel& document, float width, float height,
                                       const Matrix& matrix) {
  // Zero, negative and NaN sizes all fail the comparison and become 0.01. Readers scale the box to
  // the annotation's rectangle, which an empty box would make impossible.
  const float w = width > 0.01f ? width : 0.01f;
  const float h = height > 0.01f ? height : 0.01f;
  Dictionary dict;
  dict.set("Type", Object::name("XObject"));
  dict.set("Subtype", Object::name("Form"));
  dict.set("FormType", Object::integer(1));
  dict.set("BBox", Object(Array{{Object::integer(0), Object::integer(0), Object::real(w), Object::real(h)}}));
  Array m;
  for (float v : matrix) m.items.push_back(Object::real(v));
  dict.set("Matrix", Object(std::move(m)));
  Dictionary resources;
  // Empty categories are left out, but /Resources itself is written even when empty: without it,
  // readers may look names up in the page's resources.
  if (!parts.font.empty()) resources.set("Font", Object(std::move(parts.font)));
  if (!parts.ext_gstate.empty()) resources.set("ExtGState", Object(std::move(parts.ext_gstate)));
  if (!parts.xobject.empty()) resources.set("XObject", Object(std::move(parts.xobject)));
  dict.set("Resources", Object(std::move(resources)));
  dict.set("QVAP", Object::boolean(true));
  model::Stream stream = model::new_stream(std::move(dict), std::move(parts.content));
  model::compress_stream(stream);
  return document.add_object(Object(std::move(stream)));
}

}  // namespace qv
