#include "pdf/model/page_merge.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "pdf/model/content.h"
#include "pdf/model/file_id.h"
#include "pdf/model/helpers.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"

namespace qv::model {

namespace {

uint64_t key_of(ObjectId id) { return (uint64_t(id.number) << 16) | id.generation; }

// At most this many objects are kept for a split's next document (tens of
// megabytes); past it, the ones kept are let go and it starts afresh.
constexpr size_t kMaxObjectsKept = 100'000;

// Copies what one file's pages reach into the new document, renumbered.
class FileCopy {
 public:
  // `read`, where given, keeps the objects read before (a split reads the
  // same fonts and resources for one new document after another).
  FileCopy(LazyFile& file, ObjectModel& out, PackedFileStart& streams, ReadObjects* read = nullptr)
      : file_(file), out_(out), streams_(streams), read_(read) {}

  // The page's copy takes this number: references to the page from any
  // object of its file name the copy.
  void map_page(ObjectId id, uint32_t number) { mapped_[key_of(id)] = number; }

  // Every reference in `object` renumbered; the objects they name are
  // copied in turn by copy_pending.
  void renumber(Object& object, int depth = 0) {
    if (depth > kMaxContentNesting) {
      broken_ = true;
      return;
    }
    if (const std::optional<ObjectId> id = object.as_reference()) {
      object = map(*id);
    } else if (Array* array = object.as_array()) {
      for (Object& item : array->items) renumber(item, depth + 1);
    } else if (Dictionary* dict = object.dict_or_stream_dict()) {
      renumber_entries(*dict, depth);
    }
  }

  void renumber_entries(Dictionary& dict, int depth = 0) {
    bool nulled = false;
    for (auto& [key, value] : dict) {
      renumber(value, depth + 1);
      nulled = nulled || value.is_null();
    }
    if (!nulled) return;
    // A null entry is an absent one.
    Dictionary kept;
    for (auto& [key, value] : dict) {
      if (!value.is_null()) kept.append_new(std::move(key), std::move(value));
    }
    dict = std::move(kept);
  }

  void copy_pending() {
    while (!pending_.empty() && !broken_) {
      auto [number, object] = std::move(pending_.back());
      pending_.pop_back();
      renumber(object);
      if (const Stream* stream = object.as_stream()) {
        // Written at once: its data need not wait in the model.
        streams_.add_stream(number, *stream, out_);
      } else {
        out_.set_object(ObjectId{number, 0}, std::move(object));
      }
    }
  }

  bool broken() const { return broken_ || file_.failed(); }

 private:
  // The copy's reference for `id`: null for an object the file does not
  // have, and for page tree nodes, catalogs and pages outside the tree
  // (copying them would carry the whole source document along).
  Object map(ObjectId id) {
    const uint64_t key = key_of(id);
    if (auto found = mapped_.find(key); found != mapped_.end()) {
      return found->second ? Object::reference(found->second) : Object();
    }
    std::optional<Object> object = read(id);
    const Dictionary* dict = object ? object->dict_or_stream_dict() : nullptr;
    if (!object || (dict && (has_type(*dict, "Page") || has_type(*dict, "Pages") || has_type(*dict, "Catalog")))) {
      mapped_[key] = 0;
      return Object();
    }
    const uint32_t number = ++out_.max_number;
    mapped_[key] = number;
    pending_.emplace_back(number, std::move(*object));
    return Object::reference(number);
  }

  // The object from the file, or a copy of the one read before. Streams
  // are not kept: their data is most of a file.
  std::optional<Object> read(ObjectId id) {
    if (!read_) return file_.read(id);
    const uint64_t key = key_of(id);
    if (auto kept = read_->find(key); kept != read_->end()) return kept->second;
    std::optional<Object> object = file_.read(id);
    if (object && !object->as_stream()) {
      if (read_->size() >= kMaxObjectsKept) read_->clear();
      read_->emplace(key, *object);
    }
    return object;
  }

  LazyFile& file_;
  ObjectModel& out_;
  PackedFileStart& streams_;
  ReadObjects* read_;
  std::unordered_map<uint64_t, uint32_t> mapped_;  // 0: written as null
  std::vector<std::pair<uint32_t, Object>> pending_;
  bool broken_ = false;
};

// Adds copies of `pages` (of the file `copy` reads), each under the next
// number of `out`, as kids of the node `parent`.
void add_pages(FileCopy& copy, std::vector<TreePage> pages, ObjectModel& out, ObjectId parent, Array& kids) {
  std::vector<uint32_t> numbers;
  numbers.reserve(pages.size());
  for (const TreePage& page : pages) {
    numbers.push_back(++out.max_number);
    copy.map_page(page.id, numbers.back());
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
                                                                ObjectId pages_id, Array kids, bool fastest) {
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  const int64_t count = static_cast<int64_t>(kids.items.size());
  pages.set("Kids", Object(std::move(kids)));
  pages.set("Count", Object::integer(count));
  out.set_object(pages_id, Object(std::move(pages)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(pages_id));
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

bool PageMerge::append(std::span<const uint8_t> bytes) {
  std::optional<LazyFile> file = LazyFile::open(bytes);
  if (!file) return false;
  std::optional<PageTree> tree = tree_to_copy(*file);
  if (!tree) return false;
  FileCopy copy(*file, out_, start_);
  add_pages(copy, std::move(tree->pages), out_, pages_id_, kids_);
  return !copy.broken();
}

std::expected<std::vector<uint8_t>, std::string> PageMerge::write() && {
  return write_new_file(std::move(start_), out_, pages_id_, std::move(kids_), false);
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
  FileCopy copy(file_, out, start, &read_);
  add_pages(copy, std::move(chosen), out, pages_id, kids);
  if (copy.broken()) {
    broken_ = true;
    return std::unexpected(std::string("the file did not read as its cross-reference says"));
  }
  // A split makes a file per part, thousands for a long document: its
  // object streams are deflated at zlib's fastest level, a fraction of the
  // time for files hardly larger (the R manual's 2,415 pages 0.3% in all).
  return write_new_file(std::move(start), out, pages_id, std::move(kids), true);
}

}  // namespace qv::model
