#include "pdf/annotate/read.h"

#include <charconv>
#include <cmath>

#include "base/color.h"
#include "pdf/annotate/annotation_id.h"
#include "pdf/annotate/writer.h"
#include "pdf/engine/content.h"
#include "pdf/engine/document.h"
#include "base/json.h"
#include "pdf/geometry/view_geometry.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"

namespace qv {

using model::Dictionary;
using model::Object;

namespace {

// The side of the icon the renderer draws for a note that has no appearance.
constexpr float kNoteIconSize = 20.0f;

// Whether /AP names a normal appearance (the renderer then draws it rather than one of its own).
bool has_normal_appearance(const model::ObjectModel& doc, const Dictionary& annot) {
  const Dictionary* ap = model::get_dictionary(doc, annot, "AP");
  if (!ap) return false;
  const Object* n = model::get_resolved(doc, *ap, "N");
  return n && (n->as_dict() || n->as_stream());
}

std::array<float, 2> read_map(const Matrix& m, float x, float y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// The numbers before the last occurrence of `op` among the tokens, when
// `count` tokens stand before it and all parse.
std::optional<std::vector<float>> read_operands_before(const std::vector<std::string>& tokens, std::string_view op,
                                                       size_t count) {
  for (size_t i = tokens.size(); i-- > 0;) {
    if (tokens[i] != op) continue;
    if (i < count) return std::nullopt;
    std::vector<float> values;
    for (size_t k = i - count; k < i; ++k) {
      auto v = parse_decimal_token(tokens[k]);
      if (!v) return std::nullopt;
      values.push_back(*v);
    }
    return values;
  }
  return std::nullopt;
}

Json read_optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<float> parse_decimal_token(const std::string& token) {
  float value = 0;
  const char* begin = token.data();
  const char* end = token.data() + token.size();
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && (*begin == '+' || *begin == '-')) return std::nullopt;
  }
  if (begin == end) return std::nullopt;
  auto res = std::from_chars(begin, end, value);
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  return value;
}

std::optional<Rgb> da_text_color(const std::vector<std::string>& tokens) {
  if (auto v = read_operands_before(tokens, "rg", 3)) return Rgb{(*v)[0], (*v)[1], (*v)[2]};
  if (auto g = read_operands_before(tokens, "g", 1)) return Rgb{(*g)[0], (*g)[0], (*g)[0]};
  return std::nullopt;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char32_t c : model::decode_utf8(text)) {
    if (model::is_unicode_space(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      model::append_utf8(word, c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::optional<Area> quad_bounds(const Matrix& view, std::span<const float> numbers) {
  if (numbers.size() < 2) return std::nullopt;
  PointBounds bounds;
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
    auto p = read_map(view, numbers[i], numbers[i + 1]);
    bounds.add(p[0], p[1]);
  }
  return bounds.area();
}

std::optional<std::string> name_item_text(const Object& item) {
  if (const model::Name* name = item.as_name()) return name->bytes;
  return std::nullopt;
}

std::vector<Area> positive_rects(std::span<const Area> boxes) {
  std::vector<Area> out;
  for (const Area& b : boxes) {
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.w) || !std::isfinite(b.h)) continue;
    if (!(b.w > 0 && b.w < 100000 && b.h > 0 && b.h < 100000)) continue;
    out.push_back(Area{b.x, b.y, b.w, b.h});
  }
  return out;
}

std::optional<AnnotationKind> annotation_kind_of_subtype(std::string_view s) {
  if (s.empty() || s == "Link" || s == "Popup" || s == "Widget") return std::nullopt;
  if (s == "Highlight") return AnnotationKind::highlight;
  if (s == "Underline") return AnnotationKind::underline;
  if (s == "StrikeOut") return AnnotationKind::strikeout;
  if (s == "Squiggly") return AnnotationKind::squiggly;
  if (s == "Text") return AnnotationKind::note;
  if (s == "Ink") return AnnotationKind::ink;
  if (s == "Square") return AnnotationKind::square;
  if (s == "Circle") return AnnotationKind::circle;
  if (s == "Line") return AnnotationKind::line;
  if (s == "FreeText") return AnnotationKind::freetext;
  if (s == "Stamp") return AnnotationKind::stamp;
  return AnnotationKind::other;
}

namespace {

// The box the annotation shows on the page, in view space.
Area read_drawn_rect(const model::ObjectModel& doc, const Matrix& view, const Dictionary& annot, AnnotationKind kind,
                     const std::vector<float>& rect) {
  float x0 = std::fmin(rect[0], rect[2]), y0 = std::fmin(rect[1], rect[3]);
  float x1 = std::fmax(rect[0], rect[2]), y1 = std::fmax(rect[1], rect[3]);
  if (kind == AnnotationKind::note && !has_normal_appearance(doc, annot)) {
    // A note without an appearance of its own is drawn by the renderer as
    // its icon, a square of kNoteIconSize points up and right from the lower
    // left corner of /Rect, whatever the size of /Rect (often a few points):
    // the listing answers the box that is drawn, which is the one people
    // press, and the one an edit then writes with an appearance of ours.
    x1 = x0 + kNoteIconSize;
    y1 = y0 + kNoteIconSize;
  }
  const float flags = std::trunc(model::get_number(doc, annot, "F").value_or(0.0f));
  const int64_t bits = std::isfinite(flags) && std::fabs(flags) < 9.0e18f ? static_cast<int64_t>(flags) : 0;
  if (writes_upright(kind) && (bits & kNoRotateFlag) != 0) {
    // Drawn upright from the upper-left corner of /Rect (the way it is
    // written): the box keeps its size and turns with nothing.
    const MatrixPoint corner = apply_matrix(view, x0, y1);
    return Area{corner.x, corner.y, x1 - x0, y1 - y0};
  }
  return transform_rect_bounds(view, x0, y0, x1, y1);
}

// The border's width: /BS /W first, then the third number of /Border, else 1.
float read_border_width(const model::ObjectModel& doc, const Dictionary& annot) {
  float width = 1.0f;
  const Dictionary* bs = model::get_dictionary(doc, annot, "BS");
  std::optional<float> bs_width = bs ? model::get_number(doc, *bs, "W") : std::nullopt;
  if (bs_width) {
    width = *bs_width;
  } else if (std::vector<float> border = model::get_number_array(doc, annot, "Border"); border.size() >= 3) {
    width = border[2];
  }
  return width;
}

// The quads of text markup, the strokes of ink and the ends of a line, each
// mapped to view space.
void read_shape(const model::ObjectModel& doc, const Matrix& view, const Dictionary& annot, AnnotationInfo& info) {
  const std::vector<float> quads = model::get_number_array(doc, annot, "QuadPoints");
  for (size_t i = 0; i + 8 <= quads.size(); i += 8) {
    if (auto q = quad_bounds(view, std::span<const float>(quads.data() + i, 8))) info.quads.push_back(*q);
  }

  if (const Object* ink = model::get_resolved(doc, annot, "InkList"); ink && ink->as_array()) {
    for (const Object& item : ink->as_array()->items) {
      std::vector<float> n = model::number_array(doc, item);
      InkStroke stroke;
      for (size_t i = 0; i + 1 < n.size(); i += 2) {
        auto p = read_map(view, n[i], n[i + 1]);
        stroke.push_back({p[0], p[1]});
      }
      info.ink.push_back(std::move(stroke));
    }
  }

  if (std::vector<float> l = model::get_number_array(doc, annot, "L"); l.size() == 4) {
    auto p = read_map(view, l[0], l[1]);
    auto q = read_map(view, l[2], l[3]);
    info.line = LinePoints{p[0], p[1], q[0], q[1]};
  }
}

// The colors, and what each kind keeps of its own: a line with an ending
// drawn is an arrow, a note its icon, a stamp its name. Free text takes its
// text color from /DA and its fill from /C.
void read_kind_and_colors(const model::ObjectModel& doc, const Dictionary& annot, const std::vector<std::string>& da,
                          AnnotationInfo& info) {
  const std::vector<float> c = model::get_number_array(doc, annot, "C");
  const std::vector<float> ic = model::get_number_array(doc, annot, "IC");
  switch (info.kind) {
    case AnnotationKind::line: {
      const Object* le = model::get_resolved(doc, annot, "LE");
      if (le && le->as_array()) {
        for (const Object& item : le->as_array()->items) {
          auto name = name_item_text(item);
          if (name && *name != "None") {
            info.kind = AnnotationKind::arrow;
            break;
          }
        }
      }
      info.color = color_to_hex(c);
      info.fill = color_to_hex(ic);
      break;
    }
    case AnnotationKind::note:
      info.icon = model::get_name(doc, annot, "Name");
      info.color = color_to_hex(c);
      info.fill = color_to_hex(ic);
      break;
    case AnnotationKind::stamp:
      info.stamp = model::get_name(doc, annot, "Name");
      info.color = color_to_hex(c);
      info.fill = color_to_hex(ic);
      break;
    case AnnotationKind::freetext: {
      info.color = annotation_color_hex(da_text_color(da).value_or(Rgb{0, 0, 0}));
      info.fill = color_to_hex(c);
      break;
    }
    default:
      info.color = color_to_hex(c);
      info.fill = color_to_hex(ic);
      break;
  }
}

// Visibility, identity, opacity, the texts and the font size; read after the
// kind is settled, since whether it may be edited depends on it.
void read_state_and_text(const model::ObjectModel& doc, std::optional<model::ObjectId> id, const Dictionary& annot,
                         const std::vector<std::string>& da, AnnotationInfo& info) {
  if (auto flags = model::get_number(doc, annot, "F")) {
    const float f = std::trunc(*flags);
    const int64_t bits = std::isfinite(f) && std::fabs(f) < 9.0e18f ? static_cast<int64_t>(f) : 0;
    info.hidden = (bits & 2) != 0 || (bits & 32) != 0;
  }
  if (id) info.id = std::to_string(id->number) + " " + std::to_string(id->generation);
  info.editable = id.has_value() && info.kind != AnnotationKind::other;
  if (auto ca = model::get_number(doc, annot, "CA")) {
    info.opacity = std::fmin(std::fmax(*ca, 0.0f), 1.0f);
  }
  info.contents = entry_text(doc, annot, "Contents").value_or("");
  info.author = entry_text(doc, annot, "T");
  info.modified = entry_text(doc, annot, "M");
  for (size_t i = 0; i < da.size(); ++i) {
    if (da[i] != "Tf") continue;
    if (i > 0) {
      auto v = parse_decimal_token(da[i - 1]);
      if (v && *v > 0) info.font_size = *v;
    }
    break;
  }
  if (info.kind == AnnotationKind::stamp) info.image = !info.stamp || !stamp_name_table(*info.stamp);
}

}  // namespace

std::optional<AnnotationInfo> read_annotation(const model::ObjectModel& doc, uint32_t page, const Matrix& view,
                                              std::optional<model::ObjectId> id, const Dictionary& annot) {
  auto subtype = model::get_name(doc, annot, "Subtype");
  if (!subtype) return std::nullopt;
  auto kind = annotation_kind_of_subtype(*subtype);
  if (!kind) return std::nullopt;
  std::vector<float> rect = model::get_number_array(doc, annot, "Rect");
  if (rect.size() != 4) return std::nullopt;

  AnnotationInfo info;
  info.kind = *kind;
  info.subtype = *subtype;
  info.page = page;
  info.rect = read_drawn_rect(doc, view, annot, *kind, rect);
  const std::vector<std::string> da = split_white_space(entry_text(doc, annot, "DA").value_or(""));
  info.width = is_text_markup(info.kind) ? 0.0f : std::fmax(read_border_width(doc, annot), 0.0f);
  read_shape(doc, view, annot, info);
  read_kind_and_colors(doc, annot, da, info);
  read_state_and_text(doc, id, annot, da, info);
  return info;
}

void read_pages_annotations(const model::ObjectModel& doc, const std::vector<model::ObjectId>& pages, size_t first,
                            size_t last, std::vector<AnnotationInfo>& out) {
  for (size_t i = first; i < last && i < pages.size(); ++i) {
    const std::vector<Object> items = model::page_annots(doc, pages[i]);
    if (items.empty()) continue;
    const Matrix view = page_view_geometry(doc, pages[i]);
    for (size_t k = 0; k < items.size(); ++k) {
      const Object& item = items[k];
      std::optional<model::ObjectId> id = model::reference_id(item);
      const Dictionary* dict = model::dereference(doc, item).as_dict();
      if (!dict) continue;
      auto info = read_annotation(doc, static_cast<uint32_t>(i), view, id, *dict);
      if (!info) continue;
      // Stored in /Annots itself: named by its place, and edited as any other.
      if (!id) {
        info->id = inline_annotation_id(static_cast<uint32_t>(i), k, *dict);
        info->editable = info->kind != AnnotationKind::other;
      }
      out.push_back(std::move(*info));
    }
  }
}

Result<bool> list_annotations_turn(EngineContext& ctx, AnnotationListing& listing, uint32_t pages_per_turn) {
  auto found = find_document(ctx, listing.doc);
  if (!found) return std::unexpected(found.error());
  auto view = listing_view(ctx, listing.doc);
  if (!view) return std::unexpected(view.error());
  // An edit (or an undo) between two turns made another record: what was
  // read belongs to the one before, so the listing starts over on the new one.
  if (!listing.started || listing.revision != (*found)->revision) {
    listing.started = true;
    listing.revision = (*found)->revision;
    listing.pages = model::page_ids(**view);
    listing.next_page = 0;
    listing.found.clear();
  }
  const size_t last = std::min(listing.pages.size(), listing.next_page + std::max<size_t>(pages_per_turn, 1));
  read_pages_annotations(**view, listing.pages, listing.next_page, last, listing.found);
  listing.next_page = last;
  return listing.next_page >= listing.pages.size();
}

Json annotation_info_to_json(const AnnotationInfo& a) {
  Json out = Json::object();
  out["id"] = a.id;
  out["page"] = a.page;
  out["kind"] = std::string(annotation_kind_name(a.kind));
  out["subtype"] = a.subtype;
  out["rect"] = area_to_json(a.rect);
  out["color"] = read_optional_text(a.color);
  out["fill"] = read_optional_text(a.fill);
  out["opacity"] = json_f32(a.opacity);
  out["width"] = json_f32(a.width);
  Json quads = Json::array();
  for (const Area& q : a.quads) quads.push_back(area_to_json(q));
  out["quads"] = std::move(quads);
  Json ink = Json::array();
  for (const auto& stroke : a.ink) {
    Json points = Json::array();
    for (const auto& p : stroke) points.push_back(Json::array({json_f32(p[0]), json_f32(p[1])}));
    ink.push_back(std::move(points));
  }
  out["ink"] = std::move(ink);
  if (a.line) {
    const auto& l = *a.line;
    out["line"] = Json::array({json_f32(l[0]), json_f32(l[1]), json_f32(l[2]), json_f32(l[3])});
  } else {
    out["line"] = nullptr;
  }
  out["contents"] = a.contents;
  out["author"] = read_optional_text(a.author);
  out["modified"] = read_optional_text(a.modified);
  out["fontSize"] = json_f32(a.font_size);
  out["stamp"] = read_optional_text(a.stamp);
  out["image"] = a.image;
  out["editable"] = a.editable;
  out["hidden"] = a.hidden;
  return out;
}

Json annotation_list_to_json(const std::vector<AnnotationInfo>& list) {
  Json out = Json::array();
  for (const auto& a : list) out.push_back(annotation_info_to_json(a));
  return out;
}

}  // namespace qv
