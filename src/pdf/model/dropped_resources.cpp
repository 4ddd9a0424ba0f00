#include "pdf/model/dropped_resources.h"

#include <set>
#include <string_view>
#include <vector>

#include "pdf/model/content.h"
#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/qpdf_reader.h"
#include "pdf/model/serialize.h"

namespace qv::model {

namespace {

// Category → names the content uses.
using Names = std::map<std::string, std::set<std::string>, std::less<>>;

bool is_named_space(std::string_view name) {
  return name == "DeviceGray" || name == "DeviceRGB" || name == "DeviceCMYK" || name == "Pattern" || name == "G" ||
         name == "RGB" || name == "CMYK";
}

void note_used(const Content& content, Names& used) {
  for (const Operation& o : content.operations) {
    auto name_at = [&](size_t i) -> const Name* { return i < o.operands.size() ? o.operands[i].as_name() : nullptr; };
    auto note = [&](std::string_view category, const Name* name) {
      if (name) used[std::string(category)].insert(name->bytes);
    };
    const std::string& op = o.op;
    if (op == "Tf") {
      note("Font", name_at(0));
    } else if (op == "gs") {
      note("ExtGState", name_at(0));
    } else if (op == "Do") {
      note("XObject", name_at(0));
    } else if (op == "sh") {
      note("Shading", name_at(0));
    } else if (op == "cs" || op == "CS") {
      if (const Name* n = name_at(0); n && !is_named_space(n->bytes)) note("ColorSpace", n);
    } else if (op == "scn" || op == "SCN") {
      if (!o.operands.empty()) note("Pattern", o.operands.back().as_name());
    } else if (op == "BDC" || op == "DP") {
      note("Properties", name_at(1));
    } else if (op == "BI" && !o.operands.empty()) {
      if (const Stream* image = o.operands[0].as_stream()) {
        const Object* space = image->dict.get("CS");
        if (!space) space = image->dict.get("ColorSpace");
        if (const Name* n = space ? space->as_name() : nullptr; n && !is_named_space(n->bytes) && n->bytes != "I")
          note("ColorSpace", n);
      }
    }
  }
}

const Object* find_number(const AppendedObjects& update, uint32_t number, ObjectId* id = nullptr) {
  auto it = update.objects.lower_bound(ObjectId{number, 0});
  if (it == update.objects.end() || it->first.number != number) return nullptr;
  if (id) *id = it->first;
  return &it->second;
}

// `object` itself, or the object of the update it refers to; none for a
// reference to an object the update does not hold (left as it was).
const Object* in_update(const AppendedObjects& update, const Object& object) {
  auto id = object.as_reference();
  if (!id) return &object;
  auto it = update.objects.find(*id);
  return it == update.objects.end() ? nullptr : &it->second;
}

// A regenerated page as the update holds it: its resources, its content
// decoded, and the names the content may use that those resources lack,
// found without reading the content's operations (a page's content may be
// megabytes of paths).
struct PageScan {
  ObjectId page;
  const Dictionary* resources = nullptr;
  // The page's content streams joined by white space: the one stream they
  // are, which may cut an operation where one stream ends.
  std::vector<uint8_t> content;
  std::set<std::string, std::less<>> candidates;
};

// None when nothing can be missing, or the update does not hold the page's
// resources (PDFium did not write them) or every stream of its content.
std::optional<PageScan> scan_page(const AppendedObjects& update, uint32_t number) {
  PageScan scan;
  const Object* page_object = find_number(update, number, &scan.page);
  const Dictionary* page = page_object ? page_object->as_dict() : nullptr;
  const Object* resources_entry = page ? page->get("Resources") : nullptr;
  const Object* resources_object = resources_entry ? in_update(update, *resources_entry) : nullptr;
  scan.resources = resources_object ? resources_object->as_dict() : nullptr;
  const Object* contents = page ? page->get("Contents") : nullptr;
  if (!scan.resources || !contents) return std::nullopt;
  const Object* resolved = in_update(update, *contents);
  if (!resolved) return std::nullopt;
  std::vector<const Object*> streams;
  if (const Array* list = resolved->as_array()) {
    for (const Object& item : list->items) streams.push_back(in_update(update, item));
  } else {
    streams.push_back(resolved);
  }
  std::set<std::string, std::less<>> tokens;
  for (const Object* object : streams) {
    const Stream* stream = object ? object->as_stream() : nullptr;
    if (!stream) return std::nullopt;
    auto bytes = decode_stream(*stream);
    if (!bytes) return std::nullopt;
    add_content_name_tokens(*bytes, tokens);
    scan.content.insert(scan.content.end(), bytes->begin(), bytes->end());
    scan.content.push_back('\n');
  }
  std::set<std::string_view> present;
  for (const auto& [category, entry] : *scan.resources) {
    const Object* held = in_update(update, entry);
    if (const Dictionary* dict = held ? held->as_dict() : nullptr) {
      for (const auto& [name, value] : *dict) present.insert(name);
    }
  }
  for (const std::string& token : tokens) {
    if (!present.contains(token)) scan.candidates.insert(token);
  }
  if (scan.candidates.empty()) return std::nullopt;
  return scan;
}

// Of the names the page's content uses, by category, those its resources
// in the update lack; none when its content does not read.
std::optional<Names> missing_names(const AppendedObjects& update, const PageScan& scan) {
  Names used;
  auto content = parse_content_lenient(scan.content);
  if (!content) return std::nullopt;
  note_used(*content, used);
  Names missing;
  for (auto& [category, names] : used) {
    const Object* entry = scan.resources->get(category);
    const Object* held = entry ? in_update(update, *entry) : nullptr;
    if (entry && !held) continue;  // a dictionary PDFium left as it was
    const Dictionary* dict = held ? held->as_dict() : nullptr;
    for (const std::string& name : names) {
      if (!dict || !dict->has(name)) missing[category].insert(name);
    }
  }
  return missing;
}

}  // namespace

std::map<uint32_t, std::string> restore_dropped_resources(const AppendedObjects& update,
                                                          std::span<const uint32_t> pages, const ModelBefore& before) {
  std::vector<PageScan> scans;
  for (uint32_t number : pages) {
    if (auto scan = scan_page(update, number)) scans.push_back(std::move(*scan));
  }
  if (scans.empty()) return {};
  std::vector<ObjectId> scanned;
  for (const PageScan& scan : scans) scanned.push_back(scan.page);
  const ObjectModel* old = before ? before(scanned) : nullptr;
  if (!old) return {};

  // The update's objects that change, copied on first change.
  std::map<ObjectId, Object> changed;
  auto touch = [&](ObjectId id) -> Object& {
    auto it = changed.find(id);
    if (it == changed.end()) it = changed.emplace(id, update.objects.at(id)).first;
    return it->second;
  };
  // The dictionary of `category` in the page's resources as the update
  // holds them (in the page or an object of their own), made where PDFium
  // left none.
  auto category_of = [&](ObjectId page, const std::string& category) -> Dictionary* {
    Dictionary* page_dict = touch(page).as_dict();
    Object* entry = page_dict->get_mut("Resources");
    Dictionary* resources = entry->as_reference() ? touch(*entry->as_reference()).as_dict() : entry->as_dict();
    if (!resources) return nullptr;
    if (!resources->has(category)) resources->set(category, Object(Dictionary{}));
    Object* held = resources->get_mut(category);
    return held->as_reference() ? touch(*held->as_reference()).as_dict() : held->as_dict();
  };
  for (const PageScan& scan : scans) {
    std::optional<Object> old_resources_entry = inherited_page_entry(*old, scan.page, "Resources");
    const Dictionary* old_resources =
        old_resources_entry ? dereference(*old, *old_resources_entry).as_dict() : nullptr;
    if (!old_resources) continue;
    // Only a name the resources held before can have been dropped: the
    // content's operations are read only when one of those is missing now.
    bool dropped = false;
    for (const auto& [category, entry] : *old_resources) {
      const Dictionary* dict = dereference(*old, entry).as_dict();
      if (!dict) continue;
      for (const auto& [name, value] : *dict) dropped |= scan.candidates.contains(name);
    }
    if (!dropped) continue;
    std::optional<Names> missing = missing_names(update, scan);
    if (!missing) continue;
    for (const auto& [category, names] : *missing) {
      const Dictionary* old_category = get_dictionary(*old, *old_resources, category);
      if (!old_category) continue;
      for (const std::string& name : names) {
        const Object* value = old_category->get(name);
        if (!value) continue;
        Dictionary* dict = category_of(scan.page, category);
        if (dict && !dict->has(name)) dict->set(name, *value);
      }
    }
  }

  std::map<uint32_t, std::string> texts;
  for (const auto& [id, object] : changed) {
    ByteBuffer out;
    append_integer(out, id.number);
    out.push_back(' ');
    append_integer(out, id.generation);
    append_bytes(out, " obj\n");
    append_object(out, object);
    append_bytes(out, "\nendobj\n");
    texts.emplace(id.number, std::string(out.begin(), out.end()));
  }
  return texts;
}

std::optional<ObjectModel> read_page_resources(std::span<const uint8_t> bytes, std::span<const ObjectId> pages,
                                               const std::optional<std::string>& password) {
  ObjectModel model;
  const std::vector<ObjectId> ids(pages.begin(), pages.end());
  if (!read_page_resources_with_qpdf(bytes.data(), bytes.size(), password ? &*password : nullptr, ids, model))
    return std::nullopt;
  return model;
}

}  // namespace qv::model
