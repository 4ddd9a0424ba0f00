#pragma once
// What a page's annotations put on the page beside its content: the text
// their appearances draw (a free-text box, a stamp, a filled field), their
// comments and the values of the fields their widgets show. Find looks
// through it as it looks through the page's text; a mark over such an
// annotation removes it when applied.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"

namespace qv {

// Where an annotation's text comes from (the hit's "in").
enum class AnnotationTextPlace : uint8_t { appearance, contents, field };
// "appearance", "contents", "field".
const char* annotation_text_place_name(AnnotationTextPlace place);

struct AnnotationText {
  AnnotationTextPlace place = AnnotationTextPlace::appearance;
  std::u32string text;
};

struct PageAnnotation {
  std::optional<model::ObjectId> id;  // none for a dictionary written into /Annots
  std::string subtype;
  // Where it shows in user space: around what it draws from its geometry
  // (/QuadPoints, /InkList, /Vertices, /L) where it has any, else its
  // /Rect, normalised. A mark over it removes it.
  PdfRect area;
  std::optional<std::string> field;  // a widget's field name, parts joined by "."
  std::vector<AnnotationText> texts;
};

// The page's annotations that carry text, in /Annots order. Pop-ups (which
// show their parent's comment) are left out. Reads
// only; never fails.
std::vector<PageAnnotation> page_annotation_texts(const model::ObjectModel& model, model::ObjectId page);

// The characters a content stream's text-showing operations draw, the forms
// it draws included (at most 8 deep), read through each font's text map or
// its single-byte codes; a space stands between lines.
std::u32string drawn_stream_text(const model::ObjectModel& model, const model::Stream& stream);

}  // namespace qv
