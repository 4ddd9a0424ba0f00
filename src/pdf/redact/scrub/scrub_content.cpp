#include "pdf/redact/scrub/scrub_content.h"

#include <algorithm>
#include <cmath>

#include "pdf/model/helpers.h"
#include "pdf/model/resource_name.h"
#include "pdf/redact/document_text.h"
#include "pdf/redact/scrub/path_cut.h"
#include "pdf/redact/scrub/scrub_geometry.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;
using model::Operation;

// Forms nested deeper than this are drawn as they are.
constexpr uint32_t kMaxScrubFormDepth = 11;

// Keys of marked-content property lists that carry replacement or
// alternative text for what the section draws.
constexpr std::array<std::string_view, 3> kScrubTextKeys = {"ActualText", "Alt", "E"};

const ScrubFont& scrub_default_font() {
  static const ScrubFont font = default_scrub_font();
  return font;
}

Matrix scrub_translate(float tx, float ty) { return {1, 0, 0, 1, tx, ty}; }

float scrub_number(const Object& o) { return o.as_number().value_or(0.0f); }

std::shared_ptr<const ScrubFont> scrub_select_font(ScrubState& state, const Dictionary& resources, const Object& name) {
  const std::string key = name.as_name() ? name.as_name()->bytes : std::string();
  const Object* fonts_entry = resources.get("Font");
  if (!fonts_entry) return nullptr;
  const Dictionary* fonts = model::resolve_reference(state.model, *fonts_entry).as_dict();
  if (!fonts) return nullptr;
  const Object* entry = fonts->get(key);
  if (!entry) return nullptr;
  if (auto id = entry->as_reference()) {
    auto found = state.fonts.find(*id);
    if (found != state.fonts.end()) return found->second;
    ScrubFontCache* shared = state.options.fonts.get();
    std::shared_ptr<const ScrubFont> measured = shared ? shared->find(*id) : nullptr;
    if (!measured) {
      measured = std::make_shared<const ScrubFont>(measure_font(state.model, *entry));
      if (shared) measured = shared->keep(*id, std::move(measured));
    }
    state.fonts.emplace(*id, measured);
    return measured;
  }
  return std::make_shared<const ScrubFont>(measure_font(state.model, *entry));
}

const Dictionary* scrub_resource_entry(const model::ObjectModel& model, const Dictionary& resources,
                                       std::string_view category, const Object& name) {
  const model::Name* n = name.as_name();
  const Object* entry = n ? resources.get(category) : nullptr;
  const Dictionary* dict = entry ? model::resolve_reference(model, *entry).as_dict() : nullptr;
  const Object* value = dict ? dict->get(n->bytes) : nullptr;
  return value ? model::resolve_reference(model, *value).dict_or_stream_dict() : nullptr;
}

// The footprint of a form (its /BBox through its /Matrix and `ctm`), or
// nothing when it has no usable box.
std::optional<PdfRect> scrub_form_footprint(const model::ObjectModel& model, const Dictionary& dict,
                                            const Matrix& ctm) {
  const Object* matrix_entry = dict.get("Matrix");
  const Matrix fm = form_matrix(model, matrix_entry ? &model::resolve_reference(model, *matrix_entry) : nullptr)
                           .value_or(kIdentityMatrix);
  const Matrix m = concat_matrix(fm, ctm);
  const Object* bbox_entry = dict.get("BBox");
  const model::Array* bbox = bbox_entry ? model::resolve_reference(model, *bbox_entry).as_array() : nullptr;
  if (!bbox || bbox->items.size() != 4) return std::nullopt;
  float b[4];
  for (size_t i = 0; i < 4; ++i) b[i] = model::resolve_reference(model, bbox->items[i]).as_number().value_or(0.0f);
  const MatrixPoint corners[4] = {apply_matrix(m, b[0], b[1]), apply_matrix(m, b[2], b[1]),
                                  apply_matrix(m, b[0], b[3]), apply_matrix(m, b[2], b[3])};
  return bounds_of_points(corners);
}

struct Interpreter {
  ScrubState& state;
  ScrubGraphics& g;
  const Dictionary& resources;
  ScrubResult out;
  // Marked-content sections open in this content: the output index of their
  // "BDC" (or none for "BMC") and whether something inside was removed.
  struct OpenSection {
    std::optional<size_t> output_index;
    bool removed_inside = false;
  };
  std::vector<OpenSection> sections;

  GraphicsEntry& top() { return g.stack.back(); }

  void note_removal() {
    out.changed = true;
    for (OpenSection& s : sections) s.removed_inside = true;
  }

  void next_line() {
    g.line_matrix = concat_matrix(scrub_translate(0, -top().leading), g.line_matrix);
    g.text_matrix = g.line_matrix;
  }

  Matrix text_to_user(float k, float fs) {
    return concat_matrix(concat_matrix(Matrix{k, 0, 0, fs, 0, top().rise}, g.text_matrix), top().ctm);
  }

  // Text showing: "Tj", "TJ", "'" and '"'.
  void show_text(Operation& op) {
    std::vector<Operation> prefix;
    std::vector<const Object*> elements;
    if (op.op == "Tj") {
      if (!op.operands.empty()) elements.push_back(&op.operands.back());
    } else if (op.op == "TJ") {
      if (!op.operands.empty()) {
        if (const model::Array* a = op.operands[0].as_array()) {
          for (const Object& item : a->items) elements.push_back(&item);
        }
      }
    } else if (op.op == "\"" && op.operands.size() == 3) {
      top().word_spacing = scrub_number(op.operands[0]);
      top().char_spacing = scrub_number(op.operands[1]);
      prefix.push_back(Operation{"Tw", {op.operands[0]}});
      prefix.push_back(Operation{"Tc", {op.operands[1]}});
      prefix.push_back(Operation{"T*", {}});
      elements.push_back(&op.operands[2]);
      next_line();
    } else {  // "'" and '"' with another operand count
      if (!op.operands.empty()) elements.push_back(&op.operands.back());
      prefix.push_back(Operation{"T*", {}});
      next_line();
    }

    const ScrubFont& font = top().font ? *top().font : scrub_default_font();
    std::optional<std::vector<Object>> rewritten =
        font.measurable ? scrub_glyphs(font, elements) : scrub_run(font, elements);
    const bool clips = top().render_mode >= 4 && top().render_mode <= 7;
    if (!rewritten) {
      if (clips && shows_some_glyph(elements)) g.clip_glyphs_kept = true;
      out.operations.push_back(std::move(op));
      return;
    }
    if (clips) {
      g.clip_glyphs_removed = true;
      std::vector<const Object*> left;
      for (const Object& o : *rewritten) left.push_back(&o);
      if (shows_some_glyph(left)) g.clip_glyphs_kept = true;
    }
    for (Operation& p : prefix) out.operations.push_back(std::move(p));
    out.operations.push_back(Operation{"TJ", {Object(model::Array{std::move(*rewritten)})}});
    note_removal();
  }

  static bool shows_some_glyph(const std::vector<const Object*>& elements) {
    for (const Object* element : elements) {
      const model::String* s = element->as_string();
      if (s && !s->bytes.empty()) return true;
    }
    return false;
  }

  bool glyph_hit(const PdfRect& g_box) {
    if (top().clipped_out) return true;
    const float cx = (g_box.x0 + g_box.x1) * 0.5f;
    const float cy = (g_box.y0 + g_box.y1) * 0.5f;
    const float area = number_max((g_box.x1 - g_box.x0) * (g_box.y1 - g_box.y0), 0.000001f);
    for (const PdfRect& a : state.areas) {
      if (cx >= a.x0 && cx <= a.x1 && cy >= a.y0 && cy <= a.y1) return true;
      const float w = number_max(0.0f, number_min(g_box.x1, a.x1) - number_max(g_box.x0, a.x0));
      const float h = number_max(0.0f, number_min(g_box.y1, a.y1) - number_max(g_box.y0, a.y0));
      if (w * h / area >= 0.3f) return true;
    }
    return false;
  }

  // The new element list when some glyph was removed, else nothing.
  // Moves the text matrix past a number of a TJ array.
  void pass_adjustment(float n, float th, float fs) {
    g.text_matrix = concat_matrix(scrub_translate(th * (-n / 1000.0f * fs), 0), g.text_matrix);
  }

  // The box of a glyph, and where a Type 3 glyph draws far from it, the
  // box of its ink: either under an area removes the glyph.
  struct GlyphBoxes {
    PdfRect box;
    std::optional<PdfRect> ink;
  };

  bool glyph_hit(const GlyphBoxes& boxes) { return glyph_hit(boxes.box) || (boxes.ink && glyph_hit(*boxes.ink)); }

  // The boxes of the glyph of `code` at the text position, in default user
  // space; moves the text matrix past the glyph, by `advance`.
  GlyphBoxes place_glyph(const ScrubFont& font, uint32_t code, float k, float fs, float th, float& advance) {
    const float w = font.width_of(code);
    const float w0 = w * font.unit_scale;
    const float wb = w0 > 0 ? w0 : 0.3f;
    const Matrix r = text_to_user(k, fs);
    const MatrixPoint corners[4] = {apply_matrix(r, 0, font.descent), apply_matrix(r, wb, font.descent),
                                    apply_matrix(r, 0, font.ascent), apply_matrix(r, wb, font.ascent)};
    GlyphBoxes out{bounds_of_points(corners), std::nullopt};
    if (const std::array<float, 4>* ink = font.ink_of(code)) {
      const MatrixPoint inked[4] = {apply_matrix(r, (*ink)[0], (*ink)[1]), apply_matrix(r, (*ink)[2], (*ink)[1]),
                                    apply_matrix(r, (*ink)[0], (*ink)[3]), apply_matrix(r, (*ink)[2], (*ink)[3])};
      out.ink = bounds_of_points(inked);
    }
    advance = move_past_glyph(font, code, w0, fs, th);
    return out;
  }

  // Moves the text matrix past a glyph of width `w0` (text space) and
  // answers by how much: place_glyph's step, without the glyph's box.
  float move_past_glyph(const ScrubFont& font, uint32_t code, float w0, float fs, float th) {
    const float ws = (font.code_bytes == 1 && code == 32) ? top().word_spacing : 0.0f;
    const float advance = (w0 * fs + top().char_spacing + ws) * th;
    g.text_matrix = concat_matrix(scrub_translate(advance, 0), g.text_matrix);
    return advance;
  }

  // Most text-showing operations of a page lie far from every box. This
  // moves the text matrix past all the elements exactly as placing their
  // glyphs one by one does, and answers whether one box taken round all
  // their glyphs meets no area, with room to spare for the rounding of the
  // glyph-by-glyph road: then no glyph is hit and none needs its own box.
  // The glyphs lie along the text line of the text matrix they start from,
  // each moved on by the advances before it, so their boxes fit in one band
  // of that line's text space from the first glyph's start to the last
  // one's end, between the font's descent and ascent.
  bool run_misses_areas(const ScrubFont& font, const std::vector<const Object*>& elements, float k, float fs,
                        float th) {
    const Matrix start = g.text_matrix;
    double x = 0, x_low = 0, x_high = 0;
    size_t steps = 0;
    for (const Object* element : elements) {
      const model::String* text = element->as_string();
      if (!text) {
        const float n = element->as_number().value_or(0.0f);
        pass_adjustment(n, th, fs);
        x += double(th * (-n / 1000.0f * fs));
        steps += 1;
        if (!std::isfinite(x)) return false;
        continue;
      }
      const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(text->bytes.data()), text->bytes.size());
      for (const CharCode& c : split_char_codes(font.code_bytes, raw)) {
        const float w0 = font.width_of(c.code) * font.unit_scale;
        const double wide = double(k) * double(w0 > 0 ? w0 : 0.3f);
        if (!std::isfinite(wide)) return false;
        x_low = std::min({x_low, x, x + wide});
        x_high = std::max({x_high, x, x + wide});
        if (const std::array<float, 4>* ink = font.ink_of(c.code)) {
          const double a = x + double(k) * double((*ink)[0]), b = x + double(k) * double((*ink)[2]);
          if (!std::isfinite(a) || !std::isfinite(b)) return false;
          x_low = std::min({x_low, a, b});
          x_high = std::max({x_high, a, b});
        }
        x += double(move_past_glyph(font, c.code, w0, fs, th));
        steps += 1;
        if (!std::isfinite(x)) return false;
      }
    }
    const float low = font.ink_boxes.empty() ? font.descent : std::min(font.descent, font.ink_low);
    const float high = font.ink_boxes.empty() ? font.ascent : std::max(font.ascent, font.ink_high);
    const double y0 = double(fs) * double(low) + double(top().rise);
    const double y1 = double(fs) * double(high) + double(top().rise);
    const Matrix& tm = start;
    const Matrix& ctm = top().ctm;
    double bounds[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    double largest = 0;
    for (const double tx : {x_low, x_high}) {
      for (const double ty : {y0, y1}) {
        const double ux = tx * tm[0] + ty * tm[2] + tm[4];
        const double uy = tx * tm[1] + ty * tm[3] + tm[5];
        const double px = ux * ctm[0] + uy * ctm[2] + ctm[4];
        const double py = ux * ctm[1] + uy * ctm[3] + ctm[5];
        bounds[0] = std::min(bounds[0], px);
        bounds[1] = std::min(bounds[1], py);
        bounds[2] = std::max(bounds[2], px);
        bounds[3] = std::max(bounds[3], py);
        // The sizes of the terms summed, whose rounding the room below
        // must cover even where they cancel out.
        const double terms[4] = {
            std::fabs(tx * tm[0]) + std::fabs(ty * tm[2]) + std::fabs(tm[4]),
            std::fabs(tx * tm[1]) + std::fabs(ty * tm[3]) + std::fabs(tm[5]),
            std::fabs(ux * ctm[0]) + std::fabs(uy * ctm[2]) + std::fabs(ctm[4]),
            std::fabs(ux * ctm[1]) + std::fabs(uy * ctm[3]) + std::fabs(ctm[5])};
        for (double t : terms) largest = std::max(largest, t);
        if (!std::isfinite(px) || !std::isfinite(py)) return false;
      }
    }
    for (float m : tm) largest = std::max(largest, double(std::fabs(m)));
    for (float m : ctm) largest = std::max(largest, double(std::fabs(m)));
    if (!std::isfinite(largest)) return false;
    // Each step of the glyph-by-glyph road rounds its coordinates to a
    // float (a relative error of 6e-8) a few times over; the room is a
    // hundred times that and a point more.
    const double room = 1.0 + largest * 1e-5 * double(steps + 4);
    for (const PdfRect& a : state.areas) {
      if (!(bounds[0] - room > a.x1 || a.x0 > bounds[2] + room || bounds[1] - room > a.y1 ||
            a.y0 > bounds[3] + room)) {
        return false;
      }
    }
    return true;
  }

  // Whether some glyph of the elements lies under a box. When none does
  // the text matrix is left past them all, as the operation leaves it;
  // otherwise where it was.
  bool some_glyph_hit(const ScrubFont& font, const std::vector<const Object*>& elements) {
    const float fs = top().size;
    const float th = top().scale;
    const float k = th * fs;
    const Matrix before = g.text_matrix;
    if (!top().clipped_out && run_misses_areas(font, elements, k, fs, th)) return false;
    g.text_matrix = before;
    for (const Object* element : elements) {
      const model::String* text = element->as_string();
      if (!text) {
        pass_adjustment(element->as_number().value_or(0.0f), th, fs);
        continue;
      }
      const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(text->bytes.data()), text->bytes.size());
      for (const CharCode& c : split_char_codes(font.code_bytes, raw)) {
        float advance = 0;
        if (glyph_hit(place_glyph(font, c.code, k, fs, th, advance))) {
          g.text_matrix = before;
          return true;
        }
      }
    }
    return false;
  }

  // The new element list when some glyph was removed, else nothing. Most
  // text-showing operations of a page hold no glyph under a box: they are
  // only measured, and the list is built for the others.
  std::optional<std::vector<Object>> scrub_glyphs(const ScrubFont& font, const std::vector<const Object*>& elements) {
    if (!some_glyph_hit(font, elements)) return std::nullopt;
    const float fs = top().size;
    const float th = top().scale;
    const float k = th * fs;
    std::vector<Object> kept;
    float pending = 0;  // thousandths of text space, with the sign of TJ numbers
    std::string piece;
    model::StringForm piece_form = model::StringForm::literal;
    bool removed = false;

    auto flush = [&]() {
      if (piece.empty()) return;
      if (std::fabs(pending) > 0.0001f) {
        kept.push_back(Object::real(pending));
        pending = 0;
      }
      kept.push_back(Object::string(piece, piece_form));
      piece.clear();
    };

    for (const Object* element : elements) {
      const model::String* text = element->as_string();
      if (!text) {
        const float n = element->as_number().value_or(0.0f);
        pass_adjustment(n, th, fs);
        pending += n;
        continue;
      }
      const auto& bytes = text->bytes;
      const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      for (const CharCode& c : split_char_codes(font.code_bytes, raw)) {
        float tx = 0;
        if (glyph_hit(place_glyph(font, c.code, k, fs, th, tx))) {
          state.counters.glyphs += 1;
          removed = true;
          flush();
          if (std::fabs(k) > 0.000001f) pending -= tx * 1000.0f / k;
        } else {
          if (piece.empty()) piece_form = text->form;
          piece.append(bytes, c.start, c.end - c.start);
        }
      }
      flush();
    }
    if (!removed) return std::nullopt;
    if (std::fabs(pending) > 0.0001f) kept.push_back(Object::real(pending));
    bool has_string = false;
    for (const Object& o : kept) has_string = has_string || o.as_string() != nullptr;
    if (!has_string) kept.push_back(Object::string(""));
    return kept;
  }

  // The whole operation as one box, for fonts that cannot be measured.
  std::optional<std::vector<Object>> scrub_run(const ScrubFont& font, const std::vector<const Object*>& elements) {
    const float fs = top().size;
    const float th = top().scale;
    size_t n = 0;
    for (const Object* element : elements) {
      if (const model::String* s = element->as_string()) {
        const size_t per = std::max<uint32_t>(font.code_bytes, 1);
        n += (s->bytes.size() + per - 1) / per;
      }
    }
    if (n == 0) n = 1;
    const float nf = static_cast<float>(n);
    const Matrix r = text_to_user(th * fs, fs);
    PdfRect box;
    if (!font.vertical) {
      const MatrixPoint corners[4] = {
          apply_matrix(r, -0.1f, font.descent - 0.1f), apply_matrix(r, nf + 0.1f, font.descent - 0.1f),
          apply_matrix(r, -0.1f, font.ascent + 0.2f), apply_matrix(r, nf + 0.1f, font.ascent + 0.2f)};
      box = bounds_of_points(corners);
      g.text_matrix = concat_matrix(scrub_translate(th * fs * nf, 0), g.text_matrix);
    } else {
      const MatrixPoint corners[4] = {apply_matrix(r, -0.6f, -nf - 0.2f), apply_matrix(r, 0.6f, -nf - 0.2f),
                                      apply_matrix(r, -0.6f, 0.2f), apply_matrix(r, 0.6f, 0.2f)};
      box = bounds_of_points(corners);
      g.text_matrix = concat_matrix(scrub_translate(0, -fs * nf), g.text_matrix);
    }
    // Under a clip that shows nothing the text goes unseen, so unnoted.
    if (top().clipped_out) return std::vector<Object>{};
    if (!overlaps_any_area(state.areas, box)) return std::nullopt;
    state.counters.text_ops += 1;
    return std::vector<Object>{};
  }

  void path_construction(const Operation& op) {
    std::vector<float> v = operand_numbers(op.operands);
    if (op.op == "re" && v.size() == 4) {
      const float x = v[0], y = v[1], w = v[2], h = v[3];
      for (auto [px, py] : {std::pair{x, y}, std::pair{x + w, y}, std::pair{x, y + h}, std::pair{x + w, y + h}}) {
        g.points.push_back(apply_matrix(top().ctm, px, py));
      }
    } else {
      for (size_t i = 0; i + 1 < v.size(); i += 2) g.points.push_back(apply_matrix(top().ctm, v[i], v[i + 1]));
    }
    g.pending_path.push_back(op);
  }

  void path_painting(const Operation& op) {
    std::vector<Operation> held = std::move(g.pending_path);
    std::vector<MatrixPoint> points = std::move(g.points);
    g.pending_path.clear();
    g.points.clear();
    const bool clip = g.clip_pending;
    g.clip_pending = false;
    bool under = op.op != "n" && top().clipped_out;
    // Where the painting may put ink: a stroke's reaches past its centre
    // line by as much as its width, caps and joins allow.
    PdfRect ink{};
    if (!points.empty()) {
      ink = bounds_of_points(points);
      if (path_paint_of(op.op).stroke) {
        const float reach = stroke_reach(top().ctm, stroke_style());
        ink = PdfRect{ink.x0 - reach, ink.y0 - reach, ink.x1 + reach, ink.y1 + reach};
      }
    }
    if (!under && op.op != "n" && !points.empty()) {
      const PdfRect line = bounds_of_points(points);
      under = box_inside_any_area(state.areas, line) ||
              (state.options.touched_paths && overlaps_any_area(state.areas, line));
    }
    if (!under) {
      const bool reaches = op.op != "n" && !points.empty() && overlaps_any_area(state.areas, ink);
      if (reaches && painted_with_tiling(op.op)) state.unscrubbable = true;
      if (reaches && !state.unscrubbable && cut_at_areas(held, op, clip)) return;
      for (Operation& h : held) out.operations.push_back(std::move(h));
      out.operations.push_back(op);
      return;
    }
    state.counters.paths += 1;
    note_removal();
    if (clip) {
      for (Operation& h : held) out.operations.push_back(std::move(h));
      out.operations.push_back(Operation{"n", {}});
    }
  }

  // A painted path that reaches under a box without lying inside one is cut
  // there: what stays outside is painted as before, and nothing of it under
  // a box is left in the content. Answers false when nothing reached under
  // a box after all (or the path cannot be read), the path then kept whole.
  bool cut_at_areas(std::vector<Operation>& held, const Operation& op, bool clip) {
    const PathPaint paint = path_paint_of(op.op);
    std::optional<PathCut> cut = cut_path(held, top().ctm, state.areas, paint, stroke_style());
    if (!cut || !cut->changed) return false;
    state.counters.paths += 1;
    note_removal();
    if (!cut->fill.empty()) {
      for (Operation& piece : cut->fill) out.operations.push_back(std::move(piece));
      out.operations.push_back(Operation{paint.even_odd ? "f*" : "f", {}});
    }
    if (!cut->stroke.empty()) {
      // Ink that still reaches under a box is clipped away there, for the
      // stroke alone.
      const bool clipped = !cut->stroke_clip.empty();
      const bool dashed = stroke_style().dashed;
      if (clipped || dashed) out.operations.push_back(Operation{"q", {}});
      if (clipped) {
        for (Operation& part : cut->stroke_clip) out.operations.push_back(std::move(part));
        out.operations.push_back(Operation{"W", {}});
        out.operations.push_back(Operation{"n", {}});
      }
      if (!dashed) {
        for (Operation& piece : cut->stroke) out.operations.push_back(std::move(piece));
        out.operations.push_back(Operation{"S", {}});
      } else {
        // Dashes start anew with every subpath: each piece is stroked on
        // its own, its pattern moved on by the length before it.
        size_t piece = 0;
        for (size_t i = 0; i < cut->stroke.size(); ++i) {
          if (cut->stroke[i].op == "m") {
            if (i > 0) out.operations.push_back(Operation{"S", {}});
            const double offset = piece < cut->stroke_offsets.size() ? cut->stroke_offsets[piece] : 0;
            piece += 1;
            model::Array pattern;
            for (float v : top().dash) pattern.items.push_back(Object::real(v));
            out.operations.push_back(
                Operation{"d", {Object(std::move(pattern)), Object::real(float(top().dash_phase + offset))}});
          }
          out.operations.push_back(std::move(cut->stroke[i]));
        }
        out.operations.push_back(Operation{"S", {}});
      }
      if (clipped || dashed) out.operations.push_back(Operation{"Q", {}});
    }
    // A clip the path also set applies after its painting, as before.
    if (clip) {
      for (Operation& h : held) out.operations.push_back(std::move(h));
      out.operations.push_back(Operation{"n", {}});
    }
    return true;
  }

  StrokeStyle stroke_style() {
    const bool dashed = std::any_of(top().dash.begin(), top().dash.end(), [](float v) { return v > 0; });
    return StrokeStyle{top().line_width, top().line_cap, top().line_join, top().miter_limit, dashed};
  }

  // The dash pattern from "d" operands or an /D entry: [array phase].
  void set_dash(const Object& array, const Object& phase) {
    const model::Array* items = model::resolve_reference(state.model, array).as_array();
    if (!items) return;
    top().dash.clear();
    for (const Object& item : items->items) {
      top().dash.push_back(model::resolve_reference(state.model, item).as_number().value_or(0.0f));
    }
    top().dash_phase = model::resolve_reference(state.model, phase).as_number().value_or(0.0f);
  }

  bool painted_with_tiling(const std::string& o) {
    const bool fills = o != "S" && o != "s";
    const bool strokes = o == "S" || o == "s" || o == "B" || o == "B*" || o == "b" || o == "b*";
    return (fills && top().fill_tiling) || (strokes && top().stroke_tiling);
  }

  // "scn"/"SCN" whose last operand names a pattern: whether it tiles.
  bool selects_tiling(const Operation& op) {
    if (op.operands.empty()) return false;
    const Dictionary* pattern = scrub_resource_entry(state.model, resources, "Pattern", op.operands.back());
    const Object* type = pattern ? pattern->get("PatternType") : nullptr;
    return type && model::resolve_reference(state.model, *type).as_integer() == 1;
  }

  // A soft mask's group is a content of its own that the walk does not
  // rewrite; set over a box, it keeps what it draws there.
  void set_graphics_state(const Operation& op) {
    if (op.operands.empty()) return;
    const Dictionary* gs = scrub_resource_entry(state.model, resources, "ExtGState", op.operands[0]);
    if (const Object* lw = gs ? gs->get("LW") : nullptr) {
      if (auto width = model::resolve_reference(state.model, *lw).as_number()) top().line_width = *width;
    }
    if (const Object* lc = gs ? gs->get("LC") : nullptr) {
      if (auto cap = model::resolve_reference(state.model, *lc).as_integer()) {
        top().line_cap = int(std::clamp<int64_t>(*cap, 0, 2));
      }
    }
    if (const Object* lj = gs ? gs->get("LJ") : nullptr) {
      if (auto join = model::resolve_reference(state.model, *lj).as_integer()) {
        top().line_join = int(std::clamp<int64_t>(*join, 0, 2));
      }
    }
    if (const Object* d = gs ? gs->get("D") : nullptr) {
      const model::Array* pair = model::resolve_reference(state.model, *d).as_array();
      if (pair && pair->items.size() == 2) set_dash(pair->items[0], pair->items[1]);
    }
    if (const Object* ml = gs ? gs->get("ML") : nullptr) {
      if (auto limit = model::resolve_reference(state.model, *ml).as_number()) top().miter_limit = *limit;
    }
    const Object* smask_entry = gs ? gs->get("SMask") : nullptr;
    const Dictionary* smask = smask_entry ? model::resolve_reference(state.model, *smask_entry).as_dict() : nullptr;
    const Object* group_entry = smask ? smask->get("G") : nullptr;
    const model::Stream* group =
        group_entry ? model::resolve_reference(state.model, *group_entry).as_stream() : nullptr;
    if (!group) return;
    std::optional<PdfRect> footprint = scrub_form_footprint(state.model, group->dict, top().ctm);
    if (!footprint || overlaps_any_area(state.areas, *footprint)) state.unscrubbable = true;
  }

  void inline_image(const Operation& op) {
    if (top().clipped_out) {
      note_removal();
      return;
    }
    if (overlaps_any_area(state.areas, unit_square_bounds(top().ctm))) {
      state.counters.images_removed += 1;
      note_removal();
      return;
    }
    out.operations.push_back(op);
  }

  void draw_xobject(const Operation& op) {
    const std::string name = op.operands[0].as_name() ? op.operands[0].as_name()->bytes : std::string();
    if (top().clipped_out) {
      out.replaced_names.insert(name);
      note_removal();
      return;
    }
    XObjectOutcome outcome = scrub_xobject(state, resources, name, top().ctm, g);
    switch (outcome.kind) {
      case XObjectOutcomeKind::keep:
        out.operations.push_back(op);
        return;
      case XObjectOutcomeKind::remove:
        out.replaced_names.insert(name);
        note_removal();
        return;
      case XObjectOutcomeKind::replace: {
        std::string fresh = new_scrub_name(state);
        out.operations.push_back(Operation{"Do", {Object::name(fresh)}});
        out.new_xobjects.push_back(NamedXObject{std::move(fresh), std::move(outcome.replacement)});
        out.replaced_names.insert(name);
        note_removal();
        return;
      }
    }
  }

  // A text object whose clipping glyphs were all removed would set no clip
  // at all: whatever it was to show through its letters (a shading, a
  // picture, a form) would cover the page. Its clip is made one that shows
  // nothing (a path of a single point), and what is painted under it until
  // the graphics state is restored is dropped, so no reader shows any of it.
  void end_text_object() {
    const bool emptied = g.clip_glyphs_removed && !g.clip_glyphs_kept;
    g.clip_glyphs_removed = false;
    g.clip_glyphs_kept = false;
    if (!emptied) return;
    out.operations.push_back(Operation{"m", {Object::integer(0), Object::integer(0)}});
    out.operations.push_back(Operation{"W", {}});
    out.operations.push_back(Operation{"n", {}});
    top().clipped_out = true;
    note_removal();
  }

  // A section that lost content loses the text that stands in for it.
  void close_section(const OpenSection& section) {
    if (!section.removed_inside || !section.output_index) return;
    Operation& bdc = out.operations[*section.output_index];
    if (bdc.operands.size() < 2) return;
    Object& props = bdc.operands[1];
    if (Dictionary* inline_dict = props.as_dict()) {
      note_mcid(*inline_dict);
      for (std::string_view key : kScrubTextKeys) inline_dict->remove(key);
      return;
    }
    const model::Name* name = props.as_name();
    if (!name) return;
    const Object* entry = resources.get("Properties");
    const Dictionary* properties = entry ? model::resolve_reference(state.model, *entry).as_dict() : nullptr;
    const Object* named = properties ? properties->get(name->bytes) : nullptr;
    const Dictionary* list = named ? model::resolve_reference(state.model, *named).as_dict() : nullptr;
    if (!list) return;
    note_mcid(*list);
    bool has_text = false;
    for (std::string_view key : kScrubTextKeys) has_text = has_text || list->has(key);
    if (!has_text) return;
    // An inline copy without the text; entries that are references cannot
    // stand inline, so they are left out with it.
    Dictionary copy;
    for (const auto& [key, value] : *list) {
      bool text_key = false;
      for (std::string_view k : kScrubTextKeys) text_key = text_key || key == k;
      if (!text_key && !value.is_reference()) copy.set(key, value);
    }
    // The named list itself, text included, leaves the resources unless
    // another section still uses it.
    out.replaced_properties.insert(name->bytes);
    props = Object(std::move(copy));
  }

  void note_mcid(const Dictionary& list) {
    const Object* mcid = list.get("MCID");
    if (auto n = mcid ? model::resolve_reference(state.model, *mcid).as_integer() : std::nullopt) {
      state.emptied_mcids.insert(*n);
    }
  }

  void run(std::span<Operation> operations) {
    for (Operation& op : operations) step(op);
    while (!sections.empty()) {
      close_section(sections.back());
      sections.pop_back();
    }
  }

  // The terms cut from the strings of an operation that shows no glyph.
  // Whether a property list loses a term or an operator unknown to readers
  // does, the operation stays: only the term goes.
  void cut_terms_from_operands(Operation& op) {
    bool cut = false;
    for (Object& operand : op.operands) cut = cut_terms_from_object(operand) || cut;
    if (cut) out.changed = true;
  }

  bool cut_terms_from_object(Object& o) {
    if (model::String* s = std::get_if<model::String>(&o.value())) {
      return cut_terms_from_string(*s, state.options.terms);
    }
    bool cut = false;
    if (model::Array* a = o.as_array()) {
      for (Object& item : a->items) cut = cut_terms_from_object(item) || cut;
    } else if (Dictionary* d = o.as_dict()) {
      for (auto& entry : *d) cut = cut_terms_from_object(entry.second) || cut;
    }
    return cut;
  }

  // What an operator family's step made of an operation: not one of its
  // operators, one kept as it is (moved into the output by `step`), or one
  // it took (written or dropped itself).
  enum class Handled { other, kept, taken };

  // Moves `op` into the output when it is kept as it is.
  void step(Operation& op) {
    const std::string& o = op.op;
    const size_t n = op.operands.size();
    if (!state.options.terms.empty() && n != 0 && o != "Tj" && o != "TJ" && o != "'" && o != "\"") {
      cut_terms_from_operands(op);
    }
    // The families' operators are disjoint: at most one of them handles it.
    Handled handled = graphics_state_step(op);
    if (handled == Handled::other) handled = text_step(op);
    if (handled == Handled::other) handled = path_step(op);
    if (handled == Handled::other) handled = drawing_step(op);
    if (handled == Handled::other) handled = colour_and_line_step(op);
    if (handled == Handled::other) handled = marked_content_step(op);
    if (handled != Handled::taken) out.operations.push_back(std::move(op));
  }

  // cm, q, Q and gs.
  Handled graphics_state_step(Operation& op) {
    const std::string& o = op.op;
    const size_t n = op.operands.size();
    if (o == "cm") {
      if (n == 6) {
        std::vector<float> v = operand_numbers(op.operands);
        top().ctm = concat_matrix(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}, top().ctm);
      }
    } else if (o == "q") {
      g.stack.push_back(top());
    } else if (o == "Q") {
      if (g.stack.size() >= 2) g.stack.pop_back();
    } else if (o == "gs") {
      set_graphics_state(op);
    } else {
      return Handled::other;
    }
    return Handled::kept;
  }

  // The text object, text state, positioning and showing operators.
  Handled text_step(Operation& op) {
    const std::string& o = op.op;
    const size_t n = op.operands.size();
    if (o == "BT") {
      g.text_matrix = kIdentityMatrix;
      g.line_matrix = kIdentityMatrix;
      g.clip_glyphs_removed = false;
      g.clip_glyphs_kept = false;
    } else if (o == "ET") {
      out.operations.push_back(std::move(op));
      end_text_object();
      return Handled::taken;
    } else if (o == "Tr") {
      if (n == 1) top().render_mode = static_cast<int>(scrub_number(op.operands[0]));
    } else if (o == "Tc" || o == "Tw" || o == "TL" || o == "Ts" || o == "Tz") {
      if (n >= 1) {
        const float v = scrub_number(op.operands[0]);
        if (o == "Tc") top().char_spacing = v;
        if (o == "Tw") top().word_spacing = v;
        if (o == "TL") top().leading = v;
        if (o == "Ts") top().rise = v;
        if (o == "Tz") top().scale = v / 100.0f;
      }
    } else if (o == "Tf") {
      if (n == 2) {
        top().font = scrub_select_font(state, resources, op.operands[0]);
        top().size = scrub_number(op.operands[1]);
      }
    } else if (o == "Td" || o == "TD") {
      if (n == 2) {
        const float tx = scrub_number(op.operands[0]);
        const float ty = scrub_number(op.operands[1]);
        if (o == "TD") top().leading = -ty;
        g.line_matrix = concat_matrix(scrub_translate(tx, ty), g.line_matrix);
        g.text_matrix = g.line_matrix;
      }
    } else if (o == "Tm") {
      if (n == 6) {
        std::vector<float> v = operand_numbers(op.operands);
        g.line_matrix = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        g.text_matrix = g.line_matrix;
      }
    } else if (o == "T*") {
      next_line();
    } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"") {
      show_text(op);
      return Handled::taken;
    } else {
      return Handled::other;
    }
    return Handled::kept;
  }

  // Path construction, clipping and painting: each written by its own step.
  Handled path_step(Operation& op) {
    const std::string& o = op.op;
    if (o == "m" || o == "l" || o == "c" || o == "v" || o == "y" || o == "h" || o == "re") {
      path_construction(op);
    } else if (o == "W" || o == "W*") {
      g.clip_pending = true;
      g.pending_path.push_back(op);
    } else if (o == "S" || o == "s" || o == "f" || o == "F" || o == "f*" || o == "B" || o == "B*" || o == "b" ||
               o == "b*" || o == "n") {
      path_painting(op);
    } else {
      return Handled::other;
    }
    return Handled::taken;
  }

  // Shadings, inline images and XObjects.
  Handled drawing_step(Operation& op) {
    const std::string& o = op.op;
    if (o == "sh") {
      if (top().clipped_out) {
        note_removal();
        return Handled::taken;
      }
    } else if (o == "BI") {
      inline_image(op);
      return Handled::taken;
    } else if (o == "Do") {
      if (!op.operands.empty()) {
        draw_xobject(op);
        return Handled::taken;
      }
    } else {
      return Handled::other;
    }
    return Handled::kept;
  }

  // Colours (whether a tiling pattern paints) and the line's style.
  Handled colour_and_line_step(Operation& op) {
    const std::string& o = op.op;
    const size_t n = op.operands.size();
    if (o == "scn" || o == "SCN") {
      (o == "scn" ? top().fill_tiling : top().stroke_tiling) = selects_tiling(op);
    } else if (o == "g" || o == "rg" || o == "k" || o == "sc" || o == "cs") {
      top().fill_tiling = false;
    } else if (o == "G" || o == "RG" || o == "K" || o == "SC" || o == "CS") {
      top().stroke_tiling = false;
    } else if (o == "w") {
      if (n == 1) top().line_width = operand_numbers(op.operands)[0];
    } else if (o == "J" || o == "j") {
      // Styles out of range are held to the nearest (numbers that are none
      // to the first).
      const float v = n == 1 ? operand_numbers(op.operands)[0] : 0;
      if (n == 1) (o == "J" ? top().line_cap : top().line_join) = !(v >= 0) ? 0 : v >= 2 ? 2 : int(v);
    } else if (o == "d") {
      if (n == 2) set_dash(op.operands[0], op.operands[1]);
    } else if (o == "M") {
      if (n == 1) top().miter_limit = operand_numbers(op.operands)[0];
    } else {
      return Handled::other;
    }
    return Handled::kept;
  }

  // Marked-content sections: a section opened is written at once, since
  // closing it may change its property list in the output.
  Handled marked_content_step(Operation& op) {
    const std::string& o = op.op;
    if (o == "BMC" || o == "BDC") {
      out.operations.push_back(op);
      sections.push_back(OpenSection{o == "BDC" ? std::optional<size_t>(out.operations.size() - 1) : std::nullopt});
      return Handled::taken;
    }
    if (o == "EMC") {
      if (!sections.empty()) {
        close_section(sections.back());
        sections.pop_back();
      }
      return Handled::kept;
    }
    return Handled::other;
  }
};

}  // namespace

ScrubGraphics::ScrubGraphics(const Matrix& ctm, uint32_t depth_) : depth(depth_) {
  GraphicsEntry entry;
  entry.ctm = ctm;
  stack.push_back(std::move(entry));
}

ScrubState::ScrubState(const model::ObjectModel& model_, std::vector<PdfRect> areas_, ScrubOptions options_)
    : model(model_), areas(std::move(areas_)), options(options_) {}

std::set<std::string> property_names_used(std::span<const Operation> operations) {
  std::set<std::string> names;
  for (const Operation& op : operations) {
    if (op.op == "BDC" && op.operands.size() >= 2) {
      if (const model::Name* n = op.operands[1].as_name()) names.insert(n->bytes);
    }
  }
  return names;
}

std::string new_scrub_name(ScrubState& state) {
  state.names += 1;
  return "QvRd" + model::unique_resource_name("x") + std::to_string(state.names);
}

ScrubResult scrub_content(ScrubState& state, ScrubGraphics& graphics, std::span<Operation> operations,
                          const Dictionary& resources) {
  Interpreter interpreter{state, graphics, resources, {}, {}};
  interpreter.out.operations.reserve(operations.size());
  interpreter.run(operations);
  return std::move(interpreter.out);
}

XObjectOutcome scrub_xobject(ScrubState& state, const Dictionary& resources, const std::string& name,
                             const Matrix& ctm, const ScrubGraphics& graphics) {
  const model::ObjectModel& model = state.model;
  XObjectOutcome keep;
  const Object* entry = resources.get("XObject");
  const Dictionary* xobjects = entry ? model::resolve_reference(model, *entry).as_dict() : nullptr;
  if (!xobjects) return keep;
  const Object* value = xobjects->get(name);
  if (!value || !value->is_reference()) return keep;
  const model::ObjectId id = *value->as_reference();
  const Object* target = model.get(id);
  const model::Stream* stream = target ? target->as_stream() : nullptr;
  if (!stream) return keep;
  const Object* subtype_entry = stream->dict.get("Subtype");
  const Object* subtype = subtype_entry ? &model::resolve_reference(model, *subtype_entry) : nullptr;
  if (!subtype || !subtype->as_name()) return keep;

  if (subtype->is_name("Image")) {
    if (!overlaps_any_area(state.areas, unit_square_bounds(ctm))) return keep;
    if (state.image_budget == 0) {
      state.exhausted = true;
      return keep;
    }
    state.image_budget -= 1;
    state.replaced_ids.insert(id);
    auto redacted = redact_image_pixels(model, *stream, ctm, state.areas, state.options.fill);
    if (!redacted) {
      state.counters.images_removed += 1;
      return XObjectOutcome{XObjectOutcomeKind::remove, nullptr};
    }
    state.counters.images_painted += 1;
    return XObjectOutcome{XObjectOutcomeKind::replace,
                          std::make_shared<const NewXObject>(NewXObject{std::move(*redacted)})};
  }
  if (!subtype->is_name("Form")) return keep;
  if (state.areas.empty()) return keep;
  const Object* matrix_entry = stream->dict.get("Matrix");
  const Matrix fm = form_matrix(model, matrix_entry ? &model::resolve_reference(model, *matrix_entry) : nullptr)
                           .value_or(kIdentityMatrix);
  const Matrix m = concat_matrix(fm, ctm);
  if (std::optional<PdfRect> footprint = scrub_form_footprint(model, stream->dict, ctm)) {
    if (!overlaps_any_area(state.areas, *footprint)) return keep;
  }
  // From here on the form may draw under a box: one the walk cannot
  // follow (nested past its depth, drawing itself, unreadable) must not be
  // kept as it is, since its images, paths and text would stay there.
  if (graphics.depth > kMaxScrubFormDepth || state.visiting.contains(id)) {
    state.unscrubbable = true;
    return keep;
  }
  if (state.form_budget == 0) {
    state.exhausted = true;
    return keep;
  }
  state.form_budget -= 1;
  std::vector<uint8_t> bytes = model::decoded_stream_content(*stream);
  auto parsed = model::parse_content(bytes);
  if (!parsed) {
    state.unscrubbable = true;
    return keep;
  }
  const Dictionary* own = nullptr;
  if (const Object* r = stream->dict.get("Resources")) own = model::resolve_reference(model, *r).as_dict();
  const Dictionary& form_resources = own ? *own : resources;

  state.visiting.insert(id);
  ScrubGraphics inner(m, graphics.depth + 1);
  const GraphicsEntry& caller = graphics.stack.back();
  GraphicsEntry& first = inner.stack.front();
  first.font = caller.font;
  first.size = caller.size;
  first.char_spacing = caller.char_spacing;
  first.word_spacing = caller.word_spacing;
  first.scale = caller.scale;
  first.leading = caller.leading;
  first.rise = caller.rise;
  ScrubResult r = scrub_content(state, inner, parsed->operations, form_resources);
  state.visiting.erase(id);
  if (!r.changed) return keep;

  state.replaced_ids.insert(id);
  ScrubbedForm form;
  form.dictionary = stream->dict;
  // The drawing program's private copy of the artwork and metadata that may
  // hold a thumbnail would carry the removed content on.
  form.dictionary.remove("PieceInfo");
  form.dictionary.remove("Metadata");
  form.used_names = xobject_names_used(r.operations);
  form.used_properties = property_names_used(r.operations);
  form.content = model::encode_content(model::Content{std::move(r.operations)});
  if (!r.new_xobjects.empty() || !r.replaced_names.empty() || !r.replaced_properties.empty()) {
    form.resources = form_resources;
  }
  form.replaced_properties = std::move(r.replaced_properties);
  form.new_xobjects = std::move(r.new_xobjects);
  form.replaced_names = std::move(r.replaced_names);
  return XObjectOutcome{XObjectOutcomeKind::replace, std::make_shared<const NewXObject>(NewXObject{std::move(form)})};
}

}  // namespace qv
