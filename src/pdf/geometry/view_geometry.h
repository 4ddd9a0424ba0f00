#pragma once
// Read-only helpers that the form and annotation code share on the object
// model: a page's map from PDF user space to its view coordinates (the
// space the front end draws in: points, origin at the top-left corner of
// the visible box as displayed, y downwards, rotation applied), and the
// texts of PDF names, text strings and text streams. None of them fails.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/model/object_model.h"
#include "base/matrix.h"

namespace qv {

// The page's view matrix [a b c d e f]: a user-space point (x, y) goes to
// (a·x + c·y + e, b·x + d·y + f). The visible box is the MediaBox (612 x 792
// when missing) cut to the CropBox; /Rotate counts only as an integer. A
// page that is no dictionary gives the identity.
Matrix page_view_geometry(const model::ObjectModel& model, model::ObjectId page);

// The box under the key inherited from the page upwards, with its numeric
// items; when exactly four numbers remain, (min x, min y, max x, max y).
std::optional<std::array<float, 4>> inherited_box(const model::ObjectModel& model, const model::Dictionary& page,
                                                  std::string_view key);


// The entry (references followed) as text when it is a name, a string or a
// stream (decoded through its filters, its raw bytes when that fails); none
// otherwise.
std::optional<std::string> entry_text(const model::ObjectModel& model, const model::Dictionary& dict,
                                      std::string_view key);
// A name's bytes as UTF-8 (invalid sequences replaced), a string decoded as
// a PDF text string, anything else the empty text.
std::string object_text(const model::Object& object);

}  // namespace qv
