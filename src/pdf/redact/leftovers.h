#pragma once
// After scrubbing, the original of a repainted image or scrubbed form may
// still be listed in a resource dictionary that other pages share although
// nothing draws it any more. Left there it would carry the redacted pixels
// or text into the written file; this takes such originals out of every
// /XObject dictionary so that pruning drops them.

#include <set>

#include "pdf/model/object_model.h"

namespace qv {

// The XObjects that some content of the document draws: page content,
// annotation appearances, and what these reach through forms, tiling
// patterns, Type3 glyphs and soft masks. A content that cannot be parsed
// counts as drawing every XObject its resources name.
std::set<model::ObjectId> drawn_xobject_ids(const model::ObjectModel& model);

// The XObjects that one page draws (its content and its annotations'
// appearances, and what they reach).
std::set<model::ObjectId> page_drawn_xobject_ids(const model::ObjectModel& model, model::ObjectId page);

// Removes the entries that refer to an original in `originals` that nothing
// draws from every /XObject dictionary of the document. Answers how many
// originals were let go.
size_t drop_undrawn_originals(model::ObjectModel& model, const std::set<model::ObjectId>& originals);

}  // namespace qv
