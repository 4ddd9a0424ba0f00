/*
 * Turns the word boxes of one recognised line into text matrices for a PDF page. Boxes go from
 * pixels to view points, then into a frame where the text runs left to right; there the line gets
 * one height and one baseline, and each word its stretch. The results are turned back onto the
 * image and carried through the inverse of the view matrix into user space.
 */
#include "pdf/ocr/place_words.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf/model/text.h"
#include "base/utf8.h"

namespace qv::ocr {

namespace {

struct PlacedKeptWord {
  std::u32string text;
  float x, y, w, h;
};

struct Vec2 {
  float x, y;
};

// From the page image (y down) to a frame where the line's text runs left
// to right, by the line's quarter turns; and back.
Vec2 to_line_frame(Vec2 v, int turns) {
  // Text running down the image moves along (0, 1), which case 1 makes (1, 0). The y axis still
  // points down in the line's frame.
  switch (turns) {
    case 1: return {v.y, -v.x};
    case 2: return {-v.x, -v.y};
    case 3: return {-v.y, v.x};
    default: return v;
  }
}
// Turns add up to four, so 3 undoes 1; the outer remainder keeps 0 at 0.
Vec2 from_line_frame(Vec2 v, int turns) { return to_line_frame(v, (4 - turns) % 4); }

}  // namespace

bool is_ocr_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

std::vector<PlacedOcrWord> place_ocr_line(const RecognizedLine& line, const Matrix& m, float scale) {
  const std::optional<Matrix> inverse = invert_matrix(m);
  if (!inverse) return {};
  const auto& [ia, ib, ic, id, ie, iff] = *inverse;

  // Every word of a line runs the way its first one does.
  const int turns = line.empty() ? 0 : line.front().quarter_turns % 4;
  std::vector<PlacedKeptWord> kept;
  for (const RecognizedWord& word : line) {
    std::u32string wide = model::decode_utf8(word.text);
    std::u32string_view trimmed = trim_white_space(wide);
    // The negated tests drop NaN sizes too. Words kept have at least one character, which back()
    // and front() rely on below.
    if (trimmed.empty() || !(word.width > 0) || !(word.height > 0)) continue;
    // The box in the line's frame: two opposite corners turned.
    const Vec2 a = to_line_frame({word.left / scale, word.top / scale}, turns);
    const Vec2 b = to_line_frame({(word.left + word.width) / scale, (word.top + word.height) / scale}, turns);
    kept.push_back(PlacedKeptWord{std::u32string(trimmed), std::min(a.x, b.x), std::min(a.y, b.y),
                                  std::fabs(b.x - a.x), std::fabs(b.y - a.y)});
  }
  std::vector<PlacedOcrWord> out;
  if (kept.empty()) return out;

  float top = std::numeric_limits<float>::infinity();
  float bottom = -std::numeric_limits<float>::infinity();
  for (const PlacedKeptWord& k : kept) {
    if (!std::isnan(k.y)) top = std::min(top, k.y);
    float lower = k.y + k.h;
    if (!std::isnan(lower)) bottom = std::max(bottom, lower);
  }
  float height = bottom - top;
  // Also catches NaN; the stretch below divides by this height.
  if (!(height >= 1.0f)) height = 1.0f;
  const float baseline = top + 0.8f * height;

  out.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    PlacedKeptWord& k = kept[i];
    float advance = k.w;
    if (i + 1 < kept.size()) {
      const PlacedKeptWord& next = kept[i + 1];
      if (is_ocr_cjk(k.text.back()) && is_ocr_cjk(next.text.front())) {
        // No space goes between two CJK characters. The word still reaches the next one, but never
        // shrinks below its own box when boxes overlap.
        if (next.x > k.x) advance = std::max(next.x - k.x, k.w);
      } else if (next.x > k.x) {
        k.text.push_back(U' ');
        advance = next.x - k.x;
      }
    }
    const float n = static_cast<float>(std::max<size_t>(k.text.size(), 1));
    // Each character counts as half the font size wide, an added space included: "Hello " with an
    // advance of 60 at height 20 gives 60 / (6 * 0.5 * 20) = 1.
    float hs = advance / (n * 0.5f * height);
    if (hs < 0.05f) hs = 0.05f;
    if (hs > 20.0f) hs = 20.0f;
    PlacedOcrWord placed;
    placed.text = to_utf8(k.text);
    // Text space's axes and origin in the line's frame, turned back onto
    // the page image, then into user space.
    const Vec2 across = from_line_frame({hs * height, 0}, turns);
    const Vec2 up = from_line_frame({0, -height}, turns);
    const Vec2 origin = from_line_frame({k.x, baseline}, turns);
    // The two axes are directions, so only the origin takes the translation.
    placed.matrix = {ia * across.x + ic * across.y,
                     ib * across.x + id * across.y,
                     ia * up.x + ic * up.y,
                     ib * up.x + id * up.y,
                     ia * origin.x + ic * origin.y + ie,
                     ib * origin.x + id * origin.y + iff};
    out.push_back(std::move(placed));
  }
  return out;
}

}  // namespace qv::ocr
