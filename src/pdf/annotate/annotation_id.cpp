#include "pdf/annotate/annotation_id.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "pdf/model/helpers.h"
#include "pdf/model/serialize.h"
#include "pdf/model/siphash.h"

namespace qv {

namespace {

// Numbers as the f32 values they stand for, whatever text wrote them: a
// complete save by PDFium writes the same values with other digits
// (785.20 comes back as 785.20001, 1 may come back as 1.0), and an
// annotation must keep its id across such a save. Strings likewise by
// their bytes alone: the file may write them literal or in hex, and the
// readers do not agree on keeping that (the whole model's reader and our
// writer take the form the bytes call for, the single-object reader of
// the listings keeps the file's), so the digest takes the form the bytes
// call for.
void forget_written_forms(model::Object& object) {
  if (auto number = object.as_number(); number && !object.is_reference()) {
    object = model::Object::real(*number);
  } else if (const model::String* text = object.as_string()) {
    object = model::Object::string(text->bytes, model::natural_string_form(text->bytes));
  } else if (model::Array* items = object.as_array()) {
    for (model::Object& item : items->items) forget_written_forms(item);
  } else if (model::Dictionary* dict = object.as_dict()) {
    for (auto& entry : *dict) forget_written_forms(entry.second);
  }
}

uint32_t dictionary_digest(const model::Dictionary& annotation) {
  model::Object canonical(annotation);
  forget_written_forms(canonical);
  model::ByteBuffer text;
  model::append_dictionary(text, *canonical.as_dict());
  model::SipHasher hasher = model::sip13();
  hasher.write(std::span<const uint8_t>(text));
  return static_cast<uint32_t>(hasher.finish());
}

template <typename T>
bool read_number(std::string_view text, T& out, int base = 10) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string inline_annotation_id(uint32_t page, size_t index, const model::Dictionary& annotation) {
  char digest[16];
  std::snprintf(digest, sizeof digest, "%08x", dictionary_digest(annotation));
  return "i" + std::to_string(page) + "." + std::to_string(index) + "." + digest;
}

Result<AnnotationRef> parse_annotation_ref(std::string_view text) {
  if (text.starts_with('i')) {
    std::vector<std::string_view> parts;
    std::string_view rest = text.substr(1);
    for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
      parts.push_back(rest.substr(0, dot));
    }
    parts.push_back(rest);
    InlineAnnotation place;
    if (parts.size() == 3 && parts[2].size() == 8 && read_number(parts[0], place.page) &&
        read_number(parts[1], place.index) && read_number(parts[2], place.digest, 16)) {
      return AnnotationRef(place);
    }
    return fail("ANNOTATION_NOT_FOUND");
  }
  auto id = model::parse_object_id(text);
  if (!id) return std::unexpected(id.error());
  return AnnotationRef(*id);
}

Result<model::ObjectId> annotation_object(model::ObjectModel& doc, const AnnotationRef& ref) {
  if (const auto* id = std::get_if<model::ObjectId>(&ref)) return *id;
  const InlineAnnotation& place = std::get<InlineAnnotation>(ref);
  const std::vector<model::ObjectId> pages = model::page_ids(doc);
  if (place.page >= pages.size()) return fail("ANNOTATION_NOT_FOUND");
  const model::ObjectId page = pages[place.page];
  std::vector<model::Object> items = model::page_annots(doc, page);
  auto named = [&](size_t i) {
    const model::Dictionary* dict = items[i].as_dict();
    return dict && dictionary_digest(*dict) == place.digest;
  };
  size_t at = items.size();
  if (place.index < items.size() && named(place.index)) {
    at = place.index;
  } else {
    for (size_t i = 0; i < items.size() && at == items.size(); ++i) {
      if (named(i)) at = i;
    }
  }
  if (at == items.size()) return fail("ANNOTATION_NOT_FOUND");
  const model::ObjectId id = doc.add_object(std::move(items[at]));
  items[at] = model::Object::reference(id);
  if (auto set = model::set_page_annots(doc, page, std::move(items)); !set) return std::unexpected(set.error());
  return id;
}

}  // namespace qv
