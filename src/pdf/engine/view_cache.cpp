#include "pdf/engine/view_cache.h"

#include <algorithm>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/model/model_io.h"

namespace qv {

namespace {

// One cache per thread: views never cross threads, and on the engine thread
// only one job at a time enters it.
std::vector<ViewCacheEntry>& view_cache_list() {
  thread_local std::vector<ViewCacheEntry> entries;
  return entries;
}

}  // namespace

Result<ObjectView> object_view_cache(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& document = **found;
  auto& entries = view_cache_list();
  for (const auto& entry : entries) {
    if (entry.document_id == doc && entry.revision == document.revision) return entry.view;
  }
  auto bytes = document_file_bytes(document);
  if (!bytes) return std::unexpected(bytes.error());
  auto parsed = model::parse_object_model(*bytes, document.password);
  if (!parsed) return std::unexpected(parsed.error());
  auto view = std::make_shared<const model::ObjectModel>(std::move(*parsed));

  std::erase_if(entries, [doc](const ViewCacheEntry& e) { return e.document_id == doc; });
  entries.insert(entries.begin(), ViewCacheEntry{document.revision, doc, view});
  if (entries.size() > kViewCacheEntries) entries.resize(kViewCacheEntries);
  return view;
}

std::vector<ViewCacheEntry> object_view_cache_entries() { return view_cache_list(); }

}  // namespace qv
