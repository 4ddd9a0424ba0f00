#include "pdf/engine/content.h"

#include <algorithm>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/engine/work_budget.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"

namespace qv {

ContentPtr Content::next(pdfium::FileBytes next_bytes, bool ours) const {
  auto out = std::make_shared<Content>();
  out->bytes = std::move(next_bytes);
  // The pieces both hold read as they did; a first piece of its own is a
  // whole file written anew. The last piece is the step's update.
  const auto& now = bytes.pieces();
  const auto& then = out->bytes.pieces();
  size_t shared = 0;
  while (shared < now.size() && shared < then.size() && now[shared] == then[shared]) ++shared;
  const size_t sound = shared == 0 ? 1 : std::min(sound_pieces, shared);
  out->sound_pieces = ours && sound + 1 == then.size() && (shared == 0 || sound == shared) ? sound + 1 : sound;
  if (!now.empty() && !then.empty() && now.front() == then.front()) {
    out->inner_page_nodes_pass_entries = inner_page_nodes_pass_entries;
  }
  out->incomplete = incomplete;
  out->restore_metadata = restore_metadata;
  out->walk_pending = walk_pending;
  return out;
}

namespace {

// Drops every model a record holds or is to read its own from; each is read
// again when it is next needed.
void drop_record_models(Content& content) {
  drop_findings(content);
  content.model.reset();
  content.model_repaired = false;
  content.touched_model.reset();
  content.touched_base.reset();
  content.touched_base_pieces = 0;
  content.base_model.reset();
  content.base_pieces = 0;
  content.listing_objects.reset();
}

}  // namespace

void Content::shed() {
  drop_record_models(*this);
  page_work.reset();
}

ContentPtr new_content(pdfium::FileBytes bytes) {
  auto out = std::make_shared<Content>();
  out->bytes = std::move(bytes);
  return out;
}

namespace {

// Whether PDFium's updates at the end of the content's bytes can be read
// into a model as they stand: PDFium's document is its bytes (not edited in
// place), and it writes them in the clear, with nothing restored after it.
bool pdfium_updates_readable(const Document& doc) {
  return !doc.edited_in_place && !doc.content->restore_metadata && !doc.password && !is_encrypted(doc.pdf);
}

// The objects of PDFium's update, piece `i` of the bytes, at offset
// `start`: it must follow on from the cross-reference section the piece
// before it ends with.
std::optional<model::AppendedObjects> read_pdfium_update(const std::vector<pdfium::FileBytes::Piece>& pieces, size_t i,
                                                         uint64_t start) {
  auto prev = model::read_startxref(*pieces[i - 1]);
  if (!prev) return std::nullopt;
  return model::read_appended_objects(*pieces[i], start, *prev);
}

// `model` with the updates of pieces [from, end) of `pieces` read into it
// in turn, the first of them at offset `start`, and the tail of the file
// they end set where the model stood for the bytes before them (an
// object-model edit then appends its update after them). False where an
// update does not read so.
bool read_updates_into(model::ObjectModel& model, const std::vector<pdfium::FileBytes::Piece>& pieces, size_t from,
                       uint64_t start) {
  const bool stood_for_bytes = model.file_tail.has_value();
  uint32_t size = 0;
  for (size_t i = from; i < pieces.size(); ++i) {
    auto appended = read_pdfium_update(pieces, i, start);
    if (!appended) return false;
    size = appended->size;
    if (!model::apply_appended_objects(model, std::move(*appended))) return false;
    start += pieces[i]->size();
  }
  if (from < pieces.size() && stood_for_bytes) {
    model.file_tail = model::appended_update_tail(*pieces.back(), start - pieces.back()->size(), size, model.xref_form);
  }
  return true;
}

}  // namespace

bool opened_file_then_pdfium_updates(const Document& doc) {
  const Content& content = *doc.content;
  const auto& pieces = content.bytes.pieces();
  if (pieces.size() < 2 || content.sound_pieces != 1 || !pdfium_updates_readable(doc)) return false;
  uint64_t start = pieces.front()->size();
  for (size_t i = 1; i < pieces.size(); start += pieces[i]->size(), ++i) {
    if (!read_pdfium_update(pieces, i, start)) return false;
  }
  return true;
}

namespace {

// The content's model read from the model it was made from (base_model),
// PDFium's updates since read into a copy. None where there is none or an
// update does not read so.
std::optional<model::ObjectModel> model_from_base(const Document& doc, const Content& content) {
  const auto& pieces = content.bytes.pieces();
  if (!content.base_model || !pdfium_updates_readable(doc) || content.base_pieces == 0 ||
      content.base_pieces > pieces.size()) {
    return std::nullopt;
  }
  uint64_t start = 0;
  for (size_t i = 0; i < content.base_pieces; ++i) start += pieces[i]->size();
  model::ObjectModel model = *content.base_model;
  if (!read_updates_into(model, pieces, content.base_pieces, start)) return std::nullopt;
  return model;
}

// The leading pieces of the content's bytes that read as one well-formed
// file (Content::sound_pieces: the first and our writer's updates after
// it), as one piece.
pdfium::FileBytes::Piece sound_file(const Content& content) {
  const auto& pieces = content.bytes.pieces();
  const size_t sound = std::min(std::max<size_t>(content.sound_pieces, 1), pieces.size());
  if (sound == 1) return pieces.front();
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < sound; ++i) joined.insert(joined.end(), pieces[i]->begin(), pieces[i]->end());
  return std::make_shared<const HeldBytes>(std::move(joined));
}

// The content's model where the bytes are a well-formed file followed only
// by PDFium's updates (an encrypted document's are not read so): read from
// the model the record was made from (`from_base`), else that file alone is
// read, then each of PDFium's updates into it, instead of a complete PDFium
// save read whole. None where the file or an update does not read so.
// With `file_model`, the model of that file alone is kept there too, for
// the content before PDFium's updates to take back on an undo (base_model).
// A `walked_file` of that file (one piece: the file as opened) is taken for
// its reading.
std::optional<model::ObjectModel> model_over_pdfium_steps(const Document& doc, const Content& content, bool& from_base,
                                                          std::shared_ptr<model::ObjectModel>* file_model,
                                                          std::optional<model::ObjectModel> walked_file) {
  from_base = false;
  if (!pdfium_updates_readable(doc) || content.updates_are_ours()) return std::nullopt;
  if (auto read = model_from_base(doc, content)) {
    from_base = true;
    return read;
  }
  const auto& pieces = content.bytes.pieces();
  const size_t ours = std::max<size_t>(content.sound_pieces, 1);
  uint64_t start = 0;
  for (size_t i = 0; i < ours; ++i) start += pieces[i]->size();
  // Each update is checked before the file is read.
  for (size_t i = ours, at = start; i < pieces.size(); at += pieces[i]->size(), ++i) {
    if (!read_pdfium_update(pieces, i, at)) return std::nullopt;
  }
  std::optional<model::ObjectModel> loaded;
  if (walked_file && ours == 1) {
    loaded = std::move(walked_file);
  } else {
    walked_file.reset();
    const pdfium::FileBytes::Piece file = sound_file(content);
    if (auto read = model::read_pdf(*file, std::nullopt, nullptr, file)) loaded = std::move(*read);
  }
  // A file the loader repaired may read otherwise in PDFium, whose updates
  // build on its own reading.
  if (!loaded || loaded->security || !loaded->file_tail) return std::nullopt;
  if (file_model) *file_model = std::make_shared<model::ObjectModel>(*loaded);
  if (!read_updates_into(*loaded, pieces, ours, start)) {
    if (file_model) file_model->reset();
    return std::nullopt;
  }
  return std::move(*loaded);
}

// How the current content's model comes, decided in this one place for the
// engine's own reads, a job's read on its own thread and the tests' question
// (model_road): the record's own; read from the model the record was made
// from or from the well-formed file, PDFium's updates read into it; or, where
// neither serves, bytes to read whole with the password: the content's own
// where PDFium's document is still them, else PDFium's complete save.
struct ContentRead {
  ModelRoad road = ModelRoad::whole;
  DeferredModel read;
  // Of the well-formed file before PDFium's updates, where that was read.
  std::shared_ptr<model::ObjectModel> file_model;
};

Result<ContentRead> plan_content_read(const Document& doc, bool keep_file_model,
                                      std::optional<model::ObjectModel> walked_file = std::nullopt) {
  const Content& content = *doc.content;
  ContentRead out;
  if (content.model && !doc.edited_in_place) {
    out.road = ModelRoad::kept;
    out.read.held = content.model;
    return out;
  }
  bool from_base = false;
  if (auto read = model_over_pdfium_steps(doc, content, from_base, keep_file_model ? &out.file_model : nullptr,
                                          std::move(walked_file))) {
    out.road = from_base ? ModelRoad::kept : ModelRoad::file_and_updates;
    out.read.ready = std::move(*read);
    return out;
  }
  out.read.password = doc.password;
  if (!doc.edited_in_place && !content.bytes.empty() && content.updates_are_ours()) {
    out.read.bytes = sound_file(content);
    out.read.of_content = true;
  } else {
    auto saved = save_pdfium_bytes(doc);
    if (!saved) return std::unexpected(saved.error());
    out.read.bytes = std::make_shared<const HeldBytes>(std::move(*saved));
  }
  return out;
}

// The current content's model, read into the record when it has none.
Result<std::shared_ptr<model::ObjectModel>> current_model(Document& doc, std::string_view failure_code,
                                                          FileModel file_model = FileModel::kept,
                                                          std::optional<model::ObjectModel> walked_file = std::nullopt) {
  Content& content = *doc.content;
  if (content.model && !doc.edited_in_place) return content.model;
  auto planned =
      plan_content_read(doc, file_model == FileModel::kept && !content.base_model, std::move(walked_file));
  if (!planned) return std::unexpected(planned.error());
  const bool whole = !planned->read.ready;
  // PDFium's complete save stands for PDFium's reading of the content, not
  // for its bytes: a model read from it is not kept with them, and no update
  // may be appended to the content's bytes as if they were that save.
  const bool of_content = !whole || planned->read.of_content;
  auto read = finish_content_model(std::move(planned->read), failure_code);
  if (!read) return std::unexpected(read.error());
  if (!of_content) read->file_tail.reset();
  auto model = std::make_shared<model::ObjectModel>(std::move(*read));
  if (of_content) {
    content.model = model;
    content.model_repaired = whole && !model->file_tail;
    if (planned->file_model && !content.base_model) {
      content.base_model = std::move(planned->file_model);
      content.base_pieces = std::max<size_t>(content.sound_pieces, 1);
    }
  }
  return model;
}

}  // namespace

Result<std::shared_ptr<const model::ObjectModel>> document_model(Document& doc, std::string_view failure_code,
                                                                 FileModel file_model,
                                                                 std::optional<model::ObjectModel> walked_file) {
  auto model = current_model(doc, failure_code, file_model, std::move(walked_file));
  if (!model) return std::unexpected(model.error());
  return std::shared_ptr<const model::ObjectModel>(std::move(*model));
}

Result<std::shared_ptr<const model::ObjectModel>> content_model(EngineContext& ctx, uint32_t doc,
                                                                std::string_view failure_code, FileModel file_model,
                                                                std::optional<model::ObjectModel> walked_file) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const bool held = (*found)->content->model != nullptr;
  auto model = document_model(**found, failure_code, file_model, std::move(walked_file));
  // A document that already held its model keeps its place among those
  // that hold one.
  if (model && !held && (*found)->content->model) note_model_held(ctx, doc);
  return model;
}

Result<EditModel> edit_model(EngineContext& ctx, uint32_t doc, std::string_view failure_code) {
  if (auto settled = settle_structure(ctx, doc); !settled) return std::unexpected(settled.error());
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  Document& d = **found;
  auto model = current_model(d, failure_code);
  if (!model) return std::unexpected(model.error());
  const bool of_content = d.content->model == *model;
  // The record keeps its own for an undo back to it: copying costs far less
  // than reading the file again then. A model read for this edit alone is
  // taken as it is.
  if (!of_content && model->use_count() == 1) return EditModel{std::move(**model), false};
  return EditModel{**model, of_content};
}

std::shared_ptr<const model::ObjectModel> touched_content_model(Document& doc) {
  Content& content = *doc.content;
  if (content.model || content.bytes.empty() || doc.edited_in_place || doc.password || is_encrypted(doc.pdf)) {
    return nullptr;
  }
  if (!content.updates_are_ours() && !pdfium_updates_readable(doc)) return nullptr;
  if (content.touched_model) {
    const auto& tail = content.touched_model->file_tail;
    return tail && tail->size == content.bytes.size() ? content.touched_model : nullptr;
  }
  const auto& pieces = content.bytes.pieces();
  // The model of the content PDFium's page edits started from, with only
  // their updates read into it.
  if (content.touched_base && content.touched_base_pieces > 0 && content.touched_base_pieces <= pieces.size()) {
    uint64_t start = 0;
    for (size_t i = 0; i < content.touched_base_pieces; ++i) start += pieces[i]->size();
    const auto& tail = content.touched_base->file_tail;
    if (tail && tail->size == start) {
      model::ObjectModel model = *content.touched_base;
      if (read_updates_into(model, pieces, content.touched_base_pieces, start) && model.file_tail) {
        content.touched_model = std::make_shared<const model::ObjectModel>(std::move(model));
        return content.touched_model;
      }
    }
  }
  // The well-formed file, read as asked, and PDFium's updates after it read
  // into the model's own objects.
  const size_t sound = std::min(std::max<size_t>(content.sound_pieces, 1), pieces.size());
  pdfium::FileBytes::Piece file = sound_file(content);
  const uint64_t start = file->size();
  auto model = model::lazy_model(std::move(file));
  if (!model || !read_updates_into(*model, pieces, sound, start) || !model->file_tail) return nullptr;
  content.touched_model = std::make_shared<const model::ObjectModel>(std::move(*model));
  return content.touched_model;
}

ModelRoad model_road(const Document& doc) {
  auto planned = plan_content_read(doc, false);
  return planned ? planned->road : ModelRoad::whole;
}

Result<DeferredModel> defer_content_model(Document& doc) {
  auto planned = plan_content_read(doc, false);
  if (!planned) return std::unexpected(planned.error());
  return std::move(planned->read);
}

Result<model::ObjectModel> finish_content_model(DeferredModel deferred, std::string_view failure_code,
                                                const model::WorkProgress* progress) {
  if (deferred.ready) return std::move(*deferred.ready);
  if (deferred.held) return model::ObjectModel(*deferred.held);
  if (!deferred.bytes) return std::unexpected(app_error_from_object_model(failure_code, "no bytes to read"));
  auto loaded = model::read_pdf(*deferred.bytes, deferred.password, progress, deferred.bytes);
  if (!loaded) return std::unexpected(app_error_from_object_model(failure_code, loaded.error()));
  return std::move(*loaded);
}

void keep_content_model(EngineContext& ctx, uint32_t doc, uint64_t revision,
                        std::shared_ptr<model::ObjectModel> model) {
  auto found = find_document(ctx, doc);
  if (!found || !model) return;
  Document& d = **found;
  if (d.revision != revision || d.edited_in_place || d.content->model) return;
  d.content->model_repaired = !model->file_tail;
  d.content->model = std::move(model);
  note_model_held(ctx, doc);
}

void keep_content_findings(EngineContext& ctx, uint32_t doc, uint64_t revision,
                           const std::weak_ptr<const model::ObjectModel>& of,
                           std::shared_ptr<const ContentFindings> findings) {
  auto found = find_document(ctx, doc);
  auto model = of.lock();
  if (!found || !model || !findings) return;
  Document& d = **found;
  if (d.revision != revision || d.edited_in_place || d.content->model != model) return;
  d.content->findings = std::move(findings);
  d.content->findings_model = model;
}

std::shared_ptr<const ContentFindings> content_findings(const Document& doc,
                                                        const std::shared_ptr<const model::ObjectModel>& of) {
  const Content& content = *doc.content;
  if (!of || doc.edited_in_place || content.model != of || content.findings_model.lock() != of) return nullptr;
  return content.findings;
}

void drop_findings(Content& content) {
  content.findings.reset();
  content.findings_model.reset();
}

void carry_model_base(const Document& doc, const Content& before, Content& next) {
  // PDFium writes its updates in the clear, with nothing put back after it.
  if (before.restore_metadata || doc.password || is_encrypted(doc.pdf)) return;
  const auto& base = before.bytes.pieces();
  const auto& pieces = next.bytes.pieces();
  if (pieces.size() <= base.size() || !std::equal(base.begin(), base.end(), pieces.begin())) return;
  if (before.model && !before.model_repaired && !before.model->security) {
    next.base_model = before.model;
    next.base_pieces = base.size();
  } else if (before.base_model) {
    next.base_model = before.base_model;
    next.base_pieces = before.base_pieces;
  }
  if (before.touched_model && before.touched_model->file_tail &&
      before.touched_model->file_tail->size == before.bytes.size()) {
    next.touched_base = before.touched_model;
    next.touched_base_pieces = base.size();
  } else if (before.touched_base) {
    next.touched_base = before.touched_base;
    next.touched_base_pieces = before.touched_base_pieces;
  }
}

void adopt_model_of(Content& current, const Content& left) {
  if (current.model || current.base_model || !left.base_model) return;
  const auto& mine = current.bytes.pieces();
  const auto& theirs = left.bytes.pieces();
  const size_t base = left.base_pieces;
  if (base == 0 || base > mine.size() || base > theirs.size() || !std::equal(theirs.begin(), theirs.begin() + base, mine.begin())) {
    return;
  }
  if (base == mine.size()) {
    current.model = left.base_model;
    current.model_repaired = false;
  } else {
    current.base_model = left.base_model;
    current.base_pieces = base;
  }
}

Result<ObjectView> listing_view(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  Document& d = **found;
  Content& content = *d.content;
  const bool as_stands = !d.edited_in_place && !content.bytes.empty() && content.updates_are_ours() && !d.password;
  if (as_stands && !content.model) {
    if (content.listing_objects) return content.listing_objects;
    // Our writer's updates only: the bytes read as one well-formed file.
    auto read = model::read_listing_objects(*sound_file(content));
    if (read) {
      content.listing_objects = std::make_shared<const model::ObjectModel>(std::move(*read));
      return content.listing_objects;
    }
  }
  // After page edits, or an annotation or form edit that read only what it
  // touched, the model that reads the file as asked serves the listing (the
  // next such edit starts from it).
  if (!content.model) {
    if (auto touched = touched_content_model(d)) return touched;
  }
  return content_model(ctx, doc, "PDF_PARSE_FAILED");
}

void note_model_held(EngineContext& ctx, uint32_t doc) {
  auto& holders = ctx.model_holders;
  std::erase(holders, doc);
  holders.insert(holders.begin(), doc);
  while (holders.size() > kDocumentsWithModels) {
    const uint32_t out = holders.back();
    holders.pop_back();
    auto it = ctx.documents.find(out);
    if (it == ctx.documents.end()) continue;
    drop_models(it->second);
  }
}

void drop_models(Document& doc) {
  if (doc.content) drop_record_models(*doc.content);
  for (auto* stack : {&doc.history.undo, &doc.history.redo}) {
    for (auto& entry : *stack) drop_record_models(*entry.content);
  }
}

std::vector<uint32_t> documents_with_models(const EngineContext& ctx) { return ctx.model_holders; }

}  // namespace qv
