/*
 * Counts hidden data in a document's object model and, when asked, takes it out. sanitize_document
 * runs one step per kind, and each step fills its part of HiddenInfo before it changes anything,
 * so the figures describe what was found. The steps mostly cut links (a key in the trailer, the
 * catalog, a page or an annotation), and the pruning at the end drops the objects that thereby
 * became unreachable. hidden_info_job runs the steps in report mode on a throwaway model loaded
 * from freshly saved bytes, while sanitize_job runs them inside a committed edit. Annotations are
 * handled along two paths, numbered ones by id and direct ones inside their /Annots array, and
 * both have to be covered for a kind to be complete.
 */
#include "pdf/redact/hidden_data.h"

#include <array>
#include <set>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/redact/optional_content.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;
using model::ObjectModel;

// The name tree walk keeps no set of visited nodes, so this limit is what ends a /Kids loop. The
// root is depth 0; nodes at depth 33 and below count as nothing.
constexpr uint32_t kMaxNameTreeDepth = 32;
// Keys whose value can itself be a script action. "AA" is absent because sanitize_scripts removes
// it whole, without looking at the actions in it.
constexpr std::array<std::string_view, 3> kScriptActionKeys = {"A", "OpenAction", "Next"};
// One of these keys is enough for an annotation to count; removal takes them all, except a
// widget's "T".
constexpr std::array<std::string_view, 4> kAuthorKeys = {"T", "M", "CreationDate", "NM"};

// Every indirect dictionary or stream dictionary, in ascending id.
template <class F>
void for_every_object(ObjectModel& model, F&& f) {
  for (auto& [id, object] : model.objects) {
    if (Dictionary* d = object.dict_or_stream_dict()) f(*d);
  }
}

// Here f returns false to stop the walk. Constness alone selects between the two overloads, so a
// caller holding a mutable model must cast it to const to get the one that can stop early.
template <class F>
void for_every_object(const ObjectModel& model, F&& f) {
  for (const auto& [id, object] : model.objects) {
    if (const Dictionary* d = object.dict_or_stream_dict()) {
      if (!f(*d)) return;
    }
  }
}

// The dictionary of an object; a page that a repairing reader wrote out as
// a stream keeps its entries in the stream's dictionary.
const Dictionary* hidden_object_dict(const ObjectModel& model, ObjectId id) {
  const Object* object = model.get(id);
  return object ? object->dict_or_stream_dict() : nullptr;
}

// A widget's /T is its field's name, not an author: it stays.
bool hidden_is_widget(const ObjectModel& model, const Dictionary& annot) {
  const Object* subtype = annot.get("Subtype");
  return subtype && model::resolve_reference(model, *subtype).is_name("Widget");
}

// Only "T" depends on the kind of annotation; for the other keys the subtype is not even looked
// up.
bool hidden_author_key(const ObjectModel& model, const Dictionary& annot, std::string_view key) {
  return key != "T" || !hidden_is_widget(model, annot);
}

// The /Annots array of every page, open for editing (a referenced array is
// edited where it stands).
template <class F>
void for_each_annots_array(ObjectModel& model, F&& f) {
  for (const ObjectId& page : model::page_ids(model)) {
    Object* page_object = model.get_mut(page);
    Dictionary* page_dict = page_object ? page_object->dict_or_stream_dict() : nullptr;
    Object* entry = page_dict ? page_dict->get_mut("Annots") : nullptr;
    if (!entry) continue;
    // A reference to a missing object leaves `entry` null and the page is skipped. Two pages may
    // refer to one array, and f then gets it twice, so f must tolerate being repeated; the callers
    // here only remove things.
    if (auto id = entry->as_reference()) {
      Object* target = model.get_mut(*id);
      entry = target;
    }
    if (entry && entry->as_array()) f(*entry->as_array());
  }
}

// Annotations written directly into /Annots carry the same hidden data as
// those given by reference; they are counted and cleaned too.
std::vector<const Dictionary*> direct_annotations(const ObjectModel& model) {
  // The pointers lead into the model's own arrays, so use them up before editing any /Annots
  // array. Both callers finish counting before they remove.
  std::vector<const Dictionary*> out;
  for (const ObjectId& page : model::page_ids(model)) {
    const Dictionary* page_dict = hidden_object_dict(model, page);
    const Object* entry = page_dict ? page_dict->get("Annots") : nullptr;
    const model::Array* annots = entry ? model::resolve_reference(model, *entry).as_array() : nullptr;
    if (!annots) continue;
    for (const Object& item : annots->items) {
      if (const Dictionary* d = item.as_dict()) out.push_back(d);
    }
  }
  return out;
}

bool hidden_is_file_attachment(const Dictionary& annot) {
  const Object* subtype = annot.get("Subtype");
  return subtype && subtype->is_name("FileAttachment");
}

uint32_t name_tree_of(const ObjectModel& model, std::string_view key) {
  std::optional<Dictionary> names = catalog_names_dictionary(model);
  if (!names) return 0;
  // `tree` points into the local copy `names`, so the counting has to finish before this function
  // returns.
  const Object* tree = names->get(key);
  return tree ? count_name_tree_entries(model, *tree, 0) : 0;
}

void sanitize_metadata(ObjectModel& model, bool remove, HiddenInfo& info) {
  bool present = false;
  if (const Object* entry = model.trailer.get("Info")) {
    const Dictionary* d = model::resolve_reference(model, *entry).as_dict();
    // An empty /Info dictionary does not count as metadata, though removal still takes the entry
    // out of the trailer.
    present = d && !d->empty();
  }
  // The scan over all objects is needed only if /Info has not settled the answer, and it stops at
  // the first hit.
  if (!present) {
    for_every_object(static_cast<const ObjectModel&>(model), [&](const Dictionary& d) {
      if (d.has("Metadata") || d.has("PieceInfo")) present = true;
      return !present;
    });
  }
  info.metadata = present;
  if (!remove) return;
  // This only unlinks the dictionary; the object itself goes when sanitize_document prunes.
  model.trailer.remove("Info");
  for_every_object(model, [](Dictionary& d) {
    d.remove("Metadata");
    d.remove("PieceInfo");
    d.remove("LastModified");
  });
}

void sanitize_attachments(ObjectModel& model, bool remove, HiddenInfo& info) {
  const uint32_t tree = name_tree_of(model, "EmbeddedFiles");
  std::vector<ObjectId> collected;
  for (const ObjectId& id : collect_annotation_ids(model)) {
    const Dictionary* annot = hidden_object_dict(model, id);
    const Object* subtype = annot ? annot->get("Subtype") : nullptr;
    if (subtype && subtype->is_name("FileAttachment")) collected.push_back(id);
  }
  uint32_t direct = 0;
  for (const Dictionary* annot : direct_annotations(model)) direct += hidden_is_file_attachment(*annot) ? 1 : 0;
  // Adds up three places: with two files in the name tree, one numbered FileAttachment annotation
  // and one written directly into /Annots, the result is 2 + 1 + 1 = 4.
  info.attachments = tree + static_cast<uint32_t>(collected.size()) + direct;
  if (!remove) return;
  remove_names_entry(model, "EmbeddedFiles");
  if (direct > 0) {
    for_each_annots_array(model, [](model::Array& annots) {
      std::erase_if(annots.items,
                    [](const Object& item) { return item.as_dict() && hidden_is_file_attachment(*item.as_dict()); });
    });
  }
  if (!collected.empty()) {
    const std::set<ObjectId> gone(collected.begin(), collected.end());
    for (const ObjectId& page : model::page_ids(model)) {
      const Dictionary* page_dict = hidden_object_dict(model, page);
      const Object* annots_entry = page_dict ? page_dict->get("Annots") : nullptr;
      const model::Array* annots = annots_entry ? model::resolve_reference(model, *annots_entry).as_array() : nullptr;
      if (!annots) continue;
      // The page gets a new direct array instead of an edit in place, so an array it referred to
      // stays as it was for other holders. `kept` is filled with copies before the set below,
      // because `annots` may point into the very entry being replaced.
      model::Array kept;
      for (const Object& item : annots->items) {
        auto id = item.as_reference();
        if (id && gone.contains(*id)) continue;
        kept.items.push_back(item);
      }
      model.get_mut(page)->dict_or_stream_dict()->set("Annots", Object(std::move(kept)));
    }
  }
  // /AF can refer to embedded files as well; left in place, it would keep them reachable and
  // pruning would not drop them.
  for_every_object(model, [](Dictionary& d) { d.remove("AF"); });
}

// Action chains: an action's /Next is one action or an array of them, and
// each may go on with a /Next of its own. Numbered actions are followed
// once (`visited`), so a chain that loops ends.
constexpr uint32_t kMaxActionChain = 256;

// For an action that is a script with /Next [GoTo, Launch], the result is 1 + 0 + 1 = 2. `visited`
// ends loops through numbered objects, and `depth` bounds the nesting of direct ones, which have
// no id to remember.
uint32_t count_chain_scripts(const ObjectModel& model, const Object& value, std::set<ObjectId>& visited,
                             uint32_t depth) {
  if (depth > kMaxActionChain) return 0;
  if (auto id = value.as_reference()) {
    if (!visited.insert(*id).second) return 0;
  }
  const Object& resolved = model::resolve_reference(model, value);
  if (const model::Array* list = resolved.as_array()) {
    uint32_t n = 0;
    for (const Object& item : list->items) n += count_chain_scripts(model, item, visited, depth + 1);
    return n;
  }
  const Dictionary* action = resolved.as_dict();
  if (!action) return 0;
  uint32_t n = is_script_action(model, resolved) ? 1 : 0;
  if (const Object* next = action->get("Next")) n += count_chain_scripts(model, *next, visited, depth + 1);
  return n;
}

// The /Next value without its script actions: a script in the chain gives
// way to what follows it. Nothing when no action is left. Numbered actions
// that are not scripts stay referenced; they are cleaned where they stand.
std::optional<Object> strip_chain_scripts(const ObjectModel& model, const Object& value, uint32_t depth) {
  // Past the limit the rest of the chain is dropped, not kept. This also ends a loop of scripts
  // that lead to each other, since no visited set is kept here.
  if (depth > kMaxActionChain) return std::nullopt;
  if (is_script_action(model, value)) {
    // is_script_action has already established that the value resolves to a dictionary, so
    // `script` is not null.
    const Dictionary* script = model::resolve_reference(model, value).as_dict();
    const Object* next = script->get("Next");
    return next ? strip_chain_scripts(model, *next, depth + 1) : std::nullopt;
  }
  if (value.is_reference()) return value;
  if (const model::Array* list = value.as_array()) {
    model::Array kept;
    for (const Object& item : list->items) {
      if (auto stripped = strip_chain_scripts(model, item, depth + 1)) {
        // A script in the array may give way to an array of its own. That is spliced in flat:
        // [script with /Next [GoTo, URI], Named] becomes [GoTo, URI, Named]. An item that was
        // already an array keeps its nesting.
        if (const model::Array* inner = stripped->as_array(); inner && !item.as_array()) {
          kept.items.insert(kept.items.end(), inner->items.begin(), inner->items.end());
        } else {
          kept.items.push_back(std::move(*stripped));
        }
      }
    }
    if (kept.items.empty()) return std::nullopt;
    return Object(std::move(kept));
  }
  if (const Dictionary* action = value.as_dict()) {
    // The model is const here, so a direct action is cleaned in a copy that the caller stores in
    // its place.
    Dictionary copy = *action;
    strip_next_scripts(model, copy, depth + 1);
    return Object(std::move(copy));
  }
  return value;
}

}  // namespace

// Recurses mutually with strip_chain_scripts, and `depth` is handed on so that one limit covers
// both. The replacement is built completely before the set, because `next` points into the entry
// that the set overwrites.
void strip_next_scripts(const ObjectModel& model, Dictionary& action, uint32_t depth) {
  const Object* next = action.get("Next");
  if (!next) return;
  std::optional<Object> stripped = strip_chain_scripts(model, *next, depth);
  if (stripped) {
    action.set("Next", std::move(*stripped));
  } else {
    action.remove("Next");
  }
}

namespace {

void sanitize_scripts(ObjectModel& model, bool remove, HiddenInfo& info) {
  uint32_t count = name_tree_of(model, "JavaScript");
  // Chains begin at "A" and "OpenAction" (each counted where it begins,
  // like the keys themselves); an action object that no chain reaches is
  // counted from its own "Next".
  std::set<ObjectId> reached;
  for (const auto& [id, object] : model.objects) {
    const Dictionary* d = object.dict_or_stream_dict();
    if (!d) continue;
    // One /AA counts as one script, however many triggers it holds.
    if (d->has("AA")) count += 1;
    for (std::string_view key : {std::string_view("A"), std::string_view("OpenAction")}) {
      const Object* value = d->get(key);
      if (!value) continue;
      // A fresh set for each starting key: two links whose /A refers to the same script count as
      // 2. Merging into `reached` afterwards keeps the second walk from starting at that script
      // again.
      std::set<ObjectId> visited;
      count += count_chain_scripts(model, *value, visited, 0);
      reached.insert(visited.begin(), visited.end());
    }
  }
  // One walk over the rest: outline items also hold a /Next (their next
  // sibling), and long sibling lists must be followed once, not once each.
  for (const auto& [id, object] : model.objects) {
    const Dictionary* d = object.dict_or_stream_dict();
    if (!d || reached.contains(id)) continue;
    const Object* next = d->get("Next");
    if (!next) continue;
    // Marked before the walk, so that a /Next loop coming back to this object ends here.
    reached.insert(id);
    count += count_chain_scripts(model, *next, reached, 0);
  }
  info.scripts = count;
  if (!remove) return;
  remove_names_entry(model, "JavaScript");
  // Objects with lower ids have already been cleaned when a later one refers to them. That does no
  // harm, because /S is left alone: a script is still recognised through a reference, and its
  // remaining /Next still leads on to what follows.
  for (auto& [id, object] : model.objects) {
    Dictionary* d = object.dict_or_stream_dict();
    if (!d) continue;
    std::vector<std::string> keys;
    size_t cursor = 0;
    while (auto key = first_script_action_key(cursor, *d, model)) keys.emplace_back(*key);
    d->remove("AA");
    for (const std::string& key : keys) {
      // An /A or /OpenAction that begins with a script goes together with its whole chain; what
      // follows that script is not moved up into the key.
      if (key != "Next") d->remove(key);  // a script /Next gives way to what follows it, below
    }
    // What stays of the chains: direct actions are cleaned here, numbered
    // ones as objects of their own in this same loop.
    for (const char* key : {"A", "OpenAction"}) {
      // /OpenAction may also be an array naming a destination, which has no /Next to clean.
      if (Object* value = d->get_mut(key); value && value->as_dict()) strip_next_scripts(model, *value->as_dict(), 0);
    }
    // This reaches outline items too; their /Next refers to a sibling that is no script action, so
    // it is put back unchanged.
    strip_next_scripts(model, *d, 0);
  }
}

void sanitize_annotation_authors(ObjectModel& model, bool remove, HiddenInfo& info) {
  const std::vector<ObjectId> annots = collect_annotation_ids(model);
  uint32_t count = 0;
  for (const ObjectId& id : annots) {
    const Dictionary* annot = hidden_object_dict(model, id);
    if (!annot) continue;
    for (std::string_view key : kAuthorKeys) {
      // The break makes this a count of annotations, not of keys: a widget with only /T adds 0, a
      // widget with /T and /M adds 1, and a note with all four keys also adds 1.
      if (annot->has(key) && hidden_author_key(model, *annot, key)) {
        count += 1;
        break;
      }
    }
  }
  for (const Dictionary* annot : direct_annotations(model)) {
    for (std::string_view key : kAuthorKeys) {
      if (annot->has(key) && hidden_author_key(model, *annot, key)) {
        count += 1;
        break;
      }
    }
  }
  info.annotation_authors = count;
  if (!remove) return;
  for_each_annots_array(model, [&](model::Array& list) {
    for (Object& item : list.items) {
      Dictionary* annot = item.as_dict();
      if (!annot) continue;
      const bool widget = hidden_is_widget(model, *annot);
      for (std::string_view key : kAuthorKeys) {
        if (key == "T" && widget) continue;
        annot->remove(key);
      }
    }
  });
  // Numbered annotations are edited as objects, so the arrays that refer to them need no change.
  for (const ObjectId& id : annots) {
    Object* object = model.get_mut(id);
    Dictionary* annot = object ? object->as_dict() : nullptr;
    if (!annot) continue;
    const bool widget = hidden_is_widget(model, *annot);
    for (std::string_view key : kAuthorKeys) {
      if (key == "T" && widget) continue;
      annot->remove(key);
    }
  }
}

}  // namespace

Json hidden_info_json(const HiddenInfo& info) {
  Json out = Json::object();
  out["metadata"] = info.metadata;
  out["attachments"] = info.attachments;
  out["scripts"] = info.scripts;
  out["annotationAuthors"] = info.annotation_authors;
  out["hiddenLayers"] = info.hidden_layers;
  return out;
}

// A kind that was not chosen shows as false or 0 in "removed", the same as a chosen kind of which
// nothing was found.
Json sanitize_result_json(const SanitizeResult& result) {
  Json out = Json::object();
  out["state"] = doc_state_to_json(result.state);
  out["removed"] = hidden_info_json(result.removed);
  return out;
}

// Gives nothing both when /Root is missing and when it is not a reference.
std::optional<ObjectId> root_id(const ObjectModel& model) {
  const Object* root = model.trailer.get("Root");
  return root ? root->as_reference() : std::nullopt;
}

// Returns a copy, so changing it does not change the document; remove_names_entry finds the
// dictionary in the model again for that reason.
std::optional<Dictionary> catalog_names_dictionary(const ObjectModel& model) {
  const Dictionary* catalog = document_catalog(model);
  const Object* names = catalog ? catalog->get("Names") : nullptr;
  const Dictionary* d = names ? model::resolve_reference(model, *names).as_dict() : nullptr;
  if (!d) return std::nullopt;
  return *d;
}

uint32_t count_name_tree_entries(const ObjectModel& model, const Object& node, uint32_t depth) {
  if (depth > kMaxNameTreeDepth) return 0;
  const Dictionary* d = model::resolve_reference(model, node).as_dict();
  if (!d) return 0;
  uint32_t count = 0;
  if (const Object* names = d->get("Names")) {
    if (const model::Array* a = model::resolve_reference(model, *names).as_array()) {
      // A node's /Names array alternates key and value, so 6 items are 3 entries, and an odd item
      // at the end is not counted.
      count += static_cast<uint32_t>(a->items.size() / 2);
    }
  }
  if (const Object* kids = d->get("Kids")) {
    if (const model::Array* a = model::resolve_reference(model, *kids).as_array()) {
      for (const Object& kid : a->items) count += count_name_tree_entries(model, kid, depth + 1);
    }
  }
  return count;
}

// Ids come in page order and are not made unique. Annotations written directly into the array have
// no id; direct_annotations covers those.
std::vector<ObjectId> collect_annotation_ids(const ObjectModel& model) {
  std::vector<ObjectId> ids;
  for (const ObjectId& page : model::page_ids(model)) {
    const Dictionary* page_dict = hidden_object_dict(model, page);
    const Object* annots_entry = page_dict ? page_dict->get("Annots") : nullptr;
    const model::Array* annots = annots_entry ? model::resolve_reference(model, *annots_entry).as_array() : nullptr;
    if (!annots) continue;
    for (const Object& item : annots->items) {
      if (auto id = item.as_reference()) ids.push_back(*id);
    }
  }
  return ids;
}

void remove_names_entry(ObjectModel& model, std::string_view key) {
  auto root = root_id(model);
  if (!root) return;
  Object* catalog_object = model.get_mut(*root);
  Dictionary* catalog = catalog_object ? catalog_object->as_dict() : nullptr;
  if (!catalog) return;
  Object* names = catalog->get_mut("Names");
  if (!names) return;
  // The catalog may hold its /Names dictionary directly or by reference, and either is edited
  // where it stands. Only the link to the tree is cut; its nodes are left to the pruning.
  if (Dictionary* direct = names->as_dict()) {
    direct->remove(key);
    return;
  }
  if (auto id = names->as_reference()) {
    Object* target = model.get_mut(*id);
    if (target && target->as_dict()) target->as_dict()->remove(key);
  }
}

bool is_script_action(const ObjectModel& model, const Object& value) {
  const Dictionary* d = model::resolve_reference(model, value).as_dict();
  const Object* s = d ? d->get("S") : nullptr;
  // Launch is grouped with JavaScript because it opens an application or a file.
  return s && (s->is_name("JavaScript") || s->is_name("Launch"));
}

std::optional<std::string_view> first_script_action_key(size_t& cursor, const Dictionary& dict,
                                                        const ObjectModel& model) {
  while (cursor < kScriptActionKeys.size()) {
    // The cursor moves on before the test, so the next call resumes after a key that was returned.
    // The returned view points into the constant table, not the dictionary, and stays valid when
    // the caller removes that key.
    std::string_view key = kScriptActionKeys[cursor++];
    const Object* value = dict.get(key);
    if (value && is_script_action(model, *value)) return key;
  }
  return std::nullopt;
}

// With `report_only` the options are ignored and every kind is counted. Otherwise kinds that were
// not chosen are skipped and keep their defaults in the result.
HiddenInfo sanitize_document(ObjectModel& model, const SanitizeOptions& options, bool report_only) {
  HiddenInfo info;
  if (report_only || options.metadata) sanitize_metadata(model, !report_only, info);
  if (report_only || options.attachments) sanitize_attachments(model, !report_only, info);
  if (report_only || options.scripts) sanitize_scripts(model, !report_only, info);
  if (report_only || options.annotation_authors) sanitize_annotation_authors(model, !report_only, info);
  if (report_only || options.hidden_layers) {
    // Found once and used for both the count and the removal, so the two agree.
    const std::set<ObjectId> hidden = hidden_group_set(model);
    info.hidden_layers = static_cast<uint32_t>(hidden.size());
    if (!report_only) remove_hidden_layers(model, hidden);
  }
  // Must come last: until then the unlinked files, scripts and metadata streams are still objects
  // of the model and could be written out with it.
  if (!report_only) model::prune_unreachable_objects(model);
  return info;
}

Result<HiddenInfo> hidden_info_job(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  auto bytes = save_pdfium_bytes(**found);
  if (!bytes) return std::unexpected(bytes.error());
  auto loaded = model::load_object_model(*bytes, (*found)->password);
  if (!loaded) return std::unexpected(loaded.error());
  // The default options choose nothing, which does not matter in report mode. The model is local,
  // so the open document is not changed.
  return sanitize_document(*loaded, SanitizeOptions{}, true);
}

Result<SanitizeResult> sanitize_job(EngineContext& ctx, uint32_t doc, const SanitizeOptions& options) {
  // Refused up front, because an empty choice would otherwise still prune the model and go through
  // a commit.
  if (!options.any()) return fail("NOTHING_TO_REMOVE");
  HiddenInfo removed;
  auto state = commit_object_model_edit(ctx, doc, kSanitizeLabel, [&](model::ObjectModel& model) -> Status {
    // `removed` is filled from inside the edit and read only after the commit has succeeded, so a
    // failed commit returns its error and no figures.
    removed = sanitize_document(model, options, false);
    return {};
  });
  state = with_model_edit_codes(std::move(state), kRewriteCodes);
  if (!state) return std::unexpected(state.error());
  return SanitizeResult{std::move(*state), removed};
}

}  // namespace qv
