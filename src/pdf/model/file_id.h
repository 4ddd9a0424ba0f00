#pragma once
// The file identifier every document the program encrypts or writes anew
// carries: the trailer's /ID, two strings.

#include "pdf/model/object_model.h"

namespace qv {

// Keeps an /ID of exactly two non-empty strings; otherwise sets it to two
// hexadecimal strings holding the same 16 random bytes. Never fails.
void ensure_file_id(model::ObjectModel& document);

}  // namespace qv
