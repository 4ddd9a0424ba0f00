#pragma once
// Text of a document that no page draws: every string of every object the
// document reaches, and every stream that holds data rather than drawing
// (scripts, metadata, attached files, private data). A term redacted from
// the pages may stand there too; one walk of the document finds it, names
// each place, and, when asked, takes it out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"

namespace qv {

// One place that holds a term: where ("object 12 /A /URI", "trailer /Info"
// ...), which kind of place (a name of `DocumentTextPlaces::reasons`), and
// whether applying cuts the term out of a string or removes the entry whole
// (a script, an address, a stream of data).
struct TextPlace {
  std::string at;
  std::string reason;
  bool removed = false;
  friend bool operator==(const TextPlace&, const TextPlace&) = default;
};

struct DocumentTextPlaces {
  bool outline = false;       // an outline item's title
  bool info = false;          // a string of the document information dictionary
  bool xmp = false;           // an XMP metadata stream
  bool destinations = false;  // a named destination's name
  bool attachments = false;   // an embedded file's name or description
  bool names = false;         // another name tree's names or values
  bool page_labels = false;   // a page label's prefix
  bool layers = false;        // an optional-content (layer) name or label
  bool links = false;         // an address (web, file, launch) of an action or elsewhere (removed whole)
  bool structure = false;     // a structure element's title or alternative text
  bool forms = false;         // a form field's name, tooltip, value or default value
  bool scripts = false;       // a script (removed whole)
  bool annotations = false;   // an annotation's text, author or subject
  bool threads = false;       // an article thread's title, subject or other information
  bool signatures = false;    // a signature's name, reason, location or contact
  bool portfolio = false;     // a portfolio's schema, field names or items
  bool private_data = false;  // a drawing program's private data (/PieceInfo)
  bool other = false;         // any other string or data stream
  // Every place, in the order the walk met them.
  std::vector<TextPlace> places;

  bool any() const;
  // The analysis reasons, in this order: "outline", "info", "xmp",
  // "destinations", "attachments", "names", "pageLabels", "layers",
  // "links", "structure", "forms", "scripts", "annotations", "threads",
  // "signatures", "portfolio", "privateData", "other".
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

// One walk from the trailer over every object the document reaches: each
// string that holds a term loses it, except where a cut would change what
// the string points at or does. A script that holds a term (as a string or
// a stream) goes with its whole action; so does an address (a web link, a
// file of another document, a launch) -- cutting "Acme" out of
// "https://acmebank.example" would point the link somewhere else; an
// address outside an action goes as an entry. A stream of data (XMP,
// attached file, private data, anything that does not draw) that holds a
// term is removed where it is referred to: such bytes cannot be cut safely
// by text. Page content, forms, images and fonts are the content scrub's.
// A name of a destination or of another name-tree entry that loses a term
// is renamed, the tree rebuilt in order, and every /Dest and /D that named
// the destination follows. Answers the number of places changed.
uint32_t remove_document_text(model::ObjectModel& model, std::span<const std::string> terms);

}  // namespace qv
