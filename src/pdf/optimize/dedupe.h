#pragma once
// Merging identical streams: the first of each group of streams with the
// same dictionary (Length aside, keys in any order) and the same stored
// bytes stays, every reference to the others is pointed at it, and the
// others are deleted.

#include <cstdint>
#include <map>

#include "pdf/model/object_model.h"

namespace qv {

// The 64-bit key of a stream: SipHash-1-3 of its dictionary's entries
// without Length, sorted as text, and of its stored content.
uint64_t stream_key(const model::Stream& stream);

// Points every reference found in `replacements` at its replacement (one step).
void rewrite_references(model::Object& object, const std::map<model::ObjectId, model::ObjectId>& replacements);

// Answers the number of duplicate streams removed.
uint32_t merge_duplicate_streams(model::ObjectModel& document);

}  // namespace qv
