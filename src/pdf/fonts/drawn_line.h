#pragma once
// A line of text as it is drawn with fonts embedded by embed_type0_font:
// its runs over fonts, shaped (in visual order) where the line needs
// shaping, else as typed, each character drawn as its font's own glyph.
// Every writer of such text (stamps, redaction labels, comparison reports,
// appearance text) draws its lines through here, and embeds the faces they
// use through FaceUses, so that whether a line is shaped, and how it is
// written, does not depend on which writer draws it.

#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/shaping.h"
#include "pdf/model/object_model.h"

namespace qv {

// One run of a drawn line, in the order drawn.
struct DrawnRun {
  SharedFont font;
  // What shows the run once its font is set, between BT and ET: "<...> Tj",
  // or a shaped run's operators (with its /ActualText span). The text
  // position ends after the run.
  std::string operators;
  float advance = 0;  // at the size asked for
};

// Whether a line is shaped: where it needs shaping, or always (glyph runs
// for text that a writer cannot hand over as characters).
enum class Shaping { when_needed, always };

class DrawnLine {
 public:
  DrawnLine() = default;
  // The line's runs over fonts, in logical order (font_runs_for_text).
  explicit DrawnLine(std::vector<FontRun> runs, Shaping shaping = Shaping::when_needed);

  bool empty() const { return runs_.empty(); }
  // As split, in logical order: the characters each face draws.
  const std::vector<FontRun>& runs() const { return runs_; }
  // The shaped runs, in visual order; none for a line drawn as typed.
  std::span<const ShapedRun> shaped() const { return shaped_; }

  float width(float size) const;
  std::vector<DrawnRun> drawn(float size) const;

 private:
  std::vector<FontRun> runs_;
  std::vector<ShapedRun> shaped_;
};

// A face by its file path and face index.
using FontFaceKey = std::pair<std::string, uint32_t>;

// The faces some lines draw with, each with what the lines draw in it: its
// characters, and its shaped runs (for the glyphs beyond the characters' own
// that its subset must keep).
class FaceUses {
 public:
  struct Use {
    SharedFont font;
    std::set<char32_t> chars;
    std::vector<ShapedRun> shaped;
  };

  void add(const DrawnLine& line);
  const std::map<FontFaceKey, Use>& uses() const { return uses_; }

 private:
  std::map<FontFaceKey, Use> uses_;
};

FontFaceKey face_key(const LoadedFont& font);

// The face embedded as a Type 0 subset with the characters and the glyphs
// shaping reaches from them (embed_type0_font's errors).
Result<model::ObjectId> embed_face_use(model::ObjectModel& document, const FaceUses::Use& use);

}  // namespace qv
