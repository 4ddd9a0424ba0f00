/*
 * Rebuilds objects recursively with dictionary keys in ascending order, so that two models can be
 * compared whatever order their keys came in. Array items keep their order, and anything that is
 * neither array, dictionary nor stream comes back unchanged.
 */
#include "support/model_keys.h"

#include <algorithm>
#include <vector>

namespace qv::test {

using model::Array;
using model::Dictionary;
using model::Object;
using model::Stream;

Object keys_sorted(const Object& object) {
  if (const Array* array = object.as_array()) {
    Array out;
    for (const Object& item : array->items) out.items.push_back(keys_sorted(item));
    return Object(std::move(out));
  }
  const Dictionary* dict = object.dict_or_stream_dict();
  if (!dict) return object;
  std::vector<Dictionary::Entry> entries(dict->begin(), dict->end());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Dictionary out;
  for (auto& [key, value] : entries) out.append_new(key, keys_sorted(value));
  // A stream keeps its content as it was; only its dictionary is replaced by the sorted one.
  if (const Stream* stream = object.as_stream()) return Object(Stream{std::move(out), stream->content});
  return Object(std::move(out));
}

model::ObjectModel keys_sorted(const model::ObjectModel& model) {
  model::ObjectModel out = model;
  for (auto& [id, object] : out.objects) object = keys_sorted(object);
  out.trailer = *keys_sorted(Object(model.trailer)).as_dict();
  return out;
}

}  // namespace qv::test
