#pragma once
// The edit commit that every editing command ends with, the restore after a
// failed in-place edit, undo and redo, and saving.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "pdf/engine/document.h"
#include "base/error.h"
#include "base/held_bytes.h"
#include "pdf/engine/content.h"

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

// The current content as a record, for an edit to start from: the
// document's own, or (where PDFium's document was changed in place and no
// longer equals it) a new one for PDFium's document as it stands.
Result<std::shared_ptr<Content>> current_content(Document& doc);

// Opens PDF bytes (taken over) with an optional password through the loaded
// library; the binding's error is reported by callers as "PDFIUM_ERROR".
std::expected<pdfium::PdfDocument, pdfium::Error> load_pdfium_bytes(pdfium::FileBytes bytes,
                                                                     const std::optional<std::string>& password);
inline std::expected<pdfium::PdfDocument, pdfium::Error> load_pdfium_bytes(std::vector<uint8_t> bytes,
                                                                            const std::optional<std::string>& password) {
  return load_pdfium_bytes(pdfium::FileBytes(std::move(bytes)), password);
}

struct Reloaded {
  pdfium::PdfDocument pdf;
  std::optional<std::string> password;
};

// Reopens bytes for a document, trying its current password, no password,
// then every known password newest first.
Result<Reloaded> reload_document(EngineContext& ctx, uint32_t id, pdfium::FileBytes bytes);
// Makes `content` the document's current content with PDFium's document
// reopened over its bytes.
Status install_content(EngineContext& ctx, uint32_t id, std::shared_ptr<Content> content, Reloaded reloaded);
// Reopens `content`'s bytes for the document and installs it.
Status reopen_content(EngineContext& ctx, uint32_t id, std::shared_ptr<Content> content);

// What an in-place page edit leaves of the pages' sizes: for each page
// after the edit, the index before of the page whose size it has, or none
// where the edit may have changed it. None: any page's size may have
// changed. (Asking PDFium every page's size loads every page of the file.)
using SizesKept = std::optional<std::vector<std::optional<uint32_t>>>;
// Every page keeps its size and place but `changed` (indices), which the
// edit may have resized (a rotation, a crop).
SizesKept sizes_kept_but(const Document& doc, const std::vector<uint32_t>& changed);
// Every page keeps its size, at the place `kept` gives (for each page after
// the edit, its index before: a deletion, a reorder).
SizesKept sizes_moved(const std::vector<uint32_t>& kept);

// Content revision +1, page sizes read again (unless `sizes_kept`: the
// edit left every page's boxes and the page tree as they were), page text
// and renders dropped.
Result<Document*> mark_document_changed(EngineContext& ctx, uint32_t id, bool sizes_kept = false);
// The same where the edit says which sizes it kept: only the others are
// read again, unless the page count or a kept index does not agree with
// the document (then every size is read again).
Result<Document*> mark_document_changed(EngineContext& ctx, uint32_t id, const SizesKept& sizes);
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
                                    PagesKept kept = std::nullopt, SizesKept sizes = std::nullopt);

// An edit through the PDF object model as one undoable step: a copy of the
// current content's model (content.h edit_model), the edit, the bytes for
// PDFium (model_io.h bytes_after_edit: the content's bytes followed by an
// update with what changed where the model stands for them, else the whole
// file written, encrypted again when it was), reopened in PDFium with the
// same password, installed as the new content with the edited model, the
// content before as the undo step, changed mark, state. Any failure leaves
// the document, its history and its revision as they were.
//
// Its failures are reported in one style, whatever command edits:
// "MODEL_READ_FAILED" and "MODEL_WRITE_FAILED" with the object model's
// text, "MODEL_REOPEN_FAILED" with PDFium's reason when PDFium refuses the
// written file, and the edit's own errors as they are; each command maps
// them to its codes (map_model_edit_error).
//
// With EditReach::touched the edit reaches objects only through the model's
// get, get_mut, add_object, set_object and remove_object (it walks nothing
// whole), and it is first run on a model that reads each object of the
// content's bytes as it is asked for (model::lazy_model), where those bytes
// are a well-formed unencrypted file as they stand: its update holds what
// the edit changed, and neither the whole model nor the page tree's walk
// for damage (settle_structure) is read for it. Where the file does not
// read so, or no update serves, the edit runs again on the whole model.
using ObjectModelEdit = std::function<Status(model::ObjectModel&)>;
enum class EditReach { whole, touched };
Result<DocState> commit_object_model_edit(EngineContext& ctx, uint32_t id, std::string_view label,
                                          const ObjectModelEdit& edit, EditReach reach = EditReach::whole);

// The codes a command answers for the object-model edit's own failures.
struct ModelEditCodes {
  std::string_view read;
  std::string_view write;
  std::string_view reopen;  // empty: the code PDFium's refusal maps to when a file opens (map_open_error)
};
// Most commands': "PDF_REWRITE_FAILED" for reading and writing, PDFium's
// refusal as opening a file answers it.
inline constexpr ModelEditCodes kRewriteCodes{"PDF_REWRITE_FAILED", "PDF_REWRITE_FAILED", {}};
AppError map_model_edit_error(AppError error, const ModelEditCodes& codes);
template <class T>
Result<T> with_model_edit_codes(Result<T> result, const ModelEditCodes& codes) {
  if (result) return result;
  return std::unexpected(map_model_edit_error(std::move(result.error()), codes));
}

// The restore after a failed in-place edit, for jobs that drive the steps themselves.
AppError restore_after_failed_edit(EngineContext& ctx, uint32_t id, std::string_view label,
                                   std::shared_ptr<Content> before, AppError edit_error);

// Replaces the document's content with new PDF bytes (opened with `password`)
// as one undoable step under `label`, for jobs that built the whole new file
// themselves. With `keep_written`, saves write these bytes as they stand
// while their content does (content.h `written`). When PDFium refuses the
// bytes the document is reopened from its own and `failure_code` is answered
// with PDFium's reason. `sizes`: the pages' sizes the new bytes keep
// (mark_document_changed); none, every size is read again. `model`, when
// the job holds it, is the model of the bytes (written whole from it, its
// file tail set), which the new content keeps as an object-model edit does.
Status replace_document_content(EngineContext& ctx, uint32_t id, std::string_view label, std::vector<uint8_t> bytes,
                                const std::optional<std::string>& password, std::string_view failure_code,
                                bool keep_written = false, const SizesKept& sizes = std::nullopt,
                                std::shared_ptr<model::ObjectModel> model = nullptr);

// Notes that the edit in progress had PDFium regenerate the content of page
// `page`. Regenerating walks the whole document, and PDFium's update then
// holds every object it loaded: the step keeps only what the noted pages
// reach (model_io.h narrow_page_update), so that it holds, and the next
// edits read, what the edit changed rather than the whole file again; and
// the resources PDFium dropped from those pages that their content still
// names are put back (dropped_resources.h).
void note_content_regenerated(Document& doc, uint32_t page);

// Records a step whose new content PDFium already holds, changed in place
// from `before` (current_content before the edit).
Result<DocState> record_step(EngineContext& ctx, uint32_t id, std::string_view label, std::shared_ptr<Content> before,
                             PagesKept kept = std::nullopt, SizesKept sizes = std::nullopt);

// Undo (forwards = false) or redo; false when the stack was empty.
Result<bool> apply_history_step(EngineContext& ctx, uint32_t id, bool forwards);

// What a save writes, a complete file: the bytes a job wrote for the
// content while it stands; else the content's object model written anew with
// only what its trailer reaches, packed into object streams; else, where the
// model does not serve (encrypted, PDF/A-1, repaired), PDFium's complete
// save, packed where it can be. A model read for it stays in the record for
// the next object-model edit. `walked_file` as content_model takes it.
// Bytes a job wrote are answered as they are held, not copied.
Result<std::shared_ptr<const HeldBytes>> bytes_to_save(EngineContext& ctx, uint32_t id,
                                                       std::optional<model::ObjectModel> walked_file = std::nullopt);

// Whether `bytes`, about to replace a saved file, read back as the
// document. First without a model of them (read_back.h): where every object
// stands where the cross-reference puts it and parses, they hold the
// document's page count and every object the content's model holds that
// they refer to. What that does not read is left to another reader (qpdf):
// they open and hold the document's page count, and every error qpdf meets
// in them it met in the file the document was opened from. Where qpdf
// cannot open that file either, PDFium must open the bytes with every page.
// Else "SAVE_CHECK_FAILED" naming the cause.
Status check_saved_bytes(EngineContext& ctx, const Document& doc, std::span<const uint8_t> bytes);

// Writes bytes_to_save to the document's file or to `target`, once
// check_saved_bytes passed (the file on disk is left untouched otherwise);
// answers the new state.
Result<DocState> save_document(EngineContext& ctx, uint32_t id, const std::optional<std::filesystem::path>& target);

}  // namespace qv
