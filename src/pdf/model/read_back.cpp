#include "pdf/model/read_back.h"

#include <string_view>
#include <vector>

#include "pdf/model/content.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"

namespace qv::model {

namespace {

// Whether a name in the object (keys included) holds a NUL, which no
// name may (other readers refuse the file).
bool holds_nul_name(const Object& object, int depth = 0) {
  if (depth > kMaxContentNesting) return false;
  auto nul = [](std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; };
  if (const Dictionary* dict = object.dict_or_stream_dict()) {
    for (const auto& [key, value] : *dict) {
      if (nul(key) || holds_nul_name(value, depth + 1)) return true;
    }
  } else if (const Array* array = object.as_array()) {
    for (const Object& item : array->items) {
      if (holds_nul_name(item, depth + 1)) return true;
    }
  } else if (const Name* name = object.as_name()) {
    return nul(name->bytes);
  }
  return false;
}

}  // namespace

ReadBack read_back_file(std::span<const uint8_t> bytes, const ObjectModel* model) {
  ReadBack back;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text.starts_with("%PDF-")) return back;
  std::optional<LazyFile> file = LazyFile::open(bytes);
  if (!file) return back;
  // A reference is to an object the file holds under that number and
  // generation; the first one that is not, and that the model holds,
  // is the fault.
  std::vector<ObjectId> refs;
  std::optional<ObjectId> missing;
  auto check_refs = [&](const Object& object) {
    refs.clear();
    collect_references(object, refs);
    for (const ObjectId& ref : refs) {
      if (file->generation_of(ref.number) == ref.generation) continue;
      const Object* held = model ? model->get(ref) : nullptr;
      if (held && !held->is_null() && !left_out_by_writer(*held) && !missing) missing = ref;
    }
  };
  bool clean = true;
  const bool every = file->for_each_object(
      [&](ObjectId, Object& object) {
        if (holds_nul_name(object)) {
          clean = false;
          return false;
        }
        check_refs(object);
        return true;
      },
      false);
  if (!every || !clean || file->repeated_key()) return back;
  check_refs(Object(file->trailer()));
  if (missing) {
    // Whatever else reads, the file lacks what the document holds.
    back.read = true;
    back.fault = "it refers to object " + std::to_string(missing->number) + " " + std::to_string(missing->generation) +
                 ", which it does not hold";
    return back;
  }
  const std::optional<PageTree> tree = read_page_tree(*file, false);
  if (!tree || !tree->regular || file->failed()) return back;
  back.read = true;
  back.page_count = tree->pages.size();
  return back;
}

}  // namespace qv::model
