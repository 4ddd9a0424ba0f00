#include "pdf/engine/commit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "pdf/engine/context.h"
#include "base/files.h"
#include "pdf/engine/content.h"
#include "pdf/engine/work_budget.h"
#include "pdf/model/dropped_resources.h"
#include "pdf/model/model_io.h"
#include "pdf/model/qpdf_reader.h"
#include "pdf/model/read_back.h"
#include "pdf/model/repair.h"
#include "pdf/pdfium/save.h"

namespace qv {

Result<std::vector<uint8_t>> save_pdfium_bytes(const Document& doc) {
  auto bytes = pdfium::save_to_bytes(doc.pdf.get(), 0);
  if (!bytes) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", bytes.error()));
  model::correct_trailer_size(*bytes);
  if ((doc.content && doc.content->restore_metadata) || is_encrypted(doc.pdf) || model::has_spoiled_metadata(*bytes)) {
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

Result<ContentPtr> current_content(Document& doc) {
  if (doc.content && !doc.edited_in_place) return doc.content;
  auto snapshot = document_snapshot(doc);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!doc.content) return new_content(std::move(*snapshot));
  return doc.content->next(std::move(*snapshot), false);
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

Status install_content(EngineContext& ctx, uint32_t id, ContentPtr content, Reloaded reloaded) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());  // the reopened document closes with `reloaded`
  Document& doc = **found;
  doc.pdf = std::move(reloaded.pdf);
  doc.password = std::move(reloaded.password);
  doc.content = std::move(content);
  doc.edited_in_place = false;
  if (doc.content->model) note_model_held(ctx, id);
  return {};
}

Status reopen_content(EngineContext& ctx, uint32_t id, ContentPtr content) {
  auto reloaded = reload_document(ctx, id, content->bytes);
  if (!reloaded) return std::unexpected(reloaded.error());
  return install_content(ctx, id, std::move(content), std::move(*reloaded));
}

void clear_text_cache(PageTextCache& cache) { cache.clear(); }

Result<Document*> mark_document_changed(EngineContext& ctx, uint32_t id, bool sizes_kept) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  Document& doc = **found;
  doc.revision += 1;
  if (!sizes_kept) doc.page_sizes = read_page_sizes(doc.pdf);
  clear_text_cache(doc.text_cache);
  doc.reading = {};
  remove_document_renders(ctx.render_cache, id);
  return &doc;
}

SizesKept sizes_kept_but(const Document& doc, const std::vector<uint32_t>& changed) {
  std::vector<std::optional<uint32_t>> sizes(doc.page_count());
  for (uint32_t i = 0; i < sizes.size(); ++i) sizes[i] = i;
  for (uint32_t page : changed) {
    if (page < sizes.size()) sizes[page].reset();
  }
  return sizes;
}

SizesKept sizes_moved(const std::vector<uint32_t>& kept) {
  return std::vector<std::optional<uint32_t>>(kept.begin(), kept.end());
}

namespace {

// The pages' sizes after an edit that kept those `sizes` names, the others
// asked of PDFium; none where they do not agree with the document or a
// page's size cannot be read (every size is then read again, as after any
// other edit).
std::optional<std::vector<PageSize>> carried_page_sizes(const Document& doc, const std::vector<PageSize>& before,
                                                        const std::vector<std::optional<uint32_t>>& sizes) {
  const pdfium::Api& a = pdfium::api();
  if (a.FPDF_GetPageCount(doc.pdf.get()) != static_cast<int>(sizes.size())) return std::nullopt;
  std::vector<PageSize> out;
  out.reserve(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i]) {
      if (*sizes[i] >= before.size()) return std::nullopt;
      out.push_back(before[*sizes[i]]);
      continue;
    }
    FS_SIZEF size{};
    if (!a.FPDF_GetPageSizeByIndexF(doc.pdf.get(), static_cast<int>(i), &size)) return std::nullopt;
    out.push_back(PageSize{std::abs(size.width), std::abs(size.height)});
  }
  return out;
}

}  // namespace

Result<Document*> mark_document_changed(EngineContext& ctx, uint32_t id, const SizesKept& sizes) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  std::optional<std::vector<PageSize>> carried =
      sizes ? carried_page_sizes(**found, (*found)->page_sizes, *sizes) : std::nullopt;
  auto marked = mark_document_changed(ctx, id, carried.has_value());
  if (marked && carried) (*marked)->page_sizes = std::move(*carried);
  return marked;
}

void note_content_regenerated(Document& doc, uint32_t page) { doc.content_regenerated.push_back(page); }

AppError restore_after_failed_edit(EngineContext& ctx, uint32_t id, std::string_view label, ContentPtr before,
                                   AppError edit_error) {
  if (auto found = find_document(ctx, id)) (*found)->content_regenerated.clear();
  auto reloaded = reload_document(ctx, id, before->bytes);
  if (!reloaded) {
    // The document stays as the failed edit left it; keep the way back as an
    // undo step so nothing is lost.
    if (auto found = find_document(ctx, id)) {
      (*found)->edited_in_place = true;
      if ((*found)->content == before) (*found)->content = before->next({}, false);
      push_history((*found)->history, label, std::move(before));
      (void)mark_document_changed(ctx, id);
    }
    return reloaded.error();
  }
  if (auto installed = install_content(ctx, id, std::move(before), std::move(*reloaded)); !installed) {
    return installed.error();
  }
  if (auto marked = mark_document_changed(ctx, id); !marked) return marked.error();
  return edit_error;
}

std::vector<uint32_t> every_page_kept(const Document& doc) {
  std::vector<uint32_t> pages(doc.page_count());
  for (uint32_t i = 0; i < pages.size(); ++i) pages[i] = i;
  return pages;
}

namespace {

// The update (appended to `source`) with the resources PDFium dropped from
// the pages (object numbers) that their content still names put back, from
// the model of the content before, else from what a read of those pages'
// resources alone finds in it. None when nothing was dropped or the update
// does not read.
std::optional<std::vector<uint8_t>> restore_resources(const Document& doc, const Content& before,
                                                      std::span<const uint8_t> update,
                                                      std::span<const uint32_t> numbers) {
  const pdfium::FileBytes& source = before.bytes;
  if (source.pieces().empty()) return std::nullopt;
  auto prev = model::read_startxref(*source.pieces().back());
  if (!prev) return std::nullopt;
  auto appended = model::read_appended_objects(update, source.size(), *prev);
  if (!appended) return std::nullopt;
  std::optional<model::ObjectModel> read;
  auto replaced = model::restore_dropped_resources(
      *appended, numbers, [&](std::span<const model::ObjectId> pages) -> const model::ObjectModel* {
        if (before.model) return before.model.get();
        read = model::read_page_resources(source.join(), pages, doc.password);
        return read ? &*read : nullptr;
      });
  if (replaced.empty()) return std::nullopt;
  return model::replace_update_objects(update, source.size(), replaced);
}

// `after` (PDFium's update appended to the bytes before) with the update
// narrowed to what the regenerated pages reach and the resources it dropped
// from them put back; as it is where it cannot be read so.
pdfium::FileBytes settle_content_update(const Document& doc, const Content& before, pdfium::FileBytes after,
                                        std::span<const uint32_t> pages) {
  const pdfium::FileBytes& source = before.bytes;
  if (after.pieces().size() != source.pieces().size() + 1 || after.size() <= source.size()) return after;
  std::span<const uint8_t> update = *after.pieces().back();
  std::vector<uint32_t> numbers;
  auto narrowed = model::narrow_page_update(update, source.size(), pages, &numbers);
  if (!numbers.empty()) {
    if (auto restored = restore_resources(doc, before, narrowed ? *narrowed : update, numbers))
      return source.then(std::move(*restored));
  }
  return narrowed ? source.then(std::move(*narrowed)) : after;
}

}  // namespace

Result<DocState> record_step(EngineContext& ctx, uint32_t id, std::string_view label, ContentPtr before,
                             PagesKept kept, SizesKept sizes) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  Document& doc = **found;
  // The edit changed the document PDFium opened over the bytes before it
  // (not one it opened over bytes of its own, as an edit that first moves
  // content PDFium would drop does).
  const bool edited_the_snapshot = doc.pdf.source().pieces() == before->bytes.pieces();
  doc.edited_in_place = true;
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
  auto after = document_snapshot(doc);
  const std::vector<uint32_t> regenerated = std::exchange(doc.content_regenerated, {});
  if (!regenerated.empty()) {
    if (after) *after = settle_content_update(doc, *before, std::move(*after), regenerated);
    // Every page stays where it was, and what PDFium writes of an edited
    // page is the objects it drew from it, with one more or one less: what
    // is known of the pages' work stands (reading it again would read the
    // whole file before the next page is drawn).
    if (!kept && edited_the_snapshot) kept = every_page_kept(doc);
  }
  ContentPtr next = before->next(after ? std::move(*after) : pdfium::FileBytes(), false);
  if (kept) carry_page_work(*next, before->page_work, *kept);
  // A model follows a run of page edits, so that the object-model edit
  // after them still starts from it: the model before, shared, with the
  // updates read into a copy only when something needs it.
  if (!next->bytes.empty()) carry_model_base(doc, *before, *next);
  push_history(doc.history, label, std::move(before));
  doc.content = next;
  if (auto marked = mark_document_changed(ctx, id, sizes); !marked) return std::unexpected(marked.error());
  // A document that cannot be reopened stays as the edit left it.
  if (!next->bytes.empty()) (void)reopen_content(ctx, id, next);
  if (next->base_model) note_model_held(ctx, id);
  return document_state(ctx, id);
}

namespace {

// Runs an edit; what it throws is its failure, so that no exception leaves
// a commit with the document half changed.
template <class Edit, class On>
Status run_edit(const Edit& edit, On& on) {
  try {
    return edit(on);
  } catch (const std::exception& e) {
    return std::unexpected(app_error("INTERNAL", e.what()));
  }
}

// Makes `next`, which PDFium opened as `pdf`, the document's content and
// `before` the step's undo entry, and marks the change: the end every commit
// of new bytes shares. `sizes`: the pages' sizes the new bytes keep
// (mark_document_changed).
Status push_step(EngineContext& ctx, uint32_t id, Document& doc, std::string_view label, ContentPtr before,
                 ContentPtr next, pdfium::PdfDocument pdf, const SizesKept& sizes = std::nullopt) {
  doc.pdf = std::move(pdf);
  doc.content = std::move(next);
  doc.edited_in_place = false;
  push_history(doc.history, label, std::move(before));
  if (doc.content->model) note_model_held(ctx, id);
  if (auto marked = mark_document_changed(ctx, id, sizes); !marked) return std::unexpected(marked.error());
  return {};
}

}  // namespace

Status replace_document_content(EngineContext& ctx, uint32_t id, std::string_view label, std::vector<uint8_t> bytes,
                                const std::optional<std::string>& password, std::string_view failure_code,
                                bool keep_written, const SizesKept& sizes,
                                std::shared_ptr<model::ObjectModel> model) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  auto before = current_content(**found);
  if (!before) return std::unexpected(before.error());
  // The saved form kept is the piece the content reads: one copy of the file.
  auto piece = std::make_shared<const HeldBytes>(std::move(bytes));
  auto written = keep_written ? piece : nullptr;
  pdfium::FileBytes file(std::move(piece));
  auto opened = pdfium::PdfDocument::open(file, password ? password->c_str() : nullptr);
  if (opened) {
    ContentPtr next = (*before)->next(std::move(file), true);
    next->written = std::move(written);
    next->model = std::move(model);
    return push_step(ctx, id, **found, label, std::move(*before), std::move(next), std::move(*opened), sizes);
  }
  AppError refused = app_error_from_pdfium(failure_code, opened.error());
  if (auto reopened = reopen_content(ctx, id, std::move(*before)); !reopened) return reopened;
  if (auto marked = mark_document_changed(ctx, id); !marked) return std::unexpected(marked.error());
  return std::unexpected(std::move(refused));
}

Result<DocState> commit_pdfium_edit(EngineContext& ctx, uint32_t id, std::string_view label, const PdfiumEdit& edit,
                                    PagesKept kept, SizesKept sizes) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  const bool in_place = (*found)->edited_in_place;
  auto before = current_content(**found);
  if (!before) return std::unexpected(before.error());
  // The pages drawn since the document was last reopened left their fonts
  // and images loaded in PDFium, and the step's update would hold them all
  // again: the edit starts from the document reopened over its bytes, so it
  // loads only what it touches. (Edited in place, the document's content is
  // not its bytes; it is edited as it stands.)
  if (!in_place && !(*before)->bytes.empty()) (void)reopen_content(ctx, id, *before);
  found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  Status edited = run_edit(edit, **found);
  if (!edited) return std::unexpected(restore_after_failed_edit(ctx, id, label, std::move(*before), edited.error()));
  return record_step(ctx, id, label, std::move(*before), std::move(kept), std::move(sizes));
}

AppError map_model_edit_error(AppError error, const ModelEditCodes& codes) {
  if (error.code == "MODEL_READ_FAILED") {
    error.code = std::string(codes.read);
  } else if (error.code == "MODEL_WRITE_FAILED") {
    error.code = std::string(codes.write);
  } else if (error.code == "MODEL_REOPEN_FAILED") {
    error.code = std::string(codes.reopen.empty() ? codes.write : codes.reopen);
  }
  return error;
}

namespace {

// Whether the objects `after` changed over `before` (two models over one
// file) leave every page's size as it was: each changed object was a
// dictionary or a stream before, and keeps the entries a page's size and
// the page tree are read from. PDFium then need not be asked each page's
// size again (thousands of page dictionaries in a large file).
bool page_sizes_kept(const model::ObjectModel& before, const model::ObjectModel& after) {
  static constexpr std::string_view kShaping[] = {"Type",  "MediaBox", "CropBox", "Rotate",
                                                  "UserUnit", "Kids",  "Count",   "Parent"};
  for (const auto& [id, object] : after.objects) {
    const model::Object* was = before.get(id);
    if (!was || *was == object) continue;
    const model::Dictionary* old_dict = was->dict_or_stream_dict();
    const model::Dictionary* new_dict = object.dict_or_stream_dict();
    if (!old_dict) return false;
    // An annotation taken away (a delete leaves null in its place) was no
    // page and no node of the page tree.
    const model::Object* type = old_dict->get("Type");
    if (object.is_null() && type && type->is_name("Annot")) continue;
    // Nor was anything else taken away (an appearance stream an update or a
    // delete replaces) that names neither type and holds none of the entries
    // a page or a node is read by: an update, a delete and a form fill each
    // take one away, and would otherwise have every page's size read again.
    if (object.is_null() && !(type && (type->is_name("Page") || type->is_name("Pages"))) &&
        std::none_of(std::begin(kShaping), std::end(kShaping),
                     [&](std::string_view key) { return key != "Type" && old_dict->get(key) != nullptr; })) {
      continue;
    }
    for (std::string_view key : kShaping) {
      const model::Object* a = old_dict->get(key);
      const model::Object* b = new_dict ? new_dict->get(key) : nullptr;
      if ((a == nullptr) != (b == nullptr) || (a && !(*a == *b))) return false;
    }
  }
  return true;
}

// The edit on the model that reads the content's objects as they are asked
// for, its update appended to the content's bytes; none where that road
// does not serve (the file does not read so, an object did not read, no
// update can be written, PDFium refuses the update), and the edit then runs
// on the whole model.
std::optional<Result<DocState>> commit_touched_edit(EngineContext& ctx, uint32_t id, std::string_view label,
                                                    const ObjectModelEdit& edit) {
  auto found = find_document(ctx, id);
  if (!found) return std::nullopt;
  auto before = current_content(**found);
  if (!before || *before != (*found)->content) return std::nullopt;
  const std::shared_ptr<const model::ObjectModel> model_before = touched_content_model(**found);
  if (!model_before || !model_before->source) return std::nullopt;
  model::ObjectModel model = *model_before;
  // New objects take numbers past every one the file gives out: after
  // PDFium's update the model holds none of the numbers of the
  // cross-reference stream it wrote, and an object under such a number
  // would take its place (the update is then declined).
  model::reserve_file_numbers(model);
  Status edited = run_edit(edit, model);
  // What the edit saw of a file that did not read as its cross-reference
  // says may not be what the whole model holds.
  if (model.source->failed()) return std::nullopt;
  if (!edited) return std::unexpected(edited.error());
  const SizesKept sizes = page_sizes_kept(*model_before, model) ? sizes_kept_but(**found, {}) : std::nullopt;
  auto update = model::write_pdf_update(*model_before, model);
  if (!update) return std::nullopt;
  pdfium::FileBytes bytes = (*before)->bytes.then(std::move(*update));
  auto reopened = load_pdfium_bytes(bytes, std::nullopt);
  if (!reopened) return std::nullopt;

  ContentPtr next = (*before)->next(std::move(bytes), true);
  next->touched_model = std::make_shared<const model::ObjectModel>(std::move(model));
  if (auto pushed = push_step(ctx, id, **found, label, std::move(*before), std::move(next), std::move(*reopened),
                              sizes);
      !pushed) {
    return std::unexpected(pushed.error());
  }
  return document_state(ctx, id);
}

}  // namespace

Result<DocState> commit_object_model_edit(EngineContext& ctx, uint32_t id, std::string_view label,
                                          const ObjectModelEdit& edit, EditReach reach) {
  if (reach == EditReach::touched) {
    if (auto done = commit_touched_edit(ctx, id, label, edit)) return std::move(*done);
  }
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  const std::optional<std::string> password = (*found)->password;
  auto before = current_content(**found);
  if (!before) return std::unexpected(before.error());
  auto taken = edit_model(ctx, id, "MODEL_READ_FAILED");
  if (!taken) return std::unexpected(taken.error());
  // The model the content's bytes were read as, untouched by the edit: an
  // update of what the edit changed is written against it.
  found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  const bool of_before = taken->of_content && (*found)->content == *before;
  std::shared_ptr<const model::ObjectModel> model_before = of_before ? (*before)->model : nullptr;
  model::ObjectModel& model = taken->model;
  if (model_before) model::reserve_file_numbers(model);
  Status edited = run_edit(edit, model);
  if (!edited) return std::unexpected(edited.error());

  auto written = model::bytes_after_edit(model_before.get(), (*before)->bytes.size(), model);
  if (!written) return std::unexpected(app_error_from_object_model("MODEL_WRITE_FAILED", written.error()));
  bool update = written->update;
  pdfium::FileBytes bytes = update ? (*before)->bytes.then(std::move(written->bytes))
                                   : pdfium::FileBytes(std::move(written->bytes));
  auto reopened = load_pdfium_bytes(bytes, password);
  if (!reopened && update) {
    // PDFium did not take the file with the update appended: it gets the
    // whole file written from the model instead.
    auto whole = model::bytes_after_edit(nullptr, 0, model);
    if (!whole) return std::unexpected(app_error_from_object_model("MODEL_WRITE_FAILED", whole.error()));
    update = false;
    bytes = pdfium::FileBytes(std::move(whole->bytes));
    reopened = load_pdfium_bytes(bytes, password);
  }
  if (!reopened) return std::unexpected(app_error_from_pdfium("MODEL_REOPEN_FAILED", reopened.error()));

  found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  ContentPtr next = (*before)->next(std::move(bytes), update);
  next->model = std::make_shared<model::ObjectModel>(std::move(model));
  if (auto pushed = push_step(ctx, id, **found, label, std::move(*before), std::move(next), std::move(*reopened));
      !pushed) {
    return std::unexpected(pushed.error());
  }
  return document_state(ctx, id);
}

Result<bool> apply_history_step(EngineContext& ctx, uint32_t id, bool forwards) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  auto current = current_content(**found);
  if (!current) return std::unexpected(current.error());
  History& history = (*found)->history;
  auto& from = forwards ? history.redo : history.undo;
  auto& to = forwards ? history.undo : history.redo;
  if (from.empty()) return false;

  // Reopen first: the history moves only once the target content is open,
  // so a failed reopen leaves undo and redo exactly as they were.
  auto reloaded = reload_document(ctx, id, from.back().bytes());
  if (!reloaded) return std::unexpected(reloaded.error());

  HistoryEntry taken = std::move(from.back());
  from.pop_back();
  push_entry(to, HistoryEntry{taken.label, std::move(*current), history.revision});
  history.revision = taken.revision;

  if (auto installed = install_content(ctx, id, std::move(taken.content), std::move(*reloaded)); !installed) {
    return std::unexpected(installed.error());
  }
  // Undone past page edits, the content gets back the model they were to
  // be read from.
  if (auto now = find_document(ctx, id); now && !to.empty()) {
    adopt_model_of(*(*now)->content, *to.back().content);
    if ((*now)->content->model || (*now)->content->base_model) note_model_held(ctx, id);
  }
  if (auto marked = mark_document_changed(ctx, id); !marked) return std::unexpected(marked.error());
  return true;
}

namespace {

// The content written anew by our writer with its small objects packed into
// object streams (PDFium's own save writes every object on its own: it
// unpacks them), so that a saved file stays near its input's size. The
// model is the content's (content.h), read without a complete PDFium save
// where it can be, so that a save neither has PDFium write the whole file
// nor reads it back; it stays in the record for the next object-model edit.
// The model of the file before PDFium's updates is not kept beside it for
// an undo (content.h FileModel): the two would set the save's peak memory.
// None where the content is not packed so (encrypted, PDF/A-1, or a file the
// reader had to repair, which PDFium may read otherwise).
std::optional<std::vector<uint8_t>> packed_content(EngineContext& ctx, uint32_t id,
                                                   std::optional<model::ObjectModel> walked_file) {
  auto found = find_document(ctx, id);
  if (!found || is_encrypted((*found)->pdf) || (*found)->edited_in_place) return std::nullopt;
  auto model = content_model(ctx, id, "PDF_PARSE_FAILED", FileModel::not_kept, std::move(walked_file));
  if (!model) return std::nullopt;
  found = find_document(ctx, id);
  if (!found || (*found)->content->model_repaired || (*model)->security) return std::nullopt;
  auto packed = model::pack_into_object_streams(**model);
  if (!packed) return std::nullopt;
  return std::move(*packed);
}

}  // namespace

Result<std::shared_ptr<const HeldBytes>> bytes_to_save(EngineContext& ctx, uint32_t id,
                                                       std::optional<model::ObjectModel> walked_file) {
  auto held = [](std::vector<uint8_t> bytes) { return std::make_shared<const HeldBytes>(std::move(bytes)); };
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  // Bytes a job wrote for the content are saved as they stand: the piece
  // itself, where a copy of a large file would be as much fresh memory again.
  if (const auto& written = (*found)->content->written; written && !(*found)->edited_in_place) return written;
  if (auto packed = packed_content(ctx, id, std::move(walked_file))) return held(std::move(*packed));
  found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  auto bytes = save_pdfium_bytes(**found);
  if (!bytes) return std::unexpected(bytes.error());
  if (is_encrypted((*found)->pdf)) return held(std::move(*bytes));
  if (auto packed = model::pack_into_object_streams(*bytes); packed && packed->size() < bytes->size()) {
    return held(std::move(*packed));
  }
  return held(std::move(*bytes));
}

namespace {

AppError save_check_failed(const std::string& cause) {
  return app_error("SAVE_CHECK_FAILED", "The saved file would not read back as this document (" + cause +
                                            "), so the file on disk was left as it was.");
}

}  // namespace

Status check_saved_bytes(EngineContext& ctx, const Document& doc, std::span<const uint8_t> bytes) {
  // First the read-back that builds nothing: each object read once and let
  // go, the page tree walked. Where it reads the file, it decides; the full
  // reading by another reader (which holds every object it parses until
  // the end: more than the save itself for a large file) is left for what
  // it does not read.
  const model::ObjectModel* model =
      doc.content && !doc.edited_in_place && !doc.content->model_repaired ? doc.content->model.get() : nullptr;
  const model::ReadBack back = model::read_back_file(bytes, model);
  if (back.read && !back.fault.empty()) return fail(save_check_failed(back.fault));
  if (back.read && back.page_count != doc.page_count()) {
    return fail(save_check_failed("it has " + std::to_string(back.page_count) + " pages where the document has " +
                                  std::to_string(doc.page_count())));
  }
  if (back.read) return {};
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
  std::filesystem::path path = target ? absolute_path(*target) : (*found)->path;
  if (!has_pdf_extension(path)) return fail(open_refusal("NOT_A_PDF", false));
  // The walk's model of the file as opened, where it read one under
  // PDFium's page edits: the save's model reads the edits into it.
  std::optional<model::ObjectModel> walked_file;
  if (auto settled = settle_structure(ctx, id, &walked_file); !settled) return std::unexpected(settled.error());
  if ((*found)->content->incomplete) {
    return fail(app_error("DOCUMENT_INCOMPLETE",
                          "Part of this document could not be read, so saving it would lose that part."));
  }
  auto bytes = bytes_to_save(ctx, id, std::move(walked_file));
  if (!bytes) return std::unexpected(bytes.error());
  if (const auto& swap = (*found)->empty_owner_password) {
    auto restored = model::restore_password_entries(std::vector<uint8_t>((*bytes)->begin(), (*bytes)->end()),
                                                    swap->original, swap->written);
    if (!restored) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", restored.error()));
    *bytes = std::make_shared<const HeldBytes>(std::move(*restored));
  }
  const HeldBytes& saved = **bytes;
  if (auto checked = check_saved_bytes(ctx, **found, saved); !checked) return std::unexpected(checked.error());
  if (auto written = write_file_atomic(path, saved); !written) return std::unexpected(written.error());
  found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  Document& doc = **found;
  doc.history.saved_revision = doc.history.revision;
  doc.file_size = saved.size();
  doc.name = display_name(path);
  doc.path = path;
  return document_state(ctx, id);
}

}  // namespace qv
