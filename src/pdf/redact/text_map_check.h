#pragma once
// Fonts whose text map (/ToUnicode) is known wrong. Find reads the page's
// text through these maps: where a map gives drawn glyphs no text at all,
// or gives one glyph the text of several words, the words a reader sees are
// not where the text says they are, and find can miss them or place its
// hits on other glyphs. The analysis names such pages.

#include <string_view>

#include "pdf/model/object_model.h"

namespace qv {

// Whether the CMap text gives some code an empty text, or one code a text
// of several words (white space among three or more characters).
bool text_map_known_wrong(std::string_view cmap);

// Whether a font of the page's resources, or of a form it draws, has such a
// map.
bool page_has_wrong_text_map(const model::ObjectModel& model, model::ObjectId page);

}  // namespace qv
