#pragma once
// Fonts whose text map (/ToUnicode) is known wrong. Find reads the page's
// text through these maps: where a map gives drawn glyphs no text at all,
// or gives one glyph the text of several words, the words a reader sees are
// not where the text says they are, and find can miss them or place its
// hits on other glyphs. The analysis names such pages.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pdf/model/object_model.h"

namespace qv {

// Whether the CMap text gives some code an empty text, or one code a text
// of several words (white space among three or more characters).
bool text_map_known_wrong(std::string_view cmap);

// The glyphs' texts of a CMap: each source code of its bfchar and bfrange
// entries (the code's bytes, big-endian) with its text. Codes of ranges
// wider than 65,536 are passed over.
struct TextMapEntries {
  std::unordered_map<uint32_t, std::u32string> texts;
  uint32_t code_bytes = 1;  // bytes of the first source code
};
TextMapEntries text_map_entries(std::string_view cmap);

// Whether a font of the page's resources, or of a form it draws, has such a
// map.
bool page_has_wrong_text_map(const model::ObjectModel& model, model::ObjectId page);

// The CMap with the terms cut out of every glyph's text, or nothing when no
// glyph's text holds one.
std::optional<std::string> cmap_without_terms(std::string_view cmap, std::span<const std::string> terms);

// A term found on a page may stand in a text map rather than where its
// glyphs are drawn (one glyph's text holding whole words): redacting the
// drawing leaves it there. Cuts the terms out of the text maps of the fonts
// of the page and of the forms it draws, each font given a new map.
// Fonts in `fonts_done` are passed over, and each font looked at joins it,
// so that fonts the pages share are read once. Answers the number of fonts
// changed.
uint32_t cut_terms_from_text_maps(model::ObjectModel& model, model::ObjectId page, std::span<const std::string> terms,
                                  std::set<model::ObjectId>& fonts_done);

}  // namespace qv
