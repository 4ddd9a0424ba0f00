/*
 * Reads all the annotations of a document in one go, either over the full page range of an object
 * model or through the turn-based listing of an open document.
 */
#include "support/annotation_lists.h"

#include <limits>

#include "pdf/model/helpers.h"

namespace qv {

std::vector<AnnotationInfo> read_document_annotations(const model::ObjectModel& document) {
  std::vector<AnnotationInfo> out;
  const std::vector<model::ObjectId> pages = model::page_ids(document);
  read_pages_annotations(document, pages, 0, pages.size(), out);
  return out;
}

Result<std::vector<AnnotationInfo>> list_annotations(EngineContext& ctx, uint32_t doc) {
  AnnotationListing listing;
  listing.doc = doc;
  // The largest limit there is, so that one turn does for the whole listing.
  auto done = list_annotations_turn(ctx, listing, std::numeric_limits<uint32_t>::max());
  if (!done) return std::unexpected(done.error());
  return std::move(listing.found);
}

}  // namespace qv
