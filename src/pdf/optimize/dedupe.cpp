/*
 * Finds streams that are equal and leaves one of each. stream_key boils a stream down to 64 bits,
 * merge_duplicate_streams uses that key to find a likely twin and compares the stored bytes before
 * it trusts the match, and rewrite_references then moves the references over. Collecting,
 * rewriting and deleting are separate steps, because the object table must not lose entries while
 * it is being walked.
 */
#include "pdf/optimize/dedupe.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "pdf/model/serialize.h"
#include "pdf/model/siphash.h"

namespace qv {

uint64_t stream_key(const model::Stream& stream) {
  std::vector<std::string> entries;
  entries.reserve(stream.dict.size());
  for (const auto& [key, value] : stream.dict) {
    // Length only restates the content's size and may be a number in one stream and a reference in
    // another, so it must not keep twins apart.
    if (key == "Length") continue;
    model::ByteBuffer text;
    model::append_object(text, value);
    entries.push_back(utf8_lossy(key) + "=" + std::string(text.begin(), text.end()));
  }
  std::sort(entries.begin(), entries.end());
  model::SipHasher h = model::sip13();
  h.write_u64(entries.size());
  for (const std::string& e : entries) {
    h.write(e);
    // The end mark keeps neighbouring entries apart, so that "ab", "c" does not hash like "a",
    // "bc".
    h.write_u8(0xFF);
  }
  h.write_u64(stream.content.size());
  h.write(stream.content);
  return h.finish();
}

void rewrite_references(model::Object& root, const std::map<model::ObjectId, model::ObjectId>& replacements) {
  std::vector<model::Object*> pending{&root};
  while (!pending.empty()) {
    model::Object* object = pending.back();
    pending.pop_back();
    if (auto id = object->as_reference()) {
      auto it = replacements.find(*id);
      // The new reference is not looked up again. That is enough here, since a kept stream is
      // never itself a key of the replacements.
      if (it != replacements.end()) *object = model::Object(it->second);
    } else if (model::Array* array = object->as_array()) {
      for (model::Object& item : array->items) pending.push_back(&item);
    } else if (model::Dictionary* dict = object->dict_or_stream_dict()) {
      for (auto& [key, value] : *dict) pending.push_back(&value);
    }
  }
}

uint32_t merge_duplicate_streams(model::ObjectModel& document) {
  std::unordered_map<uint64_t, model::ObjectId> first_by_key;
  std::map<model::ObjectId, model::ObjectId> replacements;
  for (const auto& [id, object] : document.objects) {
    const model::Stream* stream = object.as_stream();
    if (!stream) continue;
    const uint64_t key = stream_key(*stream);
    auto it = first_by_key.find(key);
    if (it == first_by_key.end()) {
      first_by_key.emplace(key, id);
      continue;
    }
    const model::Object* other = document.get(it->second);
    const model::Stream* other_stream = other ? other->as_stream() : nullptr;
    if (other_stream && other_stream->content == stream->content) {
      replacements.emplace(id, it->second);
    } else {
      // Same key but other bytes: the later stream takes the slot, and following streams are
      // compared with it.
      it->second = id;
    }
  }
  if (replacements.empty()) return 0;
  for (auto& [id, object] : document.objects) rewrite_references(object, replacements);
  for (auto& [key, value] : document.trailer) rewrite_references(value, replacements);
  for (const auto& [duplicate, kept] : replacements) document.objects.erase(duplicate);
  return uint32_t(replacements.size());
}

}  // namespace qv
