#pragma once
// The object model an object-model edit wrote, kept with the document so
// that the next such edit starts from it instead of parsing the whole file
// again. It stands for the document only while PDFium holds exactly the
// bytes written from it: any other content (an undo, a reopened snapshot, a
// PDFium edit in place) makes it stale, and it is dropped.

#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace qv {
namespace model {
struct ObjectModel;
}

struct Document;

// How a road turns the document's bytes into a model (each road answers its
// own error code).
using ModelLoader = Result<model::ObjectModel> (*)(std::span<const uint8_t>, const std::optional<std::string>&);

// The document's current content as an object model, taken out of the
// document: the kept model while it still stands for the content, otherwise
// the document's file bytes read by `load` with the document's password.
// The caller owns it; a failed or abandoned edit simply drops it.
Result<model::ObjectModel> take_document_model(Document& doc, ModelLoader load);

// Keeps `model` for the next object-model edit; call right after the bytes
// written from it were installed as the document's content.
void keep_document_model(Document& doc, model::ObjectModel model);

// Frees the kept model when it no longer stands for the content.
void drop_stale_document_model(Document& doc);

}  // namespace qv
