/*
 * Draws an annotation record as PDF content operators and stores them as a form XObject.
 * `build_annotation_appearance` reads the colours, sets opacity and blending, lets the routine for
 * the kind append to one shared `AppearanceBuilder`, and hands content and resources to
 * `finish_appearance`. Order matters there, because a graphics state or colour affects only the
 * operators written after it. Records measure y downwards, while the content has its origin at the
 * rectangle's lower left corner with y upwards, so the routines flip the points they take from the
 * record.
 */
#include "pdf/annotate/appearance.h"

#include <cmath>

#include "base/color.h"
#include "pdf/annotate/writer.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/model/helpers.h"

namespace qv {

using model::Dictionary;
using model::Object;

namespace {

void ap_push(AppearanceBuilder& b, std::string_view tmpl, std::initializer_list<float> numbers) {
  model::append_content_line(b.content, appearance_line(tmpl, numbers));
}

void ap_add_fonts(AppearanceBuilder& b, const TextFonts& fonts) {
  std::vector<std::pair<std::string, Object>> copy(fonts.resources.begin(), fonts.resources.end());
  model::extend_dictionary(b.fonts, std::move(copy));
}

// The first embedded font's ascender and descender at the size, or the
// Helvetica fallback's proportions.
std::pair<float, float> ap_font_extent(const TextFonts& fonts, float size) {
  // A font without a positive units_per_em would break the division below, so it gets the fallback
  // proportions too. The descender is negative: at size 10 the fallback gives 7.18 and -2.07.
  if (!fonts.fallback && !fonts.fonts.empty() && fonts.fonts.front().font &&
      fonts.fonts.front().font->units_per_em > 0) {
    const LoadedFont& f = *fonts.fonts.front().font;
    return {f.ascender * size / f.units_per_em, f.descender * size / f.units_per_em};
  }
  return {0.718f * size, -0.207f * size};
}

void ap_text_markup(AppearanceBuilder& b, const AnnotationInfo& r, const Rgb& line) {
  const Area& box = r.rect;
  if (r.kind == AnnotationKind::highlight) {
    model::fill_color_op(b.content, line[0], line[1], line[2]);
    // The rectangles form one path with a single fill, so places where quads overlap are not
    // multiplied twice. The flip gives the quad's lower edge: with the box at y 100, height 20,
    // and a quad at y 105, height 10, it lies at 5.
    for (const Area& q : r.quads) model::rect_op(b.content, q.x - box.x, box.y + box.h - q.y - q.h, q.w, q.h);
    model::append_content_line(b.content, "f");
    return;
  }
  model::stroke_color_op(b.content, line[0], line[1], line[2]);
  for (const Area& q : r.quads) {
    const float u = q.x - box.x;
    const float v = box.y + box.h - q.y - q.h;
    // Line thickness follows the text height: a quad 14 high gets 1, and those under 11.2 stay at
    // 0.8.
    const float lw = std::fmax(q.h / 14.0f, 0.8f);
    ap_push(b, "{} w", {lw});
    if (r.kind == AnnotationKind::underline || r.kind == AnnotationKind::strikeout) {
      // An underline sits one thickness above the quad's lower edge; a strikeout sits at 42% of
      // the height, 4.2 up for a quad 10 high.
      const float yy = r.kind == AnnotationKind::underline ? v + lw : v + 0.42f * q.h;
      ap_push(b, "{} {} m {} {} l S", {u, yy, u + q.w, yy});
      continue;
    }
    // The squiggle is a zigzag whose points alternate between low and high, one step apart both
    // ways. A quad 12 high and 10 wide has step 2 and six points, at 0 to 10.
    const float step = std::fmax(q.h / 6.0f, 1.5f);
    std::vector<InkPoint> points;
    bool up = false;
    for (size_t i = 0;; ++i) {
      const float s = static_cast<float>(i) * step;
      // Written as a negation so that a NaN width also ends the loop; the count bounds the points
      // of an extremely wide quad.
      if (!(s <= q.w) || i > 1'000'000) break;
      points.push_back({u + s, v + lw + (up ? step : 0.0f)});
      up = !up;
    }
    append_point_path(b, points, false);
    model::append_content_line(b.content, "S");
  }
}

// The icon a note's /Name names (Note when it has none, as readers take
// it), drawn as readers draw it: a square of the rectangle's smaller side at
// its top-left corner, never stretched over the whole rectangle. Designed on
// a 20-unit square; filled with the annotation colour, outlined in grey.
std::string_view ap_note_icon(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kIcons[] = {
      {"Comment", "2 18 m 2 6 l 5 6 l 5 1.5 l 9.5 6 l 18 6 l 18 18 l h B\n"
                  "5 14.5 m 15 14.5 l S\n5 10.5 m 13 10.5 l S"},
      {"Key", "6 14 m 6 16.2 7.8 18 10 18 c 12.2 18 14 16.2 14 14 c 14 11.8 12.2 10 10 10 c 7.8 10 6 11.8 6 14 c h B\n"
              "7.2 11.2 m 2 3 l S\n3.2 5 m 5.2 3.8 l S\n4.4 7 m 6.4 5.8 l S"},
      {"Help", "1.5 10 m 1.5 14.7 5.3 18.5 10 18.5 c 14.7 18.5 18.5 14.7 18.5 10 c 18.5 5.3 14.7 1.5 10 1.5 c "
               "5.3 1.5 1.5 5.3 1.5 10 c h B\n"
               "1.6 w 1 J\n7 12.5 m 7 14.5 8.3 15.5 10 15.5 c 11.7 15.5 13 14.5 13 12.8 c 13 10.5 10 10.5 10 8.5 c "
               "10 7.8 l S\n10 5 m 10 4.6 l S"},
      {"Insert", "2 2 m 10 18 l 18 2 l 10 7 l h B"},
      {"NewParagraph", "10 18 m 3 7 l 17 7 l h B\n4 3 m 16 3 l S"},
      {"Paragraph", "10 18 m 6 18 4 16 4 13.5 c 4 11 6 9 10 9 c h B\n10 18 m 10 2 l S\n14 18 m 14 2 l S\n"
                    "10 18 m 16.5 18 l S"},
      {"Note", "3 1 m 17 1 l 17 14 l 12 19 l 3 19 l h B\n12 19 m 12 14 l 17 14 l S\n"
               "5.5 14.5 m 10 14.5 l S\n5.5 11 m 14.5 11 l S\n5.5 7.5 m 14.5 7.5 l S\n5.5 4 m 14.5 4 l S"},
  };
  for (const auto& [key, ops] : kIcons) {
    if (key == name) return ops;
  }
  // An unknown name gets the last entry, so Note must stay at the end of the table.
  return kIcons[std::size(kIcons) - 1].second;
}

void ap_note(AppearanceBuilder& b, const AnnotationInfo& r, const Rgb& line) {
  const float side = std::fmin(r.rect.w, r.rect.h);
  const float k = side / 20.0f;
  // Scales the 20-unit design to the smaller side and lifts it to the top edge: a rectangle 20
  // wide and 30 high gives scale 1 and an offset of 10. The closing Q undoes this matrix and any
  // pen settings an icon makes.
  ap_push(b, "q {} 0 0 {} 0 {} cm", {k, k, r.rect.h - side});
  model::fill_color_op(b.content, line[0], line[1], line[2]);
  model::stroke_color_op(b.content, 0.25f, 0.25f, 0.25f);
  model::append_content_line(b.content, "1 w 1 j");
  model::append_content_line(b.content, std::string(ap_note_icon(r.icon.value_or("Note"))));
  model::append_content_line(b.content, "Q");
}

void ap_ink(AppearanceBuilder& b, const AnnotationInfo& r, const Rgb& line) {
  const Area& box = r.rect;
  model::stroke_color_op(b.content, line[0], line[1], line[2]);
  // PDF takes width 0 as the thinnest line a device can draw, so a small minimum is kept. Round
  // caps also turn a one-point stroke into a visible dot.
  ap_push(b, "{} w 1 J 1 j", {std::fmax(r.width, 0.1f)});
  for (const auto& stroke : r.ink) {
    std::vector<InkPoint> local;
    local.reserve(stroke.size());
    for (const auto& p : stroke) local.push_back({p[0] - box.x, box.y + box.h - p[1]});
    append_point_path(b, local, !r.straight_ink);
    model::append_content_line(b.content, "S");
  }
}

void ap_shape(AppearanceBuilder& b, const AnnotationInfo& r, const Rgb& line, const std::optional<Rgb>& fill) {
  model::stroke_color_op(b.content, line[0], line[1], line[2]);
  ap_push(b, "{} w", {r.width});
  if (fill) model::fill_color_op(b.content, (*fill)[0], (*fill)[1], (*fill)[2]);
  // A stroke is centred on its path, so the path is inset by half the width to keep the border
  // inside. A 100 by 50 rectangle with width 4 gives a path at 2, 2 of 96 by 46. The 0.1 minimum
  // covers borders wider than the rectangle.
  const float hw = r.width / 2.0f;
  const float W = std::fmax(r.rect.w - r.width, 0.1f);
  const float H = std::fmax(r.rect.h - r.width, 0.1f);
  if (r.kind == AnnotationKind::square) {
    model::rect_op(b.content, hw, hw, W, H);
  } else {
    model::ellipse_path_ops(b.content, hw, hw, W, H);
  }
  // A filled shape of width 0 is filled only, since stroking it would still leave a hairline.
  if (fill && r.width > 0) {
    model::append_content_line(b.content, "B");
  } else if (fill) {
    model::append_content_line(b.content, "f");
  } else {
    model::append_content_line(b.content, "S");
  }
}

void ap_line(AppearanceBuilder& b, const AnnotationInfo& r, const Rgb& line) {
  const Area& box = r.rect;
  // `r.line` must be set; the caller checks it before coming here.
  const auto& l = *r.line;
  const float ax = l[0] - box.x, ay = box.y + box.h - l[1];
  const float bx = l[2] - box.x, by = box.y + box.h - l[3];
  model::stroke_color_op(b.content, line[0], line[1], line[2]);
  ap_push(b, "{} w 1 J 1 j", {std::fmax(r.width, 0.1f)});
  ap_push(b, "{} {} m {} {} l S", {ax, ay, bx, by});
  if (r.kind != AnnotationKind::arrow) return;
  const float dx = bx - ax, dy = by - ay;
  // The minimum avoids dividing by zero when both ends coincide; the direction is then zero and
  // the head shrinks to the end point.
  const float len = std::fmax(std::sqrt(dx * dx + dy * dy), 0.001f);
  const float ux = dx / len, uy = dy / len;
  const float size = std::fmax(3.0f * r.width, 8.0f);
  // The two arms run back from the end point, turned about 25 degrees to either side of the line.
  // For a line pointing right with size 8 they end 7.248 behind the tip and 3.384 below and above
  // it.
  const float p1x = bx - size * (0.906f * ux - 0.423f * uy);
  const float p1y = by - size * (0.906f * uy + 0.423f * ux);
  const float p2x = bx - size * (0.906f * ux + 0.423f * uy);
  const float p2y = by - size * (0.906f * uy - 0.423f * ux);
  ap_push(b, "{} {} m {} {} l {} {} l S", {p1x, p1y, bx, by, p2x, p2y});
}

void ap_freetext(AppearanceBuilder& b, model::ObjectModel& document, const AnnotationInfo& r, const Rgb& line,
                 const std::optional<Rgb>& fill) {
  const float w = r.rect.w;
  const float h = r.rect.h;
  if (fill) {
    model::fill_color_op(b.content, (*fill)[0], (*fill)[1], (*fill)[2]);
    model::rect_op(b.content, 0, 0, w, h);
    model::append_content_line(b.content, "f");
  }
  if (r.width > 0) {
    model::stroke_color_op(b.content, line[0], line[1], line[2]);
    ap_push(b, "{} w", {r.width});
    model::rect_op(b.content, r.width / 2, r.width / 2, w - r.width, h - r.width);
    model::append_content_line(b.content, "S");
  }
  const TextFonts fonts = prepare_text_fonts(document, r.contents);
  ap_add_fonts(b, fonts);
  // The clip comes after the border and stays in force to the end of the content, so text that
  // does not fit is cut at the rectangle.
  ap_push(b, "{} {} {} {} re W n", {0, 0, w, h});
  model::fill_color_op(b.content, line[0], line[1], line[2]);
  const float pad = r.width + 2.0f;
  const float size = r.font_size;
  const float inner = std::fmax(w - 2 * pad, 1.0f);
  const std::vector<WrappedLine> lines = wrap_text_paragraphs(fonts, r.contents, size, inner);
  const float ascent = ap_font_extent(fonts, size).first;
  // With height 100, border 1 and fallback font size 12, the padding is 3 and the ascent 8.616, so
  // the first baseline is at 88.384 and later ones follow 14.4 apart.
  float baseline = h - pad - ascent;
  // Here `line` is the wrapped line and hides the colour of the same name, so the text colour has
  // to be set before the loop. Empty lines write nothing but still move the baseline down.
  for (const auto& line : lines) {
    // A right-to-left paragraph starts at the right edge.
    const float x = line.right_to_left ? pad + inner - measure_text_width(fonts, line.text, size) : pad;
    if (!line.text.empty()) model::append_content_line(b.content, write_text_runs(fonts, line.text, x, baseline, size));
    baseline -= 1.2f * size;
  }
}

void ap_stamp(AppearanceBuilder& b, model::ObjectModel& document, const AnnotationInfo& r, const Rgb& line,
              std::optional<model::ObjectId> image) {
  const float w = r.rect.w;
  const float h = r.rect.h;
  if (image) {
    // The name must match the one after Do. An image fills the unit square, so the matrix
    // stretches it to the whole rectangle; its proportions are kept only if the rectangle has
    // them.
    b.xobjects.set("Im0", Object::reference(*image));
    ap_push(b, "q {} 0 0 {} 0 0 cm /Im0 Do Q", {w, h});
    return;
  }
  // A missing or unknown stamp name prints this label. The table supplies only the text here; the
  // colour is the record's own.
  std::string_view label = "APPROVED";
  if (r.stamp) {
    if (const StampEntry* entry = stamp_name_table(*r.stamp)) label = entry->label;
  }
  model::stroke_color_op(b.content, line[0], line[1], line[2]);
  const float lw = std::fmax(0.06f * h, 1.0f);
  ap_push(b, "{} w", {lw});
  // The corner radius is limited by both sides: 150 by 50 gives 9, from the height. The outline
  // then runs anticlockwise from the lower left, inset by half its thickness, and `k` places the
  // Bézier control points that approximate each quarter circle.
  const float rad = std::fmin(0.18f * h, 0.25f * w);
  const float hw = lw / 2;
  const float k = 0.5522848f * rad;
  const float xr = w - hw;
  const float yt = h - hw;
  ap_push(b, "{} {} m", {hw + rad, hw});
  ap_push(b, "{} {} l {} {} {} {} {} {} c", {xr - rad, hw, xr - rad + k, hw, xr, hw + rad - k, xr, hw + rad});
  ap_push(b, "{} {} l {} {} {} {} {} {} c", {xr, yt - rad, xr, yt - rad + k, xr - rad + k, yt, xr - rad, yt});
  ap_push(b, "{} {} l {} {} {} {} {} {} c", {hw + rad, yt, hw + rad - k, yt, hw, yt - rad + k, hw, yt - rad});
  ap_push(b, "{} {} l {} {} {} {} {} {} c h", {hw, hw + rad, hw, hw + rad - k, hw + rad - k, hw, hw + rad, hw});
  model::append_content_line(b.content, "S");

  const std::string text(label);
  const TextFonts fonts = prepare_text_fonts(document, text);
  ap_add_fonts(b, fonts);
  const float w1 = measure_text_width(fonts, text, 1.0f);
  // Text width grows in proportion to size, so the width at size 1 tells which size fits. A 150 by
  // 50 stamp has 129 units of room; a label 6 wide at size 1 gets 21.5, below the limit of half
  // the height, 25. The size never falls under 2, even if the label then overflows.
  const float s = std::fmax(std::fmin(0.5f * h, (w - 4 * lw - rad) / std::fmax(w1, 0.01f)), 2.0f);
  const float tw = measure_text_width(fonts, text, s);
  const auto [ascent, descent] = ap_font_extent(fonts, s);
  model::fill_color_op(b.content, line[0], line[1], line[2]);
  // The descent is negative, so subtracting it centres the full glyph height: height 50 with
  // fallback size 20 puts the baseline at 19.89, leaving 15.75 above and below.
  const std::string runs = write_text_runs(fonts, text, (w - tw) / 2, (h - ascent - descent) / 2, s);
  // Filled and outlined glyphs make the label bolder.
  std::string group;
  size_t start = 0;
  while (start <= runs.size()) {
    size_t end = runs.find('\n', start);
    std::string_view one(runs.data() + start, (end == std::string::npos ? runs.size() : end) - start);
    if (!group.empty()) group.push_back('\n');
    group.append(one);
    // Render mode 2 fills and strokes, and must follow each BT line, which is why the runs are
    // split and rejoined line by line. The stroke is 3% of the size, 0.6 at size 20.
    if (one == "BT") group += "\n2 Tr\n" + appearance_line("{} w", {0.03f * s});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  model::append_content_line(b.content, group);
}

}  // namespace

std::string appearance_line(std::string_view tmpl, std::initializer_list<float> numbers) {
  std::string out;
  auto next = numbers.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      // A placeholder without a number left becomes 0, and surplus numbers are ignored, so a wrong
      // count at the call shows no error.
      out += next != numbers.end() ? model::format_pdf_number(*next++) : "0";
      ++i;
      continue;
    }
    out.push_back(tmpl[i]);
  }
  return out;
}

void add_opacity_gstate(AppearanceBuilder& builder, float opacity, std::optional<std::string_view> blend_mode) {
  // Opaque drawing needs no state, but a highlight does even at full opacity, because its blend
  // mode is set here.
  if (opacity >= 0.999f && !blend_mode) return;
  const std::string name = "GS" + std::to_string(builder.state_count);
  builder.state_count += 1;
  // CA applies to strokes and ca to fills. Values outside 0 to 1 are clamped, and NaN becomes 0.
  const float c = std::fmin(std::fmax(opacity, 0.0f), 1.0f);
  Dictionary state;
  state.set("Type", Object::name("ExtGState"));
  state.set("CA", Object::real(c));
  state.set("ca", Object::real(c));
  if (blend_mode) state.set("BM", Object::name(std::string(*blend_mode)));
  builder.gstates.set(name, Object(std::move(state)));
  model::append_content_line(builder.content, "/" + name + " gs");
}

// Only builds the path; the caller must stroke it afterwards. No points write nothing, and two
// points are joined by a straight line even when smoothing is asked for.
void append_point_path(AppearanceBuilder& b, std::span<const InkPoint> p, bool smooth) {
  if (p.empty()) return;
  ap_push(b, "{} {} m", {p[0][0], p[0][1]});
  if (p.size() == 1) {
    // A tiny segment gives the stroke something to paint for a single point.
    ap_push(b, "{} {} l", {p[0][0] + 0.01f, p[0][1]});
    return;
  }
  if (smooth && p.size() >= 3) {
    // The curve runs between the midpoints of neighbouring segments, with each inner point as a
    // quadratic control point rewritten as cubic ones two thirds of the way towards it. Points 0,0
    // then 10,0 then 10,10 curve from 5,0 to 10,5 with controls near 8.33,0 and 10,1.67. Straight
    // pieces join the first and last points.
    InkPoint m = {(p[0][0] + p[1][0]) / 2, (p[0][1] + p[1][1]) / 2};
    ap_push(b, "{} {} l", {m[0], m[1]});
    const float t = 0.6666667f;
    for (size_t i = 1; i + 1 < p.size(); ++i) {
      const InkPoint n = {(p[i][0] + p[i + 1][0]) / 2, (p[i][1] + p[i + 1][1]) / 2};
      const float c1x = m[0] + (p[i][0] - m[0]) * t, c1y = m[1] + (p[i][1] - m[1]) * t;
      const float c2x = n[0] + (p[i][0] - n[0]) * t, c2y = n[1] + (p[i][1] - n[1]) * t;
      ap_push(b, "{} {} {} {} {} {} c", {c1x, c1y, c2x, c2y, n[0], n[1]});
      m = n;
    }
    ap_push(b, "{} {} l", {p.back()[0], p.back()[1]});
    return;
  }
  for (size_t i = 1; i < p.size(); ++i) ap_push(b, "{} {} l", {p[i][0], p[i][1]});
}

std::vector<float> user_space_numbers(std::span<const Area> quads, const Matrix& m) {
  std::vector<float> out;
  out.reserve(quads.size() * 8);
  for (const Area& q : quads) {
    // Corners go left to right along the top edge, then along the bottom, eight numbers a quad.
    // Each is mapped separately, so rotation works too. With the matrix 1 0 0 -1 0 800, a quad at
    // 10,20 sized 30 by 5 gives 10 780 40 780 10 775 40 775.
    const float corners[4][2] = {{q.x, q.y}, {q.x + q.w, q.y}, {q.x, q.y + q.h}, {q.x + q.w, q.y + q.h}};
    for (const auto& c : corners) {
      out.push_back(m[0] * c[0] + m[2] * c[1] + m[4]);
      out.push_back(m[1] * c[0] + m[3] * c[1] + m[5]);
    }
  }
  return out;
}

model::ObjectId finish_appearance(AppearanceBuilder builder, model::ObjectModel& document, float width, float height,
                                  const Matrix& matrix) {
  AppearanceParts parts;
  parts.content = std::move(builder.content);
  parts.font = std::move(builder.fonts);
  parts.ext_gstate = std::move(builder.gstates);
  parts.xobject = std::move(builder.xobjects);
  return add_appearance_xobject(std::move(parts), document, width, height, matrix);
}

model::ObjectId build_annotation_appearance(model::ObjectModel& document, const AnnotationInfo& r,
                                            const Matrix& view_to_user, std::optional<model::ObjectId> image) {
  AppearanceBuilder b;
  // A missing or unreadable colour becomes black, while an unreadable fill means no fill.
  const Rgb line = r.color ? hex_to_rgb(*r.color).value_or(Rgb{0, 0, 0}) : Rgb{0, 0, 0};
  const std::optional<Rgb> fill = r.fill ? hex_to_rgb(*r.fill) : std::nullopt;
  // A line or arrow without its points draws nothing, so it gets no graphics state either; it
  // still receives an appearance object, with empty content.
  const bool lineless = (r.kind == AnnotationKind::line || r.kind == AnnotationKind::arrow) && !r.line;
  if (r.kind != AnnotationKind::other && !lineless) {
    // Has to come before the drawing below. Multiply lets the text under a highlight show through.
    add_opacity_gstate(
        b, r.opacity, r.kind == AnnotationKind::highlight ? std::optional<std::string_view>("Multiply") : std::nullopt);
  }
  switch (r.kind) {
    case AnnotationKind::highlight:
    case AnnotationKind::underline:
    case AnnotationKind::strikeout:
    case AnnotationKind::squiggly: ap_text_markup(b, r, line); break;
    case AnnotationKind::note: ap_note(b, r, line); break;
    case AnnotationKind::ink: ap_ink(b, r, line); break;
    case AnnotationKind::square:
    case AnnotationKind::circle: ap_shape(b, r, line, fill); break;
    case AnnotationKind::line:
    case AnnotationKind::arrow:
      if (r.line) ap_line(b, r, line);
      break;
    case AnnotationKind::freetext: ap_freetext(b, document, r, line, fill); break;
    case AnnotationKind::stamp: ap_stamp(b, document, r, line, image); break;
    case AnnotationKind::other: break;
  }
  const AnnotationFrame frame = record_frame(r, view_to_user);
  return finish_appearance(std::move(b), document, r.rect.w, r.rect.h, frame.matrix);
}

}  // namespace qv
