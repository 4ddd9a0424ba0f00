#pragma once
// The content scrub: a small interpreter over the operations of one content
// stream that removes whatever is drawn under the redaction boxes of a page.
// Text is cut glyph by glyph (or a whole operation when its font cannot be
// measured), painted paths and inline images under the boxes are dropped,
// images are repainted through pixel redaction and forms are scrubbed into
// new copies. Objects the document already holds are never changed.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pdf/model/content.h"
#include "pdf/model/object_model.h"
#include "pdf/redact/apply_options.h"
#include "pdf/redact/marks.h"
#include "base/matrix.h"
#include "pdf/redact/metrics/scrub_font.h"
#include "pdf/redact/pixels/image_redaction.h"

namespace qv {

struct ScrubOptions {
  std::array<float, 3> fill{0, 0, 0};  // the colour painted into images
  bool touched_paths = false;          // also remove paths that merely overlap a box
  // Fonts measured by earlier walks of the same document, when given: the
  // pages of a document mostly share their fonts.
  std::shared_ptr<ScrubFontCache> fonts;
  // The marked terms (the texts of find hits). Strings that show no glyph
  // (marked-content property lists, the operands of operators readers skip
  // inside "BX" … "EX") draw nothing under a box yet can be read: the
  // terms are cut from them.
  std::vector<std::string> terms;
};

// One level of the graphics-state stack.
struct GraphicsEntry {
  Matrix ctm = kIdentityMatrix;
  std::shared_ptr<const ScrubFont> font;
  float size = 0;
  float char_spacing = 0;
  float word_spacing = 0;
  float scale = 1;  // Tz ÷ 100
  float leading = 0;
  float rise = 0;
  float line_width = 1;  // "w", in the user space of the moment
  int line_cap = 0;       // "J"
  int line_join = 0;      // "j"
  float miter_limit = 10; // "M"
  std::vector<float> dash;  // "d": the dash array (empty for a solid line) and phase
  float dash_phase = 0;
  // A tiling pattern is the fill or stroke colour: its cell, which may hold
  // text and images of its own, paints wherever the shape goes.
  bool fill_tiling = false;
  bool stroke_tiling = false;
  int render_mode = 0;  // "Tr"
  // The clip of the moment was made of text whose glyphs were all removed:
  // it shows nothing, so nothing painted under it is kept.
  bool clipped_out = false;
};

// The interpreter state of one content: every stream of a page shares one;
// every drawing of a form gets its own.
struct ScrubGraphics {
  explicit ScrubGraphics(const Matrix& ctm = kIdentityMatrix, uint32_t depth = 0);

  std::vector<GraphicsEntry> stack;  // never empty
  std::vector<model::Operation> pending_path;
  std::vector<MatrixPoint> points;  // of the pending path, in default user space
  Matrix text_matrix = kIdentityMatrix;
  Matrix line_matrix = kIdentityMatrix;
  uint32_t depth = 0;  // form nesting
  bool clip_pending = false;
  // Glyphs of the open text object shown in a clipping mode (4 to 7),
  // removed and kept: its clip at "ET" is the union of the kept ones.
  bool clip_glyphs_removed = false;
  bool clip_glyphs_kept = false;
};

struct NewXObject;
struct NamedXObject {
  std::string name;
  std::shared_ptr<const NewXObject> object;
};

// A scrubbed copy of a form XObject.
struct ScrubbedForm {
  model::Dictionary dictionary;  // the form stream's dictionary as found
  std::vector<uint8_t> content;  // the rewritten operations, not compressed
  std::vector<NamedXObject> new_xobjects;
  std::optional<model::Dictionary> resources;  // present when names were added or replaced
  std::set<std::string> replaced_names;
  std::set<std::string> used_names;
  // Named property lists whose text went inline without it, and the
  // property names the new content still uses.
  std::set<std::string> replaced_properties;
  std::set<std::string> used_properties;
};

struct NewXObject {
  std::variant<RedactedImage, ScrubbedForm> value;
};

struct ScrubResult {
  std::vector<model::Operation> operations;
  std::vector<NamedXObject> new_xobjects;
  std::set<std::string> replaced_names;
  std::set<std::string> replaced_properties;
  bool changed = false;
};

// One per walk of one page, shared by its streams and the forms they draw.
struct ScrubState {
  ScrubState(const model::ObjectModel& model, std::vector<PdfRect> areas, ScrubOptions options);

  const model::ObjectModel& model;
  std::vector<PdfRect> areas;
  ScrubOptions options;
  std::map<model::ObjectId, std::shared_ptr<const ScrubFont>> fonts;
  std::set<model::ObjectId> visiting;
  ApplyStats counters;
  uint32_t names = 0;
  // The XObjects whose drawings were removed or redirected somewhere.
  std::set<model::ObjectId> replaced_ids;
  // Form drawings the walk may still scrub. Forms that draw other forms
  // many times over can multiply the work beyond any bound; once this runs
  // out the page counts as one that cannot be cleaned.
  uint32_t form_budget = kScrubFormBudget;
  // Likewise for images repainted: each costs a decode and an encode.
  uint32_t image_budget = kScrubImageBudget;
  bool exhausted = false;
  // Something under a box that the walk cannot rewrite: a form nested too
  // deep, drawing itself or unreadable, a tiling pattern's cell or a soft
  // mask's group. The page then counts as one that cannot be cleaned.
  bool unscrubbable = false;
  // Marked-content ids of the sections that lost content: the structure
  // elements that own them lose their alternative text too.
  std::set<int64_t> emptied_mcids;

  static constexpr uint32_t kScrubFormBudget = 5'000;
  static constexpr uint32_t kScrubImageBudget = 2'000;
};

enum class XObjectOutcomeKind : uint8_t { keep, remove, replace };
struct XObjectOutcome {
  XObjectOutcomeKind kind = XObjectOutcomeKind::keep;
  std::shared_ptr<const NewXObject> replacement;
};

// Scrubs one list of operations whose names refer to `resources`. Never fails.
// The operations kept are moved into the result, not copied: `operations`
// is left with their husks.
ScrubResult scrub_content(ScrubState& state, ScrubGraphics& graphics, std::span<model::Operation> operations,
                          const model::Dictionary& resources);

// What becomes of one "Do" of `name` drawn with `ctm`. Never fails.
XObjectOutcome scrub_xobject(ScrubState& state, const model::Dictionary& resources, const std::string& name,
                             const Matrix& ctm, const ScrubGraphics& graphics);

// The property-list names that the operations' "BDC" operators use.
std::set<std::string> property_names_used(std::span<const model::Operation> operations);

// "QvRd", a unique resource name with the prefix "x", and the walk's counter.
std::string new_scrub_name(ScrubState& state);

}  // namespace qv
