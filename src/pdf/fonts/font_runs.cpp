// Splitting a text over fonts, and measuring a run.

#include <unicode/uchar.h>

#include <cstdio>

#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/font_fallback.h"
#include "pdf/model/text.h"

namespace qv {

namespace {

// White space and ASCII punctuation stay with the run before them.
bool font_run_neutral(char32_t c) {
  return model::is_unicode_space(c) || (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Combining marks and the joiners belong to the letter before them: drawn
// in another font they could not be shaped with it.
bool font_run_attached(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK || c == 0x200C ||
         c == 0x200D;
}

AppError font_missing_glyph_error(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return app_error_with_message("FONT_MISSING_GLYPHS", text);
}

// Whether the face has a glyph for every character of the text but the
// control characters.
bool font_draws_whole(const LoadedFont& font, const std::u32string& chars) {
  auto face = open_font_face(font.data, font.face_index);
  for (char32_t c : chars) {
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (!control && !(face && face->glyph_index(c))) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<FontRun>> font_runs_for_text(FontFamily family, std::string_view text) {
  // The candidates are read in order until one draws the whole text, which
  // the first mostly does: the others (CJK faces of tens of megabytes among
  // them) are read only for a text it does not draw. The runs are those
  // every candidate read would give: the first face that draws it all.
  const std::u32string whole = model::decode_utf8(text);
  std::vector<SharedFont> fonts;
  for (const auto& candidate : font_candidates(family)) {
    auto font = load_cached_font(candidate.path, candidate.face_index);
    if (!font) continue;
    fonts.push_back(std::move(font));
    if (font_draws_whole(*fonts.back(), whole)) break;
  }
  auto runs = split_font_runs(fonts, text);
  if (runs || (runs.error().code != "FONT_MISSING_GLYPHS" && runs.error().code != "FONT_UNAVAILABLE")) return runs;
  // What no candidate draws, an installed font may: each such character
  // brings the face that best draws it, after the candidates.
  const size_t candidates = fonts.size();
  for (char32_t c : whole) {
    bool covered = false;
    for (const auto& font : fonts) covered = covered || font_covers_char(*font, c);
    if (covered) continue;
    if (SharedFont extra = fallback_font_for_char(family, c, whole)) fonts.push_back(std::move(extra));
  }
  if (fonts.size() == candidates) return runs;
  return split_font_runs(fonts, text);
}

Result<std::vector<FontRun>> split_font_runs(std::span<const SharedFont> fonts, std::string_view text) {
  if (fonts.empty()) return fail("FONT_UNAVAILABLE");
  const std::u32string chars = model::decode_utf8(text);

  for (const auto& font : fonts) {
    if (font_draws_whole(*font, chars)) {
      std::string whole;
      for (char32_t c : chars) model::append_utf8(whole, c);
      return std::vector<FontRun>{FontRun{std::move(whole), font}};
    }
  }

  std::vector<FontRun> runs;
  for (char32_t c : chars) {
    if (!runs.empty() && (font_run_neutral(c) || font_run_attached(c)) && font_covers_char(*runs.back().font, c)) {
      model::append_utf8(runs.back().text, c);
      continue;
    }
    const SharedFont* chosen = nullptr;
    for (const auto& font : fonts) {
      if (font_covers_char(*font, c)) {
        chosen = &font;
        break;
      }
    }
    if (chosen == nullptr) return std::unexpected(font_missing_glyph_error(c));
    if (!runs.empty() && runs.back().font == *chosen) {
      model::append_utf8(runs.back().text, c);
    } else {
      FontRun run{{}, *chosen};
      model::append_utf8(run.text, c);
      runs.push_back(std::move(run));
    }
  }
  return runs;
}

float measure_run_width(const LoadedFont& font, std::string_view text, float size) {
  uint32_t sum = 0;
  if (auto face = open_font_face(font.data, font.face_index)) {
    for (char32_t c : model::decode_utf8(text)) {
      if (auto glyph = face->glyph_index(c)) sum += face->glyph_advance(*glyph).value_or(0);
    }
  }
  return size * static_cast<float>(sum) / static_cast<float>(font.units_per_em);
}

}  // namespace qv
