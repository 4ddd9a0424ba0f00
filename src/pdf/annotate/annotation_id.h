#pragma once
// The ids that name annotations across the command boundary. An annotation
// that is an object of its own is named by its object number and generation
// ("12 0"). One that another program wrote directly into a page's /Annots
// has no number: it is named by its place, "i<page>.<index>.<digest>" (the
// page index, its position in /Annots and a digest of its dictionary, so
// that an id read before another edit moved things cannot reach a different
// annotation). On its first edit such an annotation becomes an object of
// its own, in the same place in /Annots, and is named by its number after.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

// An annotation stored in /Annots itself, by its place.
struct InlineAnnotation {
  uint32_t page = 0;
  size_t index = 0;
  uint32_t digest = 0;
  bool operator==(const InlineAnnotation&) const = default;
};

using AnnotationRef = std::variant<model::ObjectId, InlineAnnotation>;

// The id text of an annotation stored in /Annots itself.
std::string inline_annotation_id(uint32_t page, size_t index, const model::Dictionary& annotation);

// Reads an id text: an object id as `parse_object_id` reads it, or an
// inline place. "ANNOTATION_NOT_FOUND" when it is neither.
Result<AnnotationRef> parse_annotation_ref(std::string_view text);

// The object the annotation is. An inline one is made an object of its own
// first: its dictionary is added to the model and the /Annots item becomes a
// reference to it. "ANNOTATION_NOT_FOUND" when no inline item of that page
// has the digest (looked for at its index first, then along the page).
Result<model::ObjectId> annotation_object(model::ObjectModel& document, const AnnotationRef& ref);

}  // namespace qv
