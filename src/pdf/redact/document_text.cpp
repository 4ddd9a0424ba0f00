#include "pdf/redact/document_text.h"

#include <set>

#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"
#include "pdf/redact/optional_content.h"
#include "pdf/text/unicode.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;

constexpr uint32_t kMaxOutlineItems = 1'000'000;

// A text string's characters: UTF-16BE or UTF-8 after their byte-order
// marks, otherwise one character per byte.
std::u32string text_string_chars(const std::string& bytes) {
  std::u32string out;
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      char32_t u = (char32_t(uint8_t(bytes[i])) << 8) | uint8_t(bytes[i + 1]);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
        const char32_t low = (char32_t(uint8_t(bytes[i + 2])) << 8) | uint8_t(bytes[i + 3]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      out.push_back(u);
    }
    return out;
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return model::decode_utf8(bytes.substr(3));
  for (char c : bytes) out.push_back(char32_t(uint8_t(c)));
  return out;
}

std::u32string folded(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) out.push_back(lower_first(c));
  return out;
}

std::vector<std::u32string> folded_terms(std::span<const std::string> terms) {
  std::vector<std::u32string> out;
  for (const std::string& t : terms) {
    std::u32string f = folded(model::decode_utf8(t));
    if (!f.empty()) out.push_back(std::move(f));
  }
  return out;
}

// The characters without the terms, or nothing when none occurs.
std::optional<std::u32string> without_terms(std::u32string_view chars, const std::vector<std::u32string>& terms) {
  const std::u32string hay = folded(chars);
  std::vector<bool> cut(chars.size(), false);
  bool any = false;
  for (const std::u32string& term : terms) {
    for (size_t at = hay.find(term); at != std::u32string::npos; at = hay.find(term, at + 1)) {
      for (size_t k = at; k < at + term.size(); ++k) cut[k] = true;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  std::u32string out;
  for (size_t k = 0; k < chars.size(); ++k) {
    if (!cut[k]) out.push_back(chars[k]);
  }
  return out;
}

bool holds_terms(const std::string& bytes, const std::vector<std::u32string>& terms) {
  return without_terms(text_string_chars(bytes), terms).has_value();
}

// The outline items, in tree order, each once.
std::vector<ObjectId> outline_items(const model::ObjectModel& model) {
  std::vector<ObjectId> out;
  const Dictionary* catalog = document_catalog(model);
  const Object* outlines = catalog ? catalog->get("Outlines") : nullptr;
  const Dictionary* root = outlines ? model::resolve_reference(model, *outlines).as_dict() : nullptr;
  if (!root) return out;
  std::set<ObjectId> seen;
  std::vector<const Object*> pending;
  if (const Object* first = root->get("First")) pending.push_back(first);
  while (!pending.empty() && out.size() < kMaxOutlineItems) {
    const Object* next = pending.back();
    pending.pop_back();
    auto id = next->as_reference();
    if (!id || !seen.insert(*id).second) continue;
    const Object* object = model.get(*id);
    const Dictionary* item = object ? object->as_dict() : nullptr;
    if (!item) continue;
    out.push_back(*id);
    if (const Object* sibling = item->get("Next")) pending.push_back(sibling);
    if (const Object* child = item->get("First")) pending.push_back(child);
  }
  return out;
}

Dictionary* info_dictionary(model::ObjectModel& model) {
  const Object* entry = model.trailer.get("Info");
  auto id = entry ? entry->as_reference() : std::nullopt;
  Object* info = id ? model.get_mut(*id) : model.trailer.get_mut("Info");
  return info ? info->as_dict() : nullptr;
}

// The objects whose /Metadata stream holds a term.
std::vector<ObjectId> xmp_holders(const model::ObjectModel& model, const std::vector<std::u32string>& terms) {
  std::vector<ObjectId> out;
  for (const auto& [id, object] : model.objects) {
    const Dictionary* d = object.dict_or_stream_dict();
    const Object* entry = d ? d->get("Metadata") : nullptr;
    const model::Stream* xmp = entry ? model::resolve_reference(model, *entry).as_stream() : nullptr;
    if (!xmp) continue;
    std::vector<uint8_t> bytes = model::decoded_stream_content(*xmp);
    const std::u32string hay = folded(model::decode_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    for (const std::u32string& term : terms) {
      if (hay.find(term) != std::u32string::npos) {
        out.push_back(id);
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> mark_terms(std::span<const Mark> marks) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const Mark& mark : marks) {
    if (!mark.text) continue;
    std::u32string chars = model::decode_utf8(*mark.text);
    size_t a = 0, b = chars.size();
    while (a < b && model::is_unicode_space(chars[a])) ++a;
    while (b > a && model::is_unicode_space(chars[b - 1])) --b;
    if (a == b) continue;
    std::string term;
    for (size_t k = a; k < b; ++k) model::append_utf8(term, chars[k]);
    if (seen.insert(term).second) out.push_back(std::move(term));
  }
  return out;
}

DocumentTextPlaces find_document_text(const model::ObjectModel& model, std::span<const std::string> terms) {
  DocumentTextPlaces found;
  const std::vector<std::u32string> folded_list = folded_terms(terms);
  if (folded_list.empty()) return found;
  for (const ObjectId& id : outline_items(model)) {
    const Object* title = model.get(id)->as_dict()->get("Title");
    const model::String* s = title ? model::resolve_reference(model, *title).as_string() : nullptr;
    if (s && holds_terms(s->bytes, folded_list)) {
      found.outline = true;
      break;
    }
  }
  if (const Object* entry = model.trailer.get("Info")) {
    if (const Dictionary* info = model::resolve_reference(model, *entry).as_dict()) {
      for (const auto& [key, value] : *info) {
        const model::String* s = model::resolve_reference(model, value).as_string();
        if (s && holds_terms(s->bytes, folded_list)) found.info = true;
      }
    }
  }
  found.xmp = !xmp_holders(model, folded_list).empty();
  return found;
}

uint32_t remove_document_text(model::ObjectModel& model, std::span<const std::string> terms) {
  const std::vector<std::u32string> folded_list = folded_terms(terms);
  if (folded_list.empty()) return 0;
  uint32_t changed = 0;
  auto rewrite = [&](Object& value) {
    const model::String* s = value.as_string();
    if (!s) return;
    std::optional<std::u32string> kept = without_terms(text_string_chars(s->bytes), folded_list);
    if (!kept) return;
    std::string utf8;
    for (char32_t c : *kept) model::append_utf8(utf8, c);
    value = model::pdf_text_string(utf8);
    changed += 1;
  };
  for (const ObjectId& id : outline_items(model)) {
    Dictionary* item = model.get_mut(id)->as_dict();
    if (Object* title = item->get_mut("Title")) {
      if (auto ref = title->as_reference()) title = model.get_mut(*ref);
      if (title) rewrite(*title);
    }
  }
  if (Dictionary* info = info_dictionary(model)) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : *info) keys.push_back(key);
    for (const std::string& key : keys) {
      Object* value = info->get_mut(key);
      if (auto ref = value->as_reference()) value = model.get_mut(*ref);
      if (value) rewrite(*value);
    }
  }
  for (const ObjectId& id : xmp_holders(model, folded_list)) {
    model.get_mut(id)->dict_or_stream_dict()->remove("Metadata");
    changed += 1;
  }
  return changed;
}

}  // namespace qv
