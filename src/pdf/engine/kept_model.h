#pragma once
// Object models kept with the document so that an object-model edit starts
// from one instead of parsing the whole file again. Each stands for one
// content, named by the pieces of its bytes: the content an edit wrote from
// it, or the content an edit started from (kept for an undo back to it).
// Only models for the current content and for the contents an undo or a redo
// would bring back next are held; any other model is dropped at once.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/model/object_model.h"
#include "pdf/pdfium/file_bytes.h"

namespace qv {

struct Document;

// How a road turns the document's bytes into a model (each road answers its
// own error code).
using ModelLoader = Result<model::ObjectModel> (*)(std::span<const uint8_t>, const std::optional<std::string>&);

struct TakenModel {
  model::ObjectModel model;
  // The model stands for exactly the bytes PDFium holds (`pdf.source()`):
  // it was kept for them or read from them, or brought to them from one kept
  // for the bytes before PDFium's update at their end; not read from a save
  // of a document PDFium changed in place.
  bool of_source = false;
};

// The document's current content as an object model, taken out of the
// document: a kept model while one stands for the content; else, when the
// content is the bytes of a kept model followed by the update PDFium wrote
// for one edit in place, that model with only the update's objects read into
// it; else, when the content is a well-formed file followed only by PDFium's
// updates, that file read by `load` with each update's objects read into it;
// otherwise the document's file bytes read by `load` with the document's
// password.
// The caller owns it; a failed or abandoned edit simply drops it.
// `read_already`, where given, answers a model of the content read before
// (a listing's), taken before any file is read.
using ModelTaker = std::function<std::optional<TakenModel>()>;
Result<TakenModel> take_document_model(Document& doc, ModelLoader load, const ModelTaker& read_already = {});

// The document's current content as an object model to read: a copy of the
// kept model that stands for it, or one read by the roads above, every kept
// model left in place.
Result<TakenModel> read_document_model(Document& doc, ModelLoader load);

// The same reading, with the parse of whole file bytes left to the caller's
// thread, so that the engine only hands over what to read: a model ready at
// once (a kept model's copy, or one PDFium's steps were read into), else the
// document's file bytes with its password.
struct DeferredModel {
  std::optional<TakenModel> ready;
  std::vector<uint8_t> bytes;
  std::optional<std::string> password;
  bool of_source = false;
};
Result<DeferredModel> defer_document_model(Document& doc, ModelLoader load);
// Finishes the reading on the caller's thread.
Result<TakenModel> finish_document_model(DeferredModel deferred, ModelLoader load);

// Keeps `model` for the next object-model edit; call right after the bytes
// written from it were installed as the document's content.
void keep_document_model(Document& doc, model::ObjectModel model);

// Keeps `model` as the content of `snapshot`, the bytes an undo step was
// just recorded with, so that undoing back to them finds it.
void keep_snapshot_model(Document& doc, const pdfium::FileBytes& snapshot, model::ObjectModel model);

// Brings a model kept for the bytes before PDFium's last step forward to
// the content, that step's update read into a copy of it (the model before
// stays for an undo back); call right after the step was recorded and the
// document reopened over its bytes. A model thus follows a run of page
// edits, so that the object-model edit after them still starts from it.
// Nothing happens where no such model is kept or the update does not read so.
void follow_pdfium_step(Document& doc);

// Frees the kept models that stand neither for the content nor for the top
// of the undo or the redo stack.
void drop_stale_document_model(Document& doc);

// Whether every piece of the source after the first is an update our
// writer appended (document.h `written_updates`), so that the source joined
// is one well-formed file.
bool updates_are_written(const Document& doc);
// Records the last piece of the document's source as such an update.
void note_written_update(Document& doc);

// The model kept for `bytes`, where one is; it stays the document's.
const model::ObjectModel* kept_model_for(const Document& doc, const pdfium::FileBytes& bytes);

// The kept model that stands for the document's current content, where one
// does; it stays the document's.
const model::ObjectModel* kept_model_for_content(const Document& doc);
// Whether a kept model stands for the document's current content.
bool holds_model_for_content(const Document& doc);

}  // namespace qv
