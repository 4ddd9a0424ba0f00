#include "pdf/engine/commit.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "pdf/engine/context.h"
#include "base/files.h"
#include "pdf/engine/kept_model.h"
#include "pdf/engine/view_cache.h"
#include "pdf/engine/work_budget.h"
#include "pdf/model/dropped_resources.h"
#include "pdf/model/model_io.h"
#include "pdf/model/qpdf_reader.h"
#include "pdf/model/repair.h"
#include "pdf/pdfium/save.h"

namespace qv {

Result<std::vector<uint8_t>> save_pdfium_bytes(const Document& doc) {
  auto bytes = pdfium::save_to_bytes(doc.pdf.get(), 0);
  if (!bytes) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", bytes.error()));
  if (doc.restore_metadata || is_encrypted(doc.pdf) || model::has_spoiled_metadata(*bytes)) {
    // Every write restores it, snapshots included, so the document PDFium
    // reads back after an undo or an edit still holds it as it stood. It
    // stands in the first piece of the bytes PDFium reads: the pieces after
    // it are PDFium's own updates, which may hold it spoiled (they write
    // whatever PDFium had loaded) and never change it otherwise.
    const auto& pieces = doc.pdf.source().pieces();
    const std::span<const uint8_t> source =
        pieces.empty() ? std::span<const uint8_t>() : std::span<const uint8_t>(*pieces.front());
    auto restored = model::restore_metadata(std::move(*bytes), source, doc.password);
    if (!restored) return std::unexpected(app_error_from_object_model("PDFIUM_ERROR", restored.error()));
    return std::move(*restored);
  }
  return std::move(*bytes);
}

namespace {

constexpr unsigned long kIncrementalSave = 1;  // FPDF_INCREMENTAL

// Receives PDFium's incremental save: the bytes the document was opened
// from are compared as they come (not stored), the update after them kept.
struct SuffixSink {
  FPDF_FILEWRITE write;  // first member: PDFium hands back its address
  const pdfium::FileBytes* source;
  uint64_t offset = 0;
  bool same_prefix = true;
  bool failed = false;
  std::vector<uint8_t> suffix;
  std::vector<uint8_t> scratch;
};

int write_suffix_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  auto* sink = reinterpret_cast<SuffixSink*>(self);
  try {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t n = size;
    if (sink->offset < sink->source->size()) {
      const size_t within = static_cast<size_t>(std::min<uint64_t>(n, sink->source->size() - sink->offset));
      sink->scratch.resize(within);
      if (!sink->source->read(sink->offset, sink->scratch) ||
          std::memcmp(sink->scratch.data(), bytes, within) != 0) {
        sink->same_prefix = false;
        return 0;  // ends the save: a complete one is taken instead
      }
      sink->offset += within;
      bytes += within;
      n -= within;
    }
    sink->suffix.insert(sink->suffix.end(), bytes, bytes + n);
    sink->offset += n;
    return 1;
  } catch (...) {
    sink->failed = true;
    return 0;
  }
}

}  // namespace

Result<std::vector<uint8_t>> document_file_bytes(const Document& doc) {
  const pdfium::FileBytes& source = doc.pdf.source();
  if (!doc.edited_in_place && !source.empty() && updates_are_written(doc)) return source.join();
  return save_pdfium_bytes(doc);
}

Result<pdfium::FileBytes> document_snapshot(const Document& doc) {
  const pdfium::FileBytes& source = doc.pdf.source();
  if (!source.empty() && !doc.edited_in_place) return source;
  if (!source.empty()) {
    SuffixSink sink{{1, &write_suffix_block}, &source};
    const bool saved = pdfium::api().FPDF_SaveAsCopy(doc.pdf.get(), &sink.write, kIncrementalSave);
    if (saved && sink.same_prefix && !sink.failed && sink.offset >= source.size()) {
      return source.then(std::move(sink.suffix));
    }
  }
  auto whole = save_pdfium_bytes(doc);
  if (!whole) return std::unexpected(whole.error());
  return pdfium::FileBytes(std::move(*whole));
}

std::expected<pdfium::PdfDocument, pdfium::Error> load_pdfium_bytes(pdfium::FileBytes bytes,
                                                                     const std::optional<std::string>& password) {
  auto doc = pdfium::PdfDocument::open(std::move(bytes), password ? password->c_str() : nullptr,
                                       pdfium::PdfDocument::FormLayer::none);
  if (!doc) return std::unexpected(doc.error());
  return with_form_layer(std::move(*doc), password);
}

Result<Reloaded> reload_document(EngineContext& ctx, uint32_t id, pdfium::FileBytes bytes) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  const Document& doc = **found;

  std::vector<std::optional<std::string>> candidates;
  auto add = [&](std::optional<std::string> c) {
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(std::move(c));
  };
  add(doc.password);
  add(std::nullopt);
  for (auto it = doc.passwords.rbegin(); it != doc.passwords.rend(); ++it) add(*it);

  AppError last = app_error("PASSWORD_REQUIRED");
  for (size_t i = 0; i < candidates.size(); ++i) {
    auto opened = open_pdfium_document(ctx, bytes, candidates[i]);  // shares the pieces
    if (opened) {
      std::optional<std::string> password = candidates[i];
      if (password && !is_encrypted(*opened)) password.reset();
      return Reloaded{std::move(*opened), std::move(password)};
    }
    if (opened.error().code != "PASSWORD_REQUIRED" && opened.error().code != "PASSWORD_INCORRECT") {
      return std::unexpected(opened.error());
    }
    last = opened.error();
  }
  return std::unexpected(last);
}

Status install_document(EngineContext& ctx, uint32_t id, Reloaded reloaded) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());  // the reopened document closes with `reloaded`
  (*found)->pdf = std::move(reloaded.pdf);
  (*found)->password = std::move(reloaded.password);
  (*found)->edited_in_place = false;
  return {};
}

Status install_pdfium_document(EngineContext& ctx, uint32_t id, pdfium::PdfDocument pdf) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  (*found)->pdf = std::move(pdf);
  (*found)->edited_in_place = false;
  return {};
}

void clear_text_cache(PageTextCache& cache) { cache.clear(); }

Result<Document*> mark_document_changed(EngineContext& ctx, uint32_t id) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  Document& doc = **found;
  doc.revision += 1;
  // A view of the content before is never shown or taken again.
  forget_object_views(id);
  doc.page_work.reset();
  drop_stale_document_model(doc);
  doc.page_sizes = read_page_sizes(doc.pdf);
  clear_text_cache(doc.text_cache);
  remove_document_renders(ctx.render_cache, id);
  return &doc;
}

void note_content_regenerated(Document& doc, uint32_t page) { doc.content_regenerated.push_back(page); }

AppError restore_after_failed_edit(EngineContext& ctx, uint32_t id, std::string_view label,
                                   pdfium::FileBytes snapshot, AppError edit_error) {
  if (auto found = find_document(ctx, id)) (*found)->content_regenerated.clear();
  auto reloaded = reload_document(ctx, id, snapshot);
  if (!reloaded) {
    // The document stays as the failed edit left it; keep the way back as an
    // undo step so nothing is lost.
    if (auto found = find_document(ctx, id)) {
      (*found)->edited_in_place = true;
      push_history((*found)->history, label, std::move(snapshot));
      (void)mark_document_changed(ctx, id);
    }
    return reloaded.error();
  }
  if (auto installed = install_document(ctx, id, std::move(*reloaded)); !installed) return installed.error();
  if (auto marked = mark_document_changed(ctx, id); !marked) return marked.error();
  return edit_error;
}

std::vector<uint32_t> every_page_kept(const Document& doc) {
  std::vector<uint32_t> pages(doc.page_count());
  for (uint32_t i = 0; i < pages.size(); ++i) pages[i] = i;
  return pages;
}

namespace {

// What is known of the pages' work, while it stands for the bytes PDFium
// read: an estimate read while a document is edited in place may hold part
// of the edit.
std::shared_ptr<PageWorkCache> page_work_of_bytes(const Document& doc) {
  return doc.edited_in_place ? nullptr : doc.page_work;
}

// The update (appended to `source`) with the resources PDFium dropped from
// the pages (object numbers) that their content still names put back, from
// the model kept for `source`, else from what a read of those pages'
// resources alone finds in it. None when nothing was dropped or the update
// does not read.
std::optional<std::vector<uint8_t>> restore_resources(const Document& doc, const pdfium::FileBytes& source,
                                                      std::span<const uint8_t> update,
                                                      std::span<const uint32_t> numbers) {
  if (source.pieces().empty()) return std::nullopt;
  auto prev = model::read_startxref(*source.pieces().back());
  if (!prev) return std::nullopt;
  auto appended = model::read_appended_objects(update, source.size(), *prev);
  if (!appended) return std::nullopt;
  std::optional<model::ObjectModel> read;
  auto replaced = model::restore_dropped_resources(
      *appended, numbers, [&](std::span<const model::ObjectId> pages) -> const model::ObjectModel* {
        if (const model::ObjectModel* kept = kept_model_for(doc, source)) return kept;
        read = model::read_page_resources(source.join(), pages, doc.password);
        return read ? &*read : nullptr;
      });
  if (replaced.empty()) return std::nullopt;
  return model::replace_update_objects(update, source.size(), replaced);
}

// `after` (PDFium's update appended to `source`) with the update narrowed to
// what the regenerated pages reach and the resources it dropped from them
// put back; as it is where it cannot be read so.
pdfium::FileBytes settle_content_update(const Document& doc, const pdfium::FileBytes& source, pdfium::FileBytes after,
                                        std::span<const uint32_t> pages) {
  if (after.pieces().size() != source.pieces().size() + 1 || after.size() <= source.size()) return after;
  std::span<const uint8_t> update = *after.pieces().back();
  std::vector<uint32_t> numbers;
  auto narrowed = model::narrow_page_update(update, source.size(), pages, &numbers);
  if (!numbers.empty()) {
    if (auto restored = restore_resources(doc, source, narrowed ? *narrowed : update, numbers))
      return source.then(std::move(*restored));
  }
  return narrowed ? source.then(std::move(*narrowed)) : after;
}

// Reopens the document over `bytes`, its own content, so that PDFium holds
// nothing loaded; a document that cannot be reopened stays as it is.
void reopen_over(EngineContext& ctx, uint32_t id, pdfium::FileBytes bytes) {
  if (auto reloaded = reload_document(ctx, id, std::move(bytes))) (void)install_document(ctx, id, std::move(*reloaded));
}

}  // namespace

Result<DocState> record_step(EngineContext& ctx, uint32_t id, std::string_view label, pdfium::FileBytes snapshot,
                             PagesKept kept) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  std::shared_ptr<PageWorkCache> known_work = page_work_of_bytes(**found);
  // The edit changed the document PDFium opened over the bytes before it
  // (not one it opened over bytes of its own, as an edit that first moves
  // content PDFium would drop does).
  const bool edited_the_snapshot = (*found)->pdf.source().pieces() == snapshot.pieces();
  (*found)->edited_in_place = true;
  push_history((*found)->history, label, std::move(snapshot), known_work);
  // PDFium's incremental save writes every object it has loaded, changed or
  // not. Held on to, an edited document would load more with every later
  // step (and all of it once anything saves it whole), so each step would
  // hold ever more of the file. Its new content is taken now, while PDFium
  // has loaded little beyond what the edit touched, and reopened after the
  // changed mark (which reads every page's size from the edited document,
  // loading what the reopened one then need not): the next step's update
  // again holds only what that step changes. A content edit has loaded the
  // whole file (regenerating a page's content walks it): its update keeps
  // only what the edited pages reach.
  auto after = document_snapshot(**found);
  const std::vector<uint32_t> regenerated = std::exchange((*found)->content_regenerated, {});
  if (!regenerated.empty()) {
    if (after) *after = settle_content_update(**found, (*found)->pdf.source(), std::move(*after), regenerated);
    // Every page stays where it was, and what PDFium writes of an edited
    // page is the objects it drew from it, with one more or one less: what
    // is known of the pages' work stands (reading it again would read the
    // whole file before the next page is drawn).
    if (!kept && edited_the_snapshot) kept = every_page_kept(**found);
  }
  if (auto marked = mark_document_changed(ctx, id); !marked) return std::unexpected(marked.error());
  if (kept) carry_page_work(**found, std::move(known_work), *kept);
  if (after) {
    reopen_over(ctx, id, std::move(*after));
    if (auto reopened = find_document(ctx, id)) follow_pdfium_step(**reopened);
  }
  return document_state(ctx, id);
}

Status replace_document_content(EngineContext& ctx, uint32_t id, std::string_view label, std::vector<uint8_t> bytes,
                                const std::optional<std::string>& password, std::string_view failure_code) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  auto snapshot = document_snapshot(**found);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto opened = pdfium::PdfDocument::open(pdfium::FileBytes(std::move(bytes)), password ? password->c_str() : nullptr);
  if (opened) {
    (*found)->pdf = std::move(*opened);
    (*found)->edited_in_place = false;
    push_history((*found)->history, label, std::move(*snapshot));
    if (auto marked = mark_document_changed(ctx, id); !marked) return std::unexpected(marked.error());
    return {};
  }
  AppError refused = app_error_from_pdfium(failure_code, opened.error());
  auto reloaded = reload_document(ctx, id, std::move(*snapshot));
  if (!reloaded) return std::unexpected(reloaded.error());
  if (auto installed = install_document(ctx, id, std::move(*reloaded)); !installed) return installed;
  if (auto marked = mark_document_changed(ctx, id); !marked) return std::unexpected(marked.error());
  return std::unexpected(std::move(refused));
}

Result<DocState> commit_pdfium_edit(EngineContext& ctx, uint32_t id, std::string_view label, const PdfiumEdit& edit,
                                    PagesKept kept) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  auto snapshot = document_snapshot(**found);
  if (!snapshot) return std::unexpected(snapshot.error());
  // The pages drawn since the document was last reopened left their fonts
  // and images loaded in PDFium, and the step's update would hold them all
  // again: the edit starts from the document reopened over its bytes, so it
  // loads only what it touches. (Edited in place, the document's content is
  // not its bytes; it is edited as it stands.)
  if (!(*found)->edited_in_place && !snapshot->empty()) reopen_over(ctx, id, *snapshot);
  Status edited = [&]() -> Status {
    try {
      return edit(**found);
    } catch (const std::exception& e) {
      return std::unexpected(app_error("INTERNAL", e.what()));
    }
  }();
  if (!edited) return std::unexpected(restore_after_failed_edit(ctx, id, label, std::move(*snapshot), edited.error()));
  return record_step(ctx, id, label, std::move(*snapshot), std::move(kept));
}

const ObjectModelRoad& rewrite_road() {
  static const ObjectModelRoad road{model::load_object_model, model::write_object_model, false, false};
  return road;
}

const ObjectModelRoad& annotation_road() {
  static const ObjectModelRoad road{
      model::parse_object_model, [](model::ObjectModel& m) { return model::save_object_model(m); }, true, true};
  return road;
}

Result<DocState> commit_object_model_edit(EngineContext& ctx, uint32_t id, std::string_view label,
                                          const ObjectModelEdit& edit, const ObjectModelRoad& road) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  std::optional<std::string> password = (*found)->password;
  auto snapshot = document_snapshot(**found);
  if (!snapshot) return std::unexpected(snapshot.error());
  // The model as it stands before the edit, kept for an undo back to the
  // snapshot: copying it costs far less than parsing the file again then.
  std::optional<model::ObjectModel> before;

  Status done = [&]() -> Status {
    auto current = find_document(ctx, id);
    if (!current) return std::unexpected(current.error());
    // A listing's view of the content serves where no kept model does.
    const Document* document = *current;
    auto taken = take_document_model(**current, road.load, [id, document] { return take_object_view(id, *document); });
    if (!taken) return std::unexpected(taken.error());
    const pdfium::FileBytes source = (*current)->pdf.source();
    if (taken->of_source && snapshot->pieces() == source.pieces()) before = taken->model;
    model::ObjectModel& loaded = taken->model;
    if (before) model::reserve_file_numbers(loaded);
    Status edited = [&]() -> Status {
      try {
        return edit(loaded);
      } catch (const std::exception& e) {
        return std::unexpected(app_error("INTERNAL", e.what()));
      }
    }();
    if (!edited) return edited;
    // PDFium reopens the source followed by an update with what the edit
    // changed when the source is a well-formed file the model stood for;
    // otherwise the whole file written from the model.
    std::optional<pdfium::FileBytes> written;
    if (before && before->file_tail && before->file_tail->size == source.size()) {
      if (auto update = model::write_pdf_update(*before, loaded)) written = source.then(std::move(*update));
    }
    if (!written) {
      auto bytes = road.write(loaded);
      if (!bytes) return std::unexpected(bytes.error());
      loaded.file_tail = model::read_file_tail(*bytes);
      written = pdfium::FileBytes(std::move(*bytes));
    }
    bool appended = written->pieces().size() > 1;
    auto reopen = [&](pdfium::FileBytes bytes) -> Result<pdfium::PdfDocument> {
      if (!road.reopen_refusal_as_pdfium_error) return open_pdfium_document(ctx, std::move(bytes), password);
      auto opened = document_from_bytes(std::move(bytes), password);
      if (!opened) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", opened.error()));
      return std::move(*opened);
    };
    Result<pdfium::PdfDocument> reopened = reopen(std::move(*written));
    if (!reopened && appended) {
      // PDFium did not take the file with the update appended: it gets the
      // whole file written from the model instead.
      auto bytes = road.write(loaded);
      if (!bytes) return std::unexpected(bytes.error());
      loaded.file_tail = model::read_file_tail(*bytes);
      appended = false;
      reopened = reopen(pdfium::FileBytes(std::move(*bytes)));
    }
    if (!reopened) return std::unexpected(reopened.error());
    if (auto installed = install_pdfium_document(ctx, id, std::move(*reopened)); !installed) return installed;
    if (auto installed = find_document(ctx, id)) {
      if (appended) note_written_update(**installed);
      keep_document_model(**installed, std::move(loaded));
    }
    return {};
  }();
  if (!done) {
    AppError error = road.reopen_snapshot_on_failure
                         ? restore_after_failed_edit(ctx, id, label, std::move(*snapshot), done.error())
                         : done.error();
    // The content is the snapshot's again (unless even its reopening failed,
    // which leaves the document changed in place and keeps nothing).
    if (auto current = find_document(ctx, id); current && before) keep_document_model(**current, std::move(*before));
    return std::unexpected(std::move(error));
  }

  auto installed = find_document(ctx, id);
  if (!installed) return std::unexpected(installed.error());
  push_history((*installed)->history, label, *snapshot);
  if (before) keep_snapshot_model(**installed, *snapshot, std::move(*before));
  if (auto marked = mark_document_changed(ctx, id); !marked) return std::unexpected(marked.error());
  return document_state(ctx, id);
}

Result<bool> apply_history_step(EngineContext& ctx, uint32_t id, bool forwards) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  auto current = document_snapshot(**found);
  if (!current) return std::unexpected(current.error());
  History& history = (*found)->history;
  auto& from = forwards ? history.redo : history.undo;
  auto& to = forwards ? history.undo : history.redo;
  if (from.empty()) return false;

  // Reopen first: the history moves only once the target content is open,
  // so a failed reopen leaves undo and redo exactly as they were.
  auto reloaded = reload_document(ctx, id, from.back().bytes);
  if (!reloaded) return std::unexpected(reloaded.error());

  HistoryEntry taken = std::move(from.back());
  from.pop_back();
  push_entry(to, HistoryEntry{taken.label, std::move(*current), history.revision, page_work_of_bytes(**found)});
  history.revision = taken.revision;

  if (auto installed = install_document(ctx, id, std::move(*reloaded)); !installed) return std::unexpected(installed.error());
  if (auto marked = mark_document_changed(ctx, id); !marked) return std::unexpected(marked.error());
  if (auto restored = find_document(ctx, id)) (*restored)->page_work = std::move(taken.page_work);
  return true;
}

namespace {

// A model of bytes that read without repair: a file the reader repaired may
// read otherwise in PDFium, whose reading is what the user sees.
Result<model::ObjectModel> read_unrepaired_model(std::span<const uint8_t> bytes,
                                                 const std::optional<std::string>& password) {
  auto model = model::parse_object_model(bytes, password);
  if (model && !model->file_tail) return fail("PDF_PARSE_FAILED");
  return model;
}

// The content written anew by our writer with its small objects packed into
// object streams (PDFium's own save writes every object on its own: it
// unpacks them), so that a saved file stays near its input's size. The
// model is the one kept for the content, else one the roads read without a
// complete PDFium save where they can (its updates read into the file
// before them), so that a save neither has PDFium write the whole file nor
// reads it back. None where the content is not packed so (encrypted,
// PDF/A-1, or a file the reader had to repair, which PDFium may read
// otherwise).
std::optional<std::vector<uint8_t>> packed_content(Document& doc) {
  if (is_encrypted(doc.pdf)) return std::nullopt;
  if (const model::ObjectModel* kept = kept_model_for_content(doc)) {
    auto packed = model::pack_into_object_streams(*kept);
    return packed ? std::optional(std::move(*packed)) : std::nullopt;
  }
  auto read = read_document_model(doc, &read_unrepaired_model);
  if (!read) return std::nullopt;
  auto packed = model::pack_into_object_streams(read->model);
  if (!packed) return std::nullopt;
  // The next object-model edit starts from it.
  if (read->of_source) keep_document_model(doc, std::move(read->model));
  return std::move(*packed);
}

}  // namespace

Result<std::vector<uint8_t>> bytes_to_save(Document& doc) {
  // Bytes an optimisation wrote are saved as they stand.
  if (doc.written_revision == doc.history.revision) return doc.written_bytes;
  if (auto packed = packed_content(doc)) return std::move(*packed);
  auto bytes = save_pdfium_bytes(doc);
  if (!bytes || is_encrypted(doc.pdf)) return bytes;
  if (auto packed = model::pack_into_object_streams(*bytes); packed && packed->size() < bytes->size()) {
    return std::move(*packed);
  }
  return bytes;
}

namespace {

AppError save_check_failed(const std::string& cause) {
  return app_error("SAVE_CHECK_FAILED", "The saved file would not read back as this document (" + cause +
                                            "), so the file on disk was left as it was.");
}

}  // namespace

Status check_saved_bytes(EngineContext& ctx, const Document& doc, std::span<const uint8_t> bytes) {
  const std::string* password = doc.password ? &*doc.password : nullptr;
  const model::QpdfCheck written = model::check_with_qpdf(bytes.data(), bytes.size(), password);
  if (written.opened && written.page_count != doc.page_count()) {
    return fail(save_check_failed("it has " + std::to_string(written.page_count) + " pages where the document has " +
                                  std::to_string(doc.page_count())));
  }
  if (written.opened && written.problems.empty()) return {};
  // What the file the document was opened from (or its rewrite at open)
  // read with already is not the save's doing.
  const auto& pieces = doc.pdf.source().pieces();
  const std::span<const uint8_t> opened =
      pieces.empty() ? std::span<const uint8_t>() : std::span<const uint8_t>(*pieces.front());
  const model::QpdfCheck before = model::check_with_qpdf(opened.data(), opened.size(), password);
  if (!written.opened) {
    if (before.opened) return fail(save_check_failed("another reader cannot open it: " + written.error));
    // Where the other reader cannot read the document's own file either
    // (an encryption it does not take), PDFium must read the file whole.
    auto reread = open_pdfium_document(ctx, pdfium::FileBytes(std::vector<uint8_t>(bytes.begin(), bytes.end())),
                                       doc.password);
    if (!reread) return fail(save_check_failed("it cannot be opened again: " + reread.error().message));
    const auto sizes = read_exact_page_sizes(*reread);
    if (!sizes || sizes->size() != doc.page_count()) return fail(save_check_failed("its pages cannot all be read again"));
    return {};
  }
  if (!before.opened) return {};  // the saved file reads better than the document's own
  for (const std::string& problem : written.problems) {
    if (std::find(before.problems.begin(), before.problems.end(), problem) == before.problems.end()) {
      return fail(save_check_failed("another reader finds an error in it: " + problem));
    }
  }
  return {};
}

Result<DocState> save_document(EngineContext& ctx, uint32_t id, const std::optional<std::filesystem::path>& target) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  std::filesystem::path path = target ? *target : (*found)->path;
  if (!has_pdf_extension(path)) return fail(open_refusal("NOT_A_PDF", false));
  if ((*found)->incomplete) {
    return fail(app_error("DOCUMENT_INCOMPLETE",
                          "Part of this document could not be read, so saving it would lose that part."));
  }
  auto bytes = bytes_to_save(**found);
  if (!bytes) return std::unexpected(bytes.error());
  if (const auto& swap = (*found)->empty_owner_password) {
    auto restored = model::restore_password_entries(std::move(*bytes), swap->original, swap->written);
    if (!restored) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", restored.error()));
    bytes = std::move(*restored);
  }
  if (auto checked = check_saved_bytes(ctx, **found, *bytes); !checked) return std::unexpected(checked.error());
  if (auto written = write_file_atomic(path, *bytes); !written) return std::unexpected(written.error());
  found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  Document& doc = **found;
  doc.history.saved_revision = doc.history.revision;
  doc.file_size = bytes->size();
  doc.name = display_name(path);
  doc.path = path;
  return document_state(ctx, id);
}

}  // namespace qv
