/*
 * Copies what the engine knows of one open document into a self-contained snapshot, and separately
 * turns such a snapshot into JSON without needing the engine.
 */
#include "pdf/engine/doc_state.h"

#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "base/files.h"
#include "base/json.h"

namespace qv {

Result<DocState> document_state(EngineContext& ctx, uint32_t id) {
  auto doc = find_document(ctx, id);
  if (!doc) return std::unexpected(doc.error());
  // Only a reference into the engine's document table; the fields below are copied from it, so the
  // result stays valid after the document closes.
  const Document& d = **doc;
  DocState s;
  s.id = id;
  s.name = d.name;
  s.path = path_text(d.path);
  s.revision = d.revision;
  s.page_sizes = d.page_sizes;
  // Counted from the sizes, so the two cannot disagree.
  s.page_count = static_cast<uint32_t>(d.page_sizes.size());
  s.dirty = d.history.dirty();
  s.can_undo = !d.history.undo.empty();
  s.can_redo = !d.history.redo.empty();
  // Calling back() on an empty stack is undefined, so the flag guards it; with nothing to undo the
  // label stays unset.
  if (s.can_undo) s.undo_label = d.history.undo.back().label;
  if (s.can_redo) s.redo_label = d.history.redo.back().label;
  // A file with an Encrypt dictionary is encrypted, also when it opened
  // without a password (an owner password only).
  s.encrypted = is_encrypted(d.pdf);
  s.file_size = d.file_size;
  return s;
}

Json doc_state_to_json(const DocState& s) {
  Json sizes = Json::array();
  for (const auto& p : s.page_sizes) sizes.push_back(write_size_pair(p[0], p[1]));
  Json out = Json::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["path"] = s.path;
  out["revision"] = s.revision;
  out["pageCount"] = s.page_count;
  out["pageSizes"] = std::move(sizes);
  out["dirty"] = s.dirty;
  out["canUndo"] = s.can_undo;
  out["canRedo"] = s.can_redo;
  // An unset label is written as null, so the key is present either way.
  out["undoLabel"] = s.undo_label ? Json(*s.undo_label) : Json(nullptr);
  out["redoLabel"] = s.redo_label ? Json(*s.redo_label) : Json(nullptr);
  out["encrypted"] = s.encrypted;
  out["fileSize"] = s.file_size;
  return out;
}

}  // namespace qv
