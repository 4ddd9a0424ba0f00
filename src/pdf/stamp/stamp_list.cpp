#include "pdf/stamp/stamp_list.h"

#include <algorithm>
#include <array>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"

namespace qv {

Result<std::vector<StampKind>> list_stamps(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  auto bytes = document_bytes(**found);
  if (!bytes) return std::unexpected(bytes.error());
  auto model = model::load_object_model(*bytes, (*found)->password);
  if (!model) return std::unexpected(model.error());

  std::array<bool, kAllStampKinds.size()> present{};
  for (model::ObjectId page : model::page_ids(*model)) {
    auto ids = model::page_content_ids(*model, page);
    if (!ids) return std::unexpected(ids.error());
    for (model::ObjectId id : *ids) {
      if (auto kind = stamp_kind_of_stream(*model, id)) present[static_cast<size_t>(*kind)] = true;
    }
  }
  std::vector<StampKind> kinds;
  for (StampKind kind : kAllStampKinds) {
    if (present[static_cast<size_t>(kind)]) kinds.push_back(kind);
  }
  return kinds;
}

Result<size_t> remove_stamps_from_model(model::ObjectModel& model, const std::vector<StampKind>& kinds) {
  std::vector<StampKind> removed = kinds;
  if (removed.empty()) removed.assign(kAllStampKinds.begin(), kAllStampKinds.end());
  size_t total = 0;
  for (model::ObjectId page : model::page_ids(model)) {
    auto ids = model::page_content_ids(model, page);
    if (!ids) return std::unexpected(ids.error());
    size_t count = 0;
    for (model::ObjectId id : *ids) {
      auto kind = stamp_kind_of_stream(model, id);
      if (kind && std::find(removed.begin(), removed.end(), *kind) != removed.end()) ++count;
    }
    // Pages without such stamps keep their /Contents exactly as they are.
    if (count == 0) continue;
    if (auto rebuilt = rebuild_page_contents(model, page, {}, removed); !rebuilt) return std::unexpected(rebuilt.error());
    total += count;
  }
  return total;
}

Result<DocState> remove_stamps_job(EngineContext& ctx, uint32_t doc, const std::vector<StampKind>& kinds) {
  return commit_object_model_edit(ctx, doc, "remove_stamps", [&](model::ObjectModel& model) -> Status {
    auto removed = remove_stamps_from_model(model, kinds);
    if (!removed) return std::unexpected(removed.error());
    if (*removed == 0) return fail("NOTHING_TO_REMOVE");
    model::prune_unreachable_objects(model);
    return {};
  });
}

}  // namespace qv
