/*
 * Turns runs of text over fonts into PDF text operators and gathers, per font face, what its
 * embedded subset must hold. The constructor settles once whether the line is shaped; width and
 * drawn then both branch on whether shaped runs exist, so measurement and output agree. Lines
 * added to FaceUses merge by face, and each merged use is embedded afterwards.
 */
#include "pdf/fonts/drawn_line.h"

#include <vector>

#include "pdf/fonts/text_appearance.h"
#include "pdf/fonts/type0.h"
#include "pdf/model/text.h"

namespace qv {

DrawnLine::DrawnLine(std::vector<FontRun> runs, Shaping shaping) : runs_(std::move(runs)) {
  if (runs_.empty()) return;
  bool needs = shaping == Shaping::always;
  // One run that needs shaping gets the whole line shaped, since visual order spans the runs.
  for (size_t i = 0; i < runs_.size() && !needs; ++i) needs = text_needs_shaping(runs_[i].text);
  if (needs) shaped_ = shape_font_runs(runs_);
}

float DrawnLine::width(float size) const {
  if (!shaped_.empty()) return shaped_runs_width(shaped_, size);
  float width = 0;
  for (const FontRun& run : runs_) width += measure_run_width(*run.font, run.text, size);
  return width;
}

std::vector<DrawnRun> DrawnLine::drawn(float size) const {
  std::vector<DrawnRun> out;
  if (!shaped_.empty()) {
    out.reserve(shaped_.size());
    for (const ShapedRun& run : shaped_) {
      out.push_back({run.font, shaped_run_text(run, size), shaped_runs_width(std::span<const ShapedRun>(&run, 1), size)});
    }
    return out;
  }
  out.reserve(runs_.size());
  for (const FontRun& run : runs_) {
    out.push_back({run.font, glyph_hex_string(*run.font, run.text) + " Tj", measure_run_width(*run.font, run.text, size)});
  }
  return out;
}

FontFaceKey face_key(const LoadedFont& font) { return FontFaceKey{font.path, font.face_index}; }

void FaceUses::add(const DrawnLine& line) {
  for (const FontRun& run : line.runs()) {
    // Keyed by path and face index, so separate LoadedFont objects for one face share a single use
    // and the first stays its font.
    Use& use = uses_[face_key(*run.font)];
    if (!use.font) use.font = run.font;
    for (char32_t c : model::decode_utf8(run.text)) use.chars.insert(c);
  }
  for (const ShapedRun& run : line.shaped()) {
    Use& use = uses_[face_key(*run.font)];
    if (!use.font) use.font = run.font;
    use.shaped.push_back(run);
  }
}

Result<model::ObjectId> embed_face_use(model::ObjectModel& document, const FaceUses::Use& use) {
  const std::vector<char32_t> chars(use.chars.begin(), use.chars.end());
  std::vector<GlyphText> extra;
  if (!use.shaped.empty()) extra = shaping_extra_glyphs(use.font, chars, use.shaped);
  return embed_type0_font(document, *use.font, chars, extra);
}

}  // namespace qv
