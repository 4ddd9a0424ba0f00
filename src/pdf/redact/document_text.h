#pragma once
// Text of a document that no page draws: outline titles and their actions,
// the document information dictionary, XMP metadata, named destinations
// (the name tree and the old /Dests dictionary), embedded-file names and
// descriptions, the other name trees, page-label prefixes, layer names,
// web-link actions of outline items and links, structure elements' titles
// and alternative texts, and form fields. A term redacted from the pages may
// stand there too; these find it and, when asked, take it out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"

namespace qv {

struct DocumentTextPlaces {
  bool outline = false;       // an outline item's title
  bool info = false;          // a string of the document information dictionary
  bool xmp = false;           // an XMP metadata stream
  bool destinations = false;  // a named destination's name
  bool attachments = false;   // an embedded file's name or description
  bool names = false;         // another name tree's names or values
  bool page_labels = false;   // a page label's prefix
  bool layers = false;        // an optional-content (layer) name or label
  bool links = false;         // an action (a web address) of an outline item, a link or the document
  bool structure = false;     // a structure element's title or alternative text
  // A form field's name or value: kept, since a field away from the marks
  // shows its value in an appearance of its own; the analysis names it.
  bool forms = false;

  bool any() const;
  // The analysis reasons, in this order: "outline", "info", "xmp",
  // "destinations", "attachments", "names", "pageLabels", "layers",
  // "links", "structure", "forms".
  std::vector<std::string> reasons() const;
  DocumentTextPlaces& operator|=(const DocumentTextPlaces& other);
};

// The distinct texts that the marks carry (find hits), trimmed, non-empty.
std::vector<std::string> mark_terms(std::span<const Mark> marks);

// The characters without any occurrence of the terms (compared with full
// case folding), or nothing when none occurs.
std::optional<std::u32string> cut_terms(std::u32string_view chars, std::span<const std::string> terms);

// Cuts the terms out of a string read as a text string (PDFDocEncoding,
// UTF-16 or UTF-8) and writes it back in its own encoding; false when none
// occurred.
bool cut_terms_from_string(model::String& s, std::span<const std::string> terms);

// Where each of the terms occurs (one entry per term, in order), compared
// with full case folding. One walk of the document's text serves every
// term, so that many terms (a find's hits) cost about what one does.
std::vector<DocumentTextPlaces> find_document_text(const model::ObjectModel& model,
                                                   std::span<const std::string> terms);

// Cuts every occurrence of the terms out of the places above (form fields
// apart), and drops the XMP metadata streams that hold one (XMP is a copy of
// what the document says elsewhere, and its packets cannot be cut safely by
// text). A name of a destination or of another name-tree entry that loses a
// term is renamed, the tree rebuilt in order, and every /Dest and /D that
// named the destination follows. Answers the number of places changed.
uint32_t remove_document_text(model::ObjectModel& model, std::span<const std::string> terms);

}  // namespace qv
