/*
 * Turns an annotation record in view coordinates into a PDF annotation dictionary in user space,
 * for new annotations and for rewrites of stored ones. The writer takes its placement from a
 * frame, sets the entries common to the kinds and then those of the one kind, and last replaces
 * the appearance stream. Around it stand the helpers that callers use beforehand: fitting the box
 * to the geometry, checking it and finding the page. Appearance streams that carry the QVAP key
 * count as the program's own, and only those are removed from the document.
 */
#include "pdf/annotate/writer.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/area.h"
#include "pdf/annotate/appearance.h"
#include "base/color.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"

namespace qv {

using model::Array;
using model::Dictionary;
using model::Object;

namespace {

float writer_round3(float v) { return std::round(v * 1000.0f) / 1000.0f; }

// The smaller and larger of two; a NaN operand gives the other one.
float writer_min(float a, float b) { return std::fmin(a, b); }
float writer_max(float a, float b) { return std::fmax(a, b); }

// The matrix is a, b, c, d, e, f in PDF order, so x becomes a*x + c*y + e and y becomes b*x + d*y
// + f.
std::array<float, 2> writer_map(const Matrix& m, float x, float y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

Object writer_real_array(std::span<const float> values) {
  Array array;
  array.items.reserve(values.size());
  for (float v : values) array.items.push_back(Object::real(v));
  return Object(std::move(array));
}

// The name of a new annotation: "qv-", the date's 14 digits, "-" and four
// hex digits from the clock's sub-second nanoseconds.
std::string writer_annotation_name(const std::string& date) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The remainder keeps the sign of a clock before 1970, hence the reset to 0 below.
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000;
  if (nanos < 0) nanos = 0;
  const uint32_t n = static_cast<uint32_t>(nanos);
  // Folds the upper half into the lower 16 bits, so the result has at most four hex digits:
  // 0x12345678 gives 0x5678 ^ 0x1234 = 0x444c.
  const uint32_t mixed = (n ^ (n >> 16)) & 0xFFFF;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", mixed);
  // Relies on the layout of annotation_date_text: two characters "D:", then 14 digits.
  return "qv-" + date.substr(2, 14) + "-" + hex;
}

}  // namespace

// Gives the appearance a space whose origin is the box's lower left corner as seen in the view,
// with y running up; the negated c and d turn the view's downward y round. With n = 1, 0, 0, -1,
// 0, 800 and a box of 100, 50, 200, 30, the origin maps to (100, 720) and the bounds are 100, 720,
// 300, 750.
AnnotationFrame annotation_frame(const Matrix& n, const Area& r) {
  AnnotationFrame frame;
  const auto [a, b, c, d, e, f] = n;
  frame.matrix = {a, b, -c, -d, a * r.x + c * (r.y + r.h) + e, b * r.x + d * (r.y + r.h) + f};
  const Area bounds = transform_rect_bounds(n, r.x, r.y, r.x + r.w, r.y + r.h);
  frame.bounds = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
  return frame;
}

// Keeps the page's own axes and pins only the view's upper left corner, the point a NoRotate
// annotation turns about. Width and height are not swapped on a turned page: with n = 0, 1, 1, 0,
// 0, 0 and a box of 100, 50, 200, 30, the corner is (50, 100) and the bounds are 50, 70, 250, 100.
AnnotationFrame upright_frame(const Matrix& n, const Area& r) {
  const MatrixPoint corner = apply_matrix(n, r.x, r.y);
  AnnotationFrame frame;
  frame.matrix = {1, 0, 0, 1, corner.x, corner.y - r.h};
  frame.bounds = {corner.x, corner.y - r.h, corner.x + r.w, corner.y};
  return frame;
}

// A width or height of zero passes and 100000 does not; the position only has to be finite.
bool is_valid_annotation_rect(float x, float y, float w, float h) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) && w >= 0 && w < 100000 &&
         h >= 0 && h < 100000;
}

// Markup, lines and ink get their box from their geometry, and keep the one they have when that
// geometry is missing. Other kinds only have their sides raised to at least 1.
void fit_rect_to_geometry(AnnotationInfo& record) {
  const AnnotationKind kind = record.kind;
  if (is_text_markup(kind)) {
    if (record.quads.empty()) return;
    PointBounds bounds;
    for (const Area& q : record.quads) bounds.add(q);
    record.rect = bounds.area();
    return;
  }
  if (kind == AnnotationKind::line || kind == AnnotationKind::arrow) {
    if (!record.line) return;
    const auto& l = *record.line;
    // Half the stroke plus 1 on each side, and for an arrow room for its head. At width 2 an arrow
    // has a margin of 2 + 8 = 10, so one from (10, 10) to (110, 10) gets the box 0, 0, 120, 20.
    float m = 0.5f * record.width + 1.0f;
    if (kind == AnnotationKind::arrow) m += writer_max(3.0f * record.width, 8.0f);
    const float x0 = writer_min(l[0], l[2]), x1 = writer_max(l[0], l[2]);
    const float y0 = writer_min(l[1], l[3]), y1 = writer_max(l[1], l[3]);
    record.rect = Area{x0 - m, y0 - m, (x1 - x0) + 2 * m, (y1 - y0) + 2 * m};
    return;
  }
  if (kind == AnnotationKind::ink) {
    bool any = false;
    PointBounds bounds;
    for (const auto& stroke : record.ink) {
      for (const auto& p : stroke) {
        bounds.add(p[0], p[1]);
        any = true;
      }
    }
    if (!any) return;
    const float m = 0.5f * record.width + 1.0f;
    const Area box = bounds.area();
    record.rect = Area{box.x - m, box.y - m, box.w + 2 * m, box.h + 2 * m};
    return;
  }
  if (record.rect.w < 1.0f) record.rect.w = 1.0f;
  if (record.rect.h < 1.0f) record.rect.h = 1.0f;
}

// Only annotations listed by reference can match; one written directly into /Annots has no id to
// compare. The index counts from 0, and the first page that lists the id wins.
std::optional<AnnotationPage> find_annotation_page(const model::ObjectModel& document, model::ObjectId annotation) {
  const std::vector<model::ObjectId> pages = model::page_ids(document);
  for (size_t i = 0; i < pages.size(); ++i) {
    for (const Object& item : model::page_annots(document, pages[i])) {
      auto id = item.as_reference();
      if (id && *id == annotation) return AnnotationPage{static_cast<uint32_t>(i), pages[i]};
    }
  }
  return std::nullopt;
}

bool is_own_appearance(const model::ObjectModel& document, model::ObjectId id) {
  const Object* object = document.get(id);
  const model::Stream* stream = object ? object->as_stream() : nullptr;
  return stream && stream->dict.has("QVAP");
}

void remove_own_appearances(model::ObjectModel& document, const Dictionary& annotation) {
  const Dictionary* ap = model::get_dictionary(document, annotation, "AP");
  if (!ap) return;
  // Collected first and removed afterwards, since ap may point into the document that the removal
  // changes. A dictionary of states under a key is not searched, and streams of other programs
  // stay.
  std::vector<model::ObjectId> own;
  for (const char* key : {"N", "D", "R"}) {
    const Object* entry = ap->get(key);
    if (!entry) continue;
    auto id = entry->as_reference();
    if (id && is_own_appearance(document, *id)) own.push_back(*id);
  }
  for (const auto& id : own) document.remove_object(id);
}

Object color_array(std::span<const float> components) {
  Array array;
  for (float c : components) array.items.push_back(Object::real(writer_round3(c)));
  return Object(std::move(array));
}

// The points come out as one flat run of x and y pairs, unrounded, unlike /Rect and the colours.
Object point_array(std::span<const InkPoint> points, const Matrix& matrix) {
  std::vector<float> values;
  values.reserve(points.size() * 2);
  for (const auto& p : points) {
    auto q = writer_map(matrix, p[0], p[1]);
    values.push_back(q[0]);
    values.push_back(q[1]);
  }
  return writer_real_array(values);
}

std::string annotation_date_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Times before 1970 are set to its first second. 1700000000 seconds give "D:20231114221320Z",
  // always in UTC.
  auto secs = floor<seconds>(when);
  if (secs.time_since_epoch().count() < 0) secs = sys_seconds{};
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "D:%04d%02u%02u%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

namespace {

// The appearance is placed for NoRotate (record_frame): the flag joins the
// others the annotation has.
void add_no_rotate_flag(const model::ObjectModel& document, Dictionary& dict) {
  // A /F stored as a real loses its fraction; a missing one counts as 0.
  const float flags = std::trunc(model::get_number(document, dict, "F").value_or(0.0f));
  // The bound lies just below the largest int64_t, because converting a larger float would be
  // undefined.
  const int64_t stored = std::isfinite(flags) && std::fabs(flags) < 9.0e18f ? static_cast<int64_t>(flags) : 0;
  dict.set("F", Object::integer(stored | kNoRotateFlag));
}

// The frame's bounds, rounded to three decimals, as /Rect.
Object writer_rect(const AnnotationFrame& frame) {
  const float rect[4] = {writer_round3(frame.bounds[0]), writer_round3(frame.bounds[1]), writer_round3(frame.bounds[2]),
                         writer_round3(frame.bounds[3])};
  return writer_real_array(rect);
}

}  // namespace

// A given base keeps each entry not set or removed here. The caller must still store the returned
// dictionary under its id, although the document may already have a new appearance stream and have
// lost the old one.
Dictionary write_annotation_dict(model::ObjectModel& document, const AnnotationInfo& record,
                                 const Matrix& view_to_user, model::ObjectId page, std::optional<Dictionary> base,
                                 std::optional<model::ObjectId> image, bool skip_appearance) {
  const std::string date = annotation_date_text(std::chrono::system_clock::now());
  const bool is_new = !base.has_value();
  Dictionary dict = base ? std::move(*base) : Dictionary();
  const AnnotationFrame frame = record_frame(record, view_to_user);
  const AnnotationKind kind = record.kind;

  dict.set("Type", Object::name("Annot"));
  dict.set("Subtype", Object::name(std::string(annotation_subtype(kind).value_or(""))));
  dict.set("Rect", writer_rect(frame));
  dict.set("P", Object::reference(page));
  dict.set("M", Object::string(date));
  // These entries are written once: a rewrite keeps the creation date, name and author it finds,
  // and changes only /M.
  if (is_new) {
    dict.set("CreationDate", Object::string(date));
    dict.set("F", Object::integer(4));
    dict.set("NM", Object::string(writer_annotation_name(date)));
    if (record.author) dict.set("T", model::pdf_text_string(*record.author));
  }
  // Must follow the block above, which would otherwise overwrite the added flag with its plain 4.
  if (writes_upright(kind)) add_no_rotate_flag(document, dict);
  dict.set("CA", Object::real(record.opacity));
  if (!record.contents.empty()) {
    dict.set("Contents", model::pdf_text_string(record.contents));
  } else {
    dict.remove("Contents");
  }

  // A missing or unreadable colour becomes black, while a missing or unreadable fill stays none.
  const Rgb colour = record.color ? hex_to_rgb(*record.color).value_or(Rgb{0, 0, 0}) : Rgb{0, 0, 0};
  const std::optional<Rgb> fill = record.fill ? hex_to_rgb(*record.fill) : std::nullopt;
  // For free text /C is the background, so the text colour goes into /DA, as the operands of "rg"
  // that da_text_color looks for.
  if (kind == AnnotationKind::freetext) {
    if (fill) {
      dict.set("C", color_array(*fill));
    } else {
      dict.remove("C");
    }
    dict.set("DA", Object::string("/Helv " + model::format_pdf_number(record.font_size) + " Tf " +
                                  model::format_pdf_number(colour[0]) + " " + model::format_pdf_number(colour[1]) +
                                  " " + model::format_pdf_number(colour[2]) + " rg"));
    dict.set("Q", Object::integer(0));
  } else {
    dict.set("C", color_array(colour));
  }

  const auto k = static_cast<uint8_t>(kind);
  // Depends on the numeric order of AnnotationKind: inserting or moving a kind changes which ones
  // get a border style. The older /Border is dropped so that it cannot contradict /BS.
  if (k >= 5 && k <= 10) {
    Dictionary bs;
    bs.set("Type", Object::name("Border"));
    bs.set("W", Object::real(record.width));
    bs.set("S", Object::name("S"));
    dict.set("BS", Object(std::move(bs)));
    dict.remove("Border");
  }
  if (is_text_markup(kind)) dict.set("QuadPoints", writer_real_array(user_space_numbers(record.quads, view_to_user)));

  switch (kind) {
    case AnnotationKind::note:
      // A rewrite leaves the stored icon name alone.
      if (is_new) dict.set("Name", Object::name(record.icon.value_or("Comment")));
      break;
    case AnnotationKind::ink: {
      Array strokes;
      for (const auto& stroke : record.ink) strokes.items.push_back(point_array(stroke, view_to_user));
      dict.set("InkList", Object(std::move(strokes)));
      break;
    }
    case AnnotationKind::square:
    case AnnotationKind::circle:
      if (fill) {
        dict.set("IC", color_array(*fill));
      } else {
        dict.remove("IC");
      }
      break;
    case AnnotationKind::line:
    case AnnotationKind::arrow: {
      if (record.line) {
        const auto& l = *record.line;
        const InkPoint ends[2] = {{l[0], l[1]}, {l[2], l[3]}};
        dict.set("L", point_array(ends, view_to_user));
      }
      Array le;
      // The two names belong to the start and the end of /L in that order, so the head sits at the
      // second point.
      le.items.push_back(Object::name("None"));
      le.items.push_back(Object::name(kind == AnnotationKind::arrow ? "OpenArrow" : "None"));
      dict.set("LE", Object(std::move(le)));
      break;
    }
    case AnnotationKind::stamp:
      if (record.stamp) dict.set("Name", Object::name(*record.stamp));
      break;
    default: break;
  }

  if (!skip_appearance) {
    // Has to run while dict still holds the old /AP, which names the streams to remove. The new
    // /AP has only /N, so stored /D and /R entries go with it.
    remove_own_appearances(document, dict);
    const model::ObjectId appearance = build_annotation_appearance(document, record, view_to_user, image);
    Dictionary ap;
    ap.set("N", Object::reference(appearance));
    dict.set("AP", Object(std::move(ap)));
  }
  return dict;
}

}  // namespace qv
