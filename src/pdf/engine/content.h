#pragma once
// One record per content of a document. A content is what a history entry
// holds: the document's bytes at one step. Everything the engine learns
// about those bytes lives beside them in the same record (the object model
// once it is read, what each page's work is once it is measured, facts of
// the page tree, a whole file a job wrote for them), so edits, undo, redo
// and saves swap records as a unit and no fact can outlive its content.
//
//   Document ── content ──▶ Content { bytes, model?, page_work?, facts }
//      │                        ▲ PDFium's document is opened over `bytes`
//      └─ history ── undo: [Content, …]   redo: [Content, …]
//
// An edit makes a new record from the current one (its bytes followed by
// the edit's update, or a whole new file) and pushes the old one on the
// undo stack; undo and redo move records between the stacks and the
// document. Only the records on top of each stack keep their model and
// their page-work estimate: what lies deeper would be read again if it were
// ever reached.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/model/object_model.h"
#include "pdf/model/work_progress.h"
#include "pdf/pdfium/file_bytes.h"

namespace qv {

struct Document;
struct EngineContext;
struct PageWorkCache;

// What a job worked out from a content's model and left for the job that
// usually follows it on the same content (the redaction analysis's page
// walks, for the apply): a feature's own record, which the engine only
// holds. It stands for one model of the record and goes with it, and with
// the record's place as the document's current content.
struct ContentFindings {
  virtual ~ContentFindings() = default;
};

struct Content {
  // The file as opened (or as a job wrote it whole) followed by the update
  // of each step since.
  pdfium::FileBytes bytes;
  // How many pieces of `bytes`, from the first, read as one well-formed file
  // wherever the first does: the first and the updates our writer appended
  // to it. The pieces after them are PDFium's own updates, which are not
  // always well-formed.
  size_t sound_pieces = 1;
  // The object model of `bytes`, once something needed it. Listings share
  // it read-only; an edit takes a copy (or the model itself when nothing
  // else holds it).
  std::shared_ptr<model::ObjectModel> model;
  // The model was read from bytes the reader had to repair, which PDFium may
  // read otherwise.
  bool model_repaired = false;
  // Where PDFium's page edits made this content from one that held its
  // model: that model, standing for the first `base_pieces` pieces of
  // `bytes`, and shared, not copied. The record's own model is read from it
  // (a copy with PDFium's updates after those pieces read into it) when
  // something first needs it, so that a run of page edits copies no model;
  // and an undo back to the content it stands for takes it as its model.
  std::shared_ptr<model::ObjectModel> base_model;
  size_t base_pieces = 0;
  // Where an annotation or form edit made this content without the whole
  // model (commit_object_model_edit, EditReach::touched): the model of
  // `bytes` that holds what the edits changed and reads the rest of the
  // file as asked (ObjectModel::source), for the next such edit to start
  // from. Never the model of anything that needs the whole document.
  std::shared_ptr<const model::ObjectModel> touched_model;
  // Where PDFium's page edits made this content from one that held such a
  // model: that model, standing for the first `touched_base_pieces` pieces
  // of `bytes`. The record's own is that one with PDFium's updates after
  // those pieces read into a copy, so that the annotation edit after a run
  // of page edits reads only those updates, not every update since the
  // file's last sound piece again.
  std::shared_ptr<const model::ObjectModel> touched_base;
  size_t touched_base_pieces = 0;
  // What the annotation, form and stamp listings read of `bytes`, once they
  // read it where no model was held (listing_view).
  std::shared_ptr<const model::ObjectModel> listing_objects;
  // What is known of each page's work (work_budget.h).
  std::shared_ptr<PageWorkCache> page_work;
  // What a job found in `model` for the next job (keep_content_findings),
  // and the model it stands for.
  std::shared_ptr<const ContentFindings> findings;
  std::weak_ptr<const model::ObjectModel> findings_model;
  // Whether an inner /Pages node passes entries on to its pages
  // (pages/reorder.h), once asked: it depends only on the first piece of
  // `bytes`, since neither PDFium's page edits nor ours add such a node.
  std::optional<bool> inner_page_nodes_pass_entries;
  // A whole file a job wrote for this content (the optimiser's object
  // streams and filters, which a save through PDFium would undo): saves
  // write it as it stands.
  std::shared_ptr<const HeldBytes> written;
  // Part of the file could not be read (a page PDFium cannot load, or fewer
  // pages than the file holds, even after a repair): a save would write the
  // document without it, so saving is refused.
  bool incomplete = false;
  // The file's XMP metadata stream is one PDFium's writer spoils (it drops
  // the filter, or writes it unencrypted in an encrypted file): each write
  // through PDFium puts it back as it stood in the first piece.
  bool restore_metadata = false;
  // The open read the file's trailer and catalog only, its cross-reference
  // standing for it: the walk of its page tree for damage waits for the
  // first save or object-model edit (settle_structure, document.h).
  bool walk_pending = false;

  // Whether every piece after the first is an update our writer appended.
  bool updates_are_ours() const { return sound_pieces >= bytes.pieces().size(); }

  // A record for the same document's next content, `next_bytes`: these
  // bytes followed by one update (ours when `ours`, else PDFium's), or a
  // whole file. The facts of the file carry over, nothing derived from the
  // bytes.
  std::shared_ptr<Content> next(pdfium::FileBytes next_bytes, bool ours) const;
  // Drops what is derived from the bytes and can be read again (the model,
  // the model it is read from, and the page-work estimate): a record that
  // moved below the top of a history stack.
  void shed();
};

using ContentPtr = std::shared_ptr<Content>;

// A record for bytes read from a file (one piece, nothing known yet).
ContentPtr new_content(pdfium::FileBytes bytes);

// Notes on `next`, made from `before` by PDFium's edit of the document
// `doc` (`before`'s bytes followed by PDFium's update), that its model is
// `before`'s model with that update read into it: the model it is read
// from is `before`'s own, or the one `before` was itself to be read from
// (the same for the model read as asked, Content::touched_base).
// Nothing where PDFium's updates of the document cannot be read so
// (encrypted, or its metadata put back after each write) or no model stands
// for `before`'s bytes.
void carry_model_base(const Document& doc, const Content& before, Content& next);
// After an undo or redo from `left` to `current`: where `left` was to be
// read from the model of `current`'s bytes, `current` takes that model as
// its own; where from the model of the first of them, as the model it is
// read from in turn (so an undo back through a run of page edits keeps it).
void adopt_model_of(Content& current, const Content& left);

// The current content's model, read into the record where it has none yet:
// PDFium's updates read into the well-formed file before them where the
// bytes are such (content.h `sound_pieces`), else the bytes read whole with
// the document's password (PDFium's complete save instead, where PDFium's
// document was changed in place: that model is not kept). "DOCUMENT_NOT_FOUND",
// "PDFIUM_ERROR", or `failure_code` with the reader's text.
// With FileModel::not_kept, a model read over PDFium's updates keeps no
// model of the file before them for an undo back to it (Content::
// base_model): a save, whose peak memory the two models would set, reads
// so. `walked_file`: the model of the file before PDFium's updates that the
// walk for damage read just now (settle_structure), which they are read
// into where the model is read so, instead of reading the file again.
enum class FileModel { kept, not_kept };
Result<std::shared_ptr<const model::ObjectModel>> content_model(
    EngineContext& ctx, uint32_t doc, std::string_view failure_code, FileModel file_model = FileModel::kept,
    std::optional<model::ObjectModel> walked_file = std::nullopt);
// The same for a document at hand (an edit in progress).
Result<std::shared_ptr<const model::ObjectModel>> document_model(
    Document& doc, std::string_view failure_code, FileModel file_model = FileModel::kept,
    std::optional<model::ObjectModel> walked_file = std::nullopt);

// A copy of the current content's model for an edit to change (the record
// keeps its own for an undo back to it), read as content_model reads it.
// `of_content` tells whether it stands for the record's bytes, so that an
// update of the edit's changes may be appended to them.
struct EditModel {
  model::ObjectModel model;
  bool of_content = false;
};
Result<EditModel> edit_model(EngineContext& ctx, uint32_t doc, std::string_view failure_code);

// The model of the current content's bytes that holds none of its objects
// and reads each as it is asked for (Content::touched_model), made for the
// record where it has none: where PDFium's document is its bytes, those
// are a well-formed unencrypted file (the file as opened and the updates our
// writer appended) followed by PDFium's updates, each of which reads on its
// own into the model, and the record holds no whole model (the edit then
// starts from that one). None otherwise.
std::shared_ptr<const model::ObjectModel> touched_content_model(Document& doc);

// Whether the content is its file as opened (one piece) followed only by
// PDFium's updates, in the clear, each reading as an update of the bytes
// before it, as the content's model reads them (file_and_updates). The
// structure's walk of such a content may walk that file alone.
bool opened_file_then_pdfium_updates(const Document& doc);

// Which way the current content's model comes: kept in its record, read
// from the well-formed file and PDFium's updates after it (which this reads
// to tell), or read from the bytes whole (or PDFium's complete save). For
// tests.
enum class ModelRoad { kept, file_and_updates, whole };
// (`kept` also where the record's model is read from a model it was made
// from, with PDFium's updates since read into a copy: no file is read.)
ModelRoad model_road(const Document& doc);

// The current content's model for a job that reads it on its own thread, so
// that the engine only hands over what to read: the record's model (copied
// on the job's thread: the record never changes a model it holds), or one
// PDFium's steps were read into, where one is ready; else the bytes to read
// whole with the password.
struct DeferredModel {
  std::optional<model::ObjectModel> ready;
  std::shared_ptr<const model::ObjectModel> held;
  // Shared with the record where they are its bytes in one piece (a copy
  // would double the file in memory while the model is read).
  pdfium::FileBytes::Piece bytes;
  std::optional<std::string> password;
  // `bytes` are the content's own, not a complete save by PDFium: a model
  // read from them may become the record's (keep_content_model).
  bool of_content = false;
};
Result<DeferredModel> defer_content_model(Document& doc);
// Finishes the reading on the caller's thread: `failure_code` with the
// reader's text when the bytes do not read. With `progress`, the objects
// read from bytes are reported and a cancel stops the reading.
Result<model::ObjectModel> finish_content_model(DeferredModel deferred, std::string_view failure_code,
                                                const model::WorkProgress* progress = nullptr);
// Keeps a model a job read from the content's own bytes as the record's
// model, where the document still stands at `revision` and its record holds
// none: the job or edit that follows copies it instead of reading the file
// again (copying costs far less).
void keep_content_model(EngineContext& ctx, uint32_t doc, uint64_t revision,
                        std::shared_ptr<model::ObjectModel> model);

// Keeps what a job found in the model `of` with the current content, where
// the document still stands at `revision` and its record holds that very
// model (not edited in place since): the next job that copies the model
// finds them (content_findings). Whatever the record held before goes.
void keep_content_findings(EngineContext& ctx, uint32_t doc, uint64_t revision,
                           const std::weak_ptr<const model::ObjectModel>& of,
                           std::shared_ptr<const ContentFindings> findings);
// What a job left on the current content, where `of` is the model the
// record holds and they stand for; none otherwise. Nothing is taken away:
// they go when the model does or the content stops being current.
std::shared_ptr<const ContentFindings> content_findings(const Document& doc,
                                                        const std::shared_ptr<const model::ObjectModel>& of);
// Drops what jobs left on a content (the content leaves the document's
// current place, or its model goes).
void drop_findings(Content& content);

// The shared read-only view the listings read (annotations, form fields,
// stamps).
using ObjectView = std::shared_ptr<const model::ObjectModel>;

// What the annotation, form and stamp listings read: the current content's
// model where its record holds one; else, where the content's bytes are a
// well-formed unencrypted file as it stands, only the catalog, the page
// tree, the pages' annotations, the dictionaries of their content streams
// and the form's field tree, read from them
// into the record (a first listing of a file of thousands of pages reads a
// few of its objects, not all); else, after PDFium's page edits or an
// annotation or form edit, the model that reads the file as asked
// (touched_content_model); else the model, as content_model reads it
// ("PDF_PARSE_FAILED").
Result<ObjectView> listing_view(EngineContext& ctx, uint32_t doc);

// Most documents whose contents hold a model at once: the documents read
// longest ago give theirs up when another reads one.
inline constexpr size_t kDocumentsWithModels = 2;
// Records that document `doc` now holds a model (its current content's or
// a history record's), dropping the models of the documents that read one
// longest ago beyond kDocumentsWithModels.
void note_model_held(EngineContext& ctx, uint32_t doc);
// Drops the models of a document's contents, current and in its history;
// each is read again when it is next needed.
void drop_models(Document& doc);
// The documents that hold models, newest first (for tests).
std::vector<uint32_t> documents_with_models(const EngineContext& ctx);

}  // namespace qv
