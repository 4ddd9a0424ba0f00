#include "pdf/engine/kept_model.h"

#include <algorithm>
#include <vector>

#include "pdf/engine/commit.h"
#include "pdf/engine/document.h"
#include "pdf/model/model_io.h"
#include "pdf/model/object_model.h"

namespace qv {

struct KeptObjectModel {
  struct Entry {
    model::ObjectModel model;
    // The pieces of the bytes `model` stands for; holding them means their
    // addresses cannot be reused by other bytes while they are compared.
    std::vector<pdfium::FileBytes::Piece> pieces;
  };
  std::vector<Entry> entries;  // oldest first
};

namespace {

using KeptEntry = KeptObjectModel::Entry;

// The current content's model and those of the undo and redo tops.
constexpr size_t kMostKept = 3;

bool same_pieces(const KeptEntry& entry, const pdfium::FileBytes& bytes) { return entry.pieces == bytes.pieces(); }

bool stands_for_content(const Document& doc, const KeptEntry& entry) {
  return !doc.edited_in_place && same_pieces(entry, doc.pdf.source());
}

bool stands_for_history_top(const Document& doc, const KeptEntry& entry) {
  const History& h = doc.history;
  return (!h.undo.empty() && same_pieces(entry, h.undo.back().bytes)) ||
         (!h.redo.empty() && same_pieces(entry, h.redo.back().bytes));
}

KeptObjectModel& store(Document& doc) {
  if (!doc.kept_model) doc.kept_model = std::make_shared<KeptObjectModel>();
  return *doc.kept_model;
}

void keep(Document& doc, const pdfium::FileBytes& bytes, model::ObjectModel model) {
  if (bytes.empty()) return;
  auto& entries = store(doc).entries;
  std::erase_if(entries, [&](const KeptEntry& e) { return same_pieces(e, bytes); });
  entries.push_back(KeptEntry{std::move(model), bytes.pieces()});
  drop_stale_document_model(doc);
}

bool is_written_update(const Document& doc, const pdfium::FileBytes::Piece& piece) {
  return std::any_of(doc.written_updates.begin(), doc.written_updates.end(),
                     [&](const auto& w) { return !w.owner_before(piece) && !piece.owner_before(w); });
}

// The objects of PDFium's update, piece `i` of the source, at offset
// `start`: it must follow on from the cross-reference section the piece
// before it ends with.
std::optional<model::AppendedObjects> read_pdfium_update(const std::vector<pdfium::FileBytes::Piece>& pieces, size_t i,
                                                         uint64_t start) {
  auto prev = model::read_startxref(*pieces[i - 1]);
  if (!prev) return std::nullopt;
  return model::read_appended_objects(*pieces[i], start, *prev);
}

// Whether PDFium's updates at the end of the document's source can be read
// into a model as they stand: PDFium's document is its bytes (not edited in
// place), and it writes them in the clear, with nothing restored after it.
bool pdfium_updates_readable(const Document& doc) {
  return !doc.edited_in_place && !doc.restore_metadata && !doc.password && !is_encrypted(doc.pdf);
}

// The content's model from one kept for the bytes before PDFium's last
// step: an edit in place leaves the document's source as its bytes before
// followed by PDFium's incremental update (document_snapshot), whose objects
// alone are read into that model; the whole file is neither saved by PDFium
// nor read. None unless the source is exactly such bytes and such an update
// and the update reads as expected; an encrypted document's update (PDFium
// writes it encrypted) and one whose metadata each write restores are not
// read so. With `keep_base` the model kept for the bytes before stays for
// an undo back to them, and a copy is brought forward.
std::optional<model::ObjectModel> model_after_pdfium_step(Document& doc, bool keep_base) {
  if (!doc.kept_model || !pdfium_updates_readable(doc)) return std::nullopt;
  const auto& pieces = doc.pdf.source().pieces();
  if (pieces.size() < 2 || is_written_update(doc, pieces.back())) return std::nullopt;
  auto& entries = doc.kept_model->entries;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const KeptEntry& e) {
    return e.pieces.size() + 1 == pieces.size() && std::equal(e.pieces.begin(), e.pieces.end(), pieces.begin());
  });
  if (it == entries.end() || it->model.security) return std::nullopt;
  uint64_t start = 0;
  for (const auto& piece : it->pieces) start += piece->size();
  auto appended = read_pdfium_update(pieces, pieces.size() - 1, start);
  if (!appended) return std::nullopt;
  if (keep_base) {
    model::ObjectModel model = it->model;
    if (!model::apply_appended_objects(model, std::move(*appended))) return std::nullopt;
    return model;
  }
  if (!model::apply_appended_objects(it->model, std::move(*appended))) return std::nullopt;
  // Taken, not copied: the bytes before the step are the undo top only
  // until this edit records its own step.
  model::ObjectModel model = std::move(it->model);
  entries.erase(it);
  return model;
}

// The content's model where none is kept but the source is a well-formed
// file (the file PDFium opened and the updates our writer appended to it)
// followed only by PDFium's updates: that file alone is read, then each of
// PDFium's updates into it, instead of a complete PDFium save read whole.
// The same conditions as above hold; where the file or an update does not
// read so, none (the complete save is read then, as PDFium reads it).
std::optional<model::ObjectModel> model_over_pdfium_steps(Document& doc, ModelLoader load) {
  if (!pdfium_updates_readable(doc)) return std::nullopt;
  const auto& pieces = doc.pdf.source().pieces();
  size_t ours = 1;  // the pieces of the well-formed file
  while (ours < pieces.size() && is_written_update(doc, pieces[ours])) ++ours;
  if (ours == pieces.size()) return std::nullopt;
  std::vector<model::AppendedObjects> updates;
  uint64_t start = 0;
  for (size_t i = 0; i < ours; ++i) start += pieces[i]->size();
  for (size_t i = ours; i < pieces.size(); ++i) {
    if (is_written_update(doc, pieces[i])) return std::nullopt;
    auto appended = read_pdfium_update(pieces, i, start);
    if (!appended) return std::nullopt;
    updates.push_back(std::move(*appended));
    start += pieces[i]->size();
  }
  std::vector<uint8_t> joined;
  if (ours > 1) {
    for (size_t i = 0; i < ours; ++i) joined.insert(joined.end(), pieces[i]->begin(), pieces[i]->end());
  }
  auto loaded = load(ours > 1 ? std::span<const uint8_t>(joined) : std::span<const uint8_t>(*pieces.front()),
                     std::nullopt);
  // A file the loader repaired may read otherwise in PDFium, whose updates
  // build on its own reading.
  if (!loaded || loaded->security || !loaded->file_tail) return std::nullopt;
  for (auto& update : updates) {
    if (!model::apply_appended_objects(*loaded, std::move(update))) return std::nullopt;
  }
  return std::move(*loaded);
}

// The roads that read the content: PDFium's updates into the well-formed
// file before them, else the document's file bytes whole.
Result<TakenModel> read_content_model(Document& doc, ModelLoader load) {
  if (auto read = model_over_pdfium_steps(doc, load)) return TakenModel{std::move(*read), true};
  // document_file_bytes joins the source itself in just this case.
  const bool of_source = !doc.edited_in_place && !doc.pdf.source().empty() && updates_are_written(doc);
  auto bytes = document_file_bytes(doc);
  if (!bytes) return std::unexpected(bytes.error());
  auto loaded = load(*bytes, doc.password);
  if (!loaded) return std::unexpected(loaded.error());
  return TakenModel{std::move(*loaded), of_source};
}

}  // namespace

Result<TakenModel> take_document_model(Document& doc, ModelLoader load, const ModelTaker& read_already) {
  if (doc.kept_model) {
    auto& entries = doc.kept_model->entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const KeptEntry& e) { return stands_for_content(doc, e); });
    if (it != entries.end()) {
      TakenModel taken{std::move(it->model), true};
      entries.erase(it);
      return taken;
    }
  }
  if (auto updated = model_after_pdfium_step(doc, false)) return TakenModel{std::move(*updated), true};
  if (read_already) {
    if (auto read = read_already()) return std::move(*read);
  }
  return read_content_model(doc, load);
}

Result<TakenModel> read_document_model(Document& doc, ModelLoader load) {
  if (const model::ObjectModel* kept = kept_model_for_content(doc)) return TakenModel{*kept, true};
  if (auto updated = model_after_pdfium_step(doc, true)) return TakenModel{std::move(*updated), true};
  return read_content_model(doc, load);
}

Result<DeferredModel> defer_document_model(Document& doc, ModelLoader load) {
  if (const model::ObjectModel* kept = kept_model_for_content(doc)) return DeferredModel{TakenModel{*kept, true}};
  if (auto updated = model_after_pdfium_step(doc, true)) return DeferredModel{TakenModel{std::move(*updated), true}};
  if (auto read = model_over_pdfium_steps(doc, load)) return DeferredModel{TakenModel{std::move(*read), true}};
  // document_file_bytes joins the source itself in just this case.
  const bool of_source = !doc.edited_in_place && !doc.pdf.source().empty() && updates_are_written(doc);
  auto bytes = document_file_bytes(doc);
  if (!bytes) return std::unexpected(bytes.error());
  return DeferredModel{std::nullopt, std::move(*bytes), doc.password, of_source};
}

Result<TakenModel> finish_document_model(DeferredModel deferred, ModelLoader load) {
  if (deferred.ready) return std::move(*deferred.ready);
  auto loaded = load(deferred.bytes, deferred.password);
  if (!loaded) return std::unexpected(loaded.error());
  return TakenModel{std::move(*loaded), deferred.of_source};
}

void keep_document_model(Document& doc, model::ObjectModel model) {
  if (doc.edited_in_place) return;
  keep(doc, doc.pdf.source(), std::move(model));
}

void follow_pdfium_step(Document& doc) {
  if (auto updated = model_after_pdfium_step(doc, true)) keep_document_model(doc, std::move(*updated));
}

void keep_snapshot_model(Document& doc, const pdfium::FileBytes& snapshot, model::ObjectModel model) {
  keep(doc, snapshot, std::move(model));
}

void drop_stale_document_model(Document& doc) {
  if (!doc.kept_model) return;
  auto& entries = doc.kept_model->entries;
  std::erase_if(entries, [&](const KeptEntry& e) { return !stands_for_content(doc, e) && !stands_for_history_top(doc, e); });
  // The oldest go first, never the current content's.
  while (entries.size() > kMostKept) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const KeptEntry& e) { return !stands_for_content(doc, e); });
    entries.erase(it == entries.end() ? entries.begin() : it);
  }
  if (entries.empty()) doc.kept_model.reset();
}

bool updates_are_written(const Document& doc) {
  const auto& pieces = doc.pdf.source().pieces();
  return std::all_of(pieces.begin() + (pieces.empty() ? 0 : 1), pieces.end(),
                     [&](const pdfium::FileBytes::Piece& p) { return is_written_update(doc, p); });
}

void note_written_update(Document& doc) {
  std::erase_if(doc.written_updates, [](const auto& w) { return w.expired(); });
  const auto& pieces = doc.pdf.source().pieces();
  if (pieces.size() > 1) doc.written_updates.push_back(pieces.back());
}

const model::ObjectModel* kept_model_for(const Document& doc, const pdfium::FileBytes& bytes) {
  if (!doc.kept_model || bytes.empty()) return nullptr;
  for (const KeptEntry& e : doc.kept_model->entries) {
    if (same_pieces(e, bytes)) return &e.model;
  }
  return nullptr;
}

const model::ObjectModel* kept_model_for_content(const Document& doc) {
  if (!doc.kept_model) return nullptr;
  for (const KeptEntry& e : doc.kept_model->entries) {
    if (stands_for_content(doc, e)) return &e.model;
  }
  return nullptr;
}

bool holds_model_for_content(const Document& doc) { return kept_model_for_content(doc) != nullptr; }

}  // namespace qv
