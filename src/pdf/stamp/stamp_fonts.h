#pragma once
// What the stamp jobs share: the pages a stamp goes on, and text written
// with embedded subset system fonts (each face embedded once per command
// with every character any page needs, under a fresh "QvF" resource name).
//
// Calling order in a job: select_stamp_pages; build every text of every
// page; prepare_stamp_fonts over all of them at once; then per page
// the width of each text's line and write_stamp_text_runs,
// add_stamp_font_resources once, and the page's stamp stream.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pdf/fonts/drawn_line.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/model/object_model.h"
#include "pdf/geometry/placement.h"

namespace qv {

// Pages absent: every page in order. Given: sorted, each once; "NO_PAGES"
// when empty, "PAGE_OUT_OF_RANGE" when an index is not below the count.
Result<std::vector<uint32_t>> select_stamp_pages(const std::optional<std::vector<uint32_t>>& pages,
                                                 size_t page_count);

struct StampFont {
  std::string name;  // the resource name, "QvF..."
  model::ObjectId font_id;  // the embedded Type0 font
  SharedFont font;
};

struct StampFonts {
  std::map<FontFaceKey, StampFont> fonts;
  // One line per input text, in order; an empty text's has no runs.
  std::vector<DrawnLine> lines;
};

// Splits every text into runs over the family's candidate fonts and embeds
// each face used once, subset to the characters of all texts.
// "FONT_UNAVAILABLE", "FONT_MISSING_GLYPHS", "FONT_INVALID".
Result<StampFonts> prepare_stamp_fonts(model::ObjectModel& document, FontFamily family,
                                       const std::vector<std::string>& texts);

// One line per run: "q a b c d e f cm BT /QvF.. size Tf 0 0 Td <glyphs> Tj
// ET Q" (a shaped run's operators in place of "<glyphs> Tj"), each run's
// origin moved along the baseline by the runs before it.
void write_stamp_text_runs(std::string& content, const std::map<FontFaceKey, StampFont>& fonts,
                           const DrawnLine& line, float size, const Matrix& matrix);

// Registers every font of the map under the page's /Resources /Font.
Status add_stamp_font_resources(const std::map<FontFaceKey, StampFont>& fonts, model::ObjectModel& document,
                                model::ObjectId page);

}  // namespace qv
