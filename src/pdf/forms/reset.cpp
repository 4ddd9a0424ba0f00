/*
 * Puts the form's fields back to their defaults within one model edit. For each field it settles
 * /V and drops /I, then either redraws the field or, for check boxes and radio buttons, sets the
 * /AS of each widget. The need-appearances state is settled last, after the loop has written all
 * values.
 */
#include "pdf/forms/reset.h"

#include "pdf/annotate/model_edit.h"
#include "pdf/forms/field_appearance.h"
#include "pdf/forms/fields.h"
#include "pdf/forms/shown_values.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"

namespace qv {

using model::Object;

Status reset_form_in_model(model::ObjectModel& doc) {
  // The nodes are a snapshot holding their own copies of the defaults, so edits made in the loop
  // cannot change what a later field is reset to.
  for (const FieldNode& node : collect_form_fields(doc)) {
    const FieldKind kind = field_kind(node.field_type, node.flags.value_or(0));
    if (kind == FieldKind::button || kind == FieldKind::signature) continue;
    const bool two_state = kind == FieldKind::checkbox || kind == FieldKind::radio;
    if (node.default_value) {
      if (auto set = edit_form_object(doc, node.id, "V", *node.default_value); !set) return set;
    } else if (two_state) {
      if (auto set = edit_form_object(doc, node.id, "V", Object::name("Off")); !set) return set;
    } else if (auto removed = remove_form_entry(doc, node.id, "V"); !removed) {
      return removed;
    }
    // /I lists the selected choice indices and would contradict the restored /V if it stayed.
    if (auto removed = remove_form_entry(doc, node.id, "I"); !removed) return removed;
    if (!two_state) {
      // A field whose widgets sit on no page is not listed and has nothing
      // to draw; its value is reset all the same.
      auto done = regenerate_field_appearance(doc, node.id);
      if (!done && done.error().code != "FIELD_NOT_FOUND") return done;
      continue;
    }
    // A default that is missing or not a name leaves every widget off.
    std::string default_state = "Off";
    if (node.default_value) {
      if (const model::Name* name = node.default_value->as_name()) default_state = model::utf8_lossy(name->bytes);
    }
    for (model::ObjectId widget : node.widgets) {
      std::string state = "Off";
      const Object* object = doc.get(widget);
      if (const model::Dictionary* dict = object ? object->as_dict() : nullptr) {
        auto on = appearance_state_names(doc, *dict);
        // With default "B" and buttons whose on states are A, B and C, only the second gets "B";
        // the others get "Off".
        if (on && *on == default_state) state = default_state;
      }
      if (auto set = edit_form_object(doc, widget, "AS", Object::name(state)); !set) return set;
    }
  }
  return settle_need_appearances(doc, std::nullopt, true);
}

Result<DocState> reset_form_job(EngineContext& ctx, uint32_t doc) {
  auto edited =
      edit_document_model(ctx, doc, "reset_form", [](model::ObjectModel& model) { return reset_form_in_model(model); });
  if (!edited) return std::unexpected(edited.error());
  return document_state(ctx, doc);
}

}  // namespace qv
