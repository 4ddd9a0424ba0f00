#pragma once
// The one {x, y, w, h} rectangle of the program, and the one bounds of
// points. The rectangles of most records that cross the command boundary
// are in view coordinates (points at scale 1, origin at the top-left corner
// of the page as displayed, y growing downwards, the page's rotation
// applied); what other ones are in is said where they are made.

#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace qv {

struct Area {
  float x = 0;  // left edge, from the displayed page's left edge
  float y = 0;  // top edge, from the displayed page's top edge
  float w = 0;
  float h = 0;
  bool operator==(const Area&) const = default;
};

// The smallest box that holds the points added, as its corners. A
// coordinate that is not a number gives way to the others; with none added
// the box is empty (x0 above x1, at infinity). Inline: text walks add a few
// points per glyph.
struct PointBounds {
  float x0 = std::numeric_limits<float>::infinity();
  float y0 = std::numeric_limits<float>::infinity();
  float x1 = -std::numeric_limits<float>::infinity();
  float y1 = -std::numeric_limits<float>::infinity();

  void add(float x, float y) {
    // std::fmin and std::fmax, without a library call.
    x0 = x0 < x || x != x ? x0 : x;
    y0 = y0 < y || y != y ? y0 : y;
    x1 = x1 > x || x != x ? x1 : x;
    y1 = y1 > y || y != y ? y1 : y;
  }
  // The corners of a rectangle: its left top and its right bottom.
  void add(const Area& r) {
    add(r.x, r.y);
    add(r.x + r.w, r.y + r.h);
  }
  bool empty() const { return !(x0 <= x1) || !(y0 <= y1); }
  Area area() const { return Area{x0, y0, x1 - x0, y1 - y0}; }
};

// {"x", "y", "w", "h"} in that order, each the shortest text that reads back
// as the same f32; a non-finite number is written as null.
Json area_to_json(const Area& area);

// One element of an Area list: an object with the number keys "x", "y", "w",
// "h" (other keys ignored; missing keys reported in that order) or an array
// of exactly four numbers. A key given twice is refused where the argument
// text is parsed (parse_json with duplicates refused). The error texts are
// those of the argument reader.
std::expected<Area, std::string> read_area(const Json& value);
// A JSON array of such elements (possibly empty).
std::expected<std::vector<Area>, std::string> deserialize_area(const Json& value);

// Largest magnitude of a coordinate or size that a PDF can hold: a page side
// is at most 14,400 units, and a user unit at most 1,000 of them.
inline constexpr double kMaxPdfMagnitude = 14'400.0 * 1'000.0;

// A JSON number as an f32 that a PDF can hold: finite once narrowed, and
// within ±kMaxPdfMagnitude. Every real number of a call is read here.
std::expected<float, std::string> read_pdf_f32(const Json& value);
// The same for a number kept in double precision.
std::expected<double, std::string> read_pdf_f64(const Json& value);
// Whether a reader's text is the refusal of read_pdf_f32/read_pdf_f64 for a
// number outside that range (commands with an error code of their own for
// the value answer that code instead).
bool is_out_of_pdf_range(std::string_view reader_text);

// The argument reader's text for a value of the wrong type:
// "invalid type: string \"a\", expected f32".
std::string invalid_type_text(const Json& value, std::string_view expected);

}  // namespace qv
