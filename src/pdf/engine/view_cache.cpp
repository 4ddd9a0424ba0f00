#include "pdf/engine/view_cache.h"

#include <algorithm>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/model/model_io.h"

namespace qv {

namespace {

struct CachedView {
  uint64_t revision = 0;
  uint32_t document_id = 0;
  // Shared as read-only with the listings; an edit may take it (view_cache.h).
  std::shared_ptr<model::ObjectModel> model;
  bool of_source = false;
  // The bytes PDFium held for the content it was read from, not held here.
  std::vector<std::weak_ptr<const std::vector<uint8_t>>> pieces;
  bool edited_in_place = false;

  // Whether the document still holds those very bytes in the same state.
  bool reads(const Document& doc) const {
    const auto& now = doc.pdf.source().pieces();
    if (doc.edited_in_place != edited_in_place || now.size() != pieces.size()) return false;
    for (size_t i = 0; i < now.size(); ++i) {
      if (pieces[i].owner_before(now[i]) || now[i].owner_before(pieces[i]) || pieces[i].expired()) return false;
    }
    return true;
  }
};

// One cache per thread: views never cross threads, and on the engine thread
// only one job at a time enters it.
std::vector<CachedView>& view_cache_list() {
  thread_local std::vector<CachedView> entries;
  return entries;
}

}  // namespace

Result<ObjectView> object_view_cache(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  Document& document = **found;
  auto& entries = view_cache_list();
  for (const auto& entry : entries) {
    if (entry.document_id == doc && entry.revision == document.revision) return ObjectView(entry.model);
  }
  auto read = read_document_model(document, model::parse_object_model);
  if (!read) return std::unexpected(read.error());
  auto model = std::make_shared<model::ObjectModel>(std::move(read->model));

  std::erase_if(entries, [doc](const CachedView& e) { return e.document_id == doc; });
  const auto& source = document.pdf.source().pieces();
  entries.insert(entries.begin(), CachedView{document.revision, doc, model, read->of_source,
                                             {source.begin(), source.end()}, document.edited_in_place});
  if (entries.size() > kViewCacheEntries) entries.resize(kViewCacheEntries);
  return ObjectView(std::move(model));
}

std::optional<TakenModel> take_object_view(uint32_t id, const Document& doc) {
  auto& entries = view_cache_list();
  auto it = std::find_if(entries.begin(), entries.end(), [&](const CachedView& e) {
    return e.document_id == id && e.revision == doc.revision && e.reads(doc);
  });
  if (it == entries.end()) return std::nullopt;
  TakenModel taken{{}, it->of_source};
  // Nothing else holds it: moved out, as the edit makes the view stale anyway.
  if (it->model.use_count() == 1) {
    taken.model = std::move(*it->model);
    entries.erase(it);
  } else {
    taken.model = *it->model;
  }
  return taken;
}

void forget_object_views(uint32_t doc) {
  std::erase_if(view_cache_list(), [doc](const CachedView& e) { return e.document_id == doc; });
}

std::vector<ViewCacheEntry> object_view_cache_entries() {
  std::vector<ViewCacheEntry> out;
  for (const auto& e : view_cache_list()) out.push_back(ViewCacheEntry{e.revision, e.document_id, e.model});
  return out;
}

}  // namespace qv
