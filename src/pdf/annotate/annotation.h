#pragma once
// The annotation records: the kinds the program knows, the table of the
// seven standard stamps, one annotation as listed, added and updated
// (`AnnotationInfo`, view coordinates), and the front end's input record of
// adding and updating (`Spec`).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/color.h"
#include "base/area.h"

namespace qv {

enum class AnnotationKind : uint8_t {
  highlight = 0,
  underline = 1,
  strikeout = 2,
  squiggly = 3,
  note = 4,
  ink = 5,
  square = 6,
  circle = 7,
  line = 8,
  arrow = 9,
  freetext = 10,
  stamp = 11,
  other = 12,
};

inline constexpr size_t kAnnotationKindCount = 13;

// "highlight" ... "other", the JSON names.
std::string_view annotation_kind_name(AnnotationKind kind);
// Exact, case-sensitive.
std::optional<AnnotationKind> annotation_kind_from_name(std::string_view name);
// Highlight, underline, strikeout and squiggly.
bool is_text_markup(AnnotationKind kind);

// The /Subtype name written for a kind; none for `other`.
std::optional<std::string_view> annotation_subtype(AnnotationKind kind);

struct StampEntry {
  std::string_view name;   // the /Name value
  std::string_view label;  // what the appearance prints
  Rgb color;
};

// The entry whose name equals the text byte for byte, or null.
const StampEntry* stamp_name_table(std::string_view name);

using InkPoint = std::array<float, 2>;
using InkStroke = std::vector<InkPoint>;
using LinePoints = std::array<float, 4>;  // x1, y1, x2, y2

// One annotation; geometry in the page's view coordinates.
struct AnnotationInfo {
  std::string id;  // "N G", or empty for an annotation stored directly in /Annots
  uint32_t page = 0;
  AnnotationKind kind = AnnotationKind::other;
  std::string subtype;
  Area rect;
  std::optional<std::string> color;
  std::optional<std::string> fill;
  float opacity = 1.0f;
  float width = 1.0f;
  std::vector<Area> quads;
  std::vector<InkStroke> ink;
  std::optional<LinePoints> line;
  std::string contents;
  std::optional<std::string> author;
  std::optional<std::string> modified;
  float font_size = 12.0f;
  std::optional<std::string> stamp;
  // A stamp that shows no standard stamp label: its /Name is missing or is
  // none of the seven standard names (an image stamp).
  bool image = false;
  // A note's icon (/Name): the picture its appearance draws. Not listed.
  std::optional<std::string> icon;
  // Ink strokes drawn as straight segments between their points, not
  // smoothed: points that another program stored are vertices, which is
  // how other readers draw an ink annotation without an appearance.
  bool straight_ink = false;
  bool editable = false;
  bool hidden = false;
};

struct ImageSource {
  std::optional<std::string> path;
  std::optional<std::string> base64;
};

using CharIndexRange = std::array<uint64_t, 2>;

struct Spec {
  std::optional<AnnotationKind> kind;
  std::optional<Area> rect;
  std::optional<std::vector<Area>> quads;
  std::optional<std::vector<CharIndexRange>> ranges;
  std::optional<std::vector<InkStroke>> ink;
  std::optional<LinePoints> line;
  std::optional<std::string> color;
  std::optional<std::string> fill;
  std::optional<float> opacity;
  std::optional<float> width;
  std::optional<std::string> contents;
  std::optional<float> font_size;
  std::optional<std::string> stamp;
  std::optional<ImageSource> image;
  // The name the person chose for new annotations (an add only; an update
  // leaves the stored author as it is).
  std::optional<std::string> author;
};

}  // namespace qv
