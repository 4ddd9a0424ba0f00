/*
 * Turns a PDF's form tree into a flat list of fields, each with the widgets that pages show. A
 * walk from the catalog's /AcroForm /Fields first gathers the nodes that own widgets, with
 * inherited attributes filled in. Each node is then matched against the pages' annotation lists,
 * which gives its widgets a box in view coordinates, and a field left with no shown widget is
 * dropped. The full listing numbers the pages and sorts in reading order; the listing for edits
 * keeps the walk's order and may leave page numbers at 0. The walk keeps pointers into the object
 * model, so the model must not change while it runs.
 */
#include "pdf/forms/fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "pdf/annotate/read.h"
#include "pdf/engine/content.h"
#include "base/json.h"
#include "base/utf8.h"
#include "pdf/geometry/view_geometry.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"

namespace qv {

using model::Dictionary;
using model::Object;
using model::ObjectId;

namespace {

// The inheritable attributes while the tree is walked.
struct FieldAttributes {
  std::string full_name;
  std::optional<std::string> field_type;
  // Empty when no node from the root down to here has /Ff. A nearer /Ff replaces the inherited one
  // whole; the bits are not merged.
  std::optional<int64_t> flags;
  // Shared so that handing a value down the tree copies a pointer, not the object; a long /Opt
  // list inherited by many nodes exists once.
  SharedObject value;
  SharedObject default_value;
  std::optional<std::string> default_appearance;
  std::optional<int64_t> quadding;
  SharedObject options;
  std::optional<int64_t> max_length;
};

std::optional<int64_t> fields_integer(const model::ObjectModel& doc, const Dictionary& dict, std::string_view key) {
  const Object* value = model::get_resolved(doc, dict, key);
  return value ? value->as_integer() : std::nullopt;
}

SharedObject fields_shared(const model::ObjectModel& doc, const Dictionary& dict, std::string_view key) {
  const Object* value = model::get_resolved(doc, dict, key);
  return value ? std::make_shared<const Object>(*value) : nullptr;
}

// Starts from a copy of the parent's attributes and overwrites only what this node can supply, so
// an entry that is missing or of the wrong type leaves the inherited one in force. Names are
// joined with a dot: "address" above "city" gives "address.city". A node without /T keeps its
// parent's full name.
FieldAttributes read_field_node(const model::ObjectModel& doc, const Dictionary& node, const FieldAttributes& parent) {
  FieldAttributes a = parent;
  if (node.has("T")) {
    if (auto t = entry_text(doc, node, "T")) {
      truncate_utf8(*t, kMaxFieldNameBytes);  // at a character boundary
      a.full_name = parent.full_name.empty() ? *t : parent.full_name + "." + *t;
      // The joined name is cut again, since two parts that each fit the limit can exceed it
      // together; without this, names would grow with the depth of the tree.
      truncate_utf8(a.full_name, kMaxFieldNameBytes);
    }
  }
  if (auto ft = model::get_name(doc, node, "FT")) a.field_type = std::move(ft);
  if (auto ff = fields_integer(doc, node, "Ff")) a.flags = ff;
  if (auto v = fields_shared(doc, node, "V")) a.value = std::move(v);
  if (auto dv = fields_shared(doc, node, "DV")) a.default_value = std::move(dv);
  if (node.has("DA")) {
    if (auto da = entry_text(doc, node, "DA")) a.default_appearance = std::move(da);
  }
  if (auto q = fields_integer(doc, node, "Q")) a.quadding = q;
  if (auto opt = fields_shared(doc, node, "Opt")) a.options = std::move(opt);
  if (auto max = fields_integer(doc, node, "MaxLen")) a.max_length = max;
  return a;
}

// Null when the object is missing or no dictionary. The pointer refers into the document and lasts
// only as long as that object stays unchanged.
const Dictionary* fields_dict(const model::ObjectModel& doc, ObjectId id) {
  const Object* object = doc.get(id);
  return object ? object->as_dict() : nullptr;
}

// Kids written directly in the array are left out, because the walk and the listing identify nodes
// by object id. A /Kids that is no array, or holds no references, gives an empty list, and the
// node then counts as a leaf.
std::vector<ObjectId> fields_reference_kids(const model::ObjectModel& doc, const Dictionary& dict) {
  std::vector<ObjectId> ids;
  const Object* kids = model::get_resolved(doc, dict, "Kids");
  if (!kids || !kids->as_array()) return ids;
  for (const Object& item : kids->as_array()->items) {
    if (auto id = item.as_reference()) ids.push_back(*id);
  }
  return ids;
}

// One node on the walk's explicit stack (the tree may be deep, or hold a
// /Kids cycle, so the walk does not recurse).
struct FieldFrame {
  ObjectId id;
  const Dictionary* dict = nullptr;
  FieldAttributes attributes;
  std::vector<ObjectId> kids;
  // Index of the next kid to look at; the frame is finished once this reaches the size of `kids`.
  size_t next = 0;
  // Kids that are mere widgets of this field, not fields of their own. They are gathered while the
  // frame is on the stack and handed to the FieldNode when it is popped.
  std::vector<ObjectId> widgets;
};

// A field listed twice (under one parent, several, or in /Fields) is one
// field: `entered` lets each node in once, so a tree that lists its kids
// twice per level stays linear instead of doubling per level.
void walk_field_tree(const model::ObjectModel& doc, ObjectId root, const FieldAttributes& root_attributes,
                     size_t& counter, std::set<ObjectId>& entered, std::vector<FieldNode>& out) {
  std::vector<FieldFrame> stack;
  std::set<ObjectId> on_path;
  auto enter = [&](ObjectId id, const FieldAttributes& parent) {
    // Every attempt counts, also one refused below as a repeat or a missing object, so the limit
    // bounds the work done and not just the fields found. The counter belongs to the caller and
    // runs on across all the roots in /Fields.
    counter += 1;
    if (counter > kMaxFieldNodes) return;
    if (on_path.count(id)) return;  // a /Kids cycle: the node is being walked already
    if (!entered.insert(id).second) return;
    if (stack.size() >= kMaxFieldDepth) return;
    const Dictionary* dict = fields_dict(doc, id);
    if (!dict) return;
    FieldFrame frame;
    frame.id = id;
    frame.dict = dict;
    frame.attributes = read_field_node(doc, *dict, parent);
    frame.kids = fields_reference_kids(doc, *dict);
    on_path.insert(id);
    // The attributes must be read before this push: `parent` may refer to the frame at the top of
    // the stack, and growing the vector can move that frame.
    stack.push_back(std::move(frame));
  };
  enter(root, root_attributes);
  while (!stack.empty()) {
    FieldFrame& top = stack.back();
    if (top.next < top.kids.size()) {
      const ObjectId kid = top.kids[top.next++];
      const Dictionary* kid_dict = fields_dict(doc, kid);
      if (!kid_dict) continue;
      // A kid with /T is a field of its own even if it is also a widget. Without /T, a widget
      // belongs to the field above, a node with /Kids is an unnamed level to descend into, and
      // anything else is taken as a widget lacking its /Subtype. `top` must not be used after
      // enter(), which may have moved the stack's storage.
      if (kid_dict->has("T")) {
        enter(kid, top.attributes);
      } else if (is_widget_annotation(doc, *kid_dict)) {
        top.widgets.push_back(kid);
      } else if (kid_dict->has("Kids")) {
        enter(kid, top.attributes);
      } else {
        top.widgets.push_back(kid);
      }
      continue;
    }
    FieldFrame frame = std::move(stack.back());
    stack.pop_back();
    on_path.erase(frame.id);
    // A field with a single widget is often written as one merged dictionary, so a leaf that is
    // itself a widget is its own widget, and field and widget share one object id.
    if (frame.kids.empty() && is_widget_annotation(doc, *frame.dict)) frame.widgets.push_back(frame.id);
    // Nodes that only group other fields end here: their attributes have been passed down already
    // and they are not listed themselves. Since output happens on popping, nested fields come out
    // before a parent that has widgets of its own.
    if (frame.widgets.empty()) continue;
    FieldNode node;
    node.id = frame.id;
    node.full_name = std::move(frame.attributes.full_name);
    node.field_type = std::move(frame.attributes.field_type);
    node.flags = frame.attributes.flags;
    node.value = std::move(frame.attributes.value);
    node.default_value = std::move(frame.attributes.default_value);
    node.default_appearance = std::move(frame.attributes.default_appearance);
    node.quadding = frame.attributes.quadding;
    node.options = std::move(frame.attributes.options);
    node.max_length = frame.attributes.max_length;
    node.widgets = std::move(frame.widgets);
    // Taken from the node's own dictionary, as a tooltip is not handed down to nested fields.
    node.tooltip = entry_text(doc, *frame.dict, "TU");
    out.push_back(std::move(node));
  }
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, and coordinates
// come from the file. The bound is 2 to the power 63, the first double above the int64 range.
int64_t fields_saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Rounding y / 4 gives the band: 98 and 101 both give 25, while 102 gives 26. Whole-number keys
// keep the sort's ordering consistent; a test such as "less than four apart" would not be
// transitive, and std::stable_sort needs that.
int64_t fields_row_key(float y) { return fields_saturate(std::round(static_cast<double>(y * 0.25f))); }
// Tenths of a unit, cut toward zero: 72.38 gives 723.
int64_t fields_column_key(float x) { return fields_saturate(std::trunc(static_cast<double>(x * 10.0f))); }

Json fields_optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view field_kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::text: return "text";
    case FieldKind::checkbox: return "checkbox";
    case FieldKind::radio: return "radio";
    case FieldKind::combo: return "combo";
    case FieldKind::list: return "list";
    case FieldKind::button: return "button";
    case FieldKind::signature: return "signature";
  }
  // Reached only by a value outside the enumeration.
  return "text";
}

std::string object_id_string(ObjectId id) { return std::to_string(id.number) + " " + std::to_string(id.generation); }

// The push button bit is tested before the radio bit, so a field with both set is a button. A
// missing or unknown type falls through to text.
FieldKind field_kind(const std::optional<std::string>& type, int64_t flags) {
  if (type == "Btn") {
    if (flags & kFieldPushButton) return FieldKind::button;
    if (flags & kFieldRadio) return FieldKind::radio;
    return FieldKind::checkbox;
  }
  if (type == "Sig") return FieldKind::signature;
  if (type == "Ch") return (flags & kFieldCombo) ? FieldKind::combo : FieldKind::list;
  return FieldKind::text;
}

bool is_widget_annotation(const model::ObjectModel& doc, const Dictionary& dict) {
  auto subtype = model::get_name(doc, dict, "Subtype");
  return subtype && *subtype == "Widget";
}

// Gives the first state not called "Off", in the dictionary's own order. /D is consulted only
// where /N is no dictionary; an /N that holds nothing but "Off" yields no name even if /D has one.
std::optional<std::string> appearance_state_names(const model::ObjectModel& doc, const Dictionary& widget) {
  const Dictionary* ap = model::get_dictionary(doc, widget, "AP");
  if (!ap) return std::nullopt;
  const Dictionary* states = model::get_dictionary(doc, *ap, "N");
  if (!states) states = model::get_dictionary(doc, *ap, "D");
  if (!states) return std::nullopt;
  for (const auto& [key, value] : *states) {
    std::string name = model::utf8_lossy(key);
    if (name != "Off") return name;
  }
  return std::nullopt;
}

// Reads the operand just before the first Tf: "/Helv 12 Tf 0 g" gives 12. Later Tf operators are
// ignored, and a Tf with nothing before it gives no size.
std::optional<float> da_font_size(std::string_view text) {
  const std::vector<std::string> tokens = split_white_space(text);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] != "Tf") continue;
    if (i == 0) return std::nullopt;
    return parse_decimal_token(tokens[i - 1]);
  }
  return std::nullopt;
}

std::vector<FieldNode> collect_form_fields(const model::ObjectModel& doc) {
  std::vector<FieldNode> out;
  const Object* root = doc.trailer.get("Root");
  if (!root) return out;
  const Dictionary* catalog = model::dereference(doc, *root).as_dict();
  if (!catalog) return out;
  const Dictionary* form = model::get_dictionary(doc, *catalog, "AcroForm");
  if (!form) return out;
  FieldAttributes root_attributes;
  // The form's own /DA is the outermost default, used by a field when neither it nor its ancestors
  // set one.
  root_attributes.default_appearance = entry_text(doc, *form, "DA");
  const Object* fields = model::get_resolved(doc, *form, "Fields");
  if (!fields || !fields->as_array()) return out;
  // Shared by all the roots, so the node limit holds for the whole form and a node reachable from
  // two roots is listed once.
  size_t counter = 0;
  std::set<ObjectId> entered;
  for (const Object& item : fields->as_array()->items) {
    if (auto id = item.as_reference()) walk_field_tree(doc, *id, root_attributes, counter, entered, out);
  }
  return out;
}

std::string stateless_radio_state(size_t position) { return std::to_string(position); }

namespace {

// Where a widget is placed: the page it is listed on.
struct WidgetPlacement {
  uint32_t page;
  ObjectId page_id;
};

// The widgets as the pages list them, shared by the fields: a widget no
// page lists is not shown, and each page's view geometry is read once.
// For an edit, a widget is placed by the page its /P names where that page
// lists it and stands in the page tree, so that a form set on a file of
// thousands of pages reads the pages its fields are on; every page is read
// (and the pages numbered) for the listing, or once a widget cannot be
// placed so.
struct WidgetPlaces {
  const model::ObjectModel& doc;
  bool walked = false;
  std::map<ObjectId, WidgetPlacement> placements;
  // View matrix by page object, filled when the first widget on that page is read.
  std::map<ObjectId, Matrix> matrices;
  // The pages asked about by /P: the widgets each lists, if it stands in the tree.
  std::map<ObjectId, std::optional<std::set<ObjectId>>> named_pages;

  WidgetPlaces(const model::ObjectModel& document, bool every_page) : doc(document) {
    if (every_page) walk();
  }

  void walk() {
    walked = true;
    const std::vector<ObjectId> pages = model::page_ids(doc);
    for (size_t i = 0; i < pages.size(); ++i) {
      for (const Object& item : model::page_annots(doc, pages[i])) {
        // A widget listed by several pages ends up with the last of them, since later pages
        // overwrite earlier entries.
        if (auto id = item.as_reference()) placements[*id] = WidgetPlacement{static_cast<uint32_t>(i), pages[i]};
      }
    }
  }

  // Where the widget is shown, if a page lists it. Placed by its /P, the
  // page is not numbered (0).
  std::optional<WidgetPlacement> place(ObjectId wid, const Dictionary& widget) {
    if (!walked) {
      const Object* named = widget.get("P");
      if (const auto page = named ? named->as_reference() : std::nullopt) {
        auto listed = named_pages.find(*page);
        if (listed == named_pages.end()) {
          // Stays empty when the page is not in the tree. That answer is kept too, so the tree is
          // not searched again for each widget naming the same page.
          std::optional<std::set<ObjectId>> ids;
          if (model::page_in_tree(doc, *page)) {
            ids.emplace();
            for (const Object& item : model::page_annots(doc, *page)) {
              if (auto id = item.as_reference()) ids->insert(*id);
            }
          }
          listed = named_pages.emplace(*page, std::move(ids)).first;
        }
        if (listed->second && listed->second->count(wid)) return WidgetPlacement{0, *page};
      }
      // One widget that cannot be placed by /P costs a read of every page, but only once: `walked`
      // then sends later widgets straight to the map. An edit listing can therefore mix widgets
      // with page 0 and widgets with true numbers.
      walk();
    }
    auto placed = placements.find(wid);
    if (placed == placements.end()) return std::nullopt;
    return placed->second;
  }

  // The field's widget at `position` as shown, if a page lists it and it
  // has a box.
  std::optional<FieldWidget> widget(const FieldNode& node, FieldKind kind, size_t position,
                                    const std::string& value_text) {
    const ObjectId wid = node.widgets[position];
    const Dictionary* widget = fields_dict(doc, wid);
    if (!widget) return std::nullopt;
    const std::optional<WidgetPlacement> placed = place(wid, *widget);
    if (!placed) return std::nullopt;
    std::vector<float> r = model::get_number_array(doc, *widget, "Rect");
    if (r.size() != 4) return std::nullopt;
    auto matrix = matrices.find(placed->page_id);
    if (matrix == matrices.end()) {
      matrix = matrices.emplace(placed->page_id, page_view_geometry(doc, placed->page_id)).first;
    }
    FieldWidget w;
    // A /Rect may name any two opposite corners, so they are put in order first: [200 720 100 700]
    // becomes 100, 700, 200, 720.
    w.rect = transform_rect_bounds(matrix->second, std::fmin(r[0], r[2]), std::fmin(r[1], r[3]),
                                   std::fmax(r[0], r[2]), std::fmax(r[1], r[3]));
    if (kind == FieldKind::checkbox || kind == FieldKind::radio) w.on_state = appearance_state_names(doc, *widget);
    // A radio widget without named states goes by its index among all the field's widgets, shown
    // or not, so a hidden one does not shift the names of the rest. A check box without states
    // keeps no on state and counts as unchecked.
    if (!w.on_state && kind == FieldKind::radio) w.on_state = stateless_radio_state(position);
    if (w.on_state) {
      // The widget's own /AS decides when present; the field's value is compared only without it.
      // With on state "Yes", an /AS of Off means unchecked even if the value is "Yes".
      if (auto as = model::get_name(doc, *widget, "AS")) {
        w.checked = *as == *w.on_state;
      } else {
        w.checked = value_text == *w.on_state;
      }
    }
    std::optional<std::string> own_da = entry_text(doc, *widget, "DA");
    // A widget's own /DA replaces the field's entirely: if it names no size, the result is 0 and
    // the field's size is not tried.
    w.font_size = da_font_size(own_da ? *own_da : node.default_appearance.value_or("")).value_or(0.0f);
    int64_t align = fields_integer(doc, *widget, "Q").value_or(node.quadding.value_or(0));
    // Values outside the range move to the nearest end, so 7 becomes 2 and -1 becomes 0.
    w.align = std::clamp<int64_t>(align, 0, 2);
    w.id = object_id_string(wid);
    w.page = placed->page;
    return w;
  }
};

// A check box's or radio group's value: the state of the first widget
// checked, else "Off".
std::string checked_state(const std::vector<FieldWidget>& widgets) {
  for (const auto& w : widgets) {
    // `checked` is set only where an on state exists, so the optional holds a name here.
    if (w.checked) return *w.on_state;
  }
  return "Off";
}

// The values chosen (a list may hold several) and the choices offered, each
// an export value and the text shown.
void read_values_and_options(const model::ObjectModel& doc, const FieldNode& node, const std::string& value_text,
                             FormFieldInfo& info) {
  if (node.value) {
    const Object& v = model::dereference(doc, *node.value);
    if (const model::Array* items = v.as_array()) {
      // Array items may themselves be references, hence the second dereference. An empty single
      // value adds nothing, so `values` stays empty for a blank field.
      for (const Object& item : items->items) info.values.push_back(object_text(model::dereference(doc, item)));
    } else if (!value_text.empty()) {
      info.values.push_back(value_text);
    }
  }
  if (node.options) {
    if (const model::Array* items = model::dereference(doc, *node.options).as_array()) {
      for (const Object& raw : items->items) {
        const Object& item = model::dereference(doc, raw);
        const model::Array* pair = item.as_array();
        // ["DE" "Germany"] gives the export value DE with the label Germany; a plain "DE" serves
        // as both.
        if (pair && pair->items.size() >= 2) {
          info.options.push_back(FieldOption{object_text(model::dereference(doc, pair->items[0])),
                                             object_text(model::dereference(doc, pair->items[1]))});
        } else {
          info.options.push_back(FieldOption{object_text(item), object_text(item)});
        }
      }
    }
  }
}

void read_flags_and_names(const FieldNode& node, FormFieldInfo& info) {
  const int64_t flags = node.flags.value_or(0);
  info.read_only = flags & kFieldReadOnly;
  info.required = flags & kFieldRequired;
  info.multiline = flags & kFieldMultiline;
  info.password = flags & kFieldPassword;
  info.multi_select = flags & kFieldMultiSelect;
  info.editable = flags & kFieldEditable;
  info.comb = flags & kFieldComb;
  // A negative length becomes 0, which still differs from no /MaxLen at all, where the limit stays
  // unset.
  if (node.max_length) info.max_len = static_cast<uint32_t>(std::max<int64_t>(*node.max_length, 0));
  info.tooltip = node.tooltip;
  info.id = object_id_string(node.id);
  info.name = node.full_name;
}

// Fields in the order people read them: by page, then by row (bands four
// units tall), then from the left; by their first widget.
void sort_in_reading_order(std::vector<FormFieldInfo>& fields) {
  // Needs at least one widget in each field, which listed_fields ensures by dropping the others.
  // Being stable, the sort leaves fields with equal keys in the order of the walk.
  std::stable_sort(fields.begin(), fields.end(), [](const FormFieldInfo& a, const FormFieldInfo& b) {
    const FieldWidget& wa = a.widgets.front();
    const FieldWidget& wb = b.widgets.front();
    if (wa.page != wb.page) return wa.page < wb.page;
    const int64_t ra = fields_row_key(wa.rect.y), rb = fields_row_key(wb.rect.y);
    if (ra != rb) return ra < rb;
    return fields_column_key(wa.rect.x) < fields_column_key(wb.rect.x);
  });
}

}  // namespace

namespace {

std::vector<FormFieldInfo> listed_fields(const model::ObjectModel& doc, bool every_page) {
  WidgetPlaces places(doc, every_page);
  std::vector<FormFieldInfo> out;
  for (const FieldNode& node : collect_form_fields(doc)) {
    FormFieldInfo info;
    info.kind = field_kind(node.field_type, node.flags.value_or(0));
    const bool two_state = info.kind == FieldKind::checkbox || info.kind == FieldKind::radio;
    const std::string value_text = node.value ? object_text(model::dereference(doc, *node.value)) : std::string();
    for (size_t position = 0; position < node.widgets.size(); ++position) {
      if (auto w = places.widget(node, info.kind, position, value_text)) info.widgets.push_back(std::move(*w));
    }
    if (info.widgets.empty()) continue;
    // For check boxes and radio buttons the value comes from the widgets' states, so it follows
    // what is shown; `values` is still read from /V and can differ.
    info.value = two_state ? checked_state(info.widgets) : value_text;
    read_values_and_options(doc, node, value_text, info);
    read_flags_and_names(node, info);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

std::vector<FormFieldInfo> list_form_fields(const model::ObjectModel& doc) {
  std::vector<FormFieldInfo> out = listed_fields(doc, true);
  sort_in_reading_order(out);
  return out;
}

// Left unsorted, because widgets placed by their /P all carry page 0 and sorting by page would
// mean nothing.
std::vector<FormFieldInfo> list_form_fields_for_edit(const model::ObjectModel& doc) {
  return listed_fields(doc, false);
}

// Empty also for a field that exists but has no widget on a page. Each call builds the whole
// listing, so a caller with many fields does better to list once and search that.
std::optional<FormFieldInfo> find_form_field_for_edit(const model::ObjectModel& doc, ObjectId id) {
  const std::string id_text = object_id_string(id);
  for (FormFieldInfo& f : list_form_fields_for_edit(doc)) {
    if (f.id == id_text) return std::move(f);
  }
  return std::nullopt;
}

Result<std::vector<FormFieldInfo>> list_form_fields_job(EngineContext& ctx, uint32_t doc) {
  auto view = listing_view(ctx, doc);
  if (!view) return std::unexpected(view.error());
  return list_form_fields(**view);
}

Json form_field_list_to_json(const std::vector<FormFieldInfo>& fields) {
  Json out = Json::array();
  for (const auto& f : fields) {
    Json j = Json::object();
    j["id"] = f.id;
    j["name"] = f.name;
    j["kind"] = std::string(field_kind_name(f.kind));
    j["value"] = f.value;
    j["values"] = f.values;
    Json options = Json::array();
    for (const auto& o : f.options) {
      Json option = Json::object();
      option["value"] = o.value;
      option["label"] = o.label;
      options.push_back(std::move(option));
    }
    j["options"] = std::move(options);
    j["readOnly"] = f.read_only;
    j["required"] = f.required;
    j["multiline"] = f.multiline;
    j["password"] = f.password;
    j["multiSelect"] = f.multi_select;
    j["editable"] = f.editable;
    j["comb"] = f.comb;
    // Null means no limit was given, which a reader must tell apart from a limit of 0.
    j["maxLen"] = f.max_len ? Json(*f.max_len) : Json(nullptr);
    j["tooltip"] = fields_optional_text(f.tooltip);
    Json widgets = Json::array();
    for (const auto& w : f.widgets) {
      Json wj = Json::object();
      wj["id"] = w.id;
      wj["page"] = w.page;
      wj["rect"] = area_to_json(w.rect);
      wj["onState"] = fields_optional_text(w.on_state);
      wj["checked"] = w.checked;
      wj["fontSize"] = json_f32(w.font_size);
      wj["align"] = w.align;
      widgets.push_back(std::move(wj));
    }
    j["widgets"] = std::move(widgets);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace qv
