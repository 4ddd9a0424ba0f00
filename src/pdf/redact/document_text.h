#pragma once
// Text of a document that no page draws: outline titles, the document
// information dictionary and XMP metadata. A term redacted from the pages
// may stand there too; these find it and, when asked, take it out.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"

namespace qv {

struct DocumentTextPlaces {
  bool outline = false;  // an outline item's title
  bool info = false;     // a string of the document information dictionary
  bool xmp = false;      // an XMP metadata stream
};

// The distinct texts that the marks carry (find hits), trimmed, non-empty.
std::vector<std::string> mark_terms(std::span<const Mark> marks);

// Where the terms occur, compared without regard to letter case.
DocumentTextPlaces find_document_text(const model::ObjectModel& model, std::span<const std::string> terms);

// Cuts every occurrence of the terms out of outline titles and information
// strings, and drops the XMP metadata streams that hold one (XMP is a
// copy of what the document says elsewhere, and its packets cannot be cut
// safely by text). Answers the number of places changed.
uint32_t remove_document_text(model::ObjectModel& model, std::span<const std::string> terms);

}  // namespace qv
