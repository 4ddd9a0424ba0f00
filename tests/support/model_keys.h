#pragma once
// Models compared with their dictionaries' keys in one order: our own
// reader keeps the order a file writes its keys in, where qpdf hands them
// over sorted.

#include "pdf/model/object_model.h"

namespace qv::test {

// The object with the keys of every dictionary in it sorted.
model::Object keys_sorted(const model::Object& object);
// The model with the keys of every object's and the trailer's dictionaries
// sorted.
model::ObjectModel keys_sorted(const model::ObjectModel& model);

}  // namespace qv::test
