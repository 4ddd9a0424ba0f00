#pragma once
// The edit commit that every editing command ends with, the restore after a
// failed in-place edit, undo and redo, and saving.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "pdf/engine/document.h"
#include "base/error.h"

namespace qv {
namespace model {
struct ObjectModel;
}

// The whole document as PDF bytes from PDFium (a complete, non-incremental
// save). "PDFIUM_ERROR" on failure.
Result<std::vector<uint8_t>> save_pdfium_bytes(const Document& doc);

// The document's current content as a snapshot: the bytes it was opened
// from while PDFium has not changed it since; otherwise those bytes followed
// by PDFium's incremental update with the changes (a complete save when
// PDFium does not write the update over the same bytes). The undo snapshot;
// PDFium reopens it, other readers may not (PDFium's update is not always
// well-formed). "PDFIUM_ERROR" on failure.
Result<pdfium::FileBytes> document_snapshot(const Document& doc);

// The document's current content as one complete file for the object model:
// the bytes it was opened from, joined, while PDFium has not changed them
// since and every piece after the first is an update our writer appended
// (PDFium's own are not always well-formed); otherwise a complete save.
// "PDFIUM_ERROR" on failure.
Result<std::vector<uint8_t>> document_file_bytes(const Document& doc);
inline Result<std::vector<uint8_t>> document_bytes(const Document& doc) { return save_pdfium_bytes(doc); }

// Opens PDF bytes (taken over) with an optional password through the loaded
// library; the binding's error is reported by callers as "PDFIUM_ERROR".
std::expected<pdfium::PdfDocument, pdfium::Error> load_pdfium_bytes(pdfium::FileBytes bytes,
                                                                     const std::optional<std::string>& password);
inline std::expected<pdfium::PdfDocument, pdfium::Error> load_pdfium_bytes(std::vector<uint8_t> bytes,
                                                                            const std::optional<std::string>& password) {
  return load_pdfium_bytes(pdfium::FileBytes(std::move(bytes)), password);
}
inline std::expected<pdfium::PdfDocument, pdfium::Error> document_from_bytes(pdfium::FileBytes bytes,
                                                                               const std::optional<std::string>& password) {
  return load_pdfium_bytes(std::move(bytes), password);
}

struct Reloaded {
  pdfium::PdfDocument pdf;
  std::optional<std::string> password;
};

// Reopens bytes for a document, trying its current password, no password,
// then every known password newest first.
Result<Reloaded> reload_document(EngineContext& ctx, uint32_t id, pdfium::FileBytes bytes);
// Puts a reopened PDFium document in place of the document's current one
// (which then again holds exactly the bytes it was opened from).
Status install_document(EngineContext& ctx, uint32_t id, Reloaded reloaded);
// Puts a newly opened PDFium document in place, keeping the password.
Status install_pdfium_document(EngineContext& ctx, uint32_t id, pdfium::PdfDocument pdf);

// Content revision +1, page sizes read again, page text and renders dropped.
Result<Document*> mark_document_changed(EngineContext& ctx, uint32_t id);
void clear_text_cache(PageTextCache& cache);

// An in-place PDFium edit as one undoable step: snapshot, edit, history
// step, changed mark, state. When the edit fails the snapshot is reopened
// (the document comes back as it was) and the edit's error is answered; if
// even that fails the snapshot is kept as an undo step so the user can go back.
using PdfiumEdit = std::function<Status(Document&)>;
// What an in-place edit leaves of the pages as they are drawn: none when
// any page's content, resources or annotations may have changed; otherwise
// for each page after the edit, its index before (a rotation or a crop
// keeps every page where it was, a deletion the others, a reorder moves them).
using PagesKept = std::optional<std::vector<uint32_t>>;
// Every page of the document kept where it is.
std::vector<uint32_t> every_page_kept(const Document& doc);
Result<DocState> commit_pdfium_edit(EngineContext& ctx, uint32_t id, std::string_view label, const PdfiumEdit& edit,
                                    PagesKept kept = std::nullopt);

// An edit through the PDF object model as one undoable step: snapshot,
// model (as take_document_model finds it: kept, brought forward over
// PDFium's updates, or loaded with the document's password; a copy of it is
// kept for an undo back to the snapshot), the edit, the bytes for PDFium (the
// source followed by an update with what changed when the source is a
// well-formed file the model stood for, else the whole model written,
// encrypted again when it was), reopened in PDFium with the same password,
// installed and kept, history step, changed mark, state. Any failure before
// the install leaves the document, its history and its revision as they were.
using ObjectModelEdit = std::function<Status(model::ObjectModel&)>;

// What tells the annotation and form commands' use of this road from the
// others: their error codes ("PDF_PARSE_FAILED", "SAVE_FAILED", PDFium's
// refusal of the written file as "PDFIUM_ERROR") and that a failure after
// the snapshot reopens it, so the document is as before with its revision
// one higher. The steps are the same.
struct ObjectModelRoad {
  Result<model::ObjectModel> (*load)(std::span<const uint8_t>, const std::optional<std::string>&);
  Result<std::vector<uint8_t>> (*write)(model::ObjectModel&);
  bool reopen_refusal_as_pdfium_error = false;
  bool reopen_snapshot_on_failure = false;
};
// "PDF_REWRITE_FAILED" for the model's failures; the document untouched by a failure.
const ObjectModelRoad& rewrite_road();
// The annotation and form commands' codes and restore.
const ObjectModelRoad& annotation_road();

Result<DocState> commit_object_model_edit(EngineContext& ctx, uint32_t id, std::string_view label,
                                          const ObjectModelEdit& edit, const ObjectModelRoad& road = rewrite_road());

// The restore after a failed in-place edit, for jobs that drive the steps themselves.
AppError restore_after_failed_edit(EngineContext& ctx, uint32_t id, std::string_view label,
                                   pdfium::FileBytes snapshot, AppError edit_error);

// Replaces the document's content with new PDF bytes (opened with `password`)
// as one undoable step under `label`, for jobs that built the whole new file
// themselves. When PDFium refuses the bytes the document is reopened from its
// own and `failure_code` is answered with PDFium's reason.
Status replace_document_content(EngineContext& ctx, uint32_t id, std::string_view label, std::vector<uint8_t> bytes,
                                const std::optional<std::string>& password, std::string_view failure_code);

// Notes that the edit in progress had PDFium regenerate the content of page
// `page`. Regenerating walks the whole document, and PDFium's update then
// holds every object it loaded: the step keeps only what the noted pages
// reach (model_io.h narrow_page_update), so that it holds, and the next
// edits read, what the edit changed rather than the whole file again; and
// the resources PDFium dropped from those pages that their content still
// names are put back (dropped_resources.h).
void note_content_regenerated(Document& doc, uint32_t page);

// Records a step whose new content PDFium already holds, changed in place.
Result<DocState> record_step(EngineContext& ctx, uint32_t id, std::string_view label, pdfium::FileBytes snapshot,
                             PagesKept kept = std::nullopt);

// Undo (forwards = false) or redo; false when the stack was empty.
Result<bool> apply_history_step(EngineContext& ctx, uint32_t id, bool forwards);

// What a save writes, a complete file: the bytes an optimisation wrote while
// their content stands; else the content's object model written anew with
// only what its trailer reaches, packed into object streams; else, where the
// model does not serve (encrypted, PDF/A-1, repaired), PDFium's complete
// save, packed where it can be. A model read for it is kept for the next
// object-model edit.
Result<std::vector<uint8_t>> bytes_to_save(Document& doc);

// Whether `bytes`, about to replace a saved file, read back in another
// reader (qpdf) as the document: they open and hold the document's page
// count, and every error qpdf meets in them it met in the file the document
// was opened from. Where qpdf cannot open that file either, PDFium must
// open the bytes with every page. Else "SAVE_CHECK_FAILED" naming the cause.
Status check_saved_bytes(EngineContext& ctx, const Document& doc, std::span<const uint8_t> bytes);

// Writes bytes_to_save to the document's file or to `target`, once
// check_saved_bytes passed (the file on disk is left untouched otherwise);
// answers the new state.
Result<DocState> save_document(EngineContext& ctx, uint32_t id, const std::optional<std::filesystem::path>& target);

}  // namespace qv
