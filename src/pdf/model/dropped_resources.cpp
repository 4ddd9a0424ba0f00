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

// The names the page's content uses, or none when a stream of it is not in
// the update or does not read.
std::optional<Names> names_used(const AppendedObjects& update, const Dictionary& page) {
  const Object* contents = page.get("Contents");
  if (!contents) return Names{};
  const Object* resolved = in_update(update, *contents);
  if (!resolved) return std::nullopt;
  std::vector<const Object*> streams;
  if (const Array* list = resolved->as_array()) {
    for (const Object& item : list->items) streams.push_back(in_update(update, item));
  } else {
    streams.push_back(resolved);
  }
  Names used;
  for (const Object* object : streams) {
    const Stream* stream = object ? object->as_stream() : nullptr;
    if (!stream) return std::nullopt;
    auto bytes = decode_stream(*stream);
    if (!bytes) return std::nullopt;
    auto content = parse_content_lenient(*bytes);
    if (!content) return std::nullopt;
    note_used(*content, used);
  }
  return used;
}

struct PageGap {
  ObjectId page;
  Names missing;
};

// The names the page's content uses that its resources in the update lack;
// none when the update does not hold the page's resources (PDFium did not
// write them).
std::optional<PageGap> page_gap(const AppendedObjects& update, uint32_t number) {
  PageGap gap;
  const Object* page_object = find_number(update, number, &gap.page);
  const Dictionary* page = page_object ? page_object->as_dict() : nullptr;
  const Object* resources_entry = page ? page->get("Resources") : nullptr;
  const Object* resources_object = resources_entry ? in_update(update, *resources_entry) : nullptr;
  const Dictionary* resources = resources_object ? resources_object->as_dict() : nullptr;
  if (!resources) return std::nullopt;
  auto used = names_used(update, *page);
  if (!used) return std::nullopt;
  for (auto& [category, names] : *used) {
    const Object* entry = resources->get(category);
    const Object* held = entry ? in_update(update, *entry) : nullptr;
    if (entry && !held) continue;  // a dictionary PDFium left as it was
    const Dictionary* dict = held ? held->as_dict() : nullptr;
    for (const std::string& name : names) {
      if (!dict || !dict->has(name)) gap.missing[category].insert(name);
    }
  }
  if (gap.missing.empty()) return std::nullopt;
  return gap;
}

}  // namespace

std::map<uint32_t, std::string> restore_dropped_resources(const AppendedObjects& update,
                                                          std::span<const uint32_t> pages, const ModelBefore& before) {
  std::vector<PageGap> gaps;
  for (uint32_t number : pages) {
    if (auto gap = page_gap(update, number)) gaps.push_back(std::move(*gap));
  }
  if (gaps.empty()) return {};
  std::vector<ObjectId> gap_pages;
  for (const PageGap& gap : gaps) gap_pages.push_back(gap.page);
  const ObjectModel* old = before ? before(gap_pages) : nullptr;
  if (!old) return {};

  // The update's objects that change, copied on first change.
  std::map<ObjectId, Object> changed;
  auto touch = [&](ObjectId id) -> Object& {
    auto it = changed.find(id);
    if (it == changed.end()) it = changed.emplace(id, update.objects.at(id)).first;
    return it->second;
  };
  for (const PageGap& gap : gaps) {
    std::optional<Object> old_resources_entry = inherited_page_entry(*old, gap.page, "Resources");
    const Dictionary* old_resources =
        old_resources_entry ? dereference(*old, *old_resources_entry).as_dict() : nullptr;
    if (!old_resources) continue;
    for (const auto& [category, names] : gap.missing) {
      const Dictionary* old_category = get_dictionary(*old, *old_resources, category);
      if (!old_category) continue;
      for (const std::string& name : names) {
        const Object* value = old_category->get(name);
        if (!value) continue;
        // Where the page's resources are: in the page, or an object of their own.
        Dictionary* resources = nullptr;
        const Object* entry = touch(gap.page).as_dict()->get("Resources");
        if (auto id = entry->as_reference()) {
          resources = touch(*id).as_dict();
        } else {
          resources = touch(gap.page).as_dict()->get_mut("Resources")->as_dict();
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
