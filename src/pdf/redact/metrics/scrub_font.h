#pragma once
// Where the glyphs of a text-showing operation sit: a font object of a
// page's resources measured from its dictionaries alone (no font file is
// parsed), and string bytes split into character codes.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pdf/model/object_model.h"

namespace qv {

struct ScrubFont {
  std::unordered_map<uint32_t, float> widths;  // glyph units per character code
  uint32_t code_bytes = 1;                     // bytes per character code, 1 to 4
  float default_width = 600;                   // width of a code missing from widths
  float unit_scale = 0.001f;                   // glyph units to text space
  float ascent = 0.8f;                         // text-space units per unit of font size
  float descent = -0.22f;
  bool measurable = false;  // glyph-by-glyph scrubbing is possible
  bool vertical = false;    // vertical writing mode
  // `widths` of the codes below 256 with the default filled in, read once
  // per glyph; empty until index_widths.
  std::vector<float> byte_widths;
  // Type 3 glyphs whose procedures draw outside the box of their width
  // and the font's ascent and descent: where their ink lies, {x0, y0, x1,
  // y1} in text-space units per unit of font size. `ink_low` and
  // `ink_high` take in the lowest and highest of them.
  std::unordered_map<uint32_t, std::array<float, 4>> ink_boxes;
  float ink_low = 0;
  float ink_high = 0;

  const std::array<float, 4>* ink_of(uint32_t code) const {
    if (ink_boxes.empty()) return nullptr;
    auto found = ink_boxes.find(code);
    return found != ink_boxes.end() ? &found->second : nullptr;
  }

  // The width of a code in glyph units.
  float width_of(uint32_t code) const {
    if (code < byte_widths.size()) return byte_widths[code];
    auto found = widths.find(code);
    return found != widths.end() ? found->second : default_width;
  }
  // Fills byte_widths from widths and default_width.
  void index_widths();
};

// Fonts of one document measured once for all the pages walked with it,
// from any number of threads. Measuring reads only the font's metrics, which
// an apply never changes (it gives fonts new text maps, not new widths).
class ScrubFontCache {
 public:
  std::shared_ptr<const ScrubFont> find(const model::ObjectId& id) const;
  // The font kept for `id`: `font`, or the one another thread kept first.
  std::shared_ptr<const ScrubFont> keep(const model::ObjectId& id, std::shared_ptr<const ScrubFont> font);

 private:
  mutable std::mutex mutex_;
  std::map<model::ObjectId, std::shared_ptr<const ScrubFont>> fonts_;
};

// The record of a font that cannot be read (and of no font at all).
ScrubFont default_scrub_font();

// Measures the value of a resources' /Font entry (direct or a reference).
// Never fails: what cannot be read falls back, and what cannot be trusted
// is marked not measurable.
ScrubFont measure_font(const model::ObjectModel& model, const model::Object& font);

struct CharCode {
  uint32_t code = 0;
  size_t start = 0;  // byte offsets in the string, end exclusive
  size_t end = 0;
};

// Consecutive big-endian codes of max(code_bytes, 1) bytes; the last may be
// shorter.
std::vector<CharCode> split_char_codes(uint32_t code_bytes, std::span<const uint8_t> bytes);

}  // namespace qv
