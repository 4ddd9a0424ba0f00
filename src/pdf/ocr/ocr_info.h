#pragma once
// Which text recogniser is usable, its languages and the one to preselect.
// The platform's own recogniser is asked first; Tesseract only when it
// offers no language. Nothing is cached: every probe looks again.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace qv::ocr {

struct OcrLanguage {
  std::string tag;     // what the engine takes ("eng", "chi_sim", or a BCP-47 tag)
  std::string locale;  // a BCP-47 tag for display
};

struct OcrInfo {
  std::optional<std::string> engine;  // "windows" or "tesseract"
  std::vector<OcrLanguage> languages;
  std::optional<std::string> default_language;
};

// Blocking: may start Tesseract and wait for it. Never fails.
OcrInfo probe_ocr_engines();

// The display locale of a Tesseract trained-data code (the code itself
// when the table has no row for it; case-sensitive).
std::string locale_for_tesseract_code(std::string_view code);

// The codes of Tesseract's language listing: the lines after the first one
// that mentions "languages", trimmed, without "osd", "equ" and lines that
// hold a space.
std::vector<std::string> parse_tesseract_language_list(std::string_view listing);

// The info built from Tesseract's listing; engine absent when it lists nothing.
OcrInfo tesseract_ocr_info(std::string_view listing);

// {"engine", "languages": [{"tag", "locale"}], "defaultLanguage"}.
Json ocr_info_to_json(const OcrInfo& info);

}  // namespace qv::ocr
