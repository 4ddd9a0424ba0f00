#include "pdf/model/page_merge.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "pdf/model/content.h"
#include "pdf/model/file_id.h"
#include "pdf/model/helpers.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/object_copy.h"

namespace qv::model {

namespace {

uint64_t key_of(ObjectId id) { return (uint64_t(id.number) << 16) | id.generation; }

// At most this many objects are kept for a split's next document (tens of
// megabytes); past it, the ones kept are let go and it starts afresh.
constexpr size_t kMaxObjectsKept = 100'000;

// A reader of the file's objects for a copy. `read`, where given, keeps the
// objects read before (a split reads the same fonts and resources for one
// new document after another); streams are not kept: their data is most of
// a file.
ObjectReader file_reader(LazyFile& file, ReadObjects* read = nullptr) {
  return [&file, read](ObjectId id) -> std::optional<Object> {
    if (!read) return file.read(id);
    const uint64_t key = key_of(id);
    if (auto kept = read->find(key); kept != read->end()) return kept->second;
    std::optional<Object> object = file.read(id);
    if (object && !object->as_stream()) {
      if (read->size() >= kMaxObjectsKept) read->clear();
      read->emplace(key, *object);
    }
    return object;
  };
}

// Adds copies of `pages` (of the file `copy` reads), each under the next
// number of `out`, as kids of the node `parent`.
void add_pages(ObjectCopy& copy, std::vector<TreePage> pages, ObjectModel& out, ObjectId parent, Array& kids) {
  std::vector<uint32_t> numbers;
  numbers.reserve(pages.size());
  for (const TreePage& page : pages) {
    numbers.push_back(++out.max_number);
    copy.map_page(page.id, ObjectId{numbers.back(), 0});
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    Dictionary& dict = pages[i].dict;
    dict.remove("Parent");
    copy.renumber_entries(dict);
    dict.set("Type", Object::name("Page"));
    dict.set("Parent", Object::reference(parent));
    out.set_object(ObjectId{numbers[i], 0}, Object(std::move(dict)));
    kids.items.push_back(Object::reference(numbers[i]));
    copy.copy_pending();
  }
}

// The new document whole: `start`, then `out` with its page tree's root
// (`pages_id`, over `kids`), a catalog and an information dictionary,
// deflated at zlib's default level, or its fastest with `fastest`.
std::expected<std::vector<uint8_t>, std::string> write_new_file(PackedFileStart start, ObjectModel& out,
                                                                ObjectId pages_id, Array kids, bool fastest,
                                                                Dictionary catalog_entries = {}) {
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  const int64_t count = static_cast<int64_t>(kids.items.size());
  pages.set("Kids", Object(std::move(kids)));
  pages.set("Count", Object::integer(count));
  out.set_object(pages_id, Object(std::move(pages)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(pages_id));
  for (auto& [key, value] : catalog_entries) catalog.set(key, std::move(value));
  const ObjectId catalog_id = out.add_object(Object(std::move(catalog)));
  Dictionary info;
  info.set("Producer", Object::string("Quorvane PDF"));
  const ObjectId info_id = out.add_object(Object(std::move(info)));
  out.trailer.set("Root", Object::reference(catalog_id));
  out.trailer.set("Info", Object::reference(info_id));
  ensure_file_id(out);
  WriteOptions options;
  options.quick_compression = true;
  options.fastest_compression = fastest;
  return write_packed_after(std::move(start), out, options);
}

// The file's page tree where a copy can take its pages: it reads, holds as
// many pages as its root counts, and at least one.
std::optional<PageTree> tree_to_copy(LazyFile& file) {
  std::optional<PageTree> tree = read_page_tree(file);
  if (!tree || file.failed() || tree->count != int64_t(tree->pages.size()) || tree->pages.empty()) {
    return std::nullopt;
  }
  return tree;
}

}  // namespace

PageMerge::PageMerge(size_t expected_size)
    : out_(new_pdf_object_model()), start_(out_.version, expected_size + expected_size / 8 + 4096) {
  pages_id_ = ObjectId{++out_.max_number, 0};
}

bool PageMerge::append(std::span<const uint8_t> bytes, std::string title) {
  std::optional<LazyFile> file = LazyFile::open(bytes);
  if (!file) return false;
  std::optional<PageTree> tree = tree_to_copy(*file);
  if (!tree) return false;
  const ObjectReader read = file_reader(*file);
  ObjectCopy copy(read, out_, &start_);
  const size_t first = kids_.items.size();
  add_pages(copy, std::move(tree->pages), out_, pages_id_, kids_);
  if (copy.broken() || file->failed()) return false;
  // What names the pages beside them: copied with the same renumbering,
  // so that it names the pages' copies.
  FileParts parts;
  const Object* root = file->trailer().get("Root");
  auto root_id = root ? root->as_reference() : std::nullopt;
  std::optional<Object> catalog = root_id ? read(*root_id) : std::nullopt;
  if (catalog && catalog->as_dict()) {
    PartRoots roots = part_roots(*catalog->as_dict(), read);
    if (!roots.empty()) {
      for (Object* value : {&roots.dest_tree, &roots.dest_dict, &roots.outlines, &roots.labels}) copy.renumber(*value);
      copy.copy_pending();
      if (copy.broken() || file->failed()) return false;
      parts = take_file_parts(out_, roots);
    }
  }
  for (size_t i = first; i < kids_.items.size(); ++i) parts.pages.push_back(*kids_.items[i].as_reference());
  parts.title = std::move(title);
  runs_.push_back({files_.size(), 0, static_cast<uint32_t>(first), static_cast<uint32_t>(kids_.items.size() - first)});
  files_.push_back(std::move(parts));
  return true;
}

std::expected<std::vector<uint8_t>, std::string> PageMerge::write() && {
  Dictionary entries;
  if (std::any_of(files_.begin(), files_.end(), [](const FileParts& f) { return f.has_parts(); })) {
    join_file_parts(out_, entries, files_, runs_);
  }
  return write_new_file(std::move(start_), out_, pages_id_, std::move(kids_), false, std::move(entries));
}

std::optional<PageSplit> PageSplit::open(std::span<const uint8_t> bytes) {
  std::optional<LazyFile> file = LazyFile::open(bytes);
  if (!file) return std::nullopt;
  std::optional<PageTree> tree = tree_to_copy(*file);
  if (!tree || !tree->regular) return std::nullopt;
  return PageSplit(std::move(*file), std::move(tree->pages), bytes.size());
}

PageSplit::PageSplit(LazyFile file, std::vector<TreePage> pages, size_t file_size)
    : file_(std::move(file)), pages_(std::move(pages)), file_size_(file_size) {}

std::expected<std::vector<uint8_t>, std::string> PageSplit::write(std::span<const uint32_t> pages) {
  if (failed()) return std::unexpected(std::string("the file did not read as its cross-reference says"));
  std::vector<TreePage> chosen;
  chosen.reserve(pages.size());
  for (uint32_t index : pages) {
    if (index >= pages_.size()) return std::unexpected(std::string("no such page"));
    chosen.push_back(pages_[index]);
  }
  ObjectModel out = new_pdf_object_model();
  // Room for the pages' share of the file: most of a page's objects
  // (fonts, images) are its own or shared with its neighbours.
  const size_t share = pages_.empty() ? 0 : file_size_ / pages_.size() * pages.size();
  PackedFileStart start(out.version, share + 4096);
  const ObjectId pages_id{++out.max_number, 0};
  Array kids;
  ObjectCopy copy(file_reader(file_, &read_), out, &start);
  add_pages(copy, std::move(chosen), out, pages_id, kids);
  if (copy.broken() || file_.failed()) {
    broken_ = true;
    return std::unexpected(std::string("the file did not read as its cross-reference says"));
  }
  // A split makes a file per part, thousands for a long document: its
  // object streams are deflated at zlib's fastest level, a fraction of the
  // time for files hardly larger (the R manual's 2,415 pages 0.3% in all).
  return write_new_file(std::move(start), out, pages_id, std::move(kids), true);
}

}  // namespace qv::model
