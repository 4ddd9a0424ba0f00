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

// Copies what one file's pages reach into the new document, renumbered.
class FileCopy {
 public:
  FileCopy(LazyFile& file, ObjectModel& out, PackedFileStart& streams) : file_(file), out_(out), streams_(streams) {}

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
    std::optional<Object> object = file_.read(id);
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

  LazyFile& file_;
  ObjectModel& out_;
  PackedFileStart& streams_;
  std::unordered_map<uint64_t, uint32_t> mapped_;  // 0: written as null
  std::vector<std::pair<uint32_t, Object>> pending_;
  bool broken_ = false;
};

}  // namespace

PageMerge::PageMerge(size_t expected_size)
    : out_(new_pdf_object_model()), start_(out_.version, expected_size + expected_size / 8 + 4096) {
  pages_id_ = ObjectId{++out_.max_number, 0};
}

bool PageMerge::append(std::span<const uint8_t> bytes) {
  std::optional<LazyFile> file = LazyFile::open(bytes);
  if (!file) return false;
  std::optional<PageTree> tree = read_page_tree(*file);
  if (!tree || file->failed() || tree->count != int64_t(tree->pages.size()) || tree->pages.empty()) return false;
  std::vector<TreePage>& pages = tree->pages;
  FileCopy copy(*file, out_, start_);
  std::vector<uint32_t> numbers;
  numbers.reserve(pages.size());
  for (const TreePage& page : pages) {
    numbers.push_back(++out_.max_number);
    copy.map_page(page.id, numbers.back());
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    Dictionary& dict = pages[i].dict;
    dict.remove("Parent");
    copy.renumber_entries(dict);
    dict.set("Type", Object::name("Page"));
    dict.set("Parent", Object::reference(pages_id_));
    out_.set_object(ObjectId{numbers[i], 0}, Object(std::move(dict)));
    kids_.items.push_back(Object::reference(numbers[i]));
    copy.copy_pending();
  }
  return !copy.broken();
}

std::expected<std::vector<uint8_t>, std::string> PageMerge::write() && {
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  const int64_t count = static_cast<int64_t>(kids_.items.size());
  pages.set("Kids", Object(std::move(kids_)));
  pages.set("Count", Object::integer(count));
  out_.set_object(pages_id_, Object(std::move(pages)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(pages_id_));
  const ObjectId catalog_id = out_.add_object(Object(std::move(catalog)));
  Dictionary info;
  info.set("Producer", Object::string("Quorvane PDF"));
  const ObjectId info_id = out_.add_object(Object(std::move(info)));
  out_.trailer.set("Root", Object::reference(catalog_id));
  out_.trailer.set("Info", Object::reference(info_id));
  ensure_file_id(out_);
  WriteOptions options;
  options.quick_compression = true;
  return write_packed_after(std::move(start_), out_, options);
}

}  // namespace qv::model
