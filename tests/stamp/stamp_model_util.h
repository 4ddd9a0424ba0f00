#pragma once
// Small object models for the stamp tests, and ways to look into them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/object_model.h"
#include "pdf/stamp/stamp_stream.h"

namespace qv::test {

// Catalog 1, page tree 2, then one page per entry (3, 4, ...) with the given
// /Contents (none when absent) and MediaBox 0 0 612 792 on the tree node.
inline model::ObjectModel stamp_doc(const std::vector<std::optional<model::Object>>& contents,
                                    const std::string& extra_node_key = "", model::Object extra_node_value = {}) {
  using model::Dictionary;
  using model::Object;
  auto doc = model::new_pdf_object_model();
  model::Array kids;
  for (size_t i = 0; i < contents.size(); ++i) kids.items.push_back(Object::reference(static_cast<uint32_t>(3 + i)));
  doc.set_object({1, 0}, Object(Dictionary{{"Type", Object::name("Catalog")}, {"Pages", Object::reference(2)}}));
  Dictionary node{{"Type", Object::name("Pages")},
                  {"Kids", Object(std::move(kids))},
                  {"Count", Object::integer(static_cast<int64_t>(contents.size()))},
                  {"MediaBox", Object(model::Array{{Object::integer(0), Object::integer(0), Object::integer(612),
                                                    Object::integer(792)}})}};
  if (!extra_node_key.empty()) node.set(extra_node_key, std::move(extra_node_value));
  doc.set_object({2, 0}, Object(std::move(node)));
  for (size_t i = 0; i < contents.size(); ++i) {
    Dictionary page{{"Type", Object::name("Page")}, {"Parent", Object::reference(2)}};
    if (contents[i]) page.set("Contents", *contents[i]);
    doc.set_object({static_cast<uint32_t>(3 + i), 0}, Object(std::move(page)));
  }
  doc.trailer.set("Root", Object::reference(1));
  return doc;
}

// A plain stream with the content and the dictionary entries.
inline model::Object plain_stream(const std::string& content, model::Dictionary dict = {}) {
  dict.set("Length", model::Object::integer(static_cast<int64_t>(content.size())));
  return model::Object(model::Stream{std::move(dict), std::vector<uint8_t>(content.begin(), content.end())});
}

// A stream marked with /QvStamp name (and /QvLayer when given).
inline model::Object marked_stream(const std::string& marker, const std::string& layer = "") {
  model::Dictionary dict{{"QvStamp", model::Object::name(marker)}};
  if (!layer.empty()) dict.set("QvLayer", model::Object::name(layer));
  return plain_stream("0 0 m\n", std::move(dict));
}

// The decoded text of the stream with this id ("" when it is no stream).
inline std::string stream_text(const model::ObjectModel& doc, model::ObjectId id) {
  const model::Object* object = doc.get(id);
  if (!object || !object->as_stream()) return {};
  auto bytes = model::decoded_stream_content(*object->as_stream());
  return std::string(bytes.begin(), bytes.end());
}

// The /Contents of the page as object numbers (direct array expected).
inline std::vector<uint32_t> content_numbers(const model::ObjectModel& doc, uint32_t page) {
  std::vector<uint32_t> out;
  const model::Object* contents = doc.get({page, 0})->as_dict()->get("Contents");
  if (!contents || !contents->as_array()) {
    ADD_FAILURE() << "page " << page << " has no /Contents array";
    return out;
  }
  for (const auto& item : contents->as_array()->items) out.push_back(item.as_reference()->number);
  return out;
}

// Each content stream of the page described: its marker ("own" when none;
// "q" / "Q" for the wraps), in order.
inline std::vector<std::string> content_markers(const model::ObjectModel& doc, uint32_t page) {
  std::vector<std::string> out;
  for (uint32_t n : content_numbers(doc, page)) {
    const model::Object* object = doc.get({n, 0});
    const model::Object* marker = object && object->as_stream() ? object->as_stream()->dict.get("QvStamp") : nullptr;
    if (!marker || !marker->as_name()) {
      out.push_back("own");
    } else if (marker->is_name("Wrap")) {
      out.push_back(stream_text(doc, {n, 0}) == "q\n" ? "q" : "Q");
    } else {
      out.push_back(marker->as_name()->bytes);
    }
  }
  return out;
}

}  // namespace qv::test
