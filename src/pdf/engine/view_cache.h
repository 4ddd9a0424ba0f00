#pragma once
// A parsed, read-only object-model view of an open document for the listing
// commands (annotations, form fields, stamps), kept per document revision so that
// repeated listings of an unchanged document neither save nor parse it again.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "pdf/engine/kept_model.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;
struct Document;

using ObjectView = std::shared_ptr<const model::ObjectModel>;

struct ViewCacheEntry {
  uint64_t revision = 0;
  uint32_t document_id = 0;
  ObjectView view;
};

// Most views one thread keeps.
inline constexpr size_t kViewCacheEntries = 2;

// The view of the document's current content: shared from the calling
// thread's cache when one was built at the same revision, otherwise a copy
// of the model an object-model edit kept for the content, or the content
// read (kept_model.h `read_document_model`: PDFium's updates into the file
// before them, or a PDFium save parsed with the document's password), put
// first in the cache (replacing the document's older view).
// "DOCUMENT_NOT_FOUND", "PDFIUM_ERROR", "PDF_PARSE_FAILED"; a failure leaves
// the cache unchanged. The caller's reference stays valid after the cache
// drops the entry.
Result<ObjectView> object_view_cache(EngineContext& ctx, uint32_t doc);

// The calling thread's view of document `id` as `doc` now stands (its
// revision, and the very bytes PDFium holds), for an object-model edit to
// start from instead of reading the file again: moved out of the cache where
// nothing else holds it, copied otherwise.
std::optional<TakenModel> take_object_view(uint32_t id, const Document& doc);

// Drops the calling thread's views of document `doc`: it changed, or closed.
void forget_object_views(uint32_t doc);

// The calling thread's entries, newest first (for tests).
std::vector<ViewCacheEntry> object_view_cache_entries();

}  // namespace qv
