#include "pdf/redact/scrub/path_cut.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pdf/redact/scrub/scrub_geometry.h"

namespace qv {

namespace {

using model::Object;
using model::Operation;

struct Pt {
  double x = 0, y = 0;
};

Pt lerp(Pt a, Pt b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// A line (p[0] to p[1]) or a cubic Bézier curve (p[0] to p[3]).
struct Seg {
  bool cubic = false;
  Pt p[4];
  Pt start() const { return p[0]; }
  Pt end() const { return cubic ? p[3] : p[1]; }
};

struct Sub {
  Pt start;
  std::vector<Seg> segs;
  bool closed = false;
  // A stroke's piece: the length of the centre line before it on the
  // subpath it was cut from (path units), where its dashes go on.
  double offset = 0;
};

Seg line_seg(Pt a, Pt b) {
  Seg s;
  s.p[0] = a;
  s.p[1] = b;
  return s;
}

Pt seg_point(const Seg& s, double t) {
  if (!s.cubic) return lerp(s.p[0], s.p[1], t);
  const Pt a = lerp(s.p[0], s.p[1], t), b = lerp(s.p[1], s.p[2], t), c = lerp(s.p[2], s.p[3], t);
  return lerp(lerp(a, b, t), lerp(b, c, t), t);
}

void split_cubic(const Pt in[4], double t, Pt left[4], Pt right[4]) {
  const Pt a = lerp(in[0], in[1], t), b = lerp(in[1], in[2], t), c = lerp(in[2], in[3], t);
  const Pt d = lerp(a, b, t), e = lerp(b, c, t);
  const Pt f = lerp(d, e, t);
  left[0] = in[0], left[1] = a, left[2] = d, left[3] = f;
  right[0] = f, right[1] = e, right[2] = c, right[3] = in[3];
}

// The part of the segment between the parameters t0 < t1.
Seg sub_segment(const Seg& s, double t0, double t1) {
  if (t0 <= 0 && t1 >= 1) return s;
  if (!s.cubic) return line_seg(t0 <= 0 ? s.p[0] : lerp(s.p[0], s.p[1], t0), t1 >= 1 ? s.p[1] : lerp(s.p[0], s.p[1], t1));
  Pt cur[4] = {s.p[0], s.p[1], s.p[2], s.p[3]};
  Pt left[4], right[4];
  if (t1 < 1) {
    split_cubic(cur, t1, left, right);
    std::copy(left, left + 4, cur);
  }
  if (t0 > 0) {
    split_cubic(cur, t0 / t1, left, right);
    std::copy(right, right + 4, cur);
  }
  Seg out;
  out.cubic = true;
  std::copy(cur, cur + 4, out.p);
  return out;
}

// g(q) = a·x + b·y + c, a line of the path's space; g ≥ 0 is its inner side.
struct Line {
  double a = 0, b = 0, c = 0;
  double at(Pt q) const { return a * q.x + b * q.y + c; }
};

// The default-space line X = value (vertical) or Y = value, carried into the
// path's space through the matrix: a point q maps to (a·x + c·y + e, ...).
// `sign` +1 keeps the side of greater X (or Y).
Line carried_line(const Matrix& m, bool vertical, double value, double sign) {
  if (vertical) return {sign * m[0], sign * m[2], sign * (m[4] - value)};
  return {sign * m[1], sign * m[3], sign * (m[5] - value)};
}

Pt to_default(const Matrix& m, Pt q) { return {m[0] * q.x + m[2] * q.y + m[4], m[1] * q.x + m[3] * q.y + m[5]}; }

// The parameters in (0, 1) at which g changes sign along the segment.
void crossings(const Seg& s, const Line& l, std::vector<double>& out) {
  if (!s.cubic) {
    const double g0 = l.at(s.p[0]), g1 = l.at(s.p[1]);
    if ((g0 < 0 && g1 > 0) || (g0 > 0 && g1 < 0)) out.push_back(g0 / (g0 - g1));
    return;
  }
  const double g0 = l.at(s.p[0]), g1 = l.at(s.p[1]), g2 = l.at(s.p[2]), g3 = l.at(s.p[3]);
  const double A = -g0 + 3 * g1 - 3 * g2 + g3;
  const double B = 3 * g0 - 6 * g1 + 3 * g2;
  const double C = -3 * g0 + 3 * g1;
  const double D = g0;
  auto f = [&](double t) { return ((A * t + B) * t + C) * t + D; };
  // Monotone pieces between the critical points of g along the curve.
  std::vector<double> cuts = {0.0};
  const double qa = 3 * A, qb = 2 * B, qc = C;
  if (std::abs(qa) > 1e-12) {
    const double disc = qb * qb - 4 * qa * qc;
    if (disc >= 0) {
      const double r = std::sqrt(disc);
      for (double t : {(-qb - r) / (2 * qa), (-qb + r) / (2 * qa)}) {
        if (t > 0 && t < 1) cuts.push_back(t);
      }
    }
  } else if (std::abs(qb) > 1e-12) {
    const double t = -qc / qb;
    if (t > 0 && t < 1) cuts.push_back(t);
  }
  cuts.push_back(1.0);
  std::sort(cuts.begin(), cuts.end());
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    double lo = cuts[i], hi = cuts[i + 1];
    double flo = f(lo), fhi = f(hi);
    if (!((flo < 0 && fhi > 0) || (flo > 0 && fhi < 0))) continue;
    for (int k = 0; k < 60 && hi - lo > 1e-13; ++k) {
      const double mid = 0.5 * (lo + hi);
      const double fm = f(mid);
      if ((fm < 0) == (flo < 0)) {
        lo = mid;
        flo = fm;
      } else {
        hi = mid;
      }
    }
    const double t = 0.5 * (lo + hi);
    if (t > 1e-9 && t < 1 - 1e-9) out.push_back(t);
  }
}

// The segment's length: a curve's by Gauss-Legendre sums over sixteen
// stretches, far finer than any reader's flattening of it.
double seg_length(const Seg& s) {
  if (!s.cubic) return std::hypot(s.p[1].x - s.p[0].x, s.p[1].y - s.p[0].y);
  static constexpr double kNodes[3] = {-0.7745966692414834, 0, 0.7745966692414834};
  static constexpr double kWeights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
  const Pt d0{s.p[1].x - s.p[0].x, s.p[1].y - s.p[0].y}, d1{s.p[2].x - s.p[1].x, s.p[2].y - s.p[1].y},
      d2{s.p[3].x - s.p[2].x, s.p[3].y - s.p[2].y};
  double total = 0;
  constexpr int kStretches = 16;
  for (int k = 0; k < kStretches; ++k) {
    const double a = double(k) / kStretches, b = double(k + 1) / kStretches;
    for (int i = 0; i < 3; ++i) {
      const double t = 0.5 * (a + b) + 0.5 * (b - a) * kNodes[i], u = 1 - t;
      const double dx = 3 * (u * u * d0.x + 2 * u * t * d1.x + t * t * d2.x);
      const double dy = 3 * (u * u * d0.y + 2 * u * t * d1.y + t * t * d2.y);
      total += kWeights[i] * 0.5 * (b - a) * std::hypot(dx, dy);
    }
  }
  return total;
}

// ---- Reading and writing the path -----------------------------------------------------

std::optional<std::vector<Sub>> read_subpaths(std::span<const Operation> ops) {
  std::vector<Sub> subs;
  Pt cur;
  bool have_cur = false;
  bool open = false;  // the last subpath can take more segments
  auto need = [&](size_t n, const Operation& op) { return op.operands.size() == n; };
  for (const Operation& op : ops) {
    const std::vector<float> v = operand_numbers(op.operands);
    auto pt = [&](size_t i) { return Pt{v[i], v[i + 1]}; };
    auto continue_sub = [&]() {
      if (!open) {
        subs.push_back(Sub{cur, {}, false});
        open = true;
      }
    };
    if (op.op == "m") {
      if (!need(2, op)) return std::nullopt;
      cur = pt(0);
      have_cur = true;
      subs.push_back(Sub{cur, {}, false});
      open = true;
    } else if (op.op == "l") {
      if (!need(2, op) || !have_cur) return std::nullopt;
      continue_sub();
      subs.back().segs.push_back(line_seg(cur, pt(0)));
      cur = pt(0);
    } else if (op.op == "c" || op.op == "v" || op.op == "y") {
      if (!need(op.op == "c" ? 6 : 4, op) || !have_cur) return std::nullopt;
      continue_sub();
      Seg s;
      s.cubic = true;
      s.p[0] = cur;
      if (op.op == "c") {
        s.p[1] = pt(0), s.p[2] = pt(2), s.p[3] = pt(4);
      } else if (op.op == "v") {
        s.p[1] = cur, s.p[2] = pt(0), s.p[3] = pt(2);
      } else {
        s.p[1] = pt(0), s.p[2] = pt(2), s.p[3] = pt(2);
      }
      subs.back().segs.push_back(s);
      cur = s.p[3];
    } else if (op.op == "h") {
      if (open) {
        subs.back().closed = true;
        cur = subs.back().start;
        open = false;
      }
    } else if (op.op == "re") {
      if (!need(4, op)) return std::nullopt;
      const double x = v[0], y = v[1], w = v[2], h = v[3];
      Sub s{{x, y}, {}, true};
      const Pt c[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
      for (int i = 0; i < 3; ++i) s.segs.push_back(line_seg(c[i], c[i + 1]));
      subs.push_back(std::move(s));
      cur = {x, y};
      have_cur = true;
      open = false;
    } else if (op.op != "W" && op.op != "W*") {
      return std::nullopt;
    }
  }
  return subs;
}

void write_subpath(const Sub& s, std::vector<Operation>& out) {
  auto num = [](double v) { return Object::real(static_cast<float>(v)); };
  out.push_back(Operation{"m", {num(s.start.x), num(s.start.y)}});
  for (const Seg& g : s.segs) {
    if (g.cubic) {
      out.push_back(Operation{"c", {num(g.p[1].x), num(g.p[1].y), num(g.p[2].x), num(g.p[2].y), num(g.p[3].x), num(g.p[3].y)}});
    } else {
      out.push_back(Operation{"l", {num(g.p[1].x), num(g.p[1].y)}});
    }
  }
  if (s.closed) out.push_back(Operation{"h", {}});
}

// The subpath's segments with its closing line where it has one.
std::vector<Seg> closed_segments(const Sub& s) {
  std::vector<Seg> segs = s.segs;
  const Pt end = segs.empty() ? s.start : segs.back().end();
  if (end.x != s.start.x || end.y != s.start.y) segs.push_back(line_seg(end, s.start));
  return segs;
}

// ---- Boxes --------------------------------------------------------------------------------

struct Box {
  double x0, y0, x1, y1;
  bool holds(Pt q) const { return q.x > x0 && q.x < x1 && q.y > y0 && q.y < y1; }
};

// The lines of the box's four edges in the path's space, each with the
// box's outside as its inner side.
std::array<Line, 4> outward_edges(const Matrix& m, const Box& b) {
  return {carried_line(m, true, b.x0, -1), carried_line(m, true, b.x1, 1), carried_line(m, false, b.y0, -1),
          carried_line(m, false, b.y1, 1)};
}

// The segment cut where it crosses any box's edge: (t0, t1, under a box).
struct Span {
  double t0, t1;
  bool under;
};

std::vector<Span> spans_of(const Seg& s, const Matrix& m, std::span<const Box> boxes) {
  std::vector<double> ts = {0.0, 1.0};
  for (const Box& b : boxes) {
    for (const Line& l : outward_edges(m, b)) crossings(s, l, ts);
  }
  std::sort(ts.begin(), ts.end());
  ts.erase(std::unique(ts.begin(), ts.end(), [](double a, double b) { return b - a < 1e-12; }), ts.end());
  std::vector<Span> out;
  for (size_t i = 0; i + 1 < ts.size(); ++i) {
    const Pt mid = to_default(m, seg_point(s, 0.5 * (ts[i] + ts[i + 1])));
    const bool under = std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.holds(mid); });
    if (!out.empty() && out.back().under == under) {
      out.back().t1 = ts[i + 1];
    } else {
      out.push_back({ts[i], ts[i + 1], under});
    }
  }
  return out;
}

// ---- Strokes ----------------------------------------------------------------------------

// The stroke's pieces outside the boxes; `changed` tells whether any went.
std::vector<Sub> cut_stroke(const std::vector<Sub>& subs, const Matrix& m, std::span<const Box> boxes, bool close,
                            bool dashed, bool& changed) {
  std::vector<Sub> out;
  for (const Sub& sub : subs) {
    const bool closed = sub.closed || close;
    const std::vector<Seg> segs = closed ? closed_segments(sub) : sub.segs;
    std::vector<Sub> pieces;
    bool open = false;  // the last piece goes on
    bool cut = false;
    bool first_from_start = false;
    double before = 0;  // the length of the segments before this one
    for (size_t i = 0; i < segs.size(); ++i) {
      for (const Span& span : spans_of(segs[i], m, boxes)) {
        if (span.under) {
          cut = true;
          open = false;
          continue;
        }
        const Seg piece = sub_segment(segs[i], span.t0, span.t1);
        if (!open) {
          if (pieces.empty() && i == 0 && span.t0 <= 0) first_from_start = true;
          const double into = dashed && span.t0 > 0 ? seg_length(sub_segment(segs[i], 0, span.t0)) : 0;
          pieces.push_back(Sub{piece.start(), {}, false, before + into});
          open = true;
        }
        pieces.back().segs.push_back(piece);
      }
      if (dashed) before += seg_length(segs[i]);
    }
    if (!cut) {
      Sub whole = sub;
      whole.closed = closed;
      out.push_back(std::move(whole));
      continue;
    }
    changed = true;
    // A closed outline cut elsewhere keeps its corner at the start: the last
    // piece runs on into the first. Not when dashed: the dashes start anew
    // at the start.
    if (closed && open && first_from_start && pieces.size() > 1 && !dashed) {
      Sub& last = pieces.back();
      for (const Seg& g : pieces.front().segs) last.segs.push_back(g);
      pieces.front() = std::move(last);
      pieces.pop_back();
    }
    for (Sub& p : pieces) out.push_back(std::move(p));
  }
  return out;
}

// The largest factor by which the matrix stretches a length: its largest
// singular value (a column's length can fall short of it under a skew).
double largest_stretch(const Matrix& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3];
  const double sum = a * a + b * b + c * c + d * d;
  const double area = a * d - b * c;  // how the matrix scales areas, the product of the two stretches
  return std::sqrt(0.5 * (sum + std::sqrt(std::max(0.0, sum * sum - 4 * area * area))));
}

// What rounding to the device's pixels may add to the bound of a stroke's
// reach (default units, a pixel at 72 per inch): strokes are snapped to the
// pixel grid.
constexpr double kDeviceRounding = 1.0;

// The direction in which the segment leaves its start (or, `at_end`, arrives
// at its end); zero for a segment of no length.
Pt seg_direction(const Seg& s, bool at_end) {
  const int n = s.cubic ? 4 : 2;
  if (!at_end) {
    for (int i = 1; i < n; ++i) {
      if (s.p[i].x != s.p[0].x || s.p[i].y != s.p[0].y) return {s.p[i].x - s.p[0].x, s.p[i].y - s.p[0].y};
    }
  } else {
    for (int i = n - 2; i >= 0; --i) {
      if (s.p[i].x != s.p[n - 1].x || s.p[i].y != s.p[n - 1].y) {
        return {s.p[n - 1].x - s.p[i].x, s.p[n - 1].y - s.p[i].y};
      }
    }
  }
  return {0, 0};
}

// The unit vector along `v`, or zero.
Pt unit(Pt v) {
  const double l = std::hypot(v.x, v.y);
  return l > 0 ? Pt{v.x / l, v.y / l} : Pt{0, 0};
}

// Whether the convex polygon (default space) and the box share more than an
// edge or a corner: no axis of either separates them.
bool polygon_enters(std::span<const Pt> poly, const Box& b) {
  constexpr double kTouch = 1e-6;
  auto overlap_on = [&](double ax, double ay) {
    double pmin = INFINITY, pmax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
    for (const Pt& p : poly) {
      pmin = std::min(pmin, ax * p.x + ay * p.y);
      pmax = std::max(pmax, ax * p.x + ay * p.y);
    }
    for (Pt c : {Pt{b.x0, b.y0}, Pt{b.x1, b.y0}, Pt{b.x0, b.y1}, Pt{b.x1, b.y1}}) {
      bmin = std::min(bmin, ax * c.x + ay * c.y);
      bmax = std::max(bmax, ax * c.x + ay * c.y);
    }
    return pmax > bmin + kTouch && bmax > pmin + kTouch;
  };
  if (!overlap_on(1, 0) || !overlap_on(0, 1)) return false;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Pt e = unit({poly[(i + 1) % poly.size()].x - poly[i].x, poly[(i + 1) % poly.size()].y - poly[i].y});
    if ((e.x != 0 || e.y != 0) && !overlap_on(-e.y, e.x)) return false;
  }
  return true;
}

// Whether the ink of the stroked subpaths reaches under a box. The outline
// is built in the path's space, where the pen is round, and carried into
// default space: a line's body (with a square cap's extension) and a
// miter's or bevel's corner exactly, as polygons; a curve's body and round
// caps and joins within the square of half the width's largest stretch
// around them.
bool ink_reaches(const std::vector<Sub>& subs, bool close, const Matrix& m, std::span<const Box> boxes,
                 const StrokeStyle& style) {
  const double stretch = largest_stretch(m);
  if (!(stretch > 0)) return false;  // the matrix flattens everything to a point
  // Devices draw no line thinner than a pixel (a point at 72 per inch).
  const double half = std::max(0.5 * std::max(0.0f, style.width), 0.5 / stretch);
  auto enters = [&](std::initializer_list<Pt> user) {
    std::vector<Pt> poly;
    for (const Pt& p : user) poly.push_back(to_default(m, p));
    return std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return polygon_enters(poly, b); });
  };
  auto near_point = [&](Pt user, double r) {
    const Pt q = to_default(m, user);
    return std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) {
      return q.x > b.x0 - r && q.x < b.x1 + r && q.y > b.y0 - r && q.y < b.y1 + r;
    });
  };
  const double reach = stretch * half;
  std::vector<Box> grown;
  for (const Box& b : boxes) grown.push_back({b.x0 - reach, b.y0 - reach, b.x1 + reach, b.y1 + reach});
  for (const Sub& sub : subs) {
    const bool closed = sub.closed || close;
    const std::vector<Seg> segs = closed ? closed_segments(sub) : sub.segs;
    // A subpath of no length draws a dot with a round or square cap.
    const bool dot = std::all_of(segs.begin(), segs.end(), [&](const Seg& g) {
      return seg_direction(g, false).x == 0 && seg_direction(g, false).y == 0;
    });
    if (dot) {
      if (style.cap != 0 && near_point(sub.start, reach * std::sqrt(2.0))) return true;
      continue;
    }
    for (size_t i = 0; i < segs.size(); ++i) {
      const Seg& s = segs[i];
      const bool first = i == 0 && !closed, last = i + 1 == segs.size() && !closed;
      if (s.cubic) {
        for (const Span& span : spans_of(s, m, grown)) {
          if (span.under) return true;
        }
        // Round caps lie within that square already; square ones reach its corners.
        const double corner = reach * std::sqrt(2.0);
        if (style.cap == 2 && ((first && near_point(s.start(), corner)) || (last && near_point(s.end(), corner)))) {
          return true;
        }
        continue;
      }
      const Pt d = unit({s.p[1].x - s.p[0].x, s.p[1].y - s.p[0].y});
      if (d.x == 0 && d.y == 0) continue;
      const Pt n{-d.y * half, d.x * half};
      const double e0 = first && style.cap == 2 ? half : 0, e1 = last && style.cap == 2 ? half : 0;
      const Pt a{s.p[0].x - d.x * e0, s.p[0].y - d.y * e0}, b{s.p[1].x + d.x * e1, s.p[1].y + d.y * e1};
      if (enters({{a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, {b.x - n.x, b.y - n.y}, {a.x - n.x, a.y - n.y}})) {
        return true;
      }
      if (style.cap == 1 && ((first && near_point(s.p[0], reach)) || (last && near_point(s.p[1], reach)))) {
        return true;
      }
    }
    // The joins, on the outer side of each turn.
    for (size_t i = 0; i < segs.size(); ++i) {
      if (i + 1 == segs.size() && !closed) break;
      const Pt din = unit(seg_direction(segs[i], true)), dout = unit(seg_direction(segs[(i + 1) % segs.size()], false));
      if ((din.x == 0 && din.y == 0) || (dout.x == 0 && dout.y == 0)) continue;
      const Pt v = segs[i].end();
      if (style.join == 1) {
        if (near_point(v, reach)) return true;
        continue;
      }
      const double turn = din.x * dout.y - din.y * dout.x;
      if (turn == 0) continue;  // straight on (or back, where a miter is cut off to nothing)
      const double side = turn > 0 ? -1 : 1;  // the outer side is right of a left turn
      const Pt nin{-din.y * side * half, din.x * side * half}, nout{-dout.y * side * half, dout.x * side * half};
      const Pt p{v.x + nin.x, v.y + nin.y}, q{v.x + nout.x, v.y + nout.y};
      const double cos_turn = din.x * dout.x + din.y * dout.y;
      const double sin_half = std::sqrt(std::max(0.0, 0.5 * (1 + cos_turn)));
      const double ratio = sin_half > 0 ? 1 / sin_half : INFINITY;
      if (style.join == 0 && ratio <= std::max(1.0f, style.miter_limit)) {
        const Pt bis = unit({nin.x + nout.x, nin.y + nout.y});
        const Pt tip{v.x + bis.x * half * ratio, v.y + bis.y * half * ratio};
        if (enters({v, p, tip, q})) return true;
      } else if (enters({v, p, q})) {
        return true;
      }
    }
  }
  return false;
}

// ---- Fills ------------------------------------------------------------------------------

// The closed subpath clipped to the inner side of the line, or nothing when
// none of it is there.
std::optional<Sub> clip_to_half_plane(const Sub& sub, const Line& l) {
  const std::vector<Seg> segs = closed_segments(sub);
  bool all_in = true;
  for (const Seg& s : segs) {
    for (int i = 0; i < (s.cubic ? 4 : 2); ++i) all_in = all_in && l.at(s.p[i]) >= 0;
  }
  if (all_in) return sub;
  // The inside pieces in order, each marked where an outside stretch came
  // before it.
  struct Piece {
    Seg seg;
    bool after_gap;
  };
  std::vector<Piece> pieces;
  bool gap = false;
  for (const Seg& s : segs) {
    std::vector<double> ts = {0.0, 1.0};
    crossings(s, l, ts);
    std::sort(ts.begin(), ts.end());
    for (size_t i = 0; i + 1 < ts.size(); ++i) {
      if (ts[i + 1] - ts[i] < 1e-12) continue;
      const bool inside = l.at(seg_point(s, 0.5 * (ts[i] + ts[i + 1]))) >= 0;
      if (!inside) {
        gap = true;
        continue;
      }
      pieces.push_back({sub_segment(s, ts[i], ts[i + 1]), gap});
      gap = false;
    }
  }
  if (pieces.empty()) return std::nullopt;
  // The outline is a loop: the stretch before the first piece joins the
  // stretch after the last one.
  if (gap) pieces.front().after_gap = true;
  size_t first = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].after_gap) {
      first = i;
      break;
    }
  }
  Sub out{pieces[first].seg.start(), {}, true};
  for (size_t k = 0; k < pieces.size(); ++k) {
    const Piece& p = pieces[(first + k) % pieces.size()];
    if (k > 0 && p.after_gap) out.segs.push_back(line_seg(out.segs.back().end(), p.seg.start()));
    out.segs.push_back(p.seg);
  }
  return out;
}

// The space of `bounds` around the boxes as rectangles that do not overlap:
// vertical slabs between the boxes' edges, each cut where boxes cover it,
// neighbouring pieces of the same height joined.
std::vector<Box> free_rectangles(const Box& bounds, std::span<const Box> boxes) {
  std::vector<double> xs = {bounds.x0, bounds.x1};
  for (const Box& b : boxes) {
    for (double x : {b.x0, b.x1}) {
      if (x > bounds.x0 && x < bounds.x1) xs.push_back(x);
    }
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::vector<Box> out;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    const double x0 = xs[i], x1 = xs[i + 1];
    std::vector<std::pair<double, double>> covered;
    for (const Box& b : boxes) {
      if (b.x0 <= x0 && b.x1 >= x1) covered.emplace_back(std::max(b.y0, bounds.y0), std::min(b.y1, bounds.y1));
    }
    std::sort(covered.begin(), covered.end());
    std::vector<Box> slab;
    double y = bounds.y0;
    for (const auto& [lo, hi] : covered) {
      if (lo > y) slab.push_back({x0, y, x1, lo});
      y = std::max(y, hi);
    }
    if (y < bounds.y1) slab.push_back({x0, y, x1, bounds.y1});
    // Joined with the rectangle of the slab before that runs on at the same
    // height.
    for (const Box& r : slab) {
      auto match = std::find_if(out.begin(), out.end(),
                                [&](const Box& o) { return o.x1 == x0 && o.y0 == r.y0 && o.y1 == r.y1; });
      if (match != out.end()) {
        match->x1 = x1;
      } else {
        out.push_back(r);
      }
    }
  }
  return out;
}

// The winding number of the outline around the point (default space),
// counted along a ray to the right. The ray runs a hair above the point so
// that it meets no vertex of an outline drawn on round coordinates.
int winding_at(const std::vector<Sub>& subs, const Matrix& m, Pt at) {
  const double y = at.y + 1e-6 * 0.7548776662 * (1.0 + std::abs(at.y));
  const Line ray{0, 1, -y};
  int winding = 0;
  for (const Sub& sub : subs) {
    for (Seg s : closed_segments(sub)) {
      for (int i = 0; i < 4; ++i) s.p[i] = to_default(m, s.p[i]);
      std::vector<double> ts;
      crossings(s, ray, ts);
      for (double t : ts) {
        if (seg_point(s, t).x <= at.x) continue;
        const double dy = seg_point(s, std::min(1.0, t + 1e-6)).y - seg_point(s, std::max(0.0, t - 1e-6)).y;
        winding += dy > 0 ? 1 : -1;
      }
    }
  }
  return winding;
}

bool filled_at(const std::vector<Sub>& subs, const Matrix& m, Pt at, bool even_odd) {
  const int w = winding_at(subs, m, at);
  return even_odd ? (w % 2) != 0 : w != 0;
}

}  // namespace

float stroke_reach(const Matrix& ctm, const StrokeStyle& style) {
  const double cap = style.cap == 2 ? std::sqrt(2.0) : 1.0;
  const double join = style.join == 0 ? std::max(1.0f, style.miter_limit) : 1.0;
  const double half = largest_stretch(ctm) * 0.5 * std::max(0.0f, style.width);
  return float(half * std::max(cap, join) + kDeviceRounding);
}

PathPaint path_paint_of(std::string_view op) {
  PathPaint p;
  p.fill = op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" || op == "b*";
  p.stroke = op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*";
  p.even_odd = op == "f*" || op == "B*" || op == "b*";
  p.close = op == "s" || op == "b" || op == "b*";
  return p;
}

namespace {

std::vector<Box> path_cut_exact_boxes(std::span<const PdfRect> boxes) {
  std::vector<Box> exact;
  for (const PdfRect& b : boxes) exact.push_back({b.x0, b.y0, b.x1, b.y1});
  return exact;
}

// Whether the fill of the subpaths changes under the boxes; where it does,
// the fill kept (the subpaths clipped to each free rectangle around the
// boxes) goes to `fill_kept`.
bool cut_path_fill(const std::vector<Sub>& subs, const Matrix& ctm, const std::vector<Box>& exact, bool even_odd,
                   std::vector<Operation>& fill_kept) {
  bool fill_changed = false;
  // The fill changes where its outline enters a box, or where a box lies
  // wholly inside it.
  std::vector<MatrixPoint> points;
  for (const Sub& sub : subs) {
    for (const Seg& s : closed_segments(sub)) {
      for (int i = 0; i < (s.cubic ? 4 : 2); ++i) {
        const Pt q = to_default(ctm, s.p[i]);
        points.push_back({float(q.x), float(q.y)});
      }
      if (!fill_changed) {
        for (const Span& span : spans_of(s, ctm, exact)) fill_changed = fill_changed || span.under;
      }
    }
  }
  for (const Box& b : exact) {
    if (!fill_changed && filled_at(subs, ctm, {0.5 * (b.x0 + b.x1), 0.5 * (b.y0 + b.y1)}, even_odd)) {
      fill_changed = true;
    }
  }
  if (fill_changed && !points.empty()) {
    const PdfRect pb = bounds_of_points(points);
    const Box bounds{pb.x0 - 1.0, pb.y0 - 1.0, pb.x1 + 1.0, pb.y1 + 1.0};
    for (const Box& r : free_rectangles(bounds, exact)) {
      // The rectangle's sides, inner side inward.
      const Line sides[4] = {carried_line(ctm, true, r.x0, 1), carried_line(ctm, true, r.x1, -1),
                             carried_line(ctm, false, r.y0, 1), carried_line(ctm, false, r.y1, -1)};
      for (const Sub& sub : subs) {
        std::optional<Sub> piece = sub;
        for (const Line& side : sides) {
          if (piece) piece = clip_to_half_plane(*piece, side);
        }
        if (piece) write_subpath(*piece, fill_kept);
      }
    }
  }
  return fill_changed;
}

// The clip is the space around the boxes within the ink's reach, in
// rectangles that do not overlap, carried into the path's space. False where
// the matrix cannot be inverted, which flattens the stroke to nothing worth
// keeping.
bool write_stroke_clip(const std::vector<Sub>& stroke_kept, const Matrix& ctm, const StrokeStyle& style,
                       std::span<const PdfRect> boxes, std::vector<Operation>& clip) {
  const std::optional<Matrix> back = invert_matrix(ctm);
  if (!back) return false;
  std::vector<MatrixPoint> points;
  for (const Sub& sub : stroke_kept) {
    for (const Seg& s : closed_segments(sub)) {
      for (int i = 0; i < (s.cubic ? 4 : 2); ++i) {
        const Pt q = to_default(ctm, s.p[i]);
        points.push_back({float(q.x), float(q.y)});
      }
    }
  }
  const PdfRect pb = bounds_of_points(points);
  const double reach = stroke_reach(ctm, style) + 1.0;
  const Box bounds{pb.x0 - reach, pb.y0 - reach, pb.x1 + reach, pb.y1 + reach};
  for (const Box& r : free_rectangles(bounds, path_cut_exact_boxes(boxes))) {
    // The corners carried back through the inverse, in one turning sense
    // for all: their union fills by either rule.
    const Pt corners[4] = {to_default(*back, {r.x0, r.y0}), to_default(*back, {r.x1, r.y0}),
                           to_default(*back, {r.x1, r.y1}), to_default(*back, {r.x0, r.y1})};
    Sub rectangle{corners[0], {}, true};
    for (int i = 0; i < 3; ++i) rectangle.segs.push_back(line_seg(corners[i], corners[i + 1]));
    write_subpath(rectangle, clip);
  }
  return true;
}

}  // namespace

std::optional<PathCut> cut_path(std::span<const Operation> construction, const Matrix& ctm,
                                std::span<const PdfRect> boxes, const PathPaint& paint, const StrokeStyle& style) {
  std::optional<std::vector<Sub>> subs = read_subpaths(construction);
  if (!subs) return std::nullopt;
  PathCut cut;
  bool stroke_changed = false;
  std::vector<Sub> stroke_kept;
  bool stroke_clipped = false;
  if (paint.stroke) {
    const std::vector<Box> exact = path_cut_exact_boxes(boxes);
    stroke_kept = cut_stroke(*subs, ctm, exact, paint.close, style.dashed, stroke_changed);
    // The pieces keep their ends' caps and their corners' joins: judged by
    // the whole subpaths kept (a closed one that was not cut stays closed).
    stroke_clipped = !stroke_kept.empty() && ink_reaches(stroke_kept, paint.close, ctm, exact, style);
    stroke_changed = stroke_changed || stroke_clipped;
  }
  bool fill_changed = false;
  std::vector<Operation> fill_kept;
  if (paint.fill) fill_changed = cut_path_fill(*subs, ctm, path_cut_exact_boxes(boxes), paint.even_odd, fill_kept);
  cut.changed = stroke_changed || fill_changed;
  if (!cut.changed) return cut;
  // What one kind of painting keeps whole goes with what the other cut.
  if (paint.fill) {
    if (fill_changed) {
      cut.fill = std::move(fill_kept);
    } else {
      for (const Sub& s : *subs) write_subpath(s, cut.fill);
    }
  }
  if (paint.stroke && stroke_clipped) {
    if (!write_stroke_clip(stroke_kept, ctm, style, boxes, cut.stroke_clip)) return cut;
    // Every rectangle lies under some box when the boxes cover the ink's
    // whole reach: nothing of the stroke shows.
    if (cut.stroke_clip.empty()) return cut;
  }
  if (paint.stroke) {
    for (const Sub& s : stroke_kept) {
      write_subpath(s, cut.stroke);
      cut.stroke_offsets.push_back(s.offset);
    }
  }
  return cut;
}

}  // namespace qv
