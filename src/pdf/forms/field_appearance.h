#pragma once
// Bringing a field's widgets in line with its value in the object model: a
// new normal appearance for text, combo and list widgets, /AS for check
// boxes and radio buttons, and the on and off appearances of a two-state
// widget that has none of its own.

#include <optional>
#include <string>
#include <string_view>

#include "base/color.h"
#include "base/error.h"
#include "pdf/forms/fields.h"
#include "pdf/model/object_model.h"

namespace qv {

// "FIELD_NOT_FOUND" when no listed field has the id; "PDF_EDIT_FAILED" when
// a widget object is missing or no dictionary.
// "FONT_MISSING_GLYPHS" when a text, combo or list widget would have to
// show a character no font draws; nothing is drawn then.
Status regenerate_field_appearance(model::ObjectModel& document, model::ObjectId field);
// The same for a field listed already, with its collected node (for the
// inherited /DA) when it has one.
Status regenerate_listed_field_appearance(model::ObjectModel& document, const FormFieldInfo& field,
                                          const FieldNode* node);

// Whether the widget's normal appearance for the state is a stream that
// paints something (a path, text, an image, a form or a shading). An entry
// that is missing, no stream (forms written with /NeedAppearances often hold
// an empty dictionary there) or content that paints nothing shows an empty
// box when the state is chosen.
bool state_appearance_draws(const model::ObjectModel& document, const model::Dictionary& widget,
                            std::string_view state);
// Whether an appearance stream's content paints anything; content that does
// not parse counts as painting (renderers are left to judge it).
bool appearance_paints(const model::Stream& stream);

// A check mark (check box) or a dot (radio button) as the "on" state (named
// `on_state`) and an empty "Off", put as the widget's whole /AP. Nothing is
// drawn when the widget's /Rect is not four numbers.
void add_check_appearances(model::ObjectModel& document, model::ObjectId widget_id, model::Dictionary widget,
                           FieldKind kind, const std::string& on_state = "Yes");

// The widget's /MK colour under the key ("BG" or "BC") as RGB.
std::optional<Rgb> mk_color(const model::ObjectModel& document, const model::Dictionary& widget, std::string_view key);

// Sets one entry of an object's dictionary. "PDF_EDIT_FAILED" with the
// object model's text when the object is missing or no dictionary.
Status edit_form_object(model::ObjectModel& document, model::ObjectId id, std::string key, model::Object value);
// Removes one entry the same way.
Status remove_form_entry(model::ObjectModel& document, model::ObjectId id, std::string_view key);

}  // namespace qv
