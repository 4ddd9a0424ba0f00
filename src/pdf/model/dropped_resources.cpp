#include "pdf/model/dropped_resources.h"

#include <array>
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

// The resource dictionaries a page's content names entries of.
constexpr std::array<std::string_view, 7> kCategories = {"Font",       "ExtGState", "XObject",   "Shading",
                                                         "ColorSpace", "Pattern",   "Properties"};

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

bool is_name_end(uint8_t c) {
  return c <= ' ' || c == '/' || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '%';
}

// Every "/Name" token of content bytes, its #xx escapes undone. Strings and
// inline image data may add names that are none: they only cost a closer
// look.
void add_name_tokens(std::span<const uint8_t> bytes, std::set<std::string, std::less<>>& out) {
  auto hex_value = [](uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '/') continue;
    std::string name;
    size_t j = i + 1;
    for (; j < bytes.size() && !is_name_end(bytes[j]); ++j) {
      if (bytes[j] == '#' && j + 2 < bytes.size() && hex_value(bytes[j + 1]) >= 0 && hex_value(bytes[j + 2]) >= 0) {
        name.push_back(static_cast<char>(hex_value(bytes[j + 1]) * 16 + hex_value(bytes[j + 2])));
        j += 2;
      } else {
        name.push_back(static_cast<char>(bytes[j]));
      }
    }
    if (!name.empty()) out.insert(std::move(name));
    i = j - 1;
  }
}

// A regenerated page as the update holds it: its resources, its content
// decoded, and the names the content may use that those resources lack,
// found without reading the content's operations (a page's content may be
// megabytes of paths).
struct PageScan {
  ObjectId page;
  const Dictionary* resources = nullptr;
  std::vector<std::vector<uint8_t>> streams;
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
    add_name_tokens(*bytes, tokens);
    scan.streams.push_back(std::move(*bytes));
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
  for (const std::vector<uint8_t>& bytes : scan.streams) {
    auto content = parse_content_lenient(bytes);
    if (!content) return std::nullopt;
    note_used(*content, used);
  }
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
        // Where the page's resources are: in the page, or an object of their own.
        Dictionary* resources = nullptr;
        const Object* entry = touch(scan.page).as_dict()->get("Resources");
        if (auto id = entry->as_reference()) {
          resources = touch(*id).as_dict();
        } else {
          resources = touch(scan.page).as_dict()->get_mut("Resources")->as_dict();
        }
        if (!resources) continue;
        if (!resources->has(category)) resources->set(category, Object(Dictionary{}));
        Dictionary* dict = nullptr;
        if (auto id = resources->get(category)->as_reference()) {
          dict = touch(*id).as_dict();
        } else {
          dict = resources->get_mut(category)->as_dict();
        }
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
