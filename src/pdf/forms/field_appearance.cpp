/*
 * Draws form field widgets and stores the result as their appearance streams.
 * regenerate_field_appearance finds the field and passes it to regenerate_listed_field_appearance,
 * which sets the state of check boxes and radio buttons, and for text, combo and list fields
 * builds a stream per widget. For each of these, field_widget_appearance gathers size, turn,
 * colours and font size in a WidgetLook, paints background and border, sets a clip and has the
 * list or text function write the content. The remaining functions edit single dictionary entries,
 * tell whether an appearance paints anything, and create the on and off looks of check and radio
 * widgets.
 */
#include "pdf/forms/field_appearance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/unicode.h"
#include "pdf/annotate/appearance.h"
#include "pdf/annotate/read.h"
#include "pdf/annotate/writer.h"
#include "pdf/fonts/shaping.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/geometry/view_geometry.h"
#include "pdf/model/content.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"

namespace qv {

using model::Dictionary;
using model::Object;
using model::ObjectId;

namespace {

// The pointer leads into the document's own object, so callers use it at once or copy what it
// points to before they add or replace objects.
Result<Dictionary*> field_dict_mut(model::ObjectModel& doc, ObjectId id) {
  Object* object = doc.get_mut(id);
  if (!object) return std::unexpected(app_error_from_object_model("PDF_EDIT_FAILED", model::missing_object_text(id)));
  Dictionary* dict = object->as_dict();
  if (!dict) {
    return std::unexpected(
        app_error_from_object_model("PDF_EDIT_FAILED", model::wrong_type_text("Dictionary", *object)));
  }
  return dict;
}

// The widget's turn from /MK /R: 0, 90, 180, 270 or any other value.
int64_t field_rotation(const model::ObjectModel& doc, const Dictionary& widget) {
  const Dictionary* mk = model::get_dictionary(doc, widget, "MK");
  if (!mk) return 0;
  auto r = model::get_number(doc, *mk, "R");
  if (!r) return 0;
  // The fraction is cut off towards zero, so 90.7 counts as 90. The limits below come before the
  // cast, which is undefined for a double outside the integer's range.
  const double v = std::trunc(static_cast<double>(*r));
  int64_t whole = 0;
  if (std::isnan(v)) {
    whole = 0;
  } else if (v >= 9.2233720368547758e18) {
    whole = std::numeric_limits<int64_t>::max();
  } else if (v <= -9.2233720368547758e18) {
    whole = std::numeric_limits<int64_t>::min();
  } else {
    whole = static_cast<int64_t>(v);
  }
  int64_t rest = whole % 360;
  // The remainder keeps the sign of the dividend, so -90 stays -90 and becomes 270 here, while 450
  // gives 90.
  if (rest < 0) rest += 360;
  return rest;
}

// Gives the ascent and the descent at the size, the descent negative when below the baseline. The
// first loaded font supplies them if it has a usable em size, which also avoids a division by
// zero; otherwise fixed Helvetica ratios apply, 7.18 and -2.07 at size 10.
std::pair<float, float> field_font_extent(const TextFonts& fonts, float size) {
  if (!fonts.fallback && !fonts.fonts.empty() && fonts.fonts.front().font &&
      fonts.fonts.front().font->units_per_em > 0) {
    const LoadedFont& f = *fonts.fonts.front().font;
    return {f.ascender * size / f.units_per_em, f.descender * size / f.units_per_em};
  }
  return {0.718f * size, -0.207f * size};
}

void field_add_fonts(AppearanceBuilder& b, const TextFonts& fonts) {
  std::vector<std::pair<std::string, Object>> copy(fonts.resources.begin(), fonts.resources.end());
  model::extend_dictionary(b.fonts, std::move(copy));
}

// With pad 2, 96 available and a text 40 wide, the start is 58 for 2 (right), 30 for 1 (centre)
// and 2 for anything else. A text wider than the space starts left of the pad when centred or set
// right.
float field_align_x(int64_t q, float pad, float available, float width) {
  if (q == 2) return pad + available - width;
  if (q == 1) return pad + (available - width) / 2;
  return pad;
}

// What one widget's appearance is drawn from.
struct WidgetLook {
  // The size of the upright box the content is drawn in, with the sides swapped for a quarter
  // turn; matrix then turns that box onto the widget's rectangle.
  float W = 0, H = 0;
  Matrix matrix = kIdentityMatrix;
  // Left empty, it lets the list and text functions choose a size themselves.
  std::optional<float> size;  // s0, when above 0
  Rgb text_color{0, 0, 0};
  std::optional<Rgb> background;
  std::optional<Rgb> border;
  float border_width = 1;
  // The distance from the box's edge to the text area; the clip is set at half of it.
  float pad = 2;
};

// The rectangle must hold four numbers, which the caller has checked. Its corners may come in
// either order, as only the distances between them are used.
WidgetLook field_widget_look(const model::ObjectModel& doc, const Dictionary& widget, const std::vector<float>& rect,
                             const FieldNode* node) {
  WidgetLook look;
  const float dx = std::fabs(rect[2] - rect[0]);
  const float dy = std::fabs(rect[3] - rect[1]);
  switch (field_rotation(doc, widget)) {
    case 90:
      look.W = dy;
      look.H = dx;
      // For a rectangle 100 wide and 20 high, W is 20 and H is 100. The matrix sends (0, 0) to
      // (100, 0) and (20, 100) to (0, 20), so the turned box covers exactly the 100 by 20 area.
      look.matrix = {0, 1, -1, 0, dx, 0};
      break;
    case 180:
      look.W = dx;
      look.H = dy;
      look.matrix = {-1, 0, 0, -1, dx, dy};
      break;
    case 270:
      look.W = dy;
      look.H = dx;
      look.matrix = {0, -1, 1, 0, 0, dy};
      break;
    // A turn that is not a multiple of 90 is drawn upright.
    default:
      look.W = dx;
      look.H = dy;
      break;
  }
  // The widget's own string wins over the field's, and this one serves if neither has any. Its
  // size of 0 leaves look.size empty, which means automatic.
  std::string da = "/Helv 0 Tf 0 g";
  if (auto own = entry_text(doc, widget, "DA")) {
    da = *own;
  } else if (node && node->default_appearance) {
    da = *node->default_appearance;
  }
  if (auto s = da_font_size(da); s && *s > 0) look.size = *s;
  look.text_color = da_text_color(split_white_space(da)).value_or(Rgb{0, 0, 0});
  look.background = mk_color(doc, widget, "BG");
  look.border = mk_color(doc, widget, "BC");
  if (const Dictionary* bs = model::get_dictionary(doc, widget, "BS")) {
    look.border_width = model::get_number(doc, *bs, "W").value_or(1.0f);
  }
  // A border of width 1 gives a pad of 3. Without a border colour nothing is stroked, so the width
  // from BS does not count.
  look.pad = look.border ? look.border_width + 2 : 2;
  return look;
}

// The text a widget of the field shows: a list box's option labels, one a
// line; a combo box's label for its value; a password's stars; the value.
std::string field_shown_text(const FormFieldInfo& field) {
  if (field.kind == FieldKind::list) {
    std::string joined;
    for (size_t i = 0; i < field.options.size(); ++i) {
      if (i) joined.push_back('\n');
      joined += field.options[i].label;
    }
    return joined;
  }
  if (field.kind == FieldKind::combo) {
    for (const auto& option : field.options) {
      if (option.value == field.value) return option.label;
    }
  } else if (field.password) {
    // One star per character and not per byte, so a two-byte "é" shows as one star.
    return std::string(model::decode_utf8(field.value).size(), '*');
  }
  // A combo value that matches no option, such as one typed in, is shown as it is.
  return field.value;
}

void field_list_content(AppearanceBuilder& b, model::ObjectModel& doc, const FormFieldInfo& field,
                        const WidgetLook& look) {
  // The fonts are prepared from all labels joined, so that one set serves each row.
  const TextFonts fonts = prepare_text_fonts(doc, field_shown_text(field));
  field_add_fonts(b, fonts);
  const float s = look.size.value_or(12.0f);
  const float line = 1.15f * s;
  const float half_leading = (line - s) / 2;
  const float descent = field_font_extent(fonts, s).second;
  const float pad = look.pad;
  float y = look.H - pad;
  for (const auto& option : field.options) {
    y -= line;
    // y is the lower edge of the row, and the first row that would cross the bottom ends the list.
    // At height 50, pad 2 and size 12 the rows are 13.8 high and start at 34.2, 20.4 and 6.6; the
    // fourth is left out.
    if (y < 0) break;
    bool selected = false;
    for (const auto& v : field.values) selected = selected || v == option.value;
    if (selected) {
      model::fill_color_op(b.content, 0.6f, 0.75f, 0.96f);
      model::rect_op(b.content, pad, y, std::fmax(look.W - 2 * pad, 0.0f), line);
      model::append_content_line(b.content, "f");
    }
    // Set again for each row, since a highlight changes the fill colour. The highlight is painted
    // first, or it would cover the label.
    model::fill_color_op(b.content, look.text_color[0], look.text_color[1], look.text_color[2]);
    // The descent is negative, so subtracting it lifts the baseline: at size 12 with the fallback
    // font it lies about 2.89 above the row's lower edge.
    model::append_content_line(b.content,
                               write_text_runs(fonts, option.label, pad + 1, y + half_leading - 0.8f * descent, s));
  }
}

void field_text_content(AppearanceBuilder& b, model::ObjectModel& doc, const FormFieldInfo& field,
                        const WidgetLook& look, int64_t align) {
  const std::string shown = field_shown_text(field);
  // A length limit of 0 turns the comb off, as the cell width is a division by it.
  const bool comb = field.comb && field.max_len && *field.max_len != 0;
  const TextFonts fonts = prepare_text_fonts(doc, shown, comb ? TextPieces::clusters : TextPieces::lines);
  field_add_fonts(b, fonts);
  const float pad = look.pad;
  // Kept at 1 or more, so that a widget narrower than its padding still gives a positive width to
  // fit and wrap to.
  const float available = std::fmax(look.W - 2 * pad, 1.0f);
  float s = 12.0f;
  if (field.multiline) {
    s = look.size.value_or(12.0f);
  } else if (look.size) {
    s = *look.size;
  } else {
    // Automatic size: 72% of the inner height, held between 4 and 24, then reduced in proportion
    // if the text is too wide. At height 20 and pad 2 this is 11.52, and a text 200 wide in a
    // space of 100 brings it to 5.76. It does not go below 4, so a long text may still overrun.
    s = std::fmin(std::fmax((look.H - 2 * pad) * 0.72f, 4.0f), 24.0f);
    const float width = measure_text_width(fonts, shown, s);
    if (width > available && width > 0) s = std::fmax(s * available / width, 4.0f);
  }
  model::fill_color_op(b.content, look.text_color[0], look.text_color[1], look.text_color[2]);
  const auto [ascent, descent] = field_font_extent(fonts, s);
  if (comb) {
    // The cells divide the full width and not the padded one: 100 wide with a limit of 5 gives
    // cells of 20. Clusters beyond the limit land past the right edge, outside the clip.
    const float cell = look.W / static_cast<float>(*field.max_len);
    const float baseline = (look.H - (ascent + descent)) / 2;
    // One grapheme cluster per cell, shaped as a unit so that its marks
    // stay on it, and the cells filled from the left in visual order so
    // that a right-to-left value reads right to left.
    size_t i = 0;
    for (const std::u32string& cluster : grapheme_clusters_visual(model::decode_utf8(shown))) {
      const std::string one = to_utf8(cluster);
      const float w = measure_text_width(fonts, one, s);
      model::append_content_line(
          b.content, write_text_runs(fonts, one, (cell - w) / 2 + static_cast<float>(i) * cell, baseline, s));
      ++i;
    }
    return;
  }
  // Left alignment, the default, starts a right-to-left paragraph at the
  // right edge, as readers lay out a field they draw themselves.
  auto line_align = [&](bool rtl) { return align == 0 && rtl ? int64_t{2} : align; };
  if (field.multiline) {
    // The first baseline lies one ascent below the top padding. Lines are not counted against the
    // height; the clip cuts off those below the box.
    float y = look.H - pad - ascent;
    for (const auto& line : wrap_text_paragraphs(fonts, shown, s, available)) {
      const float x = field_align_x(line_align(line.right_to_left), pad, available,
                                    measure_text_width(fonts, line.text, s));
      if (!line.text.empty()) model::append_content_line(b.content, write_text_runs(fonts, line.text, x, y, s));
      // An empty line writes nothing but still moves down, which keeps blank lines visible.
      y -= 1.15f * s;
    }
    return;
  }
  // Centres the span from descent to ascent: at height 20 and size 12 the fallback font gives (20
  // - 6.132) / 2, about 6.93.
  const float baseline = (look.H - (ascent + descent)) / 2;
  const float x = field_align_x(line_align(paragraph_right_to_left(shown)), pad, available,
                                measure_text_width(fonts, shown, s));
  model::append_content_line(b.content, write_text_runs(fonts, shown, x, baseline, s));
}

Status field_widget_appearance(model::ObjectModel& doc, const FormFieldInfo& field, const FieldNode* node,
                               const FieldWidget& fw, int64_t align) {
  auto wid = model::parse_object_id(fw.id);
  if (!wid) return fail(app_error("PDF_EDIT_FAILED", "invalid widget id"));
  auto dict = field_dict_mut(doc, *wid);
  if (!dict) return std::unexpected(dict.error());
  // Works on a copy, because objects are removed and added before the widget is written back at
  // the end.
  Dictionary widget = **dict;
  std::vector<float> rect = model::get_number_array(doc, widget, "Rect");
  // A widget without a proper rectangle has no area to draw in; it is passed over without an error
  // and keeps what it had.
  if (rect.size() != 4) return {};
  const WidgetLook look = field_widget_look(doc, widget, rect, node);

  if (const Dictionary* ap = model::get_dictionary(doc, widget, "AP")) {
    const Object* n = ap->get("N");
    auto id = n ? n->as_reference() : std::nullopt;
    // Only a stream recognised as the program's own is removed. Another one may be in use
    // elsewhere, so it merely loses this widget's reference.
    if (id && is_own_appearance(doc, *id)) doc.remove_object(*id);
  }

  AppearanceBuilder b;
  // The /Tx marked content, closed by EMC below, is how PDF marks the variable text of a field's
  // appearance.
  model::append_content_line(b.content, "/Tx BMC");
  if (look.background) {
    model::fill_color_op(b.content, (*look.background)[0], (*look.background)[1], (*look.background)[2]);
    model::rect_op(b.content, 0, 0, look.W, look.H);
    model::append_content_line(b.content, "f");
  }
  if (look.border_width > 0 && look.border) {
    model::stroke_color_op(b.content, (*look.border)[0], (*look.border)[1], (*look.border)[2]);
    model::append_content_line(b.content, appearance_line("{} w", {look.border_width}));
    // A stroke is centred on its path, so the path is moved in by half the width: a border of 2 on
    // a box 100 wide runs from 1 to 99 and stays inside.
    model::rect_op(b.content, look.border_width / 2, look.border_width / 2, look.W - look.border_width,
                   look.H - look.border_width);
    model::append_content_line(b.content, "S");
  }
  // The clip set by W n holds until the Q below, so overlong text is cut at the box and EMC
  // follows with the earlier graphics state restored.
  model::append_content_line(b.content, "q");
  model::rect_op(b.content, look.pad / 2, look.pad / 2, std::fmax(look.W - look.pad, 0.0f),
                 std::fmax(look.H - look.pad, 0.0f));
  model::append_content_line(b.content, "W n");
  if (field.kind == FieldKind::list) {
    field_list_content(b, doc, field, look);
  } else {
    field_text_content(b, doc, field, look, align);
  }
  model::append_content_line(b.content, "Q");
  model::append_content_line(b.content, "EMC");
  const ObjectId appearance = finish_appearance(std::move(b), doc, look.W, look.H, look.matrix);

  Dictionary ap;
  // Other entries of the old dictionary are kept, but the pressed look (D) is removed, as it would
  // still show the former value.
  if (const Dictionary* old = model::get_dictionary(doc, widget, "AP")) ap = *old;
  ap.set("N", Object::reference(appearance));
  ap.remove("D");
  widget.set("AP", Object(std::move(ap)));
  doc.set_object(*wid, Object(std::move(widget)));
  return {};
}

}  // namespace

Status edit_form_object(model::ObjectModel& doc, ObjectId id, std::string key, Object value) {
  auto dict = field_dict_mut(doc, id);
  if (!dict) return std::unexpected(dict.error());
  (*dict)->set(std::move(key), std::move(value));
  return {};
}

Status remove_form_entry(model::ObjectModel& doc, ObjectId id, std::string_view key) {
  auto dict = field_dict_mut(doc, id);
  if (!dict) return std::unexpected(dict.error());
  (*dict)->remove(key);
  return {};
}

std::optional<Rgb> mk_color(const model::ObjectModel& doc, const Dictionary& widget, std::string_view key) {
  const Dictionary* mk = model::get_dictionary(doc, widget, "MK");
  if (!mk) return std::nullopt;
  if (!mk->has(key)) return std::nullopt;
  std::vector<float> components = model::get_number_array(doc, *mk, key);
  // The colour passes through its hex form; components that color_to_hex does not accept count as
  // no colour.
  auto hex = color_to_hex(components);
  if (!hex) return std::nullopt;
  return hex_to_rgb(*hex);
}

Status regenerate_field_appearance(model::ObjectModel& doc, ObjectId field_id) {
  std::optional<FormFieldInfo> field = find_form_field_for_edit(doc, field_id);
  if (!field) return fail("FIELD_NOT_FOUND");
  std::optional<FieldNode> node;
  // The node is used only for its inherited default appearance, so the fields are collected just
  // for the kinds that draw text. If none matches, null is passed on.
  if (field->kind == FieldKind::text || field->kind == FieldKind::combo || field->kind == FieldKind::list) {
    for (auto& n : collect_form_fields(doc)) {
      if (n.id == field_id) {
        node = std::move(n);
        break;
      }
    }
  }
  return regenerate_listed_field_appearance(doc, *field, node ? &*node : nullptr);
}

Status regenerate_listed_field_appearance(model::ObjectModel& doc, const FormFieldInfo& field, const FieldNode* node) {
  switch (field.kind) {
    case FieldKind::button:
    case FieldKind::signature: return {};
    case FieldKind::checkbox:
    case FieldKind::radio:
      for (const auto& w : field.widgets) {
        // A checked widget that has no on state is set to Off, since there is no name to select.
        const std::string state = w.checked && w.on_state ? *w.on_state : std::string("Off");
        auto wid = model::parse_object_id(w.id);
        if (!wid) return fail(app_error("PDF_EDIT_FAILED", "invalid widget id"));
        if (auto set = edit_form_object(doc, *wid, "AS", Object::name(state)); !set) return set;
      }
      return {};
    default: break;
  }
  if (field.widgets.empty()) return {};
  // No widget shows a value it cannot draw.
  if (auto drawable = check_text_drawable(field_shown_text(field)); !drawable) return drawable;
  // The first widget's alignment is used for all widgets of the field.
  const int64_t align = field.widgets.front().align;
  for (const auto& w : field.widgets) {
    if (auto done = field_widget_appearance(doc, field, node, w, align); !done) return done;
  }
  return {};
}

// False when the dictionary, the state or its stream is missing, and also for a stream without a
// painting operator.
bool state_appearance_draws(const model::ObjectModel& doc, const Dictionary& widget, std::string_view state) {
  const Dictionary* ap = model::get_dictionary(doc, widget, "AP");
  const Dictionary* states = ap ? model::get_dictionary(doc, *ap, "N") : nullptr;
  const Object* entry = states ? model::get_resolved(doc, *states, state) : nullptr;
  const model::Stream* stream = entry ? entry->as_stream() : nullptr;
  return stream && appearance_paints(*stream);
}

bool appearance_paints(const model::Stream& stream) {
  auto content = model::parse_content_lenient(model::decoded_stream_content(stream));
  // Content that does not parse is left to the renderers, as it stands.
  if (!content) return true;
  // Operators that fill, stroke, show text, or draw images, shadings and forms. Setting colours,
  // building a path or clipping alone leaves no mark.
  static constexpr std::string_view kPainting[] = {"S", "s",  "f", "F", "f*", "B", "B*", "b",  "b*",
                                                   "Tj", "TJ", "'", "\"", "Do", "sh", "BI"};
  for (const auto& op : content->operations) {
    if (std::find(std::begin(kPainting), std::end(kPainting), op.op) != std::end(kPainting)) return true;
  }
  return false;
}

void add_check_appearances(model::ObjectModel& doc, ObjectId widget_id, Dictionary widget, FieldKind kind,
                           const std::string& on_state) {
  std::vector<float> rect = model::get_number_array(doc, widget, "Rect");
  // Returns before anything is stored, so changes the caller made to its copy of the widget are
  // not written either.
  if (rect.size() != 4) return;
  const float dx = std::fabs(rect[2] - rect[0]);
  const float dy = std::fabs(rect[3] - rect[1]);
  const float s = dy < dx ? dy : dx;
  AppearanceBuilder on;
  model::fill_color_op(on.content, 0, 0, 0);
  if (kind == FieldKind::radio) {
    // The dot is half as wide as the shorter side and centred: a 20 by 20 widget gets a circle in
    // the 10 by 10 box at (5, 5).
    model::ellipse_path_ops(on.content, (dx - s / 2) / 2, (dy - s / 2) / 2, s / 2, s / 2);
    model::append_content_line(on.content, "f");
  } else {
    model::stroke_color_op(on.content, 0, 0, 0);
    model::append_content_line(on.content, appearance_line("{} w 1 J 1 j", {0.1f * s}));
    // The tick is a short stroke down and a longer one up: in a 10 by 10 box it goes from (2, 5)
    // to (4.2, 2.5) and on to (8, 7.8).
    model::append_content_line(on.content,
                               appearance_line("{} {} m {} {} l {} {} l S",
                                               {0.2f * dx, 0.5f * dy, 0.42f * dx, 0.25f * dy, 0.8f * dx, 0.78f * dy}));
  }
  const Matrix identity = kIdentityMatrix;
  const ObjectId on_id = finish_appearance(std::move(on), doc, dx, dy, identity);
  // The off state has a stream with no drawing in it, so an unchecked widget has a look to select
  // and shows nothing.
  const ObjectId off_id = finish_appearance(AppearanceBuilder{}, doc, dx, dy, identity);
  Dictionary states;
  states.set(on_state, Object::reference(on_id));
  states.set("Off", Object::reference(off_id));
  Dictionary ap;
  ap.set("N", Object(std::move(states)));
  // Replaces the whole appearance dictionary, pressed and rollover looks included. AS is not set
  // here, so choosing the state is left to the caller.
  widget.set("AP", Object(std::move(ap)));
  doc.set_object(widget_id, Object(std::move(widget)));
}

}  // namespace qv
