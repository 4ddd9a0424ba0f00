/*
 * Takes one field's input through checks into the object model. set_form_field_job parses the id
 * and runs the edit, set_form_field_in_model stores the value and then settles the rest of the
 * form, and set_form_field_value picks the routine by field kind. Text, combo and list values are
 * stored and redrawn; check boxes and radio buttons switch widget states instead. The field has to
 * be written before settle_need_appearances runs, since that step passes over it as already drawn.
 */
#include "pdf/forms/set_value.h"

#include <string>

#include "base/unicode.h"

#include "pdf/annotate/model_edit.h"
#include "pdf/forms/field_appearance.h"
#include "pdf/forms/fields.h"
#include "pdf/forms/shown_values.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"

namespace qv {

using model::Array;
using model::Object;
using model::ObjectId;

namespace {

// Returns the text to store; a missing value becomes the empty text and so clears the field. Line
// breaks are replaced one byte for one byte after the cut, so they cannot push the text past the
// limit again.
std::string set_value_text(const FormFieldInfo& field, const FieldInput& input) {
  std::string text = input.value.value_or("");
  // A comb field counts its cells in grapheme clusters and refuses a value
  // too long for them (set_form_field): cutting code points would drop a
  // tone mark or a vowel sign off the last cell.
  if (field.kind == FieldKind::text && field.max_len && *field.max_len != 0 && !field.comb) {
    // The limit counts code points, not bytes, so the UTF-8 is decoded before the cut: with a
    // limit of 3, "añob" (five bytes) becomes "año" (four bytes). A limit of 0 is treated as no
    // limit.
    std::u32string chars = model::decode_utf8(text);
    if (chars.size() > *field.max_len) {
      chars.resize(*field.max_len);
      text.clear();
      for (char32_t c : chars) model::append_utf8(text, c);
    }
  }
  if (!field.multiline) {
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = ' ';
    }
  }
  return text;
}

Status set_value_list(model::ObjectModel& doc, ObjectId id, const FormFieldInfo& field, const FieldInput& input) {
  std::vector<std::string> selection;
  // `values` wins when both are given. With neither, the selection is empty, which removes /V and
  // /I below.
  if (input.values) {
    selection = *input.values;
  } else if (input.value) {
    selection.push_back(*input.value);
  }
  std::erase_if(selection, [&](const std::string& item) {
    for (const auto& option : field.options) {
      if (option.value == item) return false;
    }
    return true;
  });
  // Runs after the unknown items are gone, so a single-select list keeps the first item that is an
  // option: options A, B with input X, B, A leave B.
  if (!field.multi_select && selection.size() > 1) selection.resize(1);
  if (selection.empty()) {
    if (auto removed = remove_form_entry(doc, id, "V"); !removed) return removed;
  } else if (selection.size() == 1) {
    if (auto set = edit_form_object(doc, id, "V", model::pdf_text_string(selection[0])); !set) return set;
  } else {
    Array values;
    for (const auto& item : selection) values.items.push_back(model::pdf_text_string(item));
    if (auto set = edit_form_object(doc, id, "V", Object(std::move(values))); !set) return set;
  }
  Array indexes;
  // Walking the options in the outer loop puts /I in ascending order, whatever order the input
  // has: options A, B, C with selection C, A give /V [C A] but /I [0 2].
  for (size_t i = 0; i < field.options.size(); ++i) {
    for (const auto& item : selection) {
      if (item == field.options[i].value) {
        indexes.items.push_back(Object::integer(static_cast<int64_t>(i)));
        break;
      }
    }
  }
  // Without a selection an old /I has to go too, or it would still point at the former choice.
  if (indexes.items.empty()) {
    if (auto removed = remove_form_entry(doc, id, "I"); !removed) return removed;
  } else if (auto set = edit_form_object(doc, id, "I", Object(std::move(indexes))); !set) {
    return set;
  }
  return regenerate_field_appearance(doc, id);
}

Status set_value_two_state(model::ObjectModel& doc, ObjectId id, const FormFieldInfo& field, const FieldInput& input) {
  // Parallel lists: on_states[i] belongs to widget_ids[i]. Both are filled before a state is
  // chosen, because the radio check compares the value with the names of all the widgets.
  std::vector<ObjectId> widget_ids;
  std::vector<std::string> on_states;
  for (const auto& w : field.widgets) {
    auto wid = model::parse_object_id(w.id);
    if (!wid) return fail(app_error("PDF_EDIT_FAILED", "invalid widget id"));
    const Object* object = doc.get(*wid);
    if (!object) return fail(app_error_from_object_model("PDF_EDIT_FAILED", model::missing_object_text(*wid)));
    const model::Dictionary* dict = object->as_dict();
    if (!dict)
      return fail(app_error_from_object_model("PDF_EDIT_FAILED", model::wrong_type_text("Dictionary", *object)));
    std::optional<std::string> on = appearance_state_names(doc, *dict);
    if (!on) {
      // Buttons of one radio group each get their own state, so that only
      // the chosen one turns on.
      // (the listing named those states already).
      on = w.on_state.value_or("Yes");
      add_check_appearances(doc, *wid, *dict, field.kind, *on);
    } else if (!state_appearance_draws(doc, *dict, *on)) {
      // An "on" appearance that draws nothing would show the ticked box
      // empty: it is drawn anew under the same state name.
      add_check_appearances(doc, *wid, *dict, field.kind, *on);
    }
    widget_ids.push_back(*wid);
    on_states.push_back(*on);
  }
  std::string chosen = "Off";
  if (field.kind == FieldKind::radio) {
    // A radio group takes only a value that names the on state of one of its widgets. A missing
    // value is an error as well, so this path cannot clear the group.
    bool found = false;
    if (input.value) {
      for (const auto& on : on_states) found = found || on == *input.value;
    }
    if (!found) return fail("INVALID_FIELD_VALUE");
    chosen = *input.value;
  } else if (input.checked.value_or(false) && !on_states.empty()) {
    // A check box ignores `value` and takes the first widget's state name. With widgets named Yes
    // and On, /V becomes Yes and the second widget is set to Off.
    chosen = on_states.front();
  }
  if (auto set = edit_form_object(doc, id, "V", Object::name(chosen)); !set) return set;
  for (size_t i = 0; i < widget_ids.size(); ++i) {
    const std::string state = on_states[i] == chosen ? chosen : std::string("Off");
    if (auto set = edit_form_object(doc, widget_ids[i], "AS", Object::name(state)); !set) return set;
  }
  return {};
}

Status set_form_field_value(model::ObjectModel& doc, ObjectId id, const FieldInput& input) {
  std::optional<FormFieldInfo> field = find_form_field_for_edit(doc, id);
  if (!field) return fail("FIELD_NOT_FOUND");
  if (field->read_only) return fail("FIELD_READ_ONLY");
  switch (field->kind) {
    case FieldKind::button:
    case FieldKind::signature: return fail("FIELD_READ_ONLY");
    case FieldKind::text:
    case FieldKind::combo: {
      const std::string text = set_value_text(*field, input);
      // set_value_text leaves comb values uncut, so their length is checked here, ahead of the
      // write to /V.
      if (field->kind == FieldKind::text && field->comb && field->max_len && *field->max_len != 0) {
        const size_t clusters = grapheme_clusters(model::decode_utf8(text)).size();
        if (clusters > *field->max_len) {
          return fail(app_error_with_message("INVALID_FIELD_VALUE",
                                             "The value has " + std::to_string(clusters) +
                                                 " characters, but the comb field has only " +
                                                 std::to_string(*field->max_len) + " cells."));
        }
      }
      // A combo without free entry takes one of its options or the empty text, which clears it.
      if (field->kind == FieldKind::combo && !field->editable && !text.empty()) {
        bool known = false;
        for (const auto& option : field->options) known = known || option.value == text;
        if (!known) return fail("INVALID_FIELD_VALUE");
      }
      if (auto set = edit_form_object(doc, id, "V", model::pdf_text_string(text)); !set) return set;
      return regenerate_field_appearance(doc, id);
    }
    case FieldKind::list: return set_value_list(doc, id, *field, input);
    case FieldKind::checkbox:
    case FieldKind::radio: return set_value_two_state(doc, id, *field, input);
  }
  return {};
}

}  // namespace

Status set_form_field_in_model(model::ObjectModel& doc, ObjectId id, const FieldInput& input) {
  if (auto set = set_form_field_value(doc, id, input); !set) return set;
  return settle_need_appearances(doc, id);
}

Result<DocState> set_form_field_job(EngineContext& ctx, uint32_t doc, std::string_view field_text,
                                    const FieldInput& input) {
  auto id = model::parse_object_id(field_text);
  // A malformed id is answered like an unknown field, before edit_document_model is called.
  if (!id) return fail("FIELD_NOT_FOUND");
  auto edited = edit_document_model(
      ctx, doc, "fill_form", [&](model::ObjectModel& model) { return set_form_field_in_model(model, *id, input); });
  if (!edited) return std::unexpected(edited.error());
  return document_state(ctx, doc);
}

}  // namespace qv
