#include "pdf/redact/document_text.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "pdf/model/helpers.h"
#include "pdf/model/text.h"
#include "pdf/redact/optional_content.h"
#include "base/unicode.h"

namespace qv {

namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectId;

// ---- Text strings --------------------------------------------------------------

enum class StringEncoding : uint8_t { utf16, utf8, bytes };

StringEncoding encoding_of(const std::string& bytes) {
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) return StringEncoding::utf16;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return StringEncoding::utf8;
  return StringEncoding::bytes;
}

// A text string's characters: UTF-16BE or UTF-8 after their byte-order
// marks, otherwise one character per byte (names, byte strings and
// web addresses read the same way).
std::u32string text_string_chars(const std::string& bytes) {
  std::u32string out;
  switch (encoding_of(bytes)) {
    case StringEncoding::utf16:
      for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        char32_t u = (char32_t(uint8_t(bytes[i])) << 8) | uint8_t(bytes[i + 1]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
          const char32_t low = (char32_t(uint8_t(bytes[i + 2])) << 8) | uint8_t(bytes[i + 3]);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          }
        }
        out.push_back(u);
      }
      return out;
    case StringEncoding::utf8:
      return model::decode_utf8(bytes.substr(3));
    case StringEncoding::bytes:
      break;
  }
  for (char c : bytes) out.push_back(char32_t(uint8_t(c)));
  return out;
}

void append_utf16be(std::string& out, char32_t c) {
  auto unit = [&](uint32_t u) {
    out.push_back(char(u >> 8));
    out.push_back(char(u & 0xFF));
  };
  if (c >= 0x10000) {
    unit(0xD800 + ((c - 0x10000) >> 10));
    unit(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    unit(c);
  }
}

// The characters written back in the string's own encoding (bytes that no
// longer fit one byte each go as UTF-16BE).
std::string encode_like(StringEncoding encoding, std::u32string_view chars) {
  if (encoding == StringEncoding::bytes &&
      std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c > 0xFF; })) {
    encoding = StringEncoding::utf16;
  }
  std::string out;
  switch (encoding) {
    case StringEncoding::utf16:
      out = "\xFE\xFF";
      for (char32_t c : chars) append_utf16be(out, c);
      break;
    case StringEncoding::utf8:
      out = "\xEF\xBB\xBF";
      for (char32_t c : chars) model::append_utf8(out, c);
      break;
    case StringEncoding::bytes:
      for (char32_t c : chars) out.push_back(char(uint8_t(c)));
      break;
  }
  return out;
}

using Terms = std::vector<std::u32string>;

Terms folded_terms(std::span<const std::string> terms) {
  Terms out;
  for (const std::string& t : terms) {
    std::u32string f = case_folded(model::decode_utf8(t));
    if (!f.empty()) out.push_back(std::move(f));
  }
  return out;
}

// The characters without the terms (compared fully case-folded), or
// nothing when none occurs.
std::optional<std::u32string> without_terms(std::u32string_view chars, const Terms& terms) {
  std::u32string hay;
  std::vector<size_t> source;
  hay.reserve(chars.size());
  for (size_t k = 0; k < chars.size(); ++k) {
    append_case_folded(hay, chars[k]);
    source.resize(hay.size(), k);
  }
  std::vector<bool> cut(chars.size(), false);
  bool any = false;
  for (const std::u32string& term : terms) {
    for (size_t at = hay.find(term); at != std::u32string::npos; at = hay.find(term, at + 1)) {
      for (size_t k = source[at]; k <= source[at + term.size() - 1]; ++k) cut[k] = true;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  std::u32string out;
  for (size_t k = 0; k < chars.size(); ++k) {
    if (!cut[k]) out.push_back(chars[k]);
  }
  return out;
}

// Folded terms looked for together (an Aho-Corasick automaton): a string
// is read once whatever the number of terms, since a find's hits can be
// thousands of distinct texts and the document's own text tens of
// thousands of strings.
class TermSearch {
 public:
  explicit TermSearch(const Terms& terms) {
    nodes_.emplace_back();
    for (size_t k = 0; k < terms.size(); ++k) {
      if (terms[k].empty()) continue;
      uint32_t at = 0;
      for (char32_t c : terms[k]) {
        auto [it, added] = nodes_[at].next.try_emplace(c, uint32_t(nodes_.size()));
        const uint32_t to = it->second;
        if (added) nodes_.emplace_back();
        at = to;
      }
      nodes_[at].terms.push_back(k);
    }
    // Breadth first, each node's longest proper suffix in the automaton
    // and the nearest such suffix that ends a term.
    std::deque<uint32_t> queue;
    for (const auto& [c, child] : nodes_[0].next) queue.push_back(child);
    while (!queue.empty()) {
      const uint32_t at = queue.front();
      queue.pop_front();
      for (const auto& [c, child] : nodes_[at].next) {
        const uint32_t fail = step(nodes_[at].fail, c);
        nodes_[child].fail = fail;
        nodes_[child].ends = nodes_[fail].terms.empty() ? nodes_[fail].ends : fail;
        queue.push_back(child);
      }
    }
  }

  // Calls `held(k)` for each occurrence of term k in `hay`.
  template <typename Held>
  void each_held(std::u32string_view hay, Held&& held) const {
    uint32_t at = 0;
    for (char32_t c : hay) {
      at = step(at, c);
      for (uint32_t s = nodes_[at].terms.empty() ? nodes_[at].ends : at; s != 0; s = nodes_[s].ends) {
        for (size_t k : nodes_[s].terms) held(k);
      }
    }
  }

 private:
  struct Node {
    std::map<char32_t, uint32_t> next;
    uint32_t fail = 0;  // the longest proper suffix (0: the root)
    uint32_t ends = 0;  // the nearest proper suffix that ends a term (0: none)
    std::vector<size_t> terms;  // the terms that end here
  };

  // The node after reading `c` at `at`.
  uint32_t step(uint32_t at, char32_t c) const {
    for (;;) {
      if (auto it = nodes_[at].next.find(c); it != nodes_[at].next.end()) return it->second;
      if (at == 0) return 0;
      at = nodes_[at].fail;
    }
  }

  std::vector<Node> nodes_;
};

// Calls `held(k)` for each term k that the characters hold (compared fully
// case-folded), once or more.
template <typename Held>
void terms_held(std::u32string_view chars, const TermSearch& terms, Held&& held) {
  terms.each_held(case_folded(chars), held);
}

// The string without the terms, in its own encoding; false when it held none.
bool cut_string(model::String& s, const Terms& terms) {
  std::optional<std::u32string> kept = without_terms(text_string_chars(s.bytes), terms);
  if (!kept) return false;
  s.bytes = encode_like(encoding_of(s.bytes), *kept);
  return true;
}

// ---- Where strings stand -----------------------------------------------------------

enum class Place : uint8_t { outline, destinations, attachments, names, page_labels, layers, links, structure, forms };

void note_place(DocumentTextPlaces& p, Place place) {
  switch (place) {
    case Place::outline: p.outline = true; break;
    case Place::destinations: p.destinations = true; break;
    case Place::attachments: p.attachments = true; break;
    case Place::names: p.names = true; break;
    case Place::page_labels: p.page_labels = true; break;
    case Place::layers: p.layers = true; break;
    case Place::links: p.links = true; break;
    case Place::structure: p.structure = true; break;
    case Place::forms: p.forms = true; break;
  }
}

bool is_page_node(const Dictionary& d) {
  const Object* type = d.get("Type");
  return type && (type->is_name("Page") || type->is_name("Pages"));
}

// Entries whose strings are no text a reader sees, or that lead back into
// the pages, their resources and appearances, or other documents' data.
bool skipped_key(std::string_view key, const Object& value) {
  static const std::set<std::string_view> kSkipped = {
      "Resources", "Font", "DR",       "AP",      "Metadata", "EF",      "RF",    "Limits",    "ID",
      "Lang",      "DA",   "DS",       "ParentTree", "IDTree", "RoleMap", "ClassMap", "Encrypt", "Thumb", "ByteRange"};
  // Links back up a tree or to a page; as strings they are text (a page
  // label's prefix is /P).
  static const std::set<std::string_view> kLinks = {"Parent", "P", "Pg", "Prev", "Obj", "Stm", "StmOwn", "Popup"};
  if (kSkipped.contains(key)) return true;
  if (kLinks.contains(key) && !value.as_string()) return true;
  // A destination's name follows its destination's renaming instead.
  return (key == "D" || key == "Dest") && (value.as_string() || value.as_name());
}

// Visits every string under the roots it is given, each indirect object once,
// iteratively (outline sibling chains and structure trees run long). Pages
// and streams are not entered: page content is the scrub's.
class StringWalk {
 public:
  using Visit = std::function<void(Place, model::String&)>;
  StringWalk(model::ObjectModel& model, Visit visit) : model_(model), visit_(std::move(visit)) {}

  void walk(Object& root, Place place) {
    std::vector<std::pair<Object*, Place>> pending{{&root, place}};
    while (!pending.empty()) {
      auto [object, at] = pending.back();
      pending.pop_back();
      if (auto id = object->as_reference()) {
        if (!seen_.insert(*id).second) continue;
        object = model_.get_mut(*id);
        if (!object) continue;
      }
      if (auto* s = std::get_if<model::String>(&object->value())) {
        visit_(at, *s);
      } else if (Array* array = object->as_array()) {
        for (Object& item : array->items) pending.emplace_back(&item, at);
      } else if (Dictionary* dict = object->as_dict()) {
        if (is_page_node(*dict) || dict->has("ByteRange")) continue;
        for (auto& [key, value] : *dict) {
          if (skipped_key(key, value)) continue;
          const bool action = key == "A" || key == "AA" || key == "PA" || key == "URI";
          pending.emplace_back(&value, at == Place::outline && action ? Place::links : at);
        }
      }
    }
  }

 private:
  model::ObjectModel& model_;
  Visit visit_;
  std::set<ObjectId> seen_;
};

Object* entry_mut(model::ObjectModel& model, Dictionary& dict, std::string_view key) {
  Object* value = dict.get_mut(key);
  if (value) {
    if (auto id = value->as_reference()) value = model.get_mut(*id);
  }
  return value;
}

// Walks every place of the document's own text with `visit`.
void walk_document_strings(model::ObjectModel& model, const StringWalk::Visit& visit, bool fields) {
  Dictionary* catalog = document_catalog_mut(model);
  if (!catalog) return;
  StringWalk walk(model, visit);
  if (Object* names = entry_mut(model, *catalog, "Names"); names && names->as_dict()) {
    for (auto& [key, tree] : *names->as_dict()) {
      const Place place =
          key == "Dests" ? Place::destinations : key == "EmbeddedFiles" ? Place::attachments : Place::names;
      walk.walk(tree, place);
    }
  }
  const std::pair<const char*, Place> roots[] = {
      {"Outlines", Place::outline},        {"PageLabels", Place::page_labels}, {"OCProperties", Place::layers},
      {"StructTreeRoot", Place::structure}, {"OpenAction", Place::links},        {"AA", Place::links},
      {"URI", Place::links},                {"AF", Place::attachments}};
  for (const auto& [key, place] : roots) {
    if (Object* root = catalog->get_mut(key)) walk.walk(*root, place);
  }
  // The pages' links and attachment annotations, and their associated files.
  for (const ObjectId& page_id : model::page_ids(model)) {
    Object* page = model.get_mut(page_id);
    Dictionary* page_dict = page ? page->as_dict() : nullptr;
    if (!page_dict) continue;
    if (Object* af = page_dict->get_mut("AF")) walk.walk(*af, Place::attachments);
    Object* annots = entry_mut(model, *page_dict, "Annots");
    if (!annots || !annots->as_array()) continue;
    std::vector<Object*> items;
    for (Object& item : annots->as_array()->items) items.push_back(&item);
    for (Object* item : items) {
      if (auto id = item->as_reference()) item = model.get_mut(*id);
      Dictionary* annot = item ? item->as_dict() : nullptr;
      if (!annot) continue;
      for (const char* key : {"A", "PA", "AA"}) {
        if (Object* action = annot->get_mut(key)) walk.walk(*action, Place::links);
      }
      const Object* subtype = annot->get("Subtype");
      if (subtype && subtype->is_name("FileAttachment")) {
        if (Object* fs = annot->get_mut("FS")) walk.walk(*fs, Place::attachments);
      }
    }
  }
  if (fields) {
    if (Object* acro = entry_mut(model, *catalog, "AcroForm"); acro && acro->as_dict()) {
      if (Object* list = acro->as_dict()->get_mut("Fields")) walk.walk(*list, Place::forms);
    }
  }
}

// ---- Names that other entries refer to -----------------------------------------------

struct TreeEntry {
  model::String key;
  Object value;
};

// The entries of a name tree whose names are strings.
std::vector<TreeEntry> name_tree_entries(const model::ObjectModel& model, const Object& root) {
  std::vector<TreeEntry> out;
  for (auto& [key, value] : model::tree_entries(model, root, "Names")) {
    if (const model::String* name = key.as_string()) out.push_back({*name, std::move(value)});
  }
  return out;
}

// `bytes` without the terms, made distinct from `taken` by a number.
std::optional<std::string> renamed(const std::string& bytes, const Terms& terms, std::set<std::string>& taken) {
  std::optional<std::u32string> kept = without_terms(text_string_chars(bytes), terms);
  if (!kept) return std::nullopt;
  const std::string base = encode_like(encoding_of(bytes), *kept);
  std::string name = base;
  for (uint32_t n = 1; name.empty() || taken.contains(name); ++n) {
    name = encode_like(encoding_of(bytes), *kept + model::decode_utf8("-" + std::to_string(n)));
  }
  taken.insert(name);
  return name;
}

using Renames = std::map<std::string, std::string>;

// Renames the entries of every name tree whose names hold a term; each such
// tree is written again as one sorted node. Answers the renamed
// destinations and counts the changes.
Renames rename_tree_entries(model::ObjectModel& model, const Terms& terms, uint32_t& changed) {
  Renames destinations;
  Dictionary* catalog = document_catalog_mut(model);
  if (!catalog) return destinations;
  if (Object* names = entry_mut(model, *catalog, "Names"); names && names->as_dict()) {
    std::vector<std::string> keys;
    for (const auto& [key, tree] : *names->as_dict()) keys.push_back(key);
    for (const std::string& tree_key : keys) {
      std::vector<TreeEntry> entries = name_tree_entries(model, *names->as_dict()->get(tree_key));
      std::set<std::string> taken;
      for (const TreeEntry& e : entries) taken.insert(e.key.bytes);
      bool any = false;
      for (TreeEntry& e : entries) {
        std::optional<std::string> name = renamed(e.key.bytes, terms, taken);
        if (!name) continue;
        if (tree_key == "Dests") destinations[e.key.bytes] = *name;
        e.key.bytes = *name;
        any = true;
        changed += 1;
      }
      if (!any) continue;
      std::stable_sort(entries.begin(), entries.end(),
                       [](const TreeEntry& a, const TreeEntry& b) { return a.key.bytes < b.key.bytes; });
      Array flat;
      for (TreeEntry& e : entries) {
        flat.items.push_back(Object(std::move(e.key)));
        flat.items.push_back(std::move(e.value));
      }
      names->as_dict()->set(tree_key, Object(Dictionary{{"Names", Object(std::move(flat))}}));
    }
  }
  // The old dictionary of destinations, keyed by names.
  if (Object* dests = entry_mut(model, *catalog, "Dests"); dests && dests->as_dict()) {
    Dictionary& dict = *dests->as_dict();
    std::set<std::string> taken;
    for (const auto& [key, value] : dict) taken.insert(key);
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [key, value] : dict) {
      if (std::optional<std::string> name = renamed(key, terms, taken)) moves.emplace_back(key, *name);
    }
    for (const auto& [from, to] : moves) {
      Object value = *dict.get(from);
      dict.remove(from);
      dict.set(to, std::move(value));
      destinations[from] = to;
      changed += 1;
    }
  }
  return destinations;
}

// Points every /Dest and /D that named a renamed destination at its new name.
void follow_renamed_destinations(model::ObjectModel& model, const Renames& renames) {
  if (renames.empty()) return;
  std::vector<Object*> pending;
  for (auto& [id, object] : model.objects) pending.push_back(&object);
  while (!pending.empty()) {
    Object* object = pending.back();
    pending.pop_back();
    if (Array* array = object->as_array()) {
      for (Object& item : array->items) pending.push_back(&item);
      continue;
    }
    Dictionary* dict = object->dict_or_stream_dict();
    if (!dict) continue;
    for (auto& [key, value] : *dict) {
      if (key == "D" || key == "Dest") {
        if (auto* s = std::get_if<model::String>(&value.value())) {
          if (auto it = renames.find(s->bytes); it != renames.end()) s->bytes = it->second;
          continue;
        }
        if (auto* n = std::get_if<model::Name>(&value.value())) {
          if (auto it = renames.find(n->bytes); it != renames.end()) n->bytes = it->second;
          continue;
        }
      }
      if (value.as_array() || value.as_dict()) pending.push_back(&value);
    }
  }
}

// ---- Information and XMP -------------------------------------------------------------

Dictionary* info_dictionary(model::ObjectModel& model) {
  const Object* entry = model.trailer.get("Info");
  auto id = entry ? entry->as_reference() : std::nullopt;
  Object* info = id ? model.get_mut(*id) : model.trailer.get_mut("Info");
  return info ? info->as_dict() : nullptr;
}

// Calls `held(id, k)` for each object whose /Metadata stream holds term k,
// each stream decoded and folded once.
template <typename Held>
void xmp_terms(const model::ObjectModel& model, const TermSearch& terms, Held&& held) {
  for (const auto& [id, object] : model.objects) {
    const Dictionary* d = object.dict_or_stream_dict();
    const Object* entry = d ? d->get("Metadata") : nullptr;
    const model::Stream* xmp = entry ? model::resolve_reference(model, *entry).as_stream() : nullptr;
    if (!xmp) continue;
    std::vector<uint8_t> bytes = model::decoded_stream_content(*xmp);
    const std::u32string chars =
        model::decode_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    terms_held(chars, terms, [&](size_t k) { held(id, k); });
  }
}

// The objects whose /Metadata stream holds a term.
std::vector<ObjectId> xmp_holders(const model::ObjectModel& model, const Terms& terms) {
  std::vector<ObjectId> out;
  xmp_terms(model, TermSearch(terms), [&](const ObjectId& id, size_t) {
    if (out.empty() || out.back() != id) out.push_back(id);
  });
  return out;
}

}  // namespace

bool DocumentTextPlaces::any() const { return !reasons().empty(); }

std::vector<std::string> DocumentTextPlaces::reasons() const {
  std::vector<std::string> out;
  const std::pair<bool, const char*> all[] = {
      {outline, "outline"},    {info, "info"},           {xmp, "xmp"},         {destinations, "destinations"},
      {attachments, "attachments"}, {names, "names"},    {page_labels, "pageLabels"}, {layers, "layers"},
      {links, "links"},        {structure, "structure"}, {forms, "forms"}};
  for (const auto& [set, name] : all) {
    if (set) out.emplace_back(name);
  }
  return out;
}

DocumentTextPlaces& DocumentTextPlaces::operator|=(const DocumentTextPlaces& o) {
  outline |= o.outline;
  info |= o.info;
  xmp |= o.xmp;
  destinations |= o.destinations;
  attachments |= o.attachments;
  names |= o.names;
  page_labels |= o.page_labels;
  layers |= o.layers;
  links |= o.links;
  structure |= o.structure;
  forms |= o.forms;
  return *this;
}

std::optional<std::u32string> cut_terms(std::u32string_view chars, std::span<const std::string> terms) {
  const Terms folded_list = folded_terms(terms);
  if (folded_list.empty()) return std::nullopt;
  return without_terms(chars, folded_list);
}

bool cut_terms_from_string(model::String& s, std::span<const std::string> terms) {
  const Terms folded_list = folded_terms(terms);
  return !folded_list.empty() && cut_string(s, folded_list);
}

std::vector<std::string> mark_terms(std::span<const Mark> marks) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const Mark& mark : marks) {
    if (!mark.text) continue;
    std::u32string chars = model::decode_utf8(*mark.text);
    size_t a = 0, b = chars.size();
    while (a < b && model::is_unicode_space(chars[a])) ++a;
    while (b > a && model::is_unicode_space(chars[b - 1])) --b;
    if (a == b) continue;
    std::string term;
    for (size_t k = a; k < b; ++k) model::append_utf8(term, chars[k]);
    if (seen.insert(term).second) out.push_back(std::move(term));
  }
  return out;
}

std::vector<DocumentTextPlaces> find_document_text(const model::ObjectModel& model,
                                                   std::span<const std::string> terms) {
  std::vector<DocumentTextPlaces> found(terms.size());
  // The terms that fold to something, and where each stands in `terms`.
  Terms folded_list;
  std::vector<size_t> owner;
  for (size_t k = 0; k < terms.size(); ++k) {
    std::u32string f = case_folded(model::decode_utf8(terms[k]));
    if (f.empty()) continue;
    folded_list.push_back(std::move(f));
    owner.push_back(k);
  }
  if (folded_list.empty()) return found;
  const TermSearch search(folded_list);
  auto note = [&](const std::string& bytes, auto&& set) {
    terms_held(text_string_chars(bytes), search, [&](size_t k) { set(found[owner[k]]); });
  };
  // The walk only reads: its visitor changes nothing.
  auto& readable = const_cast<model::ObjectModel&>(model);
  walk_document_strings(
      readable,
      [&](Place place, model::String& s) { note(s.bytes, [&](DocumentTextPlaces& p) { note_place(p, place); }); },
      true);
  if (const Dictionary* catalog = document_catalog(model)) {
    if (const Object* dests = catalog->get("Dests")) {
      if (const Dictionary* dict = model::resolve_reference(model, *dests).as_dict()) {
        for (const auto& [key, value] : *dict) note(key, [](DocumentTextPlaces& p) { p.destinations = true; });
      }
    }
  }
  if (const Object* entry = model.trailer.get("Info")) {
    if (const Dictionary* info = model::resolve_reference(model, *entry).as_dict()) {
      for (const auto& [key, value] : *info) {
        if (const model::String* s = model::resolve_reference(model, value).as_string()) {
          note(s->bytes, [](DocumentTextPlaces& p) { p.info = true; });
        }
      }
    }
  }
  xmp_terms(model, search, [&](const ObjectId&, size_t k) { found[owner[k]].xmp = true; });
  return found;
}

uint32_t remove_document_text(model::ObjectModel& model, std::span<const std::string> terms) {
  const Terms folded_list = folded_terms(terms);
  if (folded_list.empty()) return 0;
  uint32_t changed = 0;
  follow_renamed_destinations(model, rename_tree_entries(model, folded_list, changed));
  walk_document_strings(
      model,
      [&](Place place, model::String& s) {
        if (place != Place::forms && cut_string(s, folded_list)) changed += 1;
      },
      false);
  if (Dictionary* info = info_dictionary(model)) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : *info) keys.push_back(key);
    for (const std::string& key : keys) {
      Object* value = info->get_mut(key);
      if (auto ref = value->as_reference()) value = model.get_mut(*ref);
      auto* s = value ? std::get_if<model::String>(&value->value()) : nullptr;
      if (s && cut_string(*s, folded_list)) changed += 1;
    }
  }
  for (const ObjectId& id : xmp_holders(model, folded_list)) {
    model.get_mut(id)->dict_or_stream_dict()->remove("Metadata");
    changed += 1;
  }
  return changed;
}

}  // namespace qv
