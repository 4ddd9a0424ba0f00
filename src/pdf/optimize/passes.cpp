#include "pdf/optimize/passes.h"

#include <algorithm>
#include <vector>

#include "pdf/model/helpers.h"
#include "pdf/model/prune.h"
#include "pdf/model/stream_compress.h"
#include "pdf/optimize/dedupe.h"
#include "pdf/optimize/glyphs/font_subset.h"
#include "pdf/optimize/images.h"

namespace qv {

namespace {

using model::Object;

// The page's own /Contents entry, not inherited and not resolved first.
std::vector<model::ObjectId> passes_content_ids(const model::ObjectModel& document, const model::Dictionary& page) {
  std::vector<model::ObjectId> ids;
  const Object* contents = page.get("Contents");
  if (!contents) return ids;
  auto add_refs = [&](const model::Array& array) {
    for (const Object& item : array.items) {
      if (auto id = item.as_reference()) ids.push_back(*id);
    }
  };
  if (const model::Array* array = contents->as_array()) {
    add_refs(*array);
  } else if (auto id = contents->as_reference()) {
    const Object* target = document.get(*id);
    if (target && target->as_array()) {
      add_refs(*target->as_array());
    } else {
      ids.push_back(*id);
    }
  }
  return ids;
}

model::Dictionary passes_resources_copy(const model::ObjectModel& document, const Object* value) {
  if (!value) return {};
  const model::Dictionary* dict = model::resolve_reference(document, *value).as_dict();
  return dict ? *dict : model::Dictionary{};
}

}  // namespace

std::optional<model::ObjectId> appearance_stream_id(const model::ObjectModel& document,
                                                    const model::Dictionary& annot) {
  const model::Dictionary* ap = model::get_dictionary(document, annot, "AP");
  if (!ap) return std::nullopt;
  const Object* normal = ap->get("N");
  if (!normal) return std::nullopt;
  return normal->as_reference();
}

ContentUsage collect_document_usage(const model::ObjectModel& document) {
  ContentUsage usage;
  for (model::ObjectId page_id : model::page_ids(document)) {
    usage.visited_forms.clear();
    std::optional<Object> inherited = model::inherited_page_entry(document, page_id, "Resources");
    const model::Dictionary resources = passes_resources_copy(document, inherited ? &*inherited : nullptr);
    const Object* page_object = document.get(page_id);
    const model::Dictionary* page = page_object ? page_object->as_dict() : nullptr;
    std::vector<uint8_t> content;
    if (page) {
      for (model::ObjectId id : passes_content_ids(document, *page)) {
        const Object* object = document.get(id);
        const model::Stream* stream = object ? object->as_stream() : nullptr;
        if (!stream) continue;
        std::vector<uint8_t> part = model::decoded_stream_content(*stream);
        content.insert(content.end(), part.begin(), part.end());
        content.push_back('\n');
      }
    }
    collect_content_usage(document, content, resources, kIdentityMatrix, usage, 0);
  }

  std::vector<model::ObjectId> appearances;
  for (const auto& [id, object] : document.objects) {
    const model::Dictionary* dict = object.as_dict();
    if (!dict || !dict->has("AP")) continue;
    if (auto stream_id = appearance_stream_id(document, *dict)) appearances.push_back(*stream_id);
  }
  for (model::ObjectId id : appearances) {
    const Object* object = document.get(id);
    const model::Stream* stream = object ? object->as_stream() : nullptr;
    if (!stream) continue;
    const model::Dictionary resources = passes_resources_copy(document, stream->dict.get("Resources"));
    collect_content_usage(document, model::decoded_stream_content(*stream), resources, kIdentityMatrix, usage, 1);
  }
  return usage;
}

Result<OptimizeCounts> optimize_document(model::ObjectModel& document, const OptimizeOptions& options,
                                         const OptimizeProgress& progress, const std::atomic<bool>& cancel) {
  const LevelSettings settings = level_settings(options);
  ContentUsage usage = collect_document_usage(document);
  OptimizeCounts counts;

  if (options.images) {
    const std::vector<std::pair<model::ObjectId, ImageUsage>> entries(usage.images.begin(), usage.images.end());
    const uint32_t total = uint32_t(std::max<size_t>(entries.size(), 1));
    uint32_t done = 0;
    for (const auto& [id, image_usage] : entries) {
      if (cancel.load()) return fail("CANCELLED");
      if (reencode_image(document, id, image_usage, settings.resolution, settings.quality, options.level)) {
        ++counts.images;
      }
      ++done;
      if (progress) progress(done, total);
    }
  }
  if (options.fonts) counts.fonts = subset_fonts(document, usage.fonts);
  if (options.dedupe) counts.merged = merge_duplicate_streams(document);

  for (model::ObjectId page_id : model::page_ids(document)) {
    model::Object* page = document.get_mut(page_id);
    if (page && page->as_dict()) page->as_dict()->remove("Thumb");
  }
  for (auto& [id, object] : document.objects) {
    if (model::Stream* stream = object.as_stream()) model::compress_stream(*stream);
  }
  counts.removed = uint32_t(model::prune_unreachable_objects(document));
  return counts;
}

}  // namespace qv
