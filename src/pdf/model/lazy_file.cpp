#include "pdf/model/lazy_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "pdf/model/content.h"
#include "pdf/model/file_text.h"
#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/page_tree.h"
#include "pdf/model/serialize.h"
#include "pdf/model/xref_table.h"

namespace qv::model {

namespace {

// A section's trailer names no more earlier sections than this.
constexpr int kMaxSections = 4096;

std::string_view text_of(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The unsigned integer at `pos` (after white space); `pos` moves past it.
std::optional<uint64_t> read_unsigned(std::string_view text, size_t& pos) {
  pos = skip_space_and_comments(text, pos);
  uint64_t value = 0;
  auto res = std::from_chars(text.data() + pos, text.data() + text.size(), value);
  if (res.ec != std::errc() || res.ptr == text.data() + pos) return std::nullopt;
  pos = static_cast<size_t>(res.ptr - text.data());
  return value;
}

bool read_keyword(std::string_view text, size_t& pos, std::string_view keyword) {
  pos = skip_space_and_comments(text, pos);
  if (text.substr(pos, keyword.size()) != keyword) return false;
  const size_t end = pos + keyword.size();
  if (end < text.size() && !is_white_space(static_cast<unsigned char>(text[end])) &&
      !is_delimiter(static_cast<unsigned char>(text[end]))) {
    return false;
  }
  pos = end;
  return true;
}

// A null entry of a dictionary is an absent one, as the whole model reads it.
void drop_null_entries(Object& object, int depth = 0) {
  if (depth > kMaxContentNesting) return;
  if (Dictionary* dict = object.dict_or_stream_dict()) {
    std::vector<std::string> nulls;
    for (auto& [key, value] : *dict) {
      if (value.is_null()) {
        nulls.push_back(key);
      } else {
        drop_null_entries(value, depth + 1);
      }
    }
    for (const auto& key : nulls) dict->remove(key);
  } else if (Array* array = object.as_array()) {
    for (Object& item : array->items) drop_null_entries(item, depth + 1);
  }
}

std::optional<int64_t> direct_integer(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  return value ? value->as_integer() : std::nullopt;
}

}  // namespace

std::optional<LazyFile> LazyFile::open(std::span<const uint8_t> bytes, std::shared_ptr<const void> keeper) {
  LazyFile file;
  file.bytes_ = bytes;
  file.keeper_ = std::move(keeper);
  const std::optional<uint64_t> start = read_startxref(bytes);
  if (!start || !file.read_sections(*start) || !file.have_trailer_ || file.failed_) return std::nullopt;
  return file;
}

bool LazyFile::read_sections(uint64_t at) {
  std::set<uint64_t> seen;
  const std::string_view text = text_of(bytes_);
  for (int i = 0; i < kMaxSections; ++i) {
    if (at >= text.size() || !seen.insert(at).second) return false;
    size_t pos = skip_space_and_comments(text, static_cast<size_t>(at));
    if (pos != at) loose_section_ = true;
    const bool table = xref_table_at(text, pos);
    if (i == 0) xref_form_ = table ? XrefForm::table : XrefForm::stream;
    if (table) {
      if (!read_table(pos)) return false;
    } else if (!read_stream_section(pos)) {
      return false;
    }
    const Dictionary& dict = section_;
    if (dict.has("Encrypt") || dict.has("XRefStm")) return false;
    if (!have_trailer_) {
      for (const auto& [key, value] : dict) {
        static constexpr std::string_view kStructural[] = {"Size", "Prev", "XRefStm", "Encrypt", "Type", "W",
                                                           "Index", "Length", "Filter", "DecodeParms", "DL"};
        if (std::find(std::begin(kStructural), std::end(kStructural), key) != std::end(kStructural)) continue;
        if (!value.is_null()) trailer_.set(key, value);
      }
      have_trailer_ = true;
    }
    const Object* prev = dict.get("Prev");
    if (!prev) {
      settle_entries();
      return true;
    }
    const std::optional<int64_t> next = prev->as_integer();
    if (!next || *next < 0) return false;
    at = static_cast<uint64_t>(*next);
  }
  return false;
}

bool LazyFile::read_table(size_t pos) {
  const std::optional<XrefTable> table = read_xref_table(text_of(bytes_), pos);
  if (!table) return false;
  if (!table->strict) loose_section_ = true;
  make_room_for_entries(table->entries.size());
  for (const XrefTableEntry& e : table->entries) {
    // A newer section's entry stands over an older one's.
    entries_.emplace_back(e.number,
                          Entry{.offset = e.offset, .generation = e.generation, .type = uint8_t(e.in_use ? 1 : 0)});
  }
  size_t at = table->dictionary_at;
  auto dict = parse_file_object(bytes_, at, &repeated_key_);
  if (!dict || !dict->as_dict()) return false;
  section_ = std::move(*dict->as_dict());
  return true;
}

bool LazyFile::read_stream_section(size_t pos) {
  const std::string_view text = text_of(bytes_);
  size_t at = pos;
  const std::optional<uint64_t> number = read_unsigned(text, at);
  const std::optional<uint64_t> generation = read_unsigned(text, at);
  if (!number || !generation || *number > UINT32_MAX || *generation > UINT16_MAX) return false;
  const ObjectId id{static_cast<uint32_t>(*number), static_cast<uint16_t>(*generation)};
  std::optional<Object> object = read_at(id, pos, false);
  const Stream* stream = object ? object->as_stream() : nullptr;
  // PDFium's incremental saves write their cross-reference stream without
  // /Type (and without "endobj"); other readers know it by where startxref
  // or /Prev points, as this does. A stream typed as anything else is not one.
  const Object* type = stream ? stream->dict.get("Type") : nullptr;
  if (!stream || (type ? !type->is_name("XRef") : !stream->dict.has("W"))) return false;
  const std::optional<int64_t> size = direct_integer(stream->dict, "Size");
  const std::optional<XrefStreamLayout> layout = xref_stream_layout(stream->dict);
  if (!size || *size < 0 || !layout) return false;
  bool cut_short = false;
  auto data = decode_stream(*stream, kMaxDecodedSize, &cut_short);
  if (!data) return false;
  if (cut_short || data->size() != layout->row_size() * layout->rows()) loose_section_ = true;
  const auto rows = read_xref_stream_rows(*data, *layout);
  if (!rows) return false;
  make_room_for_entries(rows->size());
  for (const XrefStreamRow& r : *rows) {
    Entry entry;
    if (r.type == 0) {
      entry.type = 0;
    } else if (r.type == 1) {
      if (r.third > UINT16_MAX) return false;
      entry = Entry{.offset = r.second, .generation = static_cast<uint16_t>(r.third), .type = 1};
    } else if (r.type == 2) {
      if (r.second > UINT32_MAX || r.third > UINT32_MAX) return false;
      entry = Entry{.offset = r.second, .index = static_cast<uint32_t>(r.third), .type = 2};
    } else {
      continue;  // a type no reader knows stands for the null object
    }
    entries_.emplace_back(r.number, entry);
  }
  section_ = stream->dict;
  section_streams_.insert(id.number);
  return true;
}

std::optional<Object> LazyFile::read_at(ObjectId id, uint64_t offset, bool count_length, bool data,
                                        std::span<const uint8_t>* stored) {
  const std::string_view text = text_of(bytes_);
  if (offset >= text.size()) return std::nullopt;
  size_t pos = static_cast<size_t>(offset);
  const std::optional<uint64_t> number = read_unsigned(text, pos);
  const std::optional<uint64_t> generation = read_unsigned(text, pos);
  if (number != id.number || generation != id.generation || !read_keyword(text, pos, "obj")) return std::nullopt;
  auto object = parse_file_object(bytes_, pos, &repeated_key_);
  if (!object) return std::nullopt;
  size_t after = skip_space_and_comments(text, pos);
  if (!read_keyword(text, after, "stream")) return std::move(*object);
  Dictionary* dict = object->as_dict();
  if (!dict) return std::nullopt;
  // The data starts after the end of line that follows the keyword.
  if (after < text.size() && text[after] == '\r') ++after;
  if (after < text.size() && text[after] == '\n') ++after;
  const Object* length_entry = dict->get("Length");
  std::optional<int64_t> length = length_entry ? length_entry->as_integer() : std::nullopt;
  if (!length && length_entry && length_entry->as_reference() && count_length) {
    const ObjectId length_id = *length_entry->as_reference();
    if (reading_.count(length_id)) return std::nullopt;
    reading_.insert(id);
    const std::optional<Object> value = read(length_id);
    reading_.erase(id);
    length = value ? value->as_integer() : std::nullopt;
  }
  if (!length || *length < 0 || static_cast<uint64_t>(*length) > text.size() - after) return std::nullopt;
  const size_t end = after + static_cast<size_t>(*length);
  size_t closing = skip_space_and_comments(text, end);
  if (!read_keyword(text, closing, "endstream")) return std::nullopt;
  Stream stream;
  stream.dict = std::move(*dict);
  if (stored) *stored = bytes_.subspan(after, static_cast<size_t>(*length));
  if (data && keeper_) {
    stream.content = StreamData(keeper_, bytes_.data() + after, end - after);
  } else if (data) {
    stream.content.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(after),
                          bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  stream.dict.set("Length", Object::integer(*length));
  return Object(std::move(stream));
}

std::optional<Object> LazyFile::read_packed(ObjectId id, const Entry& entry) {
  if (id.generation != 0 || entry.offset > UINT32_MAX) return std::nullopt;
  const uint32_t holder = static_cast<uint32_t>(entry.offset);
  std::shared_ptr<PackedStream> packed;
  for (const auto& [number, stream] : packed_) {
    if (number == holder) packed = stream;
  }
  if (!packed) {
    const Entry* found = entry_of(holder);
    if (!found || found->type != 1) return std::nullopt;
    std::optional<Object> object = read_at(ObjectId{holder, found->generation}, found->offset, true);
    const Stream* stream = object ? object->as_stream() : nullptr;
    if (!stream || !stream->dict.get("Type") || !stream->dict.get("Type")->is_name("ObjStm")) return std::nullopt;
    const std::optional<int64_t> n = direct_integer(stream->dict, "N");
    const std::optional<int64_t> first = direct_integer(stream->dict, "First");
    auto data = decode_stream(*stream);
    if (!n || !first || *n < 0 || *first < 0 || !data || static_cast<uint64_t>(*first) > data->size()) {
      return std::nullopt;
    }
    auto made = std::make_shared<PackedStream>();
    made->data = std::move(*data);
    const std::string_view header(reinterpret_cast<const char*>(made->data.data()), static_cast<size_t>(*first));
    size_t pos = 0;
    for (int64_t i = 0; i < *n; ++i) {
      const std::optional<uint64_t> number = read_unsigned(header, pos);
      const std::optional<uint64_t> offset = read_unsigned(header, pos);
      if (!number || !offset || *number > UINT32_MAX || *offset > made->data.size() - static_cast<size_t>(*first)) {
        return std::nullopt;
      }
      made->objects.emplace_back(static_cast<uint32_t>(*number), static_cast<size_t>(*first) + *offset);
    }
    packed = std::move(made);
    // Objects are mostly asked for in the order they were written: a few
    // streams decoded keep the memory a reading takes small.
    constexpr size_t kKeptStreams = 4;
    packed_.insert(packed_.begin(), {holder, packed});
    if (packed_.size() > kKeptStreams) packed_.pop_back();
  }
  size_t index = entry.index;
  if (index >= packed->objects.size() || packed->objects[index].first != id.number) {
    // Some writers list a stream's objects in another order than the
    // cross-reference's indexes say: readers find an object by its number
    // in the stream's own list, as this does.
    if (packed->by_number.empty()) {
      for (size_t i = 0; i < packed->objects.size(); ++i) packed->by_number.emplace(packed->objects[i].first, i);
    }
    auto found = packed->by_number.find(id.number);
    if (found == packed->by_number.end()) return std::nullopt;
    index = found->second;
  }
  size_t pos = packed->objects[index].second;
  auto object = parse_file_object(packed->data, pos, &repeated_key_);
  if (!object || object->as_stream()) return std::nullopt;
  return std::move(*object);
}

bool LazyFile::places_every_object() const {
  const std::string_view text = text_of(bytes_);
  for (const auto& [number, entry] : entries_) {
    // A look at every object's place reads most of the file.
    note_held_object_read();
    if (entry.type == 1 && !object_stands_at(text, entry.offset, number, entry.generation)) return false;
    if (entry.type == 2) {
      const Entry* holder = entry.offset <= UINT32_MAX ? entry_of(static_cast<uint32_t>(entry.offset)) : nullptr;
      if (!holder || holder->type != 1 || holder->generation != 0) return false;
    }
  }
  return true;
}

uint32_t LazyFile::highest_number() const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->second.type != 0) return it->first;
  }
  return 0;
}

bool LazyFile::has_nonzero_generation() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const auto& item) { return item.second.type == 1 && item.second.generation != 0; });
}

std::optional<uint16_t> LazyFile::generation_of(uint32_t number) const {
  const Entry* found = entry_of(number);
  if (!found || found->type == 0) return std::nullopt;
  return found->generation;
}

const LazyFile::Entry* LazyFile::entry_of(uint32_t number) const {
  if (!entries_settled_) {
    // While the sections are read (an object they need, such as a /Length
    // kept apart): the first listed is the newest section's.
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [number](const NumberedEntry& item) { return item.first == number; });
    return found == entries_.end() ? nullptr : &found->second;
  }
  auto found = std::lower_bound(entries_.begin(), entries_.end(), number,
                                [](const NumberedEntry& item, uint32_t n) { return item.first < n; });
  return found == entries_.end() || found->first != number ? nullptr : &found->second;
}

void LazyFile::make_room_for_entries(size_t more) {
  // A section's entries taken in one piece: grown a row at a time, a large
  // file's list moved to fresh memory at every doubling.
  const size_t needed = entries_.size() + more;
  if (needed > entries_.capacity()) entries_.reserve(std::max(needed, 2 * entries_.capacity()));
}

void LazyFile::settle_entries() {
  // One section numbered in order (most files) is settled as it stands:
  // sorting takes a buffer the size of the list.
  const auto out_of_order = [](const NumberedEntry& a, const NumberedEntry& b) { return a.first >= b.first; };
  if (std::adjacent_find(entries_.begin(), entries_.end(), out_of_order) != entries_.end()) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const NumberedEntry& a, const NumberedEntry& b) { return a.first < b.first; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const NumberedEntry& a, const NumberedEntry& b) { return a.first == b.first; }),
                   entries_.end());
  }
  entries_.shrink_to_fit();
  entries_settled_ = true;
}

std::optional<Object> LazyFile::read(ObjectId id, bool data, std::span<const uint8_t>* stored) {
  const Entry* found = entry_of(id.number);
  if (!found || found->type == 0) return std::nullopt;
  const Entry& entry = *found;
  if (entry.type == 1 && entry.generation != id.generation) return std::nullopt;
  // A reading of thousands of objects (a page tree, the whole file) does
  // not keep what it read of a mapped file in the process's memory.
  note_held_object_read();
  std::optional<Object> object =
      entry.type == 1 ? read_at(id, entry.offset, true, data, stored) : read_packed(id, entry);
  if (!object) {
    failed_ = true;
    return std::nullopt;
  }
  drop_null_entries(*object);
  return object;
}

namespace {

// Strings take the form the whole model's reader gives them, so that a file
// read either way is written back the same. False where a name holds a '#'
// or a NUL: a '#' that escapes nothing, or one written as #23, which qpdf
// reads in its own way (the whole model's reader undoes it); such a file is
// left to it.
bool plain_name(std::string_view bytes) { return bytes.find_first_of(std::string_view("#\0", 2)) == std::string_view::npos; }

// Whether every name in `object` is plain; a walk over a mutable object
// also settles the form of each string it passes.
template <typename O>
bool walk_names(O& object, int depth) {
  if (depth > kMaxContentNesting) return true;
  if (auto* dict = object.dict_or_stream_dict()) {
    for (auto& [key, value] : *dict) {
      if (!plain_name(key) || !walk_names(value, depth + 1)) return false;
    }
  } else if (auto* array = object.as_array()) {
    for (auto& item : array->items) {
      if (!walk_names(item, depth + 1)) return false;
    }
  } else if (const Name* name = object.as_name()) {
    return plain_name(name->bytes);
  } else if constexpr (!std::is_const_v<O>) {
    if (auto* string = std::get_if<String>(&object.value())) string->form = natural_string_form(string->bytes);
  }
  return true;
}

bool settle_values(Object& object) { return walk_names(object, 0); }

}  // namespace

bool holds_plain_names(const Object& object, int depth) { return walk_names(object, depth); }

namespace {

bool is_structural(const Object& object) {
  const Stream* stream = object.as_stream();
  const Object* type = stream ? stream->dict.get("Type") : nullptr;
  return type && (type->is_name("ObjStm") || type->is_name("XRef"));
}

// A file read object by object as a store of the page tree's walk: a kid
// is a reference to a dictionary (anything else is neither page nor node),
// a page where it is typed /Page or has neither /Kids nor the type /Pages.
struct LazyPageTree {
  using Kid = Object;
  using Id = ObjectId;
  struct Node {
    Dictionary dict;
    const Array* kids() const {
      const Object* kids = dict.get("Kids");
      return kids ? kids->as_array() : nullptr;
    }
  };
  LazyFile& file;

  std::pair<PageKid, Node> open(const Object& kid) {
    const std::optional<ObjectId> id = kid.as_reference();
    std::optional<Object> node = id ? file.read(*id) : std::nullopt;
    Dictionary* dict = node ? node->as_dict() : nullptr;
    if (!dict) return {PageKid::passed, {}};
    const PageKid role = is_page(*dict) ? PageKid::page : PageKid::node;
    return {role, Node{std::move(*dict)}};
  }
  static std::optional<ObjectId> id(const Object& kid) { return kid.as_reference(); }
  static size_t kid_count(const Node& node) { return node.kids() ? node.kids()->items.size() : 0; }
  static Object kid(const Node& node, size_t index) { return node.kids()->items[index]; }
  static bool is_page(const Dictionary& dict) {
    return has_type(dict, "Page") || (!dict.get("Kids") && !has_type(dict, "Pages"));
  }
};

// The walk of read_page_tree: any damage ends it, and what the nodes above
// a page hold of kInheritablePageKeys is put on the page.
struct TreeWalk {
  bool keep_dicts = true;
  PageTree tree;
  std::set<ObjectId> pages_met;
  struct Level {
    Dictionary inherited;
    std::optional<int64_t> count;
    size_t pages_before = 0;
  };
  std::vector<Level> way;

  bool page(const Object& kid, LazyPageTree::Node& node) {
    if (!pages_met.insert(*kid.as_reference()).second) return false;
    Dictionary& dict = node.dict;
    if (dict.get("Kids") || !has_type(dict, "Page")) tree.regular = false;
    if (!keep_dicts) {
      tree.pages.push_back({*kid.as_reference(), {}});
      return true;
    }
    for (std::string_view key : kInheritablePageKeys) {
      if (const Object* value = way.back().inherited.get(key); value && !dict.has(key)) {
        dict.set(std::string(key), *value);
      }
    }
    tree.pages.push_back({*kid.as_reference(), std::move(dict)});
    return true;
  }
  static bool passed(const Object&, PassedKid) { return false; }
  bool enter(const Object* kid, const LazyPageTree::Node& node) {
    const Dictionary& dict = node.dict;
    const Object* count_entry = dict.get("Count");
    const std::optional<int64_t> count = count_entry ? count_entry->as_integer() : std::nullopt;
    if (!kid) tree.count = count;
    if (!has_type(dict, "Pages")) tree.regular = false;
    if (!node.kids()) return false;
    Level level{way.empty() ? Dictionary() : way.back().inherited, count, tree.pages.size()};
    for (std::string_view key : kInheritablePageKeys) {
      if (const Object* value = dict.get(key)) {
        level.inherited.set(std::string(key), *value);
        if (kid) tree.inner_nodes_pass_entries = true;
      }
    }
    way.push_back(std::move(level));
    return true;
  }
  bool leave(const LazyPageTree::Node&) {
    if (way.back().count != int64_t(tree.pages.size() - way.back().pages_before)) tree.regular = false;
    way.pop_back();
    return true;
  }
};

// The entry's box as (min x, min y, max x, max y), where it is an array
// (itself perhaps a reference) of four numbers.
std::optional<std::array<float, 4>> plain_box(LazyFile& file, const Dictionary& page, std::string_view key) {
  const Object* entry = page.get(key);
  if (!entry) return std::nullopt;
  std::optional<Object> read;
  if (const auto id = entry->as_reference()) {
    read = file.read(*id);
    entry = read ? &*read : nullptr;
  }
  const Array* array = entry ? entry->as_array() : nullptr;
  if (!array || array->items.size() != 4) return std::nullopt;
  std::array<float, 4> v{};
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<float> number = array->items[i].as_number();
    if (!number || !std::isfinite(*number)) return std::nullopt;
    v[i] = *number;
  }
  return std::array<float, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                              std::max(v[1], v[3])};
}

}  // namespace

bool LazyFile::for_each_object(const std::function<bool(ObjectId, Object&)>& visit, bool data,
                               const WorkProgress* progress) {
  std::set<uint32_t> holders;
  uint64_t total = 0;
  for (const auto& [number, entry] : entries_) {
    if (entry.type == 0 || number == 0) continue;
    ++total;
    if (entry.type == 2) holders.insert(static_cast<uint32_t>(entry.offset));
  }
  uint64_t done = 0;
  auto take = [&](uint32_t number, uint16_t generation) {
    const ObjectId id{number, generation};
    std::optional<Object> object = read(id, data);
    if (!object) return !failed_;
    return visit(id, *object);
  };
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> in_streams;  // holder, index, number
  for (const auto& [number, entry] : entries_) {
    if (entry.type == 0 || number == 0) continue;
    if (object_handled(progress, ++done, total)) return false;
    if (entry.type == 2) {
      in_streams.emplace_back(static_cast<uint32_t>(entry.offset), entry.index, number);
      continue;
    }
    if (holders.count(number)) continue;
    if (!take(number, entry.generation)) return false;
  }
  std::sort(in_streams.begin(), in_streams.end());
  for (const auto& [holder, index, number] : in_streams) {
    if (object_handled(progress, ++done, total)) return false;
    if (!take(number, 0)) return false;
  }
  return !failed_;
}

bool LazyFile::read_all(ObjectModel& out, const WorkProgress* progress) {
  for (const auto& [number, entry] : entries_) {
    if (entry.type != 0 && number != 0 && entry.generation != 0) return false;
  }
  const bool read = for_each_object(
      [&](ObjectId id, Object& object) {
        if (is_structural(object) || section_streams_.contains(id.number)) return true;
        if (!settle_values(object)) return false;
        out.objects.insert_or_assign(id, std::move(object));
        out.max_number = std::max(out.max_number, id.number);
        return true;
      },
      true, progress);
  return read && !repeated_key_;
}

std::optional<PageTree> read_page_tree(LazyFile& file, bool keep_dicts) {
  const Object* root_ref = file.trailer().get("Root");
  if (!root_ref || !root_ref->as_reference()) return std::nullopt;
  const std::optional<Object> catalog = file.read(*root_ref->as_reference(), false);
  const Dictionary* catalog_dict = catalog ? catalog->as_dict() : nullptr;
  const Object* tree = catalog_dict ? catalog_dict->get("Pages") : nullptr;
  if (!tree || !tree->as_reference()) return std::nullopt;
  LazyPageTree store{file};
  auto [role, root] = store.open(*tree);
  // The root itself must be a node.
  if (role != PageKid::node) return std::nullopt;
  TreeWalk walk;
  walk.keep_dicts = keep_dicts;
  if (!walk_page_tree_nodes(store, std::move(root), tree->as_reference(), walk)) return std::nullopt;
  return std::move(walk.tree);
}

std::optional<std::pair<float, float>> plain_page_size(LazyFile& file, const Dictionary& page) {
  std::optional<std::array<float, 4>> box = plain_box(file, page, "MediaBox");
  if (!box || !((*box)[2] > (*box)[0]) || !((*box)[3] > (*box)[1])) return std::nullopt;
  if (page.has("CropBox")) {
    const std::optional<std::array<float, 4>> crop = plain_box(file, page, "CropBox");
    if (!crop) return std::nullopt;
    box = std::array<float, 4>{std::max((*crop)[0], (*box)[0]), std::max((*crop)[1], (*box)[1]),
                               std::min((*crop)[2], (*box)[2]), std::min((*crop)[3], (*box)[3])};
    if (!((*box)[2] > (*box)[0]) || !((*box)[3] > (*box)[1])) return std::nullopt;
  }
  int64_t quarter_turns = 0;
  if (const Object* rotate = page.get("Rotate")) {
    const std::optional<int64_t> degrees = rotate->as_integer();
    if (!degrees || *degrees % 90 != 0) return std::nullopt;
    quarter_turns = *degrees / 90;
  }
  const float width = (*box)[2] - (*box)[0];
  const float height = (*box)[3] - (*box)[1];
  if (quarter_turns % 2 != 0) return std::pair<float, float>{height, width};
  return std::pair<float, float>{width, height};
}

namespace {

// What the listings read, gathered from a lazy reading of the file.
class ListingReach {
 public:
  ListingReach(LazyFile& file, ObjectModel& out) : file_(file), out_(out) {}

  // The object under `id`, taken into the model; null when there is none.
  Object* take(ObjectId id, bool data = true) {
    if (auto it = out_.objects.find(id); it != out_.objects.end()) return &it->second;
    if (absent_.count(id)) return nullptr;
    std::optional<Object> object = file_.read(id, data);
    if (!object) {
      absent_.insert(id);
      return nullptr;
    }
    out_.max_number = std::max(out_.max_number, id.number);
    return &out_.objects.emplace(id, std::move(*object)).first->second;
  }

  // The value, its references taken `steps` steps on, not through the
  // entries that lead to other pages, other annotations, actions or
  // resources (the listings read none of them).
  void follow(const Object& value, int steps, int depth = 0) {
    if (steps <= 0 || depth > kMaxContentNesting || file_.failed()) return;
    if (auto id = value.as_reference()) {
      int& done = followed_[*id];
      if (done >= steps) return;
      done = steps;
      if (const Object* object = take(*id)) follow_inside(*object, steps - 1, depth + 1);
      return;
    }
    follow_inside(value, steps, depth);
  }

  void follow_inside(const Object& value, int steps, int depth) {
    if (const Dictionary* dict = value.dict_or_stream_dict()) {
      for (const auto& [key, item] : *dict) {
        if (!skipped(key)) follow(item, steps, depth + 1);
      }
    } else if (const Array* array = value.as_array()) {
      for (const Object& item : array->items) follow(item, steps, depth + 1);
    }
  }

  // The value itself, resolved and taken when it is a reference.
  const Object* resolve(const Object* value) {
    if (!value) return nullptr;
    if (auto id = value->as_reference()) return take(*id);
    return value;
  }

  // This reading as a store of the page tree's walk, each dictionary a node.
  struct KidsStore {
    using Kid = const Object*;
    using Id = ObjectId;
    struct Node {
      const Dictionary* dict = nullptr;
      const Array* kids = nullptr;
    };
    ListingReach& reach;
    std::pair<PageKid, Node> open(const Object* kid) {
      const std::optional<ObjectId> id = kid->as_reference();
      const Object* node = id ? reach.take(*id) : nullptr;
      const Dictionary* dict = node ? node->as_dict() : nullptr;
      if (!dict) return {PageKid::passed, {}};
      return {PageKid::node, Node{dict, reach.array_at(dict->get("Kids"))}};
    }
    static std::optional<ObjectId> id(const Object* kid) { return kid->as_reference(); }
    static size_t kid_count(const Node& node) { return node.kids ? node.kids->items.size() : 0; }
    static const Object* kid(const Node& node, size_t index) { return &node.kids->items[index]; }
  };

  // Walks a tree of dictionaries from `roots` down through their /Kids
  // (the page tree's walk), each node once, in order: `visit` is given each
  // node's id and dictionary.
  template <class Visit>
  void walk_kids(const Array& roots, Visit visit) {
    KidsStore store{*this};
    struct Visitor {
      LazyFile& file;
      Visit& visit;
      static bool page(const Object*, const KidsStore::Node&) { return true; }
      bool passed(const Object*, PassedKid) const { return !file.failed(); }
      bool enter(const Object* const* kid, const KidsStore::Node& node) {
        if (file.failed()) return false;
        if (kid) visit(*(*kid)->as_reference(), *node.dict);
        return !file.failed();
      }
      static bool leave(const KidsStore::Node&) { return true; }
    } visitor{file_, visit};
    KidsStore::Node root{nullptr, &roots};
    walk_page_tree_nodes(store, root, std::nullopt, visitor);
  }

  void pages(const Object& root) {
    Array roots;
    roots.items.push_back(root);
    walk_kids(roots, [&](ObjectId, const Dictionary& dict) {
      for (const char* key : {"MediaBox", "CropBox", "Rotate"}) {
        if (const Object* entry = dict.get(key)) follow(*entry, 2);
      }
      if (const Array* annots = array_at(dict.get("Annots"))) {
        for (const Object& item : annots->items) annotation(item);
      }
      if (const Object* contents = dict.get("Contents")) page_contents(*contents);
    });
  }

  // A page's content streams, their dictionaries alone.
  void page_contents(const Object& contents) {
    const Object* value = &contents;
    if (auto id = contents.as_reference()) value = take(*id, false);
    if (const Array* parts = value ? value->as_array() : nullptr) {
      for (const Object& part : parts->items) {
        if (auto id = part.as_reference()) take(*id, false);
      }
    }
  }

  // An annotation of a page's /Annots. Links and pop-ups (tens of
  // thousands in a manual) are kept with their subtype alone: the listings
  // pass over them by it.
  void annotation(const Object& item) {
    const std::optional<ObjectId> id = item.as_reference();
    if (!id || followed_.count(*id)) {
      follow(item, kSteps);
      return;
    }
    Object* object = take(*id);
    const Dictionary* dict = object ? object->as_dict() : nullptr;
    const Object* subtype = dict ? dict->get("Subtype") : nullptr;
    if (subtype && (subtype->is_name("Link") || subtype->is_name("Popup"))) {
      Dictionary kept;
      kept.append_new("Subtype", *subtype);
      *object = Object(std::move(kept));
      followed_[*id] = kSteps;
      return;
    }
    follow(item, kSteps);
  }

  void form(const Object& entry) {
    const Object* form = resolve(&entry);
    const Dictionary* dict = form ? form->as_dict() : nullptr;
    if (!dict) return;
    for (const auto& [key, item] : *dict) {
      if (key != "Fields" && !skipped(key)) follow(item, 2);
    }
    if (const Array* fields = array_at(dict->get("Fields"))) {
      walk_kids(*fields, [&](ObjectId id, const Dictionary&) { follow(Object(id), kSteps); });
    }
  }

 private:
  // Steps from an annotation or a field to what its entries name: an
  // appearance dictionary, its states, a choice's options and their pairs.
  static constexpr int kSteps = 4;

  static bool skipped(std::string_view key) {
    static constexpr std::string_view kElsewhere[] = {"P",  "Parent",    "Popup", "IRT", "A",  "AA",       "Dest",
                                                      "Kids", "DR",      "Resources", "XFA", "OC", "PA", "Pg",
                                                      "Metadata", "StructParent"};
    return std::find(std::begin(kElsewhere), std::end(kElsewhere), key) != std::end(kElsewhere);
  }

  const Array* array_at(const Object* entry) {
    const Object* value = resolve(entry);
    return value ? value->as_array() : nullptr;
  }

  LazyFile& file_;
  ObjectModel& out_;
  std::map<ObjectId, int> followed_;
  std::set<ObjectId> absent_;
};

}  // namespace

std::optional<ObjectModel> read_listing_objects(std::span<const uint8_t> bytes) {
  std::optional<LazyFile> file = LazyFile::open(bytes);
  if (!file) return std::nullopt;
  ObjectModel out;
  out.trailer = file->trailer();
  ListingReach reach(*file, out);
  const Object* root_entry = out.trailer.get("Root");
  const Object* catalog = reach.resolve(root_entry);
  if (const Dictionary* dict = catalog ? catalog->as_dict() : nullptr) {
    if (const Object* pages = dict->get("Pages")) reach.pages(*pages);
    if (const Object* form = dict->get("AcroForm")) reach.form(*form);
  }
  if (file->failed()) return std::nullopt;
  return out;
}

namespace {

// The objects of a file read where its cross-reference puts them, each
// once, kept for the models that stand on the file.
class LazySource final : public ObjectSource {
 public:
  LazySource(std::shared_ptr<const HeldBytes> bytes, LazyFile file)
      : bytes_(std::move(bytes)), file_(std::move(file)) {}

  const Object* find(ObjectId id) override {
    auto it = read_.find(id);
    if (it == read_.end()) it = read_.emplace(id, file_.read(id)).first;
    return it->second ? &*it->second : nullptr;
  }
  bool failed() const override { return file_.failed(); }
  std::optional<uint16_t> generation_of(uint32_t number) const override { return file_.generation_of(number); }

 private:
  std::shared_ptr<const HeldBytes> bytes_;  // what file_ reads
  LazyFile file_;
  std::map<ObjectId, std::optional<Object>> read_;
};

// The header's version ("%PDF-1.7"), as the whole model's reader takes it.
std::string header_version(std::span<const uint8_t> bytes) {
  const std::string_view text = text_of(bytes.first(std::min<size_t>(bytes.size(), 1024)));
  const size_t at = text.find("%PDF-");
  if (at != std::string_view::npos && at + 7 < text.size()) {
    const std::string_view v = text.substr(at + 5, 3);
    if (v[0] >= '0' && v[0] <= '9' && v[1] == '.' && v[2] >= '0' && v[2] <= '9') return std::string(v);
  }
  return "1.4";
}

}  // namespace

namespace {

std::optional<ObjectModel> read_whole(LazyFile& file, std::span<const uint8_t> bytes, const WorkProgress* progress) {
  ObjectModel model;
  model.version = header_version(bytes);
  model.trailer = file.trailer();
  Object trailer(std::move(model.trailer));
  if (!settle_values(trailer)) return std::nullopt;
  model.trailer = std::move(*trailer.as_dict());
  model.xref_form = file.xref_form();
  if (!file.read_all(model, progress)) return std::nullopt;
  return model;
}

}  // namespace

std::optional<ObjectModel> read_straight_file(LazyFile& file, std::span<const uint8_t> bytes,
                                              const WorkProgress* progress) {
  std::optional<FileTail> tail = read_file_tail(bytes);
  // qpdf takes a /Size that is not one more than the highest number for
  // damage, and the model it reads for a repaired one.
  if (!tail || tail->xref_size != uint64_t(file.highest_number()) + 1) return std::nullopt;
  std::optional<ObjectModel> model = read_whole(file, bytes, progress);
  if (model) model->file_tail = tail;
  return model;
}

std::optional<ObjectModel> read_straight_file(std::span<const uint8_t> bytes, const WorkProgress* progress,
                                              std::shared_ptr<const void> keeper) {
  std::optional<LazyFile> file = LazyFile::open(bytes, std::move(keeper));
  if (!file) return std::nullopt;
  return read_straight_file(*file, bytes, progress);
}

std::optional<ObjectModel> lazy_model(std::shared_ptr<const HeldBytes> bytes) {
  if (!bytes) return std::nullopt;
  const std::span<const uint8_t> held(*bytes);
  std::optional<LazyFile> file = LazyFile::open(held, bytes);
  std::optional<FileTail> tail = file ? read_file_tail(held) : std::nullopt;
  if (!tail) return std::nullopt;
  ObjectModel model;
  model.version = header_version(held);
  model.trailer = file->trailer();
  model.xref_form = file->xref_form();
  model.file_tail = tail;
  model.max_number = tail->xref_size - 1;
  model.source = std::make_shared<LazySource>(std::move(bytes), std::move(*file));
  return model;
}

}  // namespace qv::model
