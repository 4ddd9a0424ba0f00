/*
 * Reads and edits document objects through ObjectModel, with dereference at the bottom: it turns a
 * reference into its target or hands the argument back, so the typed reads built on it answer
 * null, none or empty where an entry is missing or of another type. Pages are found in two
 * directions: walk_page_tree goes down from the trailer's /Root, and page_in_tree climbs from one
 * page by /Parent. Both apply the same typing rules for pages and nodes, so a change to one needs
 * the same change in the other. Functions that set page entries get the dictionary from
 * page_dictionary_mut and wrap its text in an error code. Pointers and references handed out point
 * into the model or the arguments, not to copies.
 */
#include "pdf/model/helpers.h"

#include <algorithm>
#include <set>

#include "pdf/model/filters.h"
#include "pdf/model/page_tree.h"
#include "pdf/model/text.h"

namespace qv::model {

namespace {

// References are followed at most this many times; a longer chain is taken
// for a cycle.
constexpr int kMaxReferenceChain = 32;
// Both limits count dictionaries looked at, the first included: 64 here is the starting dictionary
// and 63 ancestors, 65 below is the page and 64. They are also what ends a /Parent loop, since
// neither climb remembers where it has been.
constexpr int kMaxInheritedEntry = 64;
constexpr int kMaxInheritedPageEntry = 65;

// Null both for an id without an object and for an object that is not a dictionary; the callers
// treat the two alike.
const Dictionary* page_dictionary(const ObjectModel& model, ObjectId page) {
  const Object* object = model.get(page);
  return object ? object->as_dict() : nullptr;
}

// The page's dictionary for changing it, or the object model's text of why
// it cannot be had.
std::expected<Dictionary*, std::string> page_dictionary_mut(ObjectModel& model, ObjectId page) {
  Object* object = model.get_mut(page);
  if (!object) return std::unexpected(missing_object_text(page));
  Dictionary* dict = object->as_dict();
  if (!dict) return std::unexpected(wrong_type_text("Dictionary", *object));
  return dict;
}

// Direct items are dropped; order and duplicates stay, so a content stream listed twice is still
// drawn twice.
std::vector<ObjectId> reference_items(const Array& array) {
  std::vector<ObjectId> ids;
  for (const Object& item : array.items) {
    if (auto id = item.as_reference()) ids.push_back(*id);
  }
  return ids;
}

// A decimal number of at most `max`, with an optional leading '+'.
std::optional<uint64_t> parse_unsigned(std::u32string_view word, uint64_t max) {
  // Only one sign is taken off: "+" alone is then empty and refused, and the second '+' of "++5"
  // fails as a non-digit.
  if (!word.empty() && word[0] == U'+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char32_t c : word) {
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + (c - U'0');
    // Testing after each digit keeps the value at or below max before the next multiplication, so
    // with the limits used here (up to 4294967295) it cannot overflow 64 bits however long the
    // word is.
    if (value > max) return std::nullopt;
  }
  return value;
}

}  // namespace

std::string missing_object_text(ObjectId id) { return "object " + object_id_text(id) + " not found"; }

std::string wrong_type_text(std::string_view expected, const Object& found) {
  return "invalid object type: expected " + std::string(expected) + ", found " + found.type_name();
}

const Object& dereference(const ObjectModel& model, const Object& object) {
  const Object* current = &object;
  // A chain of 32 references still resolves: the last step lands on the target, and the return
  // after the loop accepts it because it is no reference. With 33 the object reached is still a
  // reference, and the argument comes back.
  for (int step = 0; step < kMaxReferenceChain; ++step) {
    auto id = current->as_reference();
    if (!id) return *current;
    const Object* target = model.get(*id);
    // A break anywhere in the chain gives back the argument, not the last reference reached, so a
    // caller sees the entry as it was stored.
    if (!target) return object;
    current = target;
  }
  return current->is_reference() ? object : *current;
}

const Object& resolve_reference(const ObjectModel& model, const Object& object) { return dereference(model, object); }

std::optional<ObjectId> reference_id(const Object& object) { return object.as_reference(); }

bool has_type(const Dictionary& dict, std::string_view type) {
  const Object* value = dict.get("Type");
  // An indirect /Type fails here, while get_name follows it. The page walk uses both: a page whose
  // /Type is a reference to /Page is listed, but makes the tree irregular.
  return value && value->is_name(type);
}

const Object* get_resolved(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  // A dangling entry comes back as the reference itself, not as null, so callers must test the
  // type as well as the pointer.
  return value ? &dereference(model, *value) : nullptr;
}

const Dictionary* get_dictionary(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = get_resolved(model, dict, key);
  return value ? value->as_dict() : nullptr;
}

std::optional<std::string> get_name(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = get_resolved(model, dict, key);
  if (!value || !value->as_name()) return std::nullopt;
  return utf8_lossy(value->as_name()->bytes);
}

std::optional<float> get_number(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  return value ? number_value(model, *value) : std::nullopt;
}

std::vector<float> get_number_array(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  return value ? number_array(model, *value) : std::vector<float>();
}

std::optional<float> number_value(const ObjectModel& model, const Object& object) {
  return dereference(model, object).as_number();
}

std::vector<float> number_array(const ObjectModel& model, const Object& object) {
  std::vector<float> numbers;
  const Array* array = dereference(model, object).as_array();
  if (!array) return numbers;
  for (const Object& item : array->items) {
    // Items that are not numbers leave no gap, so later ones move up: [0 0 /X 792] gives three
    // numbers. A caller that needs four must check the size.
    if (auto n = number_value(model, item)) numbers.push_back(*n);
  }
  return numbers;
}

const Object* inherited_entry(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Dictionary* current = &dict;
  for (int step = 0; step < kMaxInheritedEntry && current; ++step) {
    // A key that is present ends the climb whatever its value; an unusable value on a near
    // dictionary hides a good one further up.
    if (const Object* value = current->get(key)) return &dereference(model, *value);
    // This follows a reference or takes a direct dictionary as the parent, whereas
    // inherited_page_entry goes on only through references because it climbs by object id.
    current = get_dictionary(model, *current, "Parent");
  }
  return nullptr;
}

std::optional<Object> inherited_page_entry(const ObjectModel& model, ObjectId page, std::string_view key) {
  ObjectId current = page;
  for (int step = 0; step < kMaxInheritedPageEntry; ++step) {
    const Dictionary* dict = page_dictionary(model, current);
    if (!dict) return std::nullopt;
    if (const Object* value = dict->get(key)) return *value;
    const Object* parent = dict->get("Parent");
    if (!parent || !parent->as_reference()) return std::nullopt;
    current = *parent->as_reference();
  }
  return std::nullopt;
}

void put_inherited_entries(ObjectModel& model, ObjectId page) {
  for (std::string_view key : kInheritablePageKeys) {
    const Object* object = model.get(page);
    // The page is looked up anew for each key, so no pointer into it is held across the set below.
    // Skipping keys the page already has means a value found next comes from an ancestor.
    if (!object || !object->as_dict() || object->as_dict()->has(key)) continue;
    if (std::optional<Object> value = inherited_page_entry(model, page, key)) {
      // The value is stored as the ancestor had it: an inherited reference to /Resources makes the
      // page share that object, not own a duplicate of it.
      model.get_mut(page)->as_dict()->set(std::string(key), std::move(*value));
    }
  }
}

std::vector<ObjectId> page_ids(const ObjectModel& model) { return walk_page_tree(model).pages; }

namespace {

// The object model as a store of the page tree's walk, by page_ids' rules:
// a kid that is no reference is neither page nor node, one typed /Pages is
// a node, one typed /Page, untyped or naming no dictionary is a page.
struct ModelPageTree {
  using Kid = const Object*;
  using Id = ObjectId;
  // A null dict marks a page whose reference names no dictionary; null kids marks a page, or a
  // node whose /Kids is not an array.
  struct Node {
    const Dictionary* dict = nullptr;
    const Array* kids = nullptr;
  };
  const ObjectModel& model;

  std::pair<PageKid, Node> open(Kid kid) const {
    const std::optional<ObjectId> ref = kid->as_reference();
    if (!ref) return {PageKid::passed, {}};
    const Dictionary* dict = page_dictionary(model, *ref);
    // Such a page keeps its place in the list, so page numbers do not shift, and users of the ids
    // must expect some without a dictionary.
    if (!dict) return {PageKid::page, {}};
    const std::optional<std::string> type = get_name(model, *dict, "Type");
    if (type && *type == "Pages") return {PageKid::node, node(*dict)};
    // A /Type that is missing or not a name counts as untyped, hence a page. The null kids keeps a
    // page's own /Kids from being walked; the visitor only marks the tree irregular for it.
    return {!type || *type == "Page" ? PageKid::page : PageKid::passed, {dict, nullptr}};
  }
  std::optional<ObjectId> id(Kid kid) const { return kid->as_reference(); }
  static size_t kid_count(const Node& node) { return node.kids ? node.kids->items.size() : 0; }
  // Needs an index below kid_count, which is 0 when kids is null.
  static Kid kid(const Node& node, size_t index) { return &node.kids->items[index]; }
  Node node(const Dictionary& dict) const {
    const Object* kids = get_resolved(model, dict, "Kids");
    return Node{&dict, kids ? kids->as_array() : nullptr};
  }
};

}  // namespace

PageTreeWalk walk_page_tree(const ObjectModel& model) {
  PageTreeWalk walk;
  walk.regular = false;  // until the tree's root is found
  const Object* root_entry = model.trailer.get("Root");
  if (!root_entry) return walk;
  const Dictionary* catalog = dereference(model, *root_entry).as_dict();
  if (!catalog) return walk;
  const Object* pages_entry = catalog->get("Pages");
  // The root must be a reference because its id is handed to the walk; a direct /Pages dictionary
  // gives no pages and an irregular result.
  if (!pages_entry || !pages_entry->as_reference()) return walk;
  const Dictionary* root = page_dictionary(model, *pages_entry->as_reference());
  if (!root) return walk;

  walk.regular = true;
  ModelPageTree tree{model};
  // At most as many kids as the document has objects are examined.
  struct Visitor {
    PageTreeWalk& walk;
    size_t budget;
    std::set<ObjectId> met;
    // Each open node's /Count (none unless an integer) and the pages
    // before it.
    std::vector<std::pair<std::optional<int64_t>, size_t>> way;
    // The test comes before the decrement, so the unsigned budget cannot wrap: with 2 left the
    // answers are true, true, false. A false answer is passed on to stop the walk.
    bool examine() { return budget > 0 && (--budget, true); }
    bool page(const Object* kid, const ModelPageTree::Node& node) {
      if (!examine()) return false;
      // open answers page only for a kid that is a reference, so the id is there.
      const ObjectId id = *kid->as_reference();
      // These tests affect only `regular`; the page is listed all the same, and one handed over
      // twice is listed twice. The null test must stay first, as the next two read the dictionary.
      if (!node.dict || node.dict->get("Kids") || !has_type(*node.dict, "Page") || !met.insert(id).second) {
        walk.regular = false;
      }
      walk.pages.push_back(id);
      return true;
    }
    bool passed(const Object*, PassedKid why) {
      if (!examine()) return false;
      walk.regular = false;
      // A node met again (a tree that loops back on itself) adds no page: it
      // is not walked twice, as readers that recover from such trees count them.
      if (why != PassedKid::again) ++walk.skipped;
      return true;
    }
    bool enter(const Object* const* kid, const ModelPageTree::Node& node) {
      // The root is entered without a kid and costs no budget.
      if (kid && !examine()) return false;
      if (!has_type(*node.dict, "Pages")) walk.regular = false;
      const Object* count = node.dict->get("Count");
      // Remembering the number of pages so far lets leave count a whole subtree by subtraction: 3
      // pages on entering and 5 on leaving mean 2 under this node, which its /Count must equal.
      way.emplace_back(count ? count->as_integer() : std::nullopt, walk.pages.size());
      return true;
    }
    bool leave(const ModelPageTree::Node&) {
      // A missing or non-integer /Count is an empty optional, which equals no number, so it makes
      // the tree irregular too. The entry compared is the one enter pushed for this same node, so
      // the two calls must nest.
      if (way.back().first != int64_t(walk.pages.size() - way.back().second)) walk.regular = false;
      way.pop_back();
      return true;
    }
  } visitor{walk, model.object_bound(), {}, {}};
  // A walk stopped early, as by a spent budget, keeps the pages found so far but is not regular.
  if (!walk_page_tree_nodes(tree, tree.node(*root), pages_entry->as_reference(), visitor)) walk.regular = false;
  return walk;
}

bool page_in_tree(const ObjectModel& model, ObjectId page) {
  const Object* root_entry = model.trailer.get("Root");
  const Dictionary* catalog = root_entry ? dereference(model, *root_entry).as_dict() : nullptr;
  const Object* pages_entry = catalog ? catalog->get("Pages") : nullptr;
  const std::optional<ObjectId> root = pages_entry ? pages_entry->as_reference() : std::nullopt;
  const Dictionary* dict = page_dictionary(model, page);
  if (!root || !dict || page == *root) return false;
  // The walk takes a kid typed /Page or untyped for a page, one typed
  // /Pages for a node.
  const std::optional<std::string> type = get_name(model, *dict, "Type");
  if (type && *type != "Page") return false;
  ObjectId below = page;
  // The level limit also ends a climb whose /Parent entries form a loop. With page 7 under node 3
  // under root 2, the first round checks that 3 lists 7, the second that 2 lists 3, and then the
  // answer is true.
  for (size_t level = 0; level < kMaxPageTreeLevels; ++level) {
    const Object* parent_entry = dict->get("Parent");
    const std::optional<ObjectId> parent = parent_entry ? parent_entry->as_reference() : std::nullopt;
    const Dictionary* node = parent ? page_dictionary(model, *parent) : nullptr;
    if (!node) return false;
    // The walk does not ask the root's type.
    if (*parent != *root && get_name(model, *node, "Type") != std::optional<std::string>("Pages")) return false;
    const Object* kids = get_resolved(model, *node, "Kids");
    const Array* items = kids ? kids->as_array() : nullptr;
    // A /Parent entry alone proves nothing, because the downward walk reaches only what /Kids
    // lists. The reference is compared as stored, without following it.
    if (!items || std::none_of(items->items.begin(), items->items.end(), [&](const Object& kid) {
          return kid.as_reference() == std::optional<ObjectId>(below);
        })) {
      return false;
    }
    // Tested only after the /Kids check, so that the root too must list the node below it.
    if (*parent == *root) return true;
    below = *parent;
    dict = node;
  }
  return false;
}

namespace {

constexpr int kMaxNumberedTreeDepth = 32;

void collect_tree_entries(const ObjectModel& model, const Object& node, std::string_view leaf_key, int depth,
               std::set<ObjectId>& nodes, std::vector<std::pair<Object, Object>>& entries) {
  // The root is depth 0, so nodes at depth 32 are still read. A node refused here is not recorded,
  // and a shorter path can still reach it later.
  if (depth > kMaxNumberedTreeDepth) return;
  // The id is recorded before the object is read, so `nodes` can also hold ids that name no
  // dictionary. Direct nodes have no id and are bounded by the depth alone.
  if (auto id = node.as_reference(); id && !nodes.insert(*id).second) return;
  const Dictionary* dict = resolve_reference(model, node).as_dict();
  if (!dict) return;
  const Object* leaves = get_resolved(model, *dict, leaf_key);
  if (const Array* pairs = leaves ? leaves->as_array() : nullptr) {
    // Keys and values alternate; a last key without a value is left out, so five items give the
    // pairs (0, 1) and (2, 3).
    for (size_t i = 0; i + 1 < pairs->items.size(); i += 2) {
      entries.emplace_back(resolve_reference(model, pairs->items[i]), pairs->items[i + 1]);
    }
  }
  // A node with both leaves and kids gives its own leaves first, then those of its kids.
  const Object* kids = get_resolved(model, *dict, "Kids");
  if (const Array* list = kids ? kids->as_array() : nullptr) {
    for (const Object& kid : list->items) collect_tree_entries(model, kid, leaf_key, depth + 1, nodes, entries);
  }
}

}  // namespace

std::vector<std::pair<Object, Object>> tree_entries(const ObjectModel& model, const Object& root,
                                                    std::string_view leaf_key, std::set<ObjectId>* nodes) {
  std::set<ObjectId> own;
  std::vector<std::pair<Object, Object>> entries;
  // A caller's set is not cleared, so nodes it already holds are passed by; one set shared between
  // calls reads each referenced node once.
  collect_tree_entries(model, root, leaf_key, 0, nodes ? *nodes : own, entries);
  return entries;
}

std::vector<Object> page_annots(const ObjectModel& model, ObjectId page) {
  const Dictionary* dict = page_dictionary(model, page);
  if (!dict) return {};
  const Object* annots = get_resolved(model, *dict, "Annots");
  if (!annots || !annots->as_array()) return {};
  return annots->as_array()->items;
}

Status set_page_annots(ObjectModel& model, ObjectId page, std::vector<Object> annots) {
  auto dict = page_dictionary_mut(model, page);
  if (!dict) return std::unexpected(app_error_from_object_model("PDF_EDIT_FAILED", dict.error()));
  // Only the page's entry changes. When /Annots was a reference, the array object it named stays
  // as it was.
  if (annots.empty()) {
    (*dict)->remove("Annots");
  } else {
    (*dict)->set("Annots", Object(Array{std::move(annots)}));
  }
  return {};
}

Result<std::vector<ObjectId>> page_content_ids(ObjectModel& model, ObjectId page) {
  auto dict = page_dictionary_mut(model, page);
  if (!dict) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", dict.error()));
  const Object* contents = (*dict)->get("Contents");
  if (!contents) return std::vector<ObjectId>();
  if (const Array* array = contents->as_array()) return reference_items(*array);
  if (auto id = contents->as_reference()) {
    // Only one reference is followed. A target that is not an array is answered by its id without
    // a check that it is a stream.
    const Object* target = model.get(*id);
    if (!target) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", missing_object_text(*id)));
    if (const Array* array = target->as_array()) return reference_items(*array);
    return std::vector<ObjectId>{*id};
  }
  if (const Stream* stream = contents->as_stream()) {
    // The copy is made before the model grows, since `stream` points into it. The page's /Contents
    // is not changed here: the new object is used only once the caller passes the ids to
    // set_page_contents, and a second call before that adds another object.
    Stream copy = *stream;
    return std::vector<ObjectId>{model.add_object(Object(std::move(copy)))};
  }
  return std::vector<ObjectId>();
}

Status set_page_contents(ObjectModel& model, ObjectId page, const std::vector<ObjectId>& ids) {
  auto dict = page_dictionary_mut(model, page);
  if (!dict) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", dict.error()));
  // The ids are written in the order given, without checking that they exist. An empty list leaves
  // an empty array, where set_page_annots would remove its entry.
  Array array;
  array.items.reserve(ids.size());
  for (ObjectId id : ids) array.items.emplace_back(id);
  (*dict)->set("Contents", Object(std::move(array)));
  return {};
}

std::vector<uint8_t> decoded_stream_content(const Stream& stream) {
  if (!stream.dict.has("Filter")) return stream.content;
  auto decoded = decode_stream(stream);
  // A failed decode looks the same as an empty stream, and Flate data cut short gives what it
  // held; a caller that must tell these apart needs decode_stream itself.
  return decoded ? std::move(*decoded) : std::vector<uint8_t>();
}

void set_integer(Dictionary& dict, std::string key, int32_t value) { dict.set(std::move(key), Object::integer(value)); }

void set_real(Dictionary& dict, std::string key, float value) { dict.set(std::move(key), Object::real(value)); }

void extend_dictionary(Dictionary& dict, std::vector<std::pair<std::string, Object>> entries) {
  for (auto& [key, value] : entries) dict.set(std::move(key), std::move(value));
}

Result<ObjectId> parse_u32(std::string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : decode_utf8(text)) {
    if (is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // gathered. Runs of spaces add no empty words.
      word.clear();
    } else {
      word.push_back(c);
    }
    // Two words are enough: "12 0 R" stops at the space after the 0, and the R is not read.
    if (words.size() >= 2) break;
  }
  // The last word has no space after it to end it, so it is added here; "12" alone gets in this
  // way.
  if (!word.empty() && words.size() < 2) words.push_back(std::move(word));
  if (words.empty()) return fail("ANNOTATION_NOT_FOUND");
  auto number = parse_unsigned(words[0], 4294967295u);
  if (!number) return fail("ANNOTATION_NOT_FOUND");
  uint64_t generation = 0;
  // A bad generation does not refuse the id: "7 70000" and "7 x" both give object 7, generation 0.
  // Both limits match the widths of the casts below, so these lose nothing.
  if (words.size() > 1) generation = parse_unsigned(words[1], 65535).value_or(0);
  return ObjectId{static_cast<uint32_t>(*number), static_cast<uint16_t>(generation)};
}

}  // namespace qv::model
