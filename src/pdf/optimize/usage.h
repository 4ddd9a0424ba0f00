#pragma once
// How a document's content uses its images and fonts: the largest size each
// image XObject is drawn at, and the codes shown with each font. The walk
// follows q/Q, cm, Tf, gs and the text-showing operators, and enters Form
// XObjects (with their own matrices and resources, and the font in force at
// the Do), tiling patterns, soft-mask groups and Type 3 glyph procedures.
//
// What a walk cannot follow to its end (content that does not parse, forms
// nested too deeply, the work budget spent, images drawn at a size it cannot
// know) marks every font and image it could reach as incomplete; the passes
// leave those alone, since their codes or sizes are not all known.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>
#include <span>

#include "pdf/model/content.h"
#include "pdf/model/object_model.h"
#include "base/matrix.h"

namespace qv {

struct ImageUsage {
  float max_width = 0;  // user-space units of the walk's starting system
  float max_height = 0;
  bool operator==(const ImageUsage&) const = default;
};

// Operations interpreted per document at most; past it walks count as cut short.
inline constexpr uint64_t kUsageOperationBudget = 40'000'000;

struct ContentUsage {
  std::map<model::ObjectId, ImageUsage> images;
  std::map<model::ObjectId, std::set<uint16_t>> fonts;
  // The codes of `fonts` once more, one bit each: text shows the same codes
  // over and over, and a bit is read far faster than a tree is searched.
  std::map<model::ObjectId, std::vector<bool>> codes_seen;
  // Fonts and images some walk could reach but not follow to the end.
  std::set<model::ObjectId> incomplete;
  // Resource dictionaries (Font, XObject and ExtGState entries) of walks that
  // ran to their end: a font or image referenced from anywhere else has uses
  // that no walk saw.
  std::set<const model::Dictionary*> walked;
  // Type 3 fonts whose glyph procedures were walked.
  std::set<model::ObjectId> type3_walked;
  // Form, pattern and glyph contents parsed so far (null: did not parse).
  std::map<model::ObjectId, std::shared_ptr<const model::Content>> parsed;
  uint64_t budget = kUsageOperationBudget;
};

// Forms nested deeper than this below the page content are not walked (the
// fonts and images they could reach count as incomplete).
inline constexpr int kMaxUsageDepth = 12;

// Adds what the content uses to `usage`. `font` is the font in force when
// the content starts (a form inherits the one set before its Do). The
// content is read one operation at a time, never held whole: content that
// does not parse to its end is cut short, and everything it could reach is
// marked incomplete (the uses read before the fault stay, but the passes
// leave what is incomplete alone). Without `sizes_known` the images it
// draws count as incomplete.
void collect_content_usage(const model::ObjectModel& document, std::span<const uint8_t> content,
                           const model::Dictionary& resources, const Matrix& ctm, ContentUsage& usage, int depth,
                           std::optional<model::ObjectId> font = std::nullopt, bool sizes_known = true);

// Whether content drawn with `resources` could add anything the passes
// read: it can reach an XObject, a pattern, a graphics state that sets a
// font or a soft mask, or a Type0 or Type3 font. Content that cannot (text
// in simple fonts and paths, the bulk of a long text document) shows codes
// of fonts no pass changes, and need not be read at all.
bool content_may_add_uses(const model::ObjectModel& document, const model::Dictionary& resources);

// What a finished walk of content drawn with `resources` records of them,
// for content that content_may_add_uses says need not be walked.
void mark_resources_walked(const model::ObjectModel& document, const model::Dictionary& resources,
                           ContentUsage& usage);

// The Type0 fonts and images whose uses the walks did not all see: those
// marked incomplete, and those referenced from anywhere but the resource
// dictionaries of finished walks.
std::set<model::ObjectId> incompletely_used(const model::ObjectModel& document, const ContentUsage& usage);

}  // namespace qv
