/*
 * Finds out which stamp kinds a document carries and takes chosen kinds off its pages. Both paths
 * walk the pages' content streams and ask stamp_kind_of_stream about them; listing reads a shared
 * view, while removal edits a model inside a commit. Removal counts a page's matching streams,
 * lets rebuild_page_contents write the page without them, and then clears unused resource entries
 * that carry the stamp prefixes. Pruning comes last, because the objects become unreachable only
 * once those references are gone.
 */
#include "pdf/stamp/stamp_list.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/content.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/content.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/page_content.h"
#include "pdf/model/prune.h"

namespace qv {

namespace {

// The page's content stream ids, read without changing the shared view (a
// parsed file holds streams only as objects of their own).
Result<std::vector<model::ObjectId>> listed_content_ids(const model::ObjectModel& model, model::ObjectId page) {
  const model::Object* object = model.get(page);
  const model::Dictionary* dict = object ? object->as_dict() : nullptr;
  if (!dict) {
    return std::unexpected(app_error_from_object_model(
        "PDF_REWRITE_FAILED", object ? model::wrong_type_text("Dictionary", *object) : model::missing_object_text(page)));
  }
  const model::Object* contents = dict->get("Contents");
  std::vector<model::ObjectId> ids;
  // Array entries that are not references are passed over, since a stamp is recognised through the
  // id of its stream.
  auto add_items = [&](const model::Array& array) {
    for (const auto& item : array.items) {
      if (auto id = item.as_reference()) ids.push_back(*id);
    }
  };
  // A page without /Contents is simply blank, so the answer is an empty list and not an error.
  if (!contents) return ids;
  if (const model::Array* array = contents->as_array()) {
    add_items(*array);
  } else if (auto id = contents->as_reference()) {
    // The reference can lead to an array of streams or to a single stream. Only in the second case
    // is the reference itself a stream id.
    const model::Object* target = model.get(*id);
    if (!target) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", model::missing_object_text(*id)));
    if (const model::Array* list = target->as_array()) {
      add_items(*list);
    } else {
      ids.push_back(*id);
    }
  }
  return ids;
}

}  // namespace

Result<std::vector<StampKind>> list_stamps(EngineContext& ctx, uint32_t doc) {
  // The shared view of the document's revision: listing again, or after the
  // annotation or form listing of the same revision, parses nothing.
  auto view = listing_view(ctx, doc);
  if (!view) return std::unexpected(view.error());
  const model::ObjectModel& model = **view;

  // Indexed by the value of StampKind, which runs from 0 without gaps in the same order as
  // kAllStampKinds.
  std::array<bool, kAllStampKinds.size()> present{};
  for (model::ObjectId page : model::page_ids(model)) {
    auto ids = listed_content_ids(model, page);
    if (!ids) return std::unexpected(ids.error());
    for (model::ObjectId id : *ids) {
      if (auto kind = stamp_kind_of_stream(model, id)) present[static_cast<size_t>(*kind)] = true;
    }
  }
  std::vector<StampKind> kinds;
  // Walking the kinds instead of the streams fixes the order and drops repeats: two bates streams
  // and one header give header, bates.
  for (StampKind kind : kAllStampKinds) {
    if (present[static_cast<size_t>(kind)]) kinds.push_back(kind);
  }
  return kinds;
}

namespace {

// The prefixes of the resource names stamps add: fonts, images, graphics
// states.
bool stamp_resource_name(std::string_view category, std::string_view name) {
  if (category == "Font") return name.starts_with("QvF");
  if (category == "XObject") return name.starts_with("QvIm");
  // The caller passes just three categories, so what is left here is ExtGState. The prefixes have
  // to match the names given when resources are added, such as "QvIm" and "QvGS" in the watermark
  // code.
  return name.starts_with("QvGS");
}

// Every name that some page's content draws with (Tf, Do, gs operands).
std::set<std::string> names_drawn_by_pages(model::ObjectModel& model) {
  std::set<std::string> used;
  for (model::ObjectId page : model::page_ids(model)) {
    auto content = model::read_page_content(model, page);
    if (!content) continue;
    auto parsed = model::parse_content(content->bytes);
    if (!parsed) {
      // Unreadable content might use any name: keep everything.
      used.insert("*");
      return used;
    }
    for (const model::Operation& op : parsed->operations) {
      // Tf takes the font name before the size, and Do and gs take one name, so the first operand
      // is the resource name in all three cases.
      if ((op.op == "Tf" || op.op == "Do" || op.op == "gs") && !op.operands.empty()) {
        if (const model::Name* name = op.operands.front().as_name()) used.insert(name->bytes);
      }
    }
  }
  return used;
}

// Takes out of the pages' resources the stamp entries that no content
// draws with any more, so that the fonts, images and graphics states go
// when the stamps that used them go.
void drop_unused_stamp_resources(model::ObjectModel& model, const std::vector<model::ObjectId>& pages) {
  // Names are gathered from the whole document and not just the changed pages, because a resource
  // dictionary can be shared with a page that still draws with an entry.
  const std::set<std::string> used = names_drawn_by_pages(model);
  if (used.count("*")) return;
  for (model::ObjectId page : pages) {
    const model::Object* page_object = model.get(page);
    const model::Dictionary* page_dict = page_object ? page_object->as_dict() : nullptr;
    const model::Object* resources = page_dict ? model::inherited_entry(model, *page_dict, "Resources") : nullptr;
    if (!resources || !resources->as_dict()) continue;
    for (std::string_view category : {"Font", "XObject", "ExtGState"}) {
      const model::Dictionary* entries = model::get_dictionary(model, *resources->as_dict(), category);
      if (!entries) continue;
      // The names are copied out first, so that nothing is removed from the dictionary while it is
      // being iterated.
      std::vector<std::string> unused;
      for (const auto& [name, value] : *entries) {
        if (stamp_resource_name(category, name) && !used.count(name)) unused.push_back(name);
      }
      if (unused.empty()) continue;
      auto own = page_resources_mut(model, page);
      // The stamps are already off the pages by now, so a failure here ends the clean-up early
      // without failing the removal.
      if (!own) return;
      model::Object* entry = (*own)->get_mut(category);
      if (!entry) continue;
      model::Dictionary* editable = entry->as_dict();
      // The category can be a dictionary held directly or a reference to one; behind a reference,
      // the target object is the one to edit.
      if (auto id = entry->as_reference()) {
        model::Object* target = model.get_mut(*id);
        editable = target ? target->as_dict() : nullptr;
      }
      if (!editable) continue;
      for (const std::string& name : unused) editable->remove(name);
    }
  }
}

}  // namespace

Result<size_t> remove_stamps_from_model(model::ObjectModel& model, const std::vector<StampKind>& kinds) {
  std::vector<StampKind> removed = kinds;
  // An empty list means all kinds here, but to rebuild_page_contents it means that nothing is
  // removed, so the kinds are spelled out before they are passed on.
  if (removed.empty()) removed.assign(kAllStampKinds.begin(), kAllStampKinds.end());
  size_t total = 0;
  std::vector<model::ObjectId> changed;
  for (model::ObjectId page : model::page_ids(model)) {
    auto ids = model::page_content_ids(model, page);
    if (!ids) return std::unexpected(ids.error());
    size_t count = 0;
    for (model::ObjectId id : *ids) {
      auto kind = stamp_kind_of_stream(model, id);
      // Wrap streams have no kind and are not counted: a page with one header and its two wraps
      // adds 1 to the total.
      if (kind && std::find(removed.begin(), removed.end(), *kind) != removed.end()) ++count;
    }
    // Pages without such stamps keep their /Contents exactly as they are.
    if (count == 0) continue;
    if (auto rebuilt = rebuild_page_contents(model, page, {}, removed); !rebuilt) return std::unexpected(rebuilt.error());
    total += count;
    changed.push_back(page);
  }
  if (!changed.empty()) drop_unused_stamp_resources(model, changed);
  return total;
}

Result<DocState> remove_stamps_job(EngineContext& ctx, uint32_t doc, const std::vector<StampKind>& kinds) {
  auto edited = commit_object_model_edit(ctx, doc, "remove_stamps", [&](model::ObjectModel& model) -> Status {
    auto removed = remove_stamps_from_model(model, kinds);
    if (!removed) return std::unexpected(removed.error());
    if (*removed == 0) return fail("NOTHING_TO_REMOVE");
    // remove_stamps_from_model only detaches streams and resource entries, so code that calls it
    // directly has to prune for itself.
    model::prune_unreachable_objects(model);
    return {};
  });
  return with_model_edit_codes(std::move(edited), kRewriteCodes);
}

}  // namespace qv
