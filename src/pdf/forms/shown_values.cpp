/*
 * Finds fields whose widgets do not show their value and draws them, then drops /NeedAppearances
 * if that worked for all. draw_unshown_field_values walks the listed fields, judges text-like ones
 * with text_widgets_shown and toggles by whether their current state has an appearance stream, and
 * reports whether a value was left undrawn. settle_need_appearances reads the flag first, because
 * it decides how much is redrawn, and removes it last.
 */
#include "pdf/forms/shown_values.h"

#include <map>

#include "pdf/forms/field_appearance.h"
#include "pdf/forms/fields.h"
#include "pdf/forms/flatten.h"
#include "pdf/model/content.h"
#include "pdf/model/helpers.h"

namespace qv {

using model::Dictionary;
using model::Object;
using model::ObjectId;

namespace {

// Whether the appearance stream draws anything a value could be: text, a
// form or an image. An appearance that only opens and closes the marked
// content of a text field ("/Tx BMC EMC") shows nothing. Content we cannot
// read is taken to show what it should.
bool appearance_shows_something(const model::ObjectModel& doc, ObjectId id) {
  const Object* object = doc.get(id);
  const model::Stream* stream = object ? object->as_stream() : nullptr;
  if (!stream) return false;
  auto content = model::parse_content(model::decoded_stream_content(*stream));
  if (!content) return true;
  for (const model::Operation& op : content->operations) {
    // These are the text-showing operators, XObject drawing and inline images. Paths do not count,
    // so an appearance holding only a border such as "0 0 100 20 re S" shows no value.
    if (op.op == "Tj" || op.op == "TJ" || op.op == "'" || op.op == "\"" || op.op == "Do" || op.op == "BI") return true;
  }
  return false;
}

// Gives the widget's dictionary, or null when the id is malformed or names no dictionary. A
// non-null result means that the id was parsed, so a caller that passed `id` can then dereference
// it.
const Dictionary* widget_dict(const model::ObjectModel& doc, const FieldWidget& w, std::optional<ObjectId>* id) {
  auto wid = model::parse_object_id(w.id);
  if (id && wid) *id = *wid;
  const Object* object = wid ? doc.get(*wid) : nullptr;
  return object ? object->as_dict() : nullptr;
}

// Whether a text, combo or list field's widgets all show its value.
bool text_widgets_shown(const model::ObjectModel& doc, const FormFieldInfo& field) {
  // A list box displays its options even with nothing selected, so having options is what counts
  // there, not the value.
  const bool has_value = field.kind == FieldKind::list ? !field.options.empty() : !field.value.empty();
  for (const FieldWidget& w : field.widgets) {
    const Dictionary* dict = widget_dict(doc, w, nullptr);
    // A widget that cannot be read is passed over; it does not make the field count as unshown.
    if (!dict) continue;
    auto stream = flatten_appearance_stream(doc, *dict);
    // A missing stream counts as unshown even when the value is empty, whereas an empty stream is
    // accepted for an empty value.
    if (!stream) return false;
    if (has_value && !appearance_shows_something(doc, *stream)) return false;
  }
  return true;
}

// The form dictionary for writing, whether /Root and /AcroForm are direct or references; null when
// one of them is missing.
Object* form_entry_mut(model::ObjectModel& doc) {
  const Object* root = doc.trailer.get("Root");
  auto root_id = root ? root->as_reference() : std::nullopt;
  Object* catalog = root_id ? doc.get_mut(*root_id) : doc.trailer.get_mut("Root");
  Dictionary* dict = catalog ? catalog->as_dict() : nullptr;
  Object* form = dict ? dict->get_mut("AcroForm") : nullptr;
  if (!form) return nullptr;
  if (auto id = form->as_reference()) return doc.get_mut(*id);
  return form;
}

}  // namespace

bool form_needs_appearances(const model::ObjectModel& doc) {
  const Object* root = doc.trailer.get("Root");
  const Dictionary* catalog = root ? model::dereference(doc, *root).as_dict() : nullptr;
  const Dictionary* form = catalog ? model::get_dictionary(doc, *catalog, "AcroForm") : nullptr;
  const Object* need = form ? model::get_resolved(doc, *form, "NeedAppearances") : nullptr;
  return need && need->as_bool().value_or(false);
}

Result<bool> draw_unshown_field_values(model::ObjectModel& doc, bool all_text, std::optional<ObjectId> drawn,
                                       bool off_states) {
  // Turns false only for a value lacking glyphs in the fonts; other errors end the walk at once.
  bool every = true;
  std::map<ObjectId, FieldNode> nodes;  // read once, when a text field is drawn
  bool nodes_read = false;
  const std::optional<std::string> drawn_text = drawn ? std::optional(object_id_string(*drawn)) : std::nullopt;
  for (const FormFieldInfo& field : list_form_fields_for_edit(doc)) {
    if (drawn_text && field.id == *drawn_text) continue;
    switch (field.kind) {
      case FieldKind::checkbox:
      case FieldKind::radio:
        for (const FieldWidget& w : field.widgets) {
          std::optional<ObjectId> wid;
          const Dictionary* dict = widget_dict(doc, w, &wid);
          // Passed over: unreadable widgets, widgets that are off unless `off_states` is set, and
          // those whose current state already has an appearance.
          if (!dict || !(w.checked || off_states) || flatten_appearance_stream(doc, *dict)) continue;
          const std::string on = w.on_state.value_or("Yes");
          add_check_appearances(doc, *wid, *dict, field.kind, on);
          if (auto set = edit_form_object(doc, *wid, "AS", Object::name(w.checked ? on : "Off")); !set) {
            return std::unexpected(set.error());
          }
        }
        break;
      case FieldKind::text:
      case FieldKind::combo:
      case FieldKind::list: {
        if (!all_text && text_widgets_shown(doc, field)) break;
        auto id = model::parse_object_id(field.id);
        if (!id) break;
        // The field tree is collected at the first text-like field that needs drawing, so a form
        // that shows everything never pays for it. A field not found in it is passed on with a
        // null node.
        if (!nodes_read) {
          for (FieldNode& node : collect_form_fields(doc)) nodes.emplace(node.id, std::move(node));
          nodes_read = true;
        }
        auto node = nodes.find(*id);
        auto done = regenerate_listed_field_appearance(doc, field, node == nodes.end() ? nullptr : &node->second);
        if (!done) {
          if (done.error().code != "FONT_MISSING_GLYPHS") return std::unexpected(done.error());
          every = false;
        }
        break;
      }
      default: break;
    }
  }
  return every;
}

Status settle_need_appearances(model::ObjectModel& doc, std::optional<ObjectId> drawn, bool all_drawn) {
  // After a reset `all_drawn` makes `all_text` false even if the flag is set, which avoids drawing
  // the same fields twice.
  auto every = draw_unshown_field_values(doc, !all_drawn && form_needs_appearances(doc), drawn);
  if (!every) return std::unexpected(every.error());
  if (!*every) return {};
  Object* form = form_entry_mut(doc);
  // A document without a form has no flag to remove, and that counts as success.
  if (Dictionary* dict = form ? form->as_dict() : nullptr) dict->remove("NeedAppearances");
  return {};
}

}  // namespace qv
