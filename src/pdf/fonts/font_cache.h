#pragma once
// System fonts for the text the program writes into PDFs: the ordered list of
// candidate font files of a family, a process-wide cache that loads each file
// once, the embedding-permission check, and the split of a text into runs
// that one font each can draw.
//
// The fonts folder: when QV_FONTS_DIR is set (and valid UTF-8) it names a
// fonts root laid out like the system's (truetype/..., opentype/...), used
// unchanged; otherwise, when WINDIR is set (and valid UTF-8), the folder
// WINDIR/Fonts with the Windows file names; otherwise the system's fonts root
// /usr/share/fonts. Each Windows file name maps to one or more free fonts
// with TrueType outlines that cover the same scripts.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sfnt.h"

namespace qv {

enum class FontFamily : uint8_t { sans = 0, serif = 1, mono = 2 };

// One usable font face, immutable once built and shared between the cache,
// runs and callers. Its data always parses as a face with glyf and loca.
struct LoadedFont {
  std::string path;  // the path the cache was asked for
  uint32_t face_index = 0;
  std::string postscript_name;  // only A-Z, a-z, 0-9 and '-'; may be empty
  std::vector<uint8_t> data;    // the whole font file
  uint16_t units_per_em = 0;
  std::array<int16_t, 4> bbox{};  // xMin, yMin, xMax, yMax (font units)
  int16_t ascender = 0;
  int16_t descender = 0;
  int16_t cap_height = 0;
};
using SharedFont = std::shared_ptr<const LoadedFont>;

// A piece of a text drawn with one font.
struct FontRun {
  std::string text;  // UTF-8, in text order
  SharedFont font;
};

struct FontCandidate {
  std::string path;
  uint32_t face_index = 0;
};

// The environment variable naming a fonts root that replaces the system's.
inline constexpr const char* kFontsRootVariable = "QV_FONTS_DIR";

// The fonts root of the environment (see above), read at each call.
std::string installed_fonts_root();

// The family's candidate files, in the order they are tried: the family's
// own files, then the shared list. Read from the environment at each call.
std::vector<FontCandidate> font_candidates(FontFamily family);

// The text split into runs over the family's candidates that could be
// loaded (read in order, as far as the first that draws the whole text).
// "FONT_UNAVAILABLE" when none loads,
// "FONT_MISSING_GLYPHS" ("U+XXXX") when no candidate covers a character.
Result<std::vector<FontRun>> font_runs_for_text(FontFamily family, std::string_view text);

// The font from the process-wide cache, loading it on the first request.
// Absent when the file cannot be read, parsed, has no TrueType outlines or
// may not be embedded; an absent result is remembered too.
SharedFont load_cached_font(const std::string& path, uint32_t face_index);

// Builds a font from bytes by the loading rules, without the cache; absent
// on the same grounds as load_cached_font.
SharedFont build_loaded_font(std::string path, uint32_t face_index, std::vector<uint8_t> data);

// Runs over the fonts, in list order: the first font that covers the whole
// text gets it all; otherwise each character goes to the earliest font that
// has it, white space and ASCII punctuation staying with the run before
// them when its font has them. "FONT_UNAVAILABLE" for an empty list.
Result<std::vector<FontRun>> split_font_runs(std::span<const SharedFont> fonts, std::string_view text);

// Controls (U+0000-001F, U+007F-009F) count as covered by every font.
bool font_covers_char(const LoadedFont& font, char32_t ch);

// The face over a loaded font's bytes (which always parse).
Result<sfnt::FontFace> open_font_face(std::span<const uint8_t> data, uint32_t face_index);

// The advance width of the text at the size, in the units of the size.
float measure_run_width(const LoadedFont& font, std::string_view text, float size);

}  // namespace qv
