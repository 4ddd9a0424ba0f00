#include "pdf/text/outline_objects.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text_string.h"
#include "base/utf8.h"
#include "pdf/model/helpers.h"

namespace qv {

namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectModel;

// Name trees nest no deeper than this below their root, as PDFium searches
// them.
constexpr int kNameTreeLevels = 32;

// An entry's value followed through its reference: null where the entry is
// absent or its reference dangles (PDFium finds no object there).
const Object* direct(const ObjectModel& model, const Object* entry) {
  if (!entry) return nullptr;
  const Object& target = model::dereference(model, *entry);
  return target.is_reference() ? nullptr : &target;
}

const Object* direct_entry(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  return direct(model, dict.get(key));
}

// A dictionary entry read as a dictionary: a stream gives its own, as
// PDFium's reading does.
const Dictionary* dict_entry(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = direct_entry(model, dict, key);
  return value ? value->dict_or_stream_dict() : nullptr;
}

const Array* array_entry(const ObjectModel& model, const Dictionary& dict, std::string_view key) {
  const Object* value = direct_entry(model, dict, key);
  return value ? value->as_array() : nullptr;
}

const Object* direct_item(const ObjectModel& model, const Array& array, size_t index) {
  return index < array.items.size() ? direct(model, &array.items[index]) : nullptr;
}

// The bytes of a string or a name (PDFium looks both up by name).
const std::string* string_or_name(const Object* object) {
  if (!object) return nullptr;
  if (const auto* s = object->as_string()) return &s->bytes;
  if (const auto* n = object->as_name()) return &n->bytes;
  return nullptr;
}

// A number as PDFium reads it: an integer too large for 32 bits (unsigned
// where it is not negative) reads as 0.
std::optional<float> number_value(const Object* object) {
  if (!object) return std::nullopt;
  if (const auto integer = object->as_integer()) {
    if (*integer > int64_t(UINT32_MAX) || *integer < int64_t(INT32_MIN)) return 0.0f;
    return float(*integer);
  }
  return object->as_real();
}

// A destination's parameter: anything but a number is 0.
float number_or_zero(const Object* object) { return number_value(object).value_or(0.0f); }

// A string or name of a name tree (a key or a limit) as text; anything
// else reads as empty, as in PDFium's search.
std::u32string tree_text(const Object* object) {
  const std::string* bytes = string_or_name(object);
  return bytes ? decode_text_string(*bytes) : std::u32string();
}

// An outline entry's title as PDFium's bookmark title gives it: a control
// character, a space and a byte PDFDocEncoding leaves undefined read as a
// space; a language mark of UTF-16 (a code between two U+001B) is left out;
// a UTF-16 string that is not valid UTF-16 (an unpaired surrogate) gives
// none.
std::string outline_title(const ObjectModel& model, const Dictionary& entry) {
  const Object* title = direct_entry(model, entry, "Title");
  const model::String* string = title ? title->as_string() : nullptr;
  if (!string) return {};
  const std::string_view bytes = string->bytes;
  const TextStringEncoding encoding = text_string_encoding(bytes);
  std::u32string text;
  if (encoding == TextStringEncoding::utf16be || encoding == TextStringEncoding::utf16le) {
    std::string_view units = bytes.substr(2);
    units = units.substr(0, units.size() & ~size_t(1));
    auto decoded = decode_utf16(units, encoding == TextStringEncoding::utf16be);
    if (!decoded) return {};
    for (size_t at = 0; at < decoded->size();) {
      if ((*decoded)[at] != 0x1B) {
        text.push_back((*decoded)[at++]);
        continue;
      }
      const size_t end = decoded->find(char32_t(0x1B), at + 1);
      at = end == std::u32string::npos ? decoded->size() : end + 1;
    }
  } else {
    text = decode_text_string(bytes);
    if (encoding == TextStringEncoding::pdfdoc) {
      for (char32_t& c : text) {
        if (!pdfdoc_byte(c)) c = 0x20;
      }
    }
  }
  for (char32_t& c : text) {
    if (c < 0x20) c = 0x20;
  }
  return to_utf8(trim_white_space(text));
}

// The /Names /Dests tree, searched as PDFium searches it, each node read
// once: PDFium reads a leaf's names in order for every name it looks up (a
// leaf of thousands of names, thousands of lookups); here each leaf is read
// once into a map of what that scan would find for each name. The search
// takes a node's /Limits at their word: a name below the lower or above the
// upper skips the node and all below it (a missing limit reads as empty,
// above which every name lies). In a leaf, the scan stops at the first
// name that sorts after the one sought, so a key is found only where every
// key before it sorts before it. A leaf that finds nothing, or finds a
// reference to no object, sends the search on to the next kid.
class NamedDests {
 public:
  NamedDests(const ObjectModel& model, const Dictionary* root) : model_(model), root_(root) {}

  // The value the tree holds under the text of `name`, where it holds one.
  const Object* find(std::string_view name) {
    if (!root_) return nullptr;
    std::set<const Dictionary*> searched;
    return search(*root_, decode_text_string(name), 0, searched);
  }

 private:
  struct Node {
    std::optional<std::pair<std::u32string, std::u32string>> limits;
    bool leaf = false;  // has a /Names array
    // Each key the leaf's scan finds, with its value as it stands.
    std::unordered_map<std::u32string, const Object*> names;
    std::vector<const Dictionary*> kids;
  };

  // A node met again in one search finds nothing it did not find before
  // (what it finds does not depend on the way there): a tree that loops
  // back on itself is searched once.
  const Object* search(const Dictionary& dict, const std::u32string& name, int level,
                       std::set<const Dictionary*>& searched) {
    if (level > kNameTreeLevels || !searched.insert(&dict).second) return nullptr;
    const Node& node = read(dict);
    if (node.limits && (name < node.limits->first || name > node.limits->second)) return nullptr;
    if (node.leaf) {
      auto it = node.names.find(name);
      return it == node.names.end() ? nullptr : direct(model_, it->second);
    }
    for (const Dictionary* kid : node.kids) {
      if (const Object* found = search(*kid, name, level + 1, searched)) return found;
    }
    return nullptr;
  }

  const Node& read(const Dictionary& dict) {
    auto [it, fresh] = nodes_.try_emplace(&dict);
    if (!fresh) return it->second;
    Node& node = it->second;
    if (const Array* limits = array_entry(model_, dict, "Limits")) {
      std::u32string left = tree_text(direct_item(model_, *limits, 0));
      std::u32string right = tree_text(direct_item(model_, *limits, 1));
      // Limits the wrong way round are put right, as PDFium's search puts
      // them right in the file: where only one is written, the lower
      // becomes the missing upper one, empty, and so is the upper.
      if (left > right) {
        if (limits->items.size() >= 2) {
          std::swap(left, right);
        } else {
          left = right;
        }
      }
      node.limits.emplace(std::move(left), std::move(right));
    }
    if (const Array* names = array_entry(model_, dict, "Names")) {
      node.leaf = true;
      std::optional<std::u32string> before;  // the greatest key read so far
      for (size_t i = 0; i + 1 < names->items.size(); i += 2) {
        std::u32string key = tree_text(direct_item(model_, *names, i));
        if (before && !(*before < key)) continue;
        before = key;
        node.names.emplace(std::move(key), &names->items[i + 1]);
      }
      return node;
    }
    if (const Array* kids = array_entry(model_, dict, "Kids")) {
      for (size_t i = 0; i < kids->items.size(); ++i) {
        const Object* kid = direct_item(model_, *kids, i);
        if (const Dictionary* kid_dict = kid ? kid->dict_or_stream_dict() : nullptr) node.kids.push_back(kid_dict);
      }
    }
    return node;
  }

  const ObjectModel& model_;
  const Dictionary* root_;
  std::unordered_map<const Dictionary*, Node> nodes_;
};

class OutlineReader {
 public:
  OutlineReader(const ObjectModel& model, const Dictionary& catalog, uint32_t page_count)
      : model_(model), catalog_(catalog), page_count_(page_count) {}

  // The page tree is not PDFium's, page for page: the pages read cannot
  // stand for its answers.
  bool pages_differ() const { return pages_differ_; }

  std::vector<OutlineNode> level(const Dictionary* first, uint32_t depth, uint32_t& budget) {
    std::vector<OutlineNode> out;
    for (const Dictionary* e = first; e && budget > 0; e = next(*e)) {
      budget -= 1;
      OutlineNode node;
      // The subtree is read before the entry's own title, so the budget is
      // spent in depth-first pre-order.
      if (depth < kOutlineMaxDepth) node.children = level(dict_entry(model_, *e, "First"), depth + 1, budget);
      node.title = outline_title(model_, *e);
      if (const Array* dest = entry_dest(*e)) {
        node.page = page_of(*dest);
        if (node.page) node.place = place_of(*dest);
      }
      out.push_back(std::move(node));
    }
    return out;
  }

 private:
  const Dictionary* next(const Dictionary& entry) const {
    const Dictionary* after = dict_entry(model_, entry, "Next");
    return after == &entry ? nullptr : after;
  }

  // The destination within the document an entry leads to: its /Dest, else
  // a go-to action's. A /Dest that is the very destination of a go-to into
  // another file (or an embedded one) names a page of that file: none.
  const Array* entry_dest(const Dictionary& entry) {
    const Dictionary* action = dict_entry(model_, entry, "A");
    const std::string kind = action ? action_kind(*action) : std::string();
    const bool go_to = kind == "GoTo";
    const bool elsewhere = kind == "GoToR" || kind == "GoToE";
    const Array* own = dest_of(direct_entry(model_, entry, "Dest"));
    if (own) {
      if (elsewhere && own == dest_of(direct_entry(model_, *action, "D"))) return nullptr;
      return own;
    }
    return go_to ? dest_of(direct_entry(model_, *action, "D")) : nullptr;
  }

  // An action's /S, where its /Type, if any, is /Action.
  std::string action_kind(const Dictionary& action) const {
    const Object* type = direct_entry(model_, action, "Type");
    if (type && type->as_name() && !type->is_name("Action")) return {};
    const Object* kind = action.get("S");
    return kind && kind->as_name() ? kind->as_name()->bytes : std::string();
  }

  // A destination array: written so, or named (a string or a name).
  const Array* dest_of(const Object* dest) {
    if (!dest) return nullptr;
    if (const std::string* name = string_or_name(dest)) return named(*name);
    return dest->as_array();
  }

  // A named destination, looked up in the /Names /Dests tree, then in the
  // catalog's /Dests dictionary (where older files keep them).
  const Array* named(const std::string& name) {
    if (!tree_) {
      const Dictionary* names = dict_entry(model_, catalog_, "Names");
      tree_.emplace(model_, names ? dict_entry(model_, *names, "Dests") : nullptr);
    }
    if (const Array* found = dest_array(tree_->find(name))) return found;
    const Dictionary* dests = dict_entry(model_, catalog_, "Dests");
    return dests ? dest_array(direct_entry(model_, *dests, name)) : nullptr;
  }

  // A named destination's value: the array, or a dictionary's /D.
  const Array* dest_array(const Object* value) const {
    if (!value) return nullptr;
    if (const Array* array = value->as_array()) return array;
    if (const Dictionary* dict = value->as_dict()) return array_entry(model_, *dict, "D");
    return nullptr;
  }

  // The page a destination names: a page object of the tree, or a page
  // number (0 for the first) within the document.
  std::optional<uint32_t> page_of(const Array& dest) {
    if (dest.items.empty()) return std::nullopt;
    const Object& first = dest.items[0];
    if (const auto id = first.as_reference()) {
      // By number alone: PDFium follows a reference whatever generation it
      // names.
      const auto& index = page_index();
      auto it = index.find(id->number);
      if (it == index.end()) return std::nullopt;
      return it->second;
    }
    const Object* number = direct(model_, &first);
    if (!number) return std::nullopt;
    if (const auto integer = number->as_integer(); integer && *integer >= 0 && *integer <= INT32_MAX) {
      return uint32_t(*integer);
    }
    // A real is cut toward zero.
    if (const auto real = number->as_real(); real && std::isfinite(*real) && *real > -1 && *real < 2147483648.0f) {
      return uint32_t(*real);
    }
    return std::nullopt;
  }

  // The place the destination names on its page, as dest_place reads it
  // from PDFium: the view's name, then its parameters (those the view
  // takes and the array holds).
  DestPlace place_of(const Array& dest) const {
    DestPlace place;
    if (dest.items.size() < 2) return place;
    const Object* view_entry = direct_item(model_, dest, 1);
    const std::string* view_bytes = string_or_name(view_entry);
    const std::string_view view = view_bytes ? std::string_view(*view_bytes) : std::string_view();
    const size_t given = dest.items.size() - 2;
    auto param = [&](size_t i, size_t takes) -> std::optional<float> {
      if (i >= std::min(given, takes)) return std::nullopt;
      const float value = number_or_zero(direct_item(model_, dest, 2 + i));
      if (!std::isfinite(value)) return std::nullopt;
      return value;
    };
    if (view == "XYZ") {
      // Only a name /XYZ with a zoom entry tells a coordinate left null
      // ("keep where it is") from 0.
      if (dest.items.size() < 5 || !view_entry->as_name()) return place;
      for (auto [index, side] : {std::pair{size_t(2), &place.left}, std::pair{size_t(3), &place.top}}) {
        const Object* value = direct_item(model_, dest, index);
        const std::optional<float> number = number_value(value);
        if (number && std::isfinite(*number)) *side = *number;
      }
    } else if (view == "FitH" || view == "FitBH") {
      // A null top reads as 0, the page's foot, where no entry leads.
      if (auto top = param(0, 1); top && *top != 0) place.top = top;
    } else if (view == "FitV" || view == "FitBV") {
      if (auto left = param(0, 1); left && *left != 0) place.left = left;
    } else if (view == "FitR") {
      place.left = param(0, 4);
      place.top = param(3, 4);
    }
    return place;
  }

  // Each page object's number and its place in the tree, walked when an
  // entry first leads to a page object (an outline of page numbers, or
  // of none, needs no walk of thousands of pages).
  const std::unordered_map<uint32_t, uint32_t>& page_index() {
    if (!page_index_) {
      const model::PageTreeWalk walk = model::walk_page_tree(model_);
      pages_differ_ = !walk.regular || walk.pages.size() != page_count_;
      page_index_.emplace();
      for (size_t i = 0; i < walk.pages.size(); ++i) page_index_->emplace(walk.pages[i].number, uint32_t(i));
    }
    return *page_index_;
  }

  const ObjectModel& model_;
  const Dictionary& catalog_;
  const uint32_t page_count_;
  std::optional<std::unordered_map<uint32_t, uint32_t>> page_index_;
  bool pages_differ_ = false;
  std::optional<NamedDests> tree_;
};

}  // namespace

std::optional<std::vector<OutlineNode>> read_outline_objects(const ObjectModel& model, uint32_t page_count) {
  const Dictionary* catalog = dict_entry(model, model.trailer, "Root");
  if (!catalog) return std::nullopt;
  std::vector<OutlineNode> out;
  if (const Dictionary* outlines = dict_entry(model, *catalog, "Outlines")) {
    OutlineReader reader(model, *catalog, page_count);
    uint32_t budget = kOutlineEntryBudget;
    out = reader.level(dict_entry(model, *outlines, "First"), 0, budget);
    if (reader.pages_differ()) return std::nullopt;
  }
  if (model.source && model.source->failed()) return std::nullopt;
  return out;
}

}  // namespace qv
