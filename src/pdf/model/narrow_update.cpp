// Narrowing PDFium's update after a content edit to the objects that edit
// can have changed. The objects are not read into a model: their text is
// scanned for the references and the page tree's entries, which keeps this
// a small part of the edit's own time even when the update holds the whole
// file.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pdf/model/file_text.h"
#include "pdf/model/model_io.h"
#include "pdf/model/page_tree.h"
#include "pdf/model/serialize.h"
#include "pdf/model/update_section.h"

namespace qv::model {

namespace {

enum class Tok { end, integer, name, keyword, open_dict, close_dict, open_array, close_array, other };

struct Token {
  Tok kind = Tok::end;
  std::string_view text;
  uint64_t value = 0;  // of an integer
};

// The tokens of object syntax from `pos` on; strings and comments are
// stepped over (a string is one token).
class Tokens {
 public:
  Tokens(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

  Token next() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_white_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= text_.size()) return {};
    const size_t start = pos_;
    const char c = text_[pos_];
    auto token = [&](Tok kind) { return Token{kind, text_.substr(start, pos_ - start)}; };
    if (c == '(') {
      int depth = 0;
      while (pos_ < text_.size()) {
        const char d = text_[pos_++];
        if (d == '\\') {
          ++pos_;
        } else if (d == '(') {
          ++depth;
        } else if (d == ')' && --depth == 0) {
          break;
        }
      }
      pos_ = std::min(pos_, text_.size());
      return token(Tok::other);
    }
    if (c == '<' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '<') {
      pos_ += 2;
      return token(Tok::open_dict);
    }
    if (c == '>' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
      pos_ += 2;
      return token(Tok::close_dict);
    }
    if (c == '<') {
      const size_t close = text_.find('>', pos_);
      pos_ = close == std::string_view::npos ? text_.size() : close + 1;
      return token(Tok::other);
    }
    if (c == '[' || c == ']') {
      ++pos_;
      return token(c == '[' ? Tok::open_array : Tok::close_array);
    }
    if (c == '/') {
      ++pos_;
      while (pos_ < text_.size() && !is_white_space(text_[pos_]) && !is_delimiter(text_[pos_])) ++pos_;
      return token(Tok::name);
    }
    if (is_delimiter(c)) {  // a stray ')', '>', '{' or '}'
      ++pos_;
      return token(Tok::other);
    }
    while (pos_ < text_.size() && !is_white_space(text_[pos_]) && !is_delimiter(text_[pos_])) ++pos_;
    Token word = token(Tok::keyword);
    if (word.text.size() <= 10 && std::all_of(word.text.begin(), word.text.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      word.kind = Tok::integer;
      for (char d : word.text) word.value = word.value * 10 + uint64_t(d - '0');
    }
    return word;
  }

  size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_;
};

// The numbers of the objects `text` refers to ("N G R"), up to its stream
// data or its end.
void references_in(std::string_view text, std::vector<uint32_t>& out) {
  Tokens tokens(text, 0);
  Token before, last;
  for (Token t = tokens.next(); t.kind != Tok::end; t = tokens.next()) {
    if (t.kind == Tok::keyword && (t.text == "stream" || t.text == "endobj")) break;
    if (t.kind == Tok::keyword && t.text == "R" && before.kind == Tok::integer && last.kind == Tok::integer &&
        before.value <= UINT32_MAX) {
      out.push_back(uint32_t(before.value));
    }
    before = last;
    last = t;
  }
}

// Steps over the value that starts with `first`; false when the text ends within it.
bool skip_value(Tokens& tokens, const Token& first) {
  if (first.kind == Tok::open_dict || first.kind == Tok::open_array) {
    int depth = 1;
    while (depth > 0) {
      const Token t = tokens.next();
      if (t.kind == Tok::end) return false;
      if (t.kind == Tok::open_dict || t.kind == Tok::open_array) ++depth;
      if (t.kind == Tok::close_dict || t.kind == Tok::close_array) --depth;
    }
    return true;
  }
  if (first.kind == Tok::integer) {
    // "N G R" is one value.
    Tokens ahead = tokens;
    const Token generation = ahead.next();
    const Token r = ahead.next();
    if (generation.kind == Tok::integer && r.kind == Tok::keyword && r.text == "R") tokens = ahead;
  }
  return first.kind != Tok::end;
}

struct Entry {
  std::string_view key;    // without its '/'
  std::string_view value;  // its text
};

// The entries of the dictionary that opens at `pos` of `text`; none when
// there is no dictionary there or it does not read.
std::optional<std::vector<Entry>> dictionary_entries(std::string_view text, size_t pos) {
  Tokens tokens(text, pos);
  if (tokens.next().kind != Tok::open_dict) return std::nullopt;
  std::vector<Entry> entries;
  for (;;) {
    const Token key = tokens.next();
    if (key.kind == Tok::close_dict) return entries;
    if (key.kind != Tok::name) return std::nullopt;
    const Token first = tokens.next();
    if (first.kind == Tok::end) return std::nullopt;
    const size_t start = size_t(first.text.data() - text.data());
    if (!skip_value(tokens, first)) return std::nullopt;
    entries.push_back(Entry{key.text.substr(1), text.substr(start, tokens.pos() - start)});
  }
}

// The dictionary of the object whose text is `object` ("N G obj <<…>>…").
std::optional<std::vector<Entry>> object_dictionary(std::string_view object) {
  Tokens tokens(object, 0);
  for (int i = 0; i < 3; ++i) tokens.next();
  return dictionary_entries(object, tokens.pos());
}

std::optional<std::string_view> entry_value(const std::vector<Entry>& entries, std::string_view key) {
  for (const Entry& e : entries) {
    if (e.key == key) return e.value;
  }
  return std::nullopt;
}

// The object a value "N G R" names.
std::optional<uint32_t> reference_value(std::string_view value) {
  Tokens tokens(value, 0);
  const Token number = tokens.next();
  const Token generation = tokens.next();
  const Token r = tokens.next();
  if (number.kind != Tok::integer || generation.kind != Tok::integer || r.text != "R" || number.value > UINT32_MAX) {
    return std::nullopt;
  }
  return uint32_t(number.value);
}

// Each object's text in the update, by number.
using ObjectTexts = std::unordered_map<uint32_t, std::string_view>;

// An update's objects as a store of the page tree's walk: a kid names an
// object of the update, a node where it has /Kids, a leaf where it has none.
struct UpdatePageTree {
  using Kid = uint32_t;
  using Id = uint32_t;
  struct Node {
    uint32_t number = 0;
    std::vector<uint32_t> kids;
  };
  const ObjectTexts& objects;

  std::pair<PageKid, Node> open(uint32_t number) const {
    auto object = objects.find(number);
    auto dict = object == objects.end() ? std::nullopt : object_dictionary(object->second);
    if (!dict) return {PageKid::passed, {}};
    auto kids = entry_value(*dict, "Kids");
    if (!kids) return {PageKid::page, {number, {}}};
    Node node{number, {}};
    references_in(*kids, node.kids);
    return {PageKid::node, std::move(node)};
  }
  static std::optional<uint32_t> id(uint32_t number) { return number; }
  static size_t kid_count(const Node& node) { return node.kids.size(); }
  static uint32_t kid(const Node& node, size_t index) { return node.kids[index]; }
};

// Finds each leaf of the page tree under `root` in order, with the nodes
// above it; false when the tree cannot be followed through the update.
// `tree` receives its nodes and leaves.
bool walk_pages(const ObjectTexts& objects, uint32_t root, std::unordered_set<uint32_t>& tree,
                std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& leaves) {
  UpdatePageTree store{objects};
  auto [role, node] = store.open(root);
  if (role == PageKid::passed) return false;
  tree.insert(root);
  if (role == PageKid::page) {
    leaves.emplace_back(root, std::vector<uint32_t>());
    return true;
  }
  struct Visitor {
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& leaves;
    std::unordered_set<uint32_t>& tree;
    std::vector<uint32_t> above;
    bool page(uint32_t number, const UpdatePageTree::Node&) {
      if (!tree.insert(number).second) return false;
      leaves.emplace_back(number, above);
      return true;
    }
    static bool passed(uint32_t, PassedKid) { return false; }
    bool enter(const uint32_t*, const UpdatePageTree::Node& node) {
      tree.insert(node.number);
      above.push_back(node.number);
      return true;
    }
    bool leave(const UpdatePageTree::Node&) {
      above.pop_back();
      return true;
    }
  } visitor{leaves, tree, {}};
  return walk_page_tree_nodes(store, std::move(node), std::optional<uint32_t>(root), visitor);
}

// An update's objects and cross-reference section, read for writing it
// again; none when it is not of the form read_appended_objects reads, or is
// encrypted or carries /XRefStm.
struct UpdateParts {
  std::string_view text;
  UpdateSection section;
  std::vector<Entry> trailer;
  std::vector<UpdateSection::Entry> by_place;  // in the order of the file
  ObjectTexts objects;
};

std::optional<UpdateParts> read_update_parts(std::span<const uint8_t> bytes, uint64_t start) {
  UpdateParts parts;
  parts.text = as_text(bytes);
  auto offset = read_startxref(bytes);
  if (!offset || *offset < start || *offset - start >= parts.text.size()) return std::nullopt;
  std::optional<UpdateSection> section = read_update_section(parts.text, size_t(*offset - start), start);
  if (!section) return std::nullopt;
  parts.section = std::move(*section);
  auto trailer = dictionary_entries(parts.section.dictionary, 0);
  if (!trailer || entry_value(*trailer, "Encrypt") || entry_value(*trailer, "XRefStm")) return std::nullopt;
  parts.trailer = std::move(*trailer);

  // Each object's text runs to where the next one starts (or the section).
  parts.by_place = parts.section.entries;
  std::sort(parts.by_place.begin(), parts.by_place.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  for (size_t i = 0; i < parts.by_place.size(); ++i) {
    const size_t end = i + 1 < parts.by_place.size() ? parts.by_place[i + 1].at : parts.section.at;
    parts.objects.emplace(parts.by_place[i].id.number,
                          parts.text.substr(parts.by_place[i].at, end - parts.by_place[i].at));
  }
  return parts;
}

// The update written again from `parts`: the objects `keep` holds, in their
// order, each as PDFium wrote it unless `replaced` gives its text, then the
// section in its own form with its trailer.
std::optional<std::vector<uint8_t>> write_update_parts(const UpdateParts& parts, uint64_t start,
                                                       const std::unordered_set<uint32_t>& keep,
                                                       const std::map<uint32_t, std::string>& replaced) {
  ByteBuffer out;
  out.push_back('\n');
  std::vector<UpdateEntry> entries;
  for (const UpdateSection::Entry& e : parts.by_place) {
    if (!keep.contains(e.id.number)) continue;
    entries.push_back(UpdateEntry{e.id.number, start + out.size(), e.id.generation});
    auto own = replaced.find(e.id.number);
    append_bytes(out, own != replaced.end() ? std::string_view(own->second) : parts.objects.at(e.id.number));
    if (out.back() != '\n' && out.back() != '\r') out.push_back('\n');
  }
  const uint64_t xref_offset = start + out.size();
  // A cross-reference stream keeps the number PDFium gave it.
  std::optional<uint64_t> own;
  if (parts.section.stream) {
    size_t pos = parts.section.at;
    own = read_integer(parts.text, pos);
    if (!own || *own > UINT32_MAX) return std::nullopt;
    entries.push_back(UpdateEntry{uint32_t(*own), xref_offset, 0});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  if (!parts.section.stream) {
    append_xref_table(out, entries);
    append_bytes(out, "trailer\n");
    append_bytes(out, parts.section.dictionary);
    out.push_back('\n');
  } else {
    const XrefStreamRows rows = xref_stream_rows(entries);
    append_integer(out, int64_t(*own));
    append_bytes(out, " 0 obj\n<< /Type /XRef /Index [");
    for (const auto& [first, count] : rows.runs) {
      append_integer(out, first);
      out.push_back(' ');
      append_integer(out, count);
      out.push_back(' ');
    }
    append_bytes(out, "] /W [1 ");
    append_integer(out, rows.width);
    append_bytes(out, " 2] /Length ");
    append_integer(out, int64_t(rows.data.size()));
    for (const Entry& e : parts.trailer) {
      if (e.key == "Type" || e.key == "Index" || e.key == "W" || e.key == "Length" || e.key == "Filter" ||
          e.key == "DecodeParms") {
        continue;
      }
      append_bytes(out, " /");
      append_bytes(out, e.key);
      out.push_back(' ');
      append_bytes(out, e.value);
    }
    append_bytes(out, " >>\nstream\n");
    append_bytes(out, rows.data);
    append_bytes(out, "\nendstream\nendobj\n");
  }
  append_bytes(out, "startxref\n");
  append_integer(out, int64_t(xref_offset));
  append_bytes(out, "\n%%EOF\n");
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> narrow_page_update(std::span<const uint8_t> bytes, uint64_t start,
                                                       std::span<const uint32_t> pages,
                                                       std::vector<uint32_t>* page_numbers) {
  if (pages.empty()) return std::nullopt;
  std::optional<UpdateParts> parts = read_update_parts(bytes, start);
  if (!parts) return std::nullopt;
  const ObjectTexts& objects = parts->objects;

  // The page tree, from the catalog.
  auto root = entry_value(parts->trailer, "Root");
  auto root_number = root ? reference_value(*root) : std::nullopt;
  auto catalog = root_number ? objects.find(*root_number) : objects.end();
  if (catalog == objects.end()) return std::nullopt;
  auto catalog_dict = object_dictionary(catalog->second);
  auto pages_value = catalog_dict ? entry_value(*catalog_dict, "Pages") : std::nullopt;
  auto pages_root = pages_value ? reference_value(*pages_value) : std::nullopt;
  if (!pages_root) return std::nullopt;
  std::unordered_set<uint32_t> tree;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> leaves;
  if (!walk_pages(objects, *pages_root, tree, leaves)) return std::nullopt;

  // What the edited pages reach, the rest of the page tree left out.
  std::unordered_set<uint32_t> kept;
  std::vector<uint32_t> pending;
  for (uint32_t page : pages) {
    if (page >= leaves.size()) return std::nullopt;
    pending.push_back(leaves[page].first);
    pending.insert(pending.end(), leaves[page].second.begin(), leaves[page].second.end());
  }
  if (page_numbers) {
    page_numbers->clear();
    for (uint32_t page : pages) page_numbers->push_back(leaves[page].first);
  }
  const std::unordered_set<uint32_t> own_tree(pending.begin(), pending.end());
  std::vector<uint32_t> referred;
  while (!pending.empty()) {
    const uint32_t number = pending.back();
    pending.pop_back();
    auto object = objects.find(number);
    if (object == objects.end() || !kept.insert(number).second) continue;
    referred.clear();
    references_in(object->second, referred);
    for (uint32_t to : referred) {
      if (kept.contains(to) || (tree.contains(to) && !own_tree.contains(to))) continue;
      pending.push_back(to);
    }
  }
  if (kept.size() == parts->section.entries.size()) return std::nullopt;
  return write_update_parts(*parts, start, kept, {});
}

std::optional<std::vector<uint8_t>> replace_update_objects(std::span<const uint8_t> bytes, uint64_t start,
                                                           const std::map<uint32_t, std::string>& replaced) {
  std::optional<UpdateParts> parts = read_update_parts(bytes, start);
  if (!parts) return std::nullopt;
  std::unordered_set<uint32_t> every;
  for (const auto& [number, text] : parts->objects) every.insert(number);
  for (const auto& [number, text] : replaced) {
    if (!every.contains(number)) return std::nullopt;
  }
  return write_update_parts(*parts, start, every, replaced);
}

}  // namespace qv::model
