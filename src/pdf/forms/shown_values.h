#pragma once
// Fields shown as their values by every reader. A form whose widgets lack
// appearances (or hold empty ones) relies on /NeedAppearances: viewers are
// to draw the fields themselves. Poppler then hides the appearances we
// write for the fields a user fills, and readers that ignore the flag show
// nothing for the rest. So once a field is filled, every field gets an
// appearance of its value and the flag goes.

#include <optional>

#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

// Draws the values that the widgets do not show: text, combo and list
// widgets without a normal appearance, or with one that draws no text while
// the field has something to show (all of them when `all_text`: the file
// asked viewers to draw the fields, so what it holds may be out of date);
// check boxes and radio buttons that are on without an appearance for that
// state (with `off_states`, also those that are off: flattening burns in
// what each widget shows). The field `drawn`, already drawn by the caller,
// is passed over. Answers whether every field now shows its value: false
// when a value no font can draw was left as it was (nothing is drawn in
// place of it).
Result<bool> draw_unshown_field_values(model::ObjectModel& document, bool all_text,
                                       std::optional<model::ObjectId> drawn = std::nullopt, bool off_states = false);

// Whether the form asks viewers to draw its fields (/NeedAppearances true).
bool form_needs_appearances(const model::ObjectModel& document);

// draw_unshown_field_values, then /NeedAppearances removed when every field
// shows its value; kept when one could not be drawn, so that viewers still
// draw that one. `all_drawn`: the caller drew every text, combo and list
// field already (a reset), so only missing appearances are looked for.
Status settle_need_appearances(model::ObjectModel& document, std::optional<model::ObjectId> drawn = std::nullopt,
                               bool all_drawn = false);

}  // namespace qv
