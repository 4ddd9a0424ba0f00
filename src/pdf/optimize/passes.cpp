#include "pdf/optimize/passes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/area.h"
#include "pdf/model/helpers.h"
#include "pdf/model/page_content.h"
#include "pdf/model/prune.h"
#include "pdf/model/stream_compress.h"
#include "pdf/optimize/dedupe.h"
#include "pdf/optimize/glyphs/font_subset.h"
#include "pdf/optimize/images.h"
#include "pdf/optimize/recompress.h"

namespace qv {

namespace {

using model::Object;

// The matrix that maps an appearance stream's space onto its annotation's
// rectangle: the form matrix, then the box it gives fitted to /Rect. None
// when either box is missing or empty.
std::optional<Matrix> passes_appearance_matrix(const model::ObjectModel& document, const model::Dictionary& annot,
                                                 const model::Stream& appearance) {
  const std::vector<float> rect = model::get_number_array(document, annot, "Rect");
  const std::vector<float> bbox = model::get_number_array(document, appearance.dict, "BBox");
  if (rect.size() != 4 || bbox.size() != 4) return std::nullopt;
  Matrix form = kIdentityMatrix;
  const std::vector<float> m = model::get_number_array(document, appearance.dict, "Matrix");
  if (m.size() == 6) std::copy(m.begin(), m.end(), form.begin());
  PointBounds bounds;
  for (auto [x, y] : {std::pair{bbox[0], bbox[1]}, {bbox[2], bbox[1]}, {bbox[0], bbox[3]}, {bbox[2], bbox[3]}}) {
    const MatrixPoint p = apply_matrix(form, x, y);
    bounds.add(p.x, p.y);
  }
  const float x0 = bounds.x0, y0 = bounds.y0, x1 = bounds.x1, y1 = bounds.y1;
  const float w = x1 - x0, h = y1 - y0;
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  const float sx = std::abs(rect[2] - rect[0]) / w, sy = std::abs(rect[3] - rect[1]) / h;
  const Matrix fit{sx, 0, 0, sy, std::min(rect[0], rect[2]) - x0 * sx, std::min(rect[1], rect[3]) - y0 * sy};
  return concat_matrix(form, fit);
}

const model::Dictionary& passes_no_resources() {
  static const model::Dictionary empty;
  return empty;
}

}  // namespace

bool optimize_needs_content_walk(const model::ObjectModel& document, const OptimizeOptions& options) {
  for (const auto& [id, object] : document.objects) {
    if (options.images) {
      const model::Stream* stream = object.as_stream();
      const Object* subtype = stream ? stream->dict.get("Subtype") : nullptr;
      if (subtype && subtype->is_name("Image")) return true;
    }
    // Only fonts the subsetter takes read the codes the walk collects.
    const model::Dictionary* font = object.as_dict();
    if (options.fonts && font && subset_candidate(document, *font)) return true;
  }
  return false;
}

std::vector<model::ObjectId> appearance_stream_ids(const model::ObjectModel& document,
                                                   const model::Dictionary& annot) {
  std::vector<model::ObjectId> ids;
  const model::Dictionary* ap = model::get_dictionary(document, annot, "AP");
  if (!ap) return ids;
  for (const char* key : {"N", "R", "D"}) {
    const Object* entry = ap->get(key);
    if (!entry) continue;
    if (auto id = entry->as_reference(); id && model::resolve_reference(document, *entry).as_stream()) {
      ids.push_back(*id);
    } else if (const model::Dictionary* states = model::resolve_reference(document, *entry).as_dict()) {
      for (const auto& [state, value] : *states) {
        if (auto state_id = value.as_reference()) ids.push_back(*state_id);
      }
    }
  }
  return ids;
}

ContentUsage collect_document_usage(const model::ObjectModel& document, const std::function<bool()>& page_done) {
  ContentUsage usage;
  for (model::ObjectId page_id : model::page_ids(document)) {
    if (page_done && !page_done()) break;
    const Object* page_object = document.get(page_id);
    const model::Dictionary* page = page_object ? page_object->as_dict() : nullptr;
    if (!page) continue;
    // The resources as the model holds them: the walk records which
    // dictionaries it went through.
    const Object* inherited = model::inherited_entry(document, *page, "Resources");
    const model::Dictionary* resources = inherited ? inherited->as_dict() : nullptr;
    const model::Dictionary& page_resources = resources ? *resources : passes_no_resources();
    if (!content_may_add_uses(document, page_resources)) {
      mark_resources_walked(document, page_resources, usage);
      continue;
    }
    auto read = model::read_page_content(document, page_id);
    const std::vector<uint8_t> content = read ? std::move(read->bytes) : std::vector<uint8_t>();
    collect_content_usage(document, content, page_resources, kIdentityMatrix, usage, 0);
  }

  // Every appearance state of every annotation, each mapped onto its
  // annotation's rectangle.
  for (const auto& [id, object] : document.objects) {
    const model::Dictionary* annot = object.as_dict();
    if (!annot || !annot->has("AP")) continue;
    for (model::ObjectId stream_id : appearance_stream_ids(document, *annot)) {
      const Object* target = document.get(stream_id);
      const model::Stream* stream = target ? target->as_stream() : nullptr;
      if (!stream) continue;
      const model::Dictionary* resources = model::get_dictionary(document, stream->dict, "Resources");
      const model::Dictionary& walk_resources = resources ? *resources : passes_no_resources();
      const std::optional<Matrix> ctm = passes_appearance_matrix(document, *annot, *stream);
      const std::vector<uint8_t> content = model::decoded_stream_content(*stream);
      // Without a rectangle to map onto, the size images are drawn at cannot
      // be told: they are left as they are; fonts are followed all the same.
      collect_content_usage(document, content, walk_resources, ctm.value_or(kIdentityMatrix), usage, 0,
                            std::nullopt, ctm.has_value());
    }
  }
  return usage;
}

Result<OptimizeCounts> optimize_document(model::ObjectModel& document, const OptimizeOptions& options,
                                         const OptimizeProgress& progress, const std::atomic<bool>& cancel) {
  const LevelSettings settings = level_settings(options);
  // Progress counts the pages walked, then the images the image pass visits.
  const uint32_t pages = uint32_t(model::page_ids(document).size());
  uint32_t done = 0, total = pages;
  auto page_done = [&]() {
    if (cancel.load()) return false;
    ++done;
    if (progress) progress(done, total);
    return true;
  };
  // Undo the filter stages that only cost bytes first: the image pass then
  // sees JPEGs that were wrapped in Flate, the final pass compresses the rest.
  std::map<model::ObjectId, model::Stream> grown = simplify_stream_filters(document, cancel);
  if (cancel.load()) return fail("CANCELLED");
  ContentUsage usage;
  std::set<model::ObjectId> incomplete;
  if (optimize_needs_content_walk(document, options)) {
    usage = collect_document_usage(document, page_done);
    if (cancel.load()) return fail("CANCELLED");
    // Images and fonts with uses no walk saw stay as they are.
    incomplete = incompletely_used(document, usage);
  } else {
    // The pages still count as done, one by one, on the progress bar.
    for (uint32_t page = 0; page < pages && page_done();) ++page;
    if (cancel.load()) return fail("CANCELLED");
  }
  OptimizeCounts counts;

  if (options.images) {
    std::vector<std::pair<model::ObjectId, ImageUsage>> entries;
    for (const auto& entry : usage.images) {
      if (!incomplete.count(entry.first)) entries.push_back(entry);
    }
    total = pages + uint32_t(entries.size());
    for (const auto& [id, image_usage] : entries) {
      if (cancel.load()) return fail("CANCELLED");
      if (reencode_image(document, id, image_usage, settings.resolution, settings.quality, options.level)) {
        ++counts.images;
      }
      ++done;
      if (progress) progress(done, total);
    }
  }
  restore_grown_streams(document, std::move(grown));
  if (options.fonts) counts.fonts = subset_fonts(document, usage.fonts, incomplete);
  if (options.dedupe) counts.merged = merge_duplicate_streams(document);

  for (model::ObjectId page_id : model::page_ids(document)) {
    model::Object* page = document.get_mut(page_id);
    if (page && page->as_dict()) page->as_dict()->remove("Thumb");
  }
  // XMP metadata stays readable as it is: tools that look for it in the
  // file, and PDF/A, want it uncompressed.
  if (cancel.load()) return fail("CANCELLED");
  // What nothing references goes first: packing it would be work lost.
  counts.removed = uint32_t(model::prune_unreachable_objects(document));
  compress_streams(document, cancel);
  if (cancel.load()) return fail("CANCELLED");
  return counts;
}

}  // namespace qv
