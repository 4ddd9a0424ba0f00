/*
 * Carries named destinations, bookmarks and page labels into a PDF joined from several files.
 * carry_file_parts first asks each catalog whether there is anything to carry, then reads the
 * joined file into one model, `out`, which the later steps change in place. The parts of each
 * source are lifted out of it or copied into it as a FileParts. join_file_parts then renames
 * clashing destinations, writes one destination tree, links one outline and builds one label list.
 * PageRun entries tie each source's pages to their places in the joined file, and they must be
 * listed in the order of those places.
 */
#include "pdf/model/file_parts.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/password.h"

namespace qv::model {

namespace {
// A namespace of their own: the files of this folder are compiled together.
namespace parts {

// Entries of one node of the trees written here.
constexpr size_t kNodeEntries = 128;
// How far a chain of actions (/Next) is followed.
constexpr int kMaxActionDepth = 16;

// Null passes through, so the lookup of an absent key can be handed straight in and tested once at
// the end.
const Object* resolved(const ObjectModel& model, const Object* object) {
  return object ? &resolve_reference(model, *object) : nullptr;
}

// The object a value stands for, to change in place: the referenced object
// (in `model`), or the value itself.
Object* mutable_target(ObjectModel& model, Object& value) {
  // What comes back is the shared object itself, so a change shows through every reference to it.
  // It may be null when the reference leads nowhere, and callers test for that.
  if (auto id = value.as_reference()) return model.get_mut(*id);
  return &value;
}

// A direct value lives inside its holder and has no object of its own to erase.
void remove_if_reference(ObjectModel& out, const Object& object) {
  if (auto id = object.as_reference()) out.objects.erase(*id);
}

// The entries of a name tree (keys as strings) or number tree (keys as
// integers) that `read_key` takes, in order; the nodes that are objects of
// their own go into `nodes`.
template <class Key, class Read>
void walk_tree(const ObjectModel& out, const Object& root, std::string_view leaf_key, std::set<ObjectId>& nodes,
               std::vector<std::pair<Key, Object>>& entries, const Read& read_key) {
  // An entry whose key is of the wrong type is left out of `entries`, yet its node still lands in
  // `nodes` and is erased with the rest by take_file_parts.
  for (auto& [key, value] : tree_entries(out, root, leaf_key, &nodes)) {
    if (std::optional<Key> read = read_key(key)) entries.emplace_back(std::move(*read), std::move(value));
  }
}


// The destination a link, a bookmark or an action names: /Dest, or a GoTo
// action's /D (a GoToR's names a place in another file).
Object* action_destination(Dictionary& action) {
  const Object* kind = action.get("S");
  return kind && kind->is_name("GoTo") ? action.get_mut("D") : nullptr;
}

using Renames = std::unordered_map<std::string, std::string>;

// Strings name entries of the tree and names those of the /Dests dictionary; one map serves both,
// because rename_clashes gathers the two kinds of key into one set. An explicit destination, an
// array, is neither and stays as it is. Renaming the same object twice is harmless: a new name is
// chosen outside the file's own names, so it can't itself be a key of `renames`.
void rename_value(Object* value, const Renames& renames) {
  if (!value) return;
  std::string* bytes = nullptr;
  if (auto* s = std::get_if<String>(&value->value())) bytes = &s->bytes;
  if (auto* n = std::get_if<Name>(&value->value())) bytes = &n->bytes;
  if (!bytes) return;
  if (auto it = renames.find(*bytes); it != renames.end()) *bytes = it->second;
}

// The depth limit also ends a /Next chain that loops back on itself. /Next may hold one action or
// an array of them, and both are followed.
void rename_in_action(ObjectModel& out, Object& value, const Renames& renames, int depth) {
  if (depth > kMaxActionDepth) return;
  Object* target = mutable_target(out, value);
  Dictionary* action = target ? target->as_dict() : nullptr;
  if (!action) return;
  rename_value(action_destination(*action), renames);
  if (Object* next = action->get_mut("Next")) {
    if (Array* list = next->as_array()) {
      for (Object& item : list->items) rename_in_action(out, item, renames, depth + 1);
    } else {
      rename_in_action(out, *next, renames, depth + 1);
    }
  }
}

// A link annotation's or a bookmark's uses of renamed destinations follow.
void rename_in_holder(ObjectModel& out, Object& value, const Renames& renames) {
  // An entry may carry /Dest or an action, and both are looked at, so one that has both stays
  // consistent.
  Object* target = mutable_target(out, value);
  Dictionary* dict = target ? target->as_dict() : nullptr;
  if (!dict) return;
  rename_value(dict->get_mut("Dest"), renames);
  if (Object* action = dict->get_mut("A")) rename_in_action(out, *action, renames, 0);
}

// The outline entries `top` and all below them, each once.
std::vector<ObjectId> outline_subtree(const ObjectModel& out, std::span<const ObjectId> top) {
  // Has to run while the entries still carry the links of their own file: it follows /Next from
  // the top entries too, and once link_level has joined the files' top levels that would lead into
  // the bookmarks of another file.
  std::vector<ObjectId> all;
  std::set<ObjectId> seen;
  // Reversed, because the stack is popped from its end and the first top entry should come out
  // first.
  std::vector<ObjectId> pending(top.rbegin(), top.rend());
  const size_t bound = out.object_bound();
  while (!pending.empty() && all.size() < bound) {
    const ObjectId id = pending.back();
    pending.pop_back();
    // Top entries are reached both from `top` and along /Next, and a damaged outline may loop;
    // either way an entry counts once.
    if (!seen.insert(id).second) continue;
    const Object* object = out.get(id);
    const Dictionary* dict = object ? object->as_dict() : nullptr;
    if (!dict) continue;
    all.push_back(id);
    // /First is pushed last and so popped first: children come before the next sibling. With
    // entries 1 and 4 on top and 2 and 3 below 1, the result is 1, 2, 3, 4.
    for (std::string_view key : {"Next", "First"}) {
      if (const Object* link = dict->get(key)) {
        if (auto next = link->as_reference()) pending.push_back(*next);
      }
    }
  }
  return all;
}

// The entries of one level of an outline, from `first` along /Next.
std::vector<ObjectId> outline_level(const ObjectModel& out, const Object* first) {
  // A repeated entry, a missing object or one that is no dictionary ends the walk, and the entries
  // found up to there are kept. Deeper entries are not listed; they stay linked below these
  // through /First.
  std::vector<ObjectId> level;
  std::set<ObjectId> seen;
  std::optional<ObjectId> at = first ? first->as_reference() : std::nullopt;
  const size_t bound = out.object_bound();
  while (at && level.size() < bound && seen.insert(*at).second) {
    const Object* object = out.get(*at);
    const Dictionary* dict = object ? object->as_dict() : nullptr;
    if (!dict) break;
    level.push_back(*at);
    const Object* next = dict->get("Next");
    at = next ? next->as_reference() : std::nullopt;
  }
  return level;
}

// Links the entries as the children of `parent`; answers how many entries
// show when the parent is open (its children and their open descendants).
int64_t link_level(ObjectModel& out, std::span<const ObjectId> items, ObjectId parent) {
  // Sets /Parent, /Prev and /Next afresh from the order of `items`. Each entry's own /Count must
  // be final by now, since the sum is built from it; that is why join_outlines links a file's
  // wrapper entry before it links the top level.
  int64_t shown = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Object* object = out.get_mut(items[i]);
    Dictionary* dict = object ? object->as_dict() : nullptr;
    if (!dict) continue;
    dict->set("Parent", Object::reference(parent));
    if (i > 0) {
      dict->set("Prev", Object::reference(items[i - 1]));
    } else {
      // Entries arrive with the links of their former level; a /Prev left on the first one, or a
      // /Next on the last, would lead out of this level.
      dict->remove("Prev");
    }
    if (i + 1 < items.size()) {
      dict->set("Next", Object::reference(items[i + 1]));
    } else {
      dict->remove("Next");
    }
    // A negative /Count marks a closed entry, whose descendants don't show, so it adds nothing
    // beyond the entry itself. Three entries with counts 2, -3 and none give 3 + 1 + 1 = 5.
    const Object* count = dict->get("Count");
    const int64_t open = count && count->as_integer() ? std::max<int64_t>(*count->as_integer(), 0) : 0;
    shown += 1 + open;
  }
  return shown;
}

// With no items the dictionary gets neither key, which is how an entry without children is
// written.
void set_children(Dictionary& dict, std::span<const ObjectId> items) {
  if (items.empty()) return;
  dict.set("First", Object::reference(items.front()));
  dict.set("Last", Object::reference(items.back()));
}

// A name tree over sorted entries: one node, or leaves of kNodeEntries
// with their limits under as few levels of kids as hold them.
Object write_name_tree(ObjectModel& out, std::vector<std::pair<std::string, Object>> entries) {
  // The entries must be sorted with no key twice: /Limits are read off the first and last entry of
  // each slice, and readers search by them. 300 entries become leaves of 128, 128 and 44 under one
  // root.
  auto limits = [](const std::string& low, const std::string& high) {
    Array a;
    a.items.push_back(Object::string(low));
    a.items.push_back(Object::string(high));
    return Object(std::move(a));
  };
  // Few enough for a root that holds the names itself; a root carries no /Limits.
  if (entries.size() <= kNodeEntries) {
    Array names;
    for (auto& [key, value] : entries) {
      names.items.push_back(Object::string(key));
      names.items.push_back(std::move(value));
    }
    return Object::reference(out.add_object(Object(Dictionary{{"Names", Object(std::move(names))}})));
  }
  struct Node {
    ObjectId id;
    std::string low, high;
  };
  std::vector<Node> level;
  for (size_t i = 0; i < entries.size(); i += kNodeEntries) {
    const size_t end = std::min(entries.size(), i + kNodeEntries);
    Array names;
    for (size_t j = i; j < end; ++j) {
      names.items.push_back(Object::string(entries[j].first));
      // The value is moved out but the key is copied, since the limits below still need it.
      names.items.push_back(std::move(entries[j].second));
    }
    Dictionary leaf{{"Limits", limits(entries[i].first, entries[end - 1].first)}, {"Names", Object(std::move(names))}};
    level.push_back({out.add_object(Object(std::move(leaf))), entries[i].first, entries[end - 1].first});
  }
  // Adds levels until the rest fits into the root's /Kids. Up to 16384 entries (128 leaves of 128)
  // need no level between; one more makes 129 leaves, which are grouped under two nodes.
  while (level.size() > kNodeEntries) {
    std::vector<Node> up;
    for (size_t i = 0; i < level.size(); i += kNodeEntries) {
      const size_t end = std::min(level.size(), i + kNodeEntries);
      Array kids;
      for (size_t j = i; j < end; ++j) kids.items.push_back(Object::reference(level[j].id));
      Dictionary node{{"Limits", limits(level[i].low, level[end - 1].high)}, {"Kids", Object(std::move(kids))}};
      up.push_back({out.add_object(Object(std::move(node))), level[i].low, level[end - 1].high});
    }
    level = std::move(up);
  }
  Array kids;
  for (const Node& node : level) kids.items.push_back(Object::reference(node.id));
  return Object::reference(out.add_object(Object(Dictionary{{"Kids", Object(std::move(kids))}})));
}

// Each file's destination names: a name an earlier file took is renamed,
// with a number, to one no file uses; the file's links and bookmarks
// follow.
void rename_clashes(ObjectModel& out, std::vector<FileParts>& files) {
  // Names of the files handled so far, new names included. The order of `files` decides who keeps
  // a name: "intro" in three files becomes "intro", "intro-2" and "intro-3".
  std::unordered_set<std::string> taken;
  for (FileParts& file : files) {
    // Tree and dictionary keys go into one set, so a name a file has in both gets the same new
    // name in both.
    std::unordered_set<std::string> own;
    for (const auto& [key, value] : file.tree_dests) own.insert(key);
    for (const auto& [key, value] : file.dict_dests) own.insert(key);
    Renames renames;
    for (const std::string& name : own) {
      if (!taken.contains(name)) continue;
      std::string fresh;
      for (uint32_t n = 2;; ++n) {
        fresh = name + "-" + std::to_string(n);
        // The file's own names are avoided as well, or the renamed destination would merge with
        // another one of the same file: if it already has "intro-2", its "intro" becomes
        // "intro-3".
        if (!taken.contains(fresh) && !own.contains(fresh)) break;
      }
      renames.emplace(name, fresh);
      // A later file that itself uses this new name finds it taken and is renamed in turn.
      taken.insert(fresh);
    }
    for (const std::string& name : own) {
      if (!renames.contains(name)) taken.insert(name);
    }
    if (renames.empty()) continue;
    // New keys may break the sorted order of the tree entries; join_file_parts sorts them again
    // before writing.
    for (auto* list : {&file.tree_dests, &file.dict_dests}) {
      for (auto& [key, value] : *list) {
        if (auto it = renames.find(key); it != renames.end()) key = it->second;
      }
    }
    for (ObjectId page : file.pages) {
      Object* page_object = out.get_mut(page);
      Dictionary* page_dict = page_object ? page_object->as_dict() : nullptr;
      Object* annots = page_dict ? page_dict->get_mut("Annots") : nullptr;
      Object* list = annots ? mutable_target(out, *annots) : nullptr;
      if (!list || !list->as_array()) continue;
      for (Object& annot : list->as_array()->items) rename_in_holder(out, annot, renames);
    }
    for (ObjectId item : outline_subtree(out, file.outline)) {
      // rename_in_holder takes a value, so the entry is wrapped in a reference; the change is made
      // to the object in the model, not to this temporary.
      Object ref = Object::reference(item);
      rename_in_holder(out, ref, renames);
    }
  }
}

// The page (index in the joined document) a bookmark leads to, where it
// can be told.
std::optional<uint32_t> bookmark_page(const ObjectModel& out, ObjectId item,
                                      const std::unordered_map<std::string, const Object*>& named,
                                      const std::map<ObjectId, uint32_t>& page_index) {
  // /Dest is tried first, and a GoTo action only where there is none. Other kinds of action give
  // no page.
  const Object* object = out.get(item);
  const Dictionary* dict = object ? object->as_dict() : nullptr;
  if (!dict) return std::nullopt;
  const Object* dest = resolved(out, dict->get("Dest"));
  if (!dest) {
    const Object* action = resolved(out, dict->get("A"));
    const Dictionary* a = action ? action->as_dict() : nullptr;
    const Object* kind = a ? a->get("S") : nullptr;
    if (kind && kind->is_name("GoTo")) dest = resolved(out, a->get("D"));
  }
  // Three steps are the longest regular path: a name, the dictionary it stands for, and the array
  // in that dictionary's /D. For example "ch1" leads to {/D [12 0 R /Fit]}, then to the array,
  // then to the index of page 12 0 R. The limit also ends names that lead back to each other.
  for (int step = 0; dest && step < 3; ++step) {
    const std::string* key = nullptr;
    if (const String* s = dest->as_string()) key = &s->bytes;
    if (const Name* n = dest->as_name()) key = &n->bytes;
    if (key) {
      auto it = named.find(*key);
      dest = it == named.end() ? nullptr : resolved(out, it->second);
    } else if (const Dictionary* d = dest->as_dict()) {
      dest = resolved(out, d->get("D"));
    } else if (const Array* a = dest->as_array()) {
      if (a->items.empty()) return std::nullopt;
      // A page given as a number instead of a reference, or one that isn't among the joined pages,
      // has no known place.
      auto id = a->items.front().as_reference();
      auto it = id ? page_index.find(*id) : page_index.end();
      if (it == page_index.end()) return std::nullopt;
      return it->second;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The outline of the joined document: each file's bookmarks, under an
// entry named after the file where it has a title, placed before the first
// entry of the earlier files that leads past the file's first page.
Object join_outlines(ObjectModel& out, std::vector<FileParts>& files, const std::map<ObjectId, uint32_t>& page_index) {
  // Holds pointers into the files' lists, so those lists must stay unchanged while the outline is
  // built. Relies on rename_clashes having run: after it a name belongs to a single file, and
  // within a file the tree entry wins over the dictionary's.
  std::unordered_map<std::string, const Object*> named;
  for (const FileParts& file : files) {
    for (const auto* list : {&file.tree_dests, &file.dict_dests}) {
      for (const auto& [key, value] : *list) named.emplace(key, &value);
    }
  }
  // Reserves the number; the object is stored at the end, and not at all when no file has
  // bookmarks.
  const ObjectId root{++out.max_number, 0};
  struct Entry {
    ObjectId id;
    uint32_t page;
  };
  std::vector<Entry> top;
  for (FileParts& file : files) {
    // A title by itself makes no entry: a file without bookmarks adds nothing to the outline.
    if (file.outline.empty() || file.pages.empty()) continue;
    auto first_page = page_index.find(file.pages.front());
    const uint32_t start = first_page == page_index.end() ? 0 : first_page->second;
    std::vector<Entry> block;
    if (!file.title.empty()) {
      const ObjectId wrapper{++out.max_number, 0};
      Dictionary entry;
      entry.set("Title", pdf_text_string(file.title));
      Array dest;
      dest.items.push_back(Object::reference(file.pages.front()));
      dest.items.push_back(Object::name("Fit"));
      entry.set("Dest", Object(std::move(dest)));
      set_children(entry, file.outline);
      // The entry is moved into the model here, so /Count, known after the children are linked, is
      // added to the stored object below. Being positive, it shows the file's entry open.
      out.set_object(wrapper, Object(std::move(entry)));
      const int64_t shown = link_level(out, file.outline, wrapper);
      out.get_mut(wrapper)->as_dict()->set("Count", Object::integer(shown));
      block.push_back({wrapper, start});
    } else {
      for (ObjectId item : file.outline) block.push_back({item, start});
    }
    // Entries whose page cannot be told stand with the one before.
    std::vector<uint32_t> pages;
    // Worked out again for each file, since the previous one may have added entries to `top`.
    for (const Entry& e : top) {
      auto page = bookmark_page(out, e.id, named, page_index);
      pages.push_back(page ? *page : (pages.empty() ? 0 : pages.back()));
    }
    // Stays at the end when no entry leads further on. With entries on pages 0, unknown and 7,
    // read as 0, 0 and 7, a file starting at page 5 goes before the third. An entry leading to
    // exactly `start` stays in front.
    size_t at = top.size();
    for (size_t i = 0; i < top.size(); ++i) {
      if (pages[i] > start) {
        at = i;
        break;
      }
    }
    top.insert(top.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
  }
  if (top.empty()) return Object();
  std::vector<ObjectId> ids;
  for (const Entry& e : top) ids.push_back(e.id);
  // The top level is linked once, after its order is settled, and this also replaces the /Parent
  // of bookmarks from files without a title.
  const int64_t shown = link_level(out, ids, root);
  Dictionary outlines;
  outlines.set("Type", Object::name("Outlines"));
  set_children(outlines, ids);
  outlines.set("Count", Object::integer(shown));
  out.set_object(root, Object(std::move(outlines)));
  return Object::reference(root);
}

// The label dictionary `value` with its numbering started `skip` pages on.
Object label_from(const ObjectModel& out, const Object& value, int64_t skip) {
  // A run may begin in the middle of a range. If the range starts at page 3 with number 5 and the
  // run at page 6, `skip` is 3 and the numbering goes on from 8. The dictionary is copied, because
  // the original may still label another run.
  if (skip == 0) return value;
  const Dictionary* dict = resolve_reference(out, value).as_dict();
  if (!dict) return value;
  Dictionary copy = *dict;
  const Object* start = resolved(out, copy.get("St"));
  // A label without /St counts from 1.
  const int64_t first = start && start->as_integer() ? *start->as_integer() : 1;
  copy.set("St", Object::integer(first + skip));
  return Object(std::move(copy));
}

Object decimal_label(uint32_t first_number) {
  return Object(Dictionary{{"S", Object::name("D")}, {"St", Object::integer(first_number)}});
}

// Each run opens a range of its own, or the numbering of the file before would go on into it. The
// entries are written in the order of `runs`, which therefore have to ascend by `out_first`. A
// null object is returned when no file has labels, and the catalog then gets none.
Object join_labels(const ObjectModel& out, const std::vector<FileParts>& files, std::span<const PageRun> runs) {
  if (std::none_of(files.begin(), files.end(), [](const FileParts& f) { return !f.labels.empty(); })) return Object();
  Array nums;
  auto add = [&](uint32_t page, Object label) {
    nums.items.push_back(Object::integer(page));
    nums.items.push_back(std::move(label));
  };
  for (const PageRun& run : runs) {
    // An empty run would put a second label on the page where the next run starts.
    if (run.count == 0 || run.file >= files.size()) continue;
    const auto& labels = files[run.file].labels;
    // The range in force at the run's first page, and those that start within it.
    const auto after = std::upper_bound(labels.begin(), labels.end(), int64_t(run.first),
                                        [](int64_t page, const auto& label) { return page < label.first; });
    // No label covers the run's first page, so it is numbered by its place in the joined file:
    // index 10 shows as 11.
    if (after == labels.begin()) {
      add(run.out_first, decimal_label(run.out_first + 1));
    } else {
      const auto& in_force = *(after - 1);
      add(run.out_first, label_from(out, in_force.second, int64_t(run.first) - in_force.first));
    }
    // With ranges starting at pages 0, 4 and 10, a run of 6 pages from page 2 placed at 20 gets
    // the range of page 0 at 20, moved on by 2, and that of page 4 at 22; page 10 lies beyond the
    // run's end at 8.
    for (auto it = after; it != labels.end() && it->first < int64_t(run.first) + run.count; ++it) {
      add(run.out_first + static_cast<uint32_t>(it->first - run.first), it->second);
    }
  }
  return Object(Dictionary{{"Nums", Object(std::move(nums))}});
}

// The models of the inputs: read straight where they are well formed, else
// through the loader that repairs and decrypts.
std::optional<ObjectModel> read_model(std::span<const uint8_t> bytes, const std::optional<std::string>& password) {
  // The password plays a part just in the second attempt; no model comes back when that fails too.
  if (auto straight = read_straight_file(bytes)) return straight;
  auto read = read_pdf(bytes, password);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Whether a document may hold parts: its catalog, read object by object,
// names any (true where it cannot be told so).
bool may_hold_parts(std::span<const uint8_t> bytes, bool labels_only) {
  // Every doubt answers true: a needless full read costs time, while a wrong false would lose the
  // parts silently.
  std::optional<LazyFile> file = LazyFile::open(bytes);
  if (!file) return true;
  const ObjectReader read = [&](ObjectId id) { return file->read(id, false); };
  const Object* root = file->trailer().get("Root");
  auto root_id = root ? root->as_reference() : std::nullopt;
  std::optional<Object> catalog = root_id ? read(*root_id) : std::nullopt;
  if (!catalog || !catalog->as_dict()) return true;
  const PartRoots roots = part_roots(*catalog->as_dict(), read);
  // Asked after the reads, since an object that could not be read looks the same as one that names
  // nothing.
  if (file->failed()) return true;
  return labels_only ? !roots.labels.is_null() : !roots.empty();
}

}  // namespace parts
}  // namespace

using namespace parts;

// The values are copied out as they stand, references included, and just the /Names dictionary is
// looked into. Through `read` this works alike on a file read object by object and on a whole
// model.
PartRoots part_roots(const Dictionary& catalog, const ObjectReader& read) {
  PartRoots roots;
  if (const Object* names = catalog.get("Names")) {
    // Lives outside the block below because `dict` may point into it.
    std::optional<Object> read_names;
    const Object* dict = names;
    if (auto id = names->as_reference()) {
      read_names = read(*id);
      dict = read_names ? &*read_names : nullptr;
    }
    if (dict && dict->as_dict()) {
      if (const Object* tree = dict->as_dict()->get("Dests")) roots.dest_tree = *tree;
    }
  }
  if (const Object* dests = catalog.get("Dests")) roots.dest_dict = *dests;
  if (const Object* outlines = catalog.get("Outlines")) roots.outlines = *outlines;
  if (const Object* labels = catalog.get("PageLabels")) roots.labels = *labels;
  return roots;
}

// Lifts the parts out of `out`: their containers are erased and new ones written later, while the
// bookmark objects stay and are linked again. `roots` has to hold numbers of `out`, so parts of
// another file must be copied in first, as copy_file_parts does.
FileParts take_file_parts(ObjectModel& out, const PartRoots& roots) {
  FileParts parts;
  std::set<ObjectId> nodes;
  const auto string_key = [](const Object& key) -> std::optional<std::string> {
    if (const String* s = key.as_string()) return s->bytes;
    return std::nullopt;
  };
  walk_tree(out, roots.dest_tree, "Names", nodes, parts.tree_dests, string_key);
  const auto integer_key = [](const Object& key) { return key.as_integer(); };
  walk_tree(out, roots.labels, "Nums", nodes, parts.labels, integer_key);
  // join_labels finds the range in force by binary search and needs the labels in page order.
  std::stable_sort(parts.labels.begin(), parts.labels.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (const Dictionary* dests = resolve_reference(out, roots.dest_dict).as_dict()) {
    for (const auto& [key, value] : *dests) parts.dict_dests.emplace_back(key, value);
  }
  if (const Dictionary* outlines = resolve_reference(out, roots.outlines).as_dict()) {
    parts.outline = outline_level(out, outlines->get("First"));
  }
  // Comes after all the reading above, because the roots still refer to these objects.
  for (ObjectId node : nodes) out.objects.erase(node);
  remove_if_reference(out, roots.dest_dict);
  remove_if_reference(out, roots.outlines);
  return parts;
}

// Page i of the input is taken to be `out_pages[i]`, so differing page counts mean the match can't
// be trusted and nothing is copied.
std::optional<FileParts> copy_file_parts(const ObjectModel& input, ObjectModel& out,
                                         std::span<const ObjectId> out_pages) {
  const std::vector<ObjectId> pages = page_ids(input);
  if (pages.size() != out_pages.size()) return std::nullopt;
  const ObjectReader read = [&](ObjectId id) -> std::optional<Object> {
    const Object* object = input.get(id);
    return object ? std::optional<Object>(*object) : std::nullopt;
  };
  const Object* root = input.trailer.get("Root");
  const Dictionary* catalog = root ? resolve_reference(input, *root).as_dict() : nullptr;
  if (!catalog) return std::nullopt;
  PartRoots roots = part_roots(*catalog, read);
  ObjectCopy copy(read, out);
  // Has to precede the copying: a destination that refers to a page then leads to the page already
  // in the joined file, rather than bringing in a second copy of it.
  for (size_t i = 0; i < pages.size(); ++i) copy.map_page(pages[i], out_pages[i]);
  // Rewrites the root values to numbers of `out`; the objects they refer to follow with
  // copy_pending.
  for (Object* root_value : {&roots.dest_tree, &roots.dest_dict, &roots.outlines, &roots.labels}) {
    copy.renumber(*root_value);
  }
  copy.copy_pending();
  if (copy.broken()) return std::nullopt;
  FileParts parts = take_file_parts(out, roots);
  parts.pages.assign(out_pages.begin(), out_pages.end());
  return parts;
}

// `catalog` is an object within `out`, and it is used here while objects are added, so adding to
// the model must leave existing objects where they are. The old entries are removed even where
// nothing replaces them, since their containers may be gone.
void join_file_parts(ObjectModel& out, Dictionary& catalog, std::vector<FileParts>& files,
                     std::span<const PageRun> runs) {
  std::map<ObjectId, uint32_t> page_index;
  for (const PageRun& run : runs) {
    if (run.file >= files.size()) continue;
    const auto& pages = files[run.file].pages;
    // A run reaching past the file's pages is cut off at the last one.
    for (uint32_t i = 0; i < run.count && run.first + i < pages.size(); ++i) {
      page_index.emplace(pages[run.first + i], run.out_first + i);
    }
  }
  // First of the steps: both the merged tree and the lookup of bookmarks by name count on names
  // being unique across files, and the renaming has to walk outlines not yet linked together.
  rename_clashes(out, files);

  std::vector<std::pair<std::string, Object>> tree;
  Dictionary dict;
  for (const FileParts& file : files) {
    // Copied rather than moved, because join_outlines still looks up destinations in the files'
    // own lists.
    tree.insert(tree.end(), file.tree_dests.begin(), file.tree_dests.end());
    for (const auto& [key, value] : file.dict_dests) {
      if (!dict.has(key)) dict.append_new(key, value);
    }
  }
  // After the renaming, equal keys can come just from within one file; the stable sort keeps them
  // in order, so the first of them survives.
  std::stable_sort(tree.begin(), tree.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  tree.erase(std::unique(tree.begin(), tree.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             tree.end());

  // /Names keeps its other trees (attached files, scripts).
  Dictionary* names = nullptr;
  if (Object* entry = catalog.get_mut("Names")) {
    Object* target = mutable_target(out, *entry);
    names = target ? target->as_dict() : nullptr;
    if (names) names->remove("Dests");
  }
  if (!tree.empty()) {
    Object root = write_name_tree(out, std::move(tree));
    // An existing /Names is added to in place, even if it is an object of its own; one that is
    // absent or no dictionary is replaced.
    if (names) {
      names->set("Dests", std::move(root));
    } else {
      catalog.set("Names", Object(Dictionary{{"Dests", std::move(root)}}));
    }
  }
  catalog.remove("Dests");
  if (!dict.empty()) catalog.set("Dests", Object::reference(out.add_object(Object(std::move(dict)))));

  catalog.remove("Outlines");
  if (Object outline = join_outlines(out, files, page_index); !outline.is_null()) catalog.set("Outlines", std::move(outline));
  catalog.remove("PageLabels");
  if (Object labels = join_labels(out, files, runs); !labels.is_null()) catalog.set("PageLabels", std::move(labels));
}

// Returns nothing both when there is nothing to carry and when a file or its page counts don't
// fit, so an empty answer isn't by itself an error.
std::optional<std::vector<uint8_t>> carry_file_parts(std::span<const uint8_t> joined,
                                                     const std::optional<std::string>& joined_password,
                                                     std::span<const InsertedFile> inserted,
                                                     const std::optional<std::string>& password,
                                                     std::optional<uint32_t> original_pages) {
  if (inserted.empty()) return std::nullopt;
  // Most files carry nothing: they are not read whole for it.
  bool needed = original_pages && may_hold_parts(joined, true);
  // Once one file is found to need it, the others aren't opened for the question.
  for (const InsertedFile& file : inserted) needed = needed || (!file.bytes.empty() && may_hold_parts(file.bytes, false));
  if (!needed) return std::nullopt;

  std::optional<ObjectModel> out = read_model(joined, joined_password);
  if (!out) return std::nullopt;
  const std::vector<ObjectId> out_pages = page_ids(*out);
  const uint32_t total = static_cast<uint32_t>(out_pages.size());
  const uint32_t at = inserted.front().out_first;
  const uint32_t originals = original_pages.value_or(0);
  // The inserted pages form one block that starts at `at`, with originals before and after it.
  // Without originals, `at` must be 0.
  if (total < originals || at > originals) return std::nullopt;
  const uint32_t added = total - originals;
  Object* root = out->trailer.get_mut("Root");
  auto catalog_id = root ? root->as_reference() : std::nullopt;
  if (!catalog_id || !out->get(*catalog_id) || !out->get(*catalog_id)->as_dict()) return std::nullopt;

  std::vector<FileParts> files;
  std::vector<PageRun> runs;
  if (original_pages) {
    const ObjectReader read = [&](ObjectId id) -> std::optional<Object> {
      const Object* object = out->get(id);
      return object ? std::optional<Object>(*object) : std::nullopt;
    };
    // Done before any file is copied in. As the first of `files`, the original document keeps its
    // destination names when they clash.
    FileParts own = take_file_parts(*out, part_roots(*out->get(*catalog_id)->as_dict(), read));
    own.pages.assign(out_pages.begin(), out_pages.begin() + at);
    // With 10 originals and 3 pages inserted at 4, its pages are 0 to 3 and 7 to 12 of the joined
    // file, giving the runs (first 0, placed at 0, 4 pages) and (first 4, placed at 7, 6 pages).
    own.pages.insert(own.pages.end(), out_pages.begin() + at + added, out_pages.end());
    files.push_back(std::move(own));
    runs.push_back({0, 0, 0, at});
  }
  for (size_t i = 0; i < inserted.size(); ++i) {
    const uint32_t first = inserted[i].out_first;
    // A file's pages end where the next file's begin, and the last file's at the end of the block;
    // files out of order fail the test below.
    const uint32_t end = i + 1 < inserted.size() ? inserted[i + 1].out_first : at + added;
    if (first > end || end > total) return std::nullopt;
    std::span<const ObjectId> pages(out_pages.data() + first, end - first);
    std::optional<FileParts> parts;
    // A page made of an image has no file behind it.
    if (!inserted[i].bytes.empty()) {
      // The password is as typed: each file is read with the form of it
      // that file takes.
      std::optional<std::string> prepared;
      if (password) prepared = password_for_file(inserted[i].bytes, *password);
      if (std::optional<ObjectModel> input = read_model(inserted[i].bytes, prepared)) {
        parts = copy_file_parts(*input, *out, pages);
      }
    }
    // A file that is an image, can't be read or can't be copied still takes its place with its
    // pages, so that they are numbered and the runs around them stay right.
    if (!parts) {
      parts.emplace();
      parts->pages.assign(pages.begin(), pages.end());
    }
    parts->title = inserted[i].title;
    // `files.size()` is the index this file is about to get, so the run has to be added before the
    // file.
    runs.push_back({files.size(), 0, first, end - first});
    files.push_back(std::move(*parts));
  }
  // The originals after the block come last, to keep the runs in page order. When the files were
  // added at the end this run is empty and gets no label.
  if (original_pages) runs.push_back({0, at, at + added, originals - at});

  join_file_parts(*out, *out->get_mut(*catalog_id)->as_dict(), files, runs);
  WriteOptions options;
  options.object_streams = true;
  options.quick_compression = true;
  // Leaves out objects the new catalog no longer leads to, such as remains of the replaced
  // outline.
  options.reachable_only = true;
  auto written = write_pdf(*out, options);
  if (!written) return std::nullopt;
  return std::move(*written);
}

}  // namespace qv::model
