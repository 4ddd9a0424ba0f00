#include "pdf/model/plain_copy.h"

#include <algorithm>
#include <set>

#include "pdf/model/crypt_filters.h"
#include "pdf/model/file_text.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"

namespace qv::model {

namespace {

// Whether anything `roots` refer to, not climbing /Parent entries (a page
// taken elsewhere takes what it inherits, not its tree), is a stream the
// file encrypts apart.
bool reaches_stream_encrypted_apart(const ObjectModel& model, const Dictionary& encrypt,
                                    const std::vector<ObjectId>& roots) {
  std::set<ObjectId> seen;
  std::vector<ObjectId> pending = roots;
  while (!pending.empty()) {
    const ObjectId id = pending.back();
    pending.pop_back();
    if (!seen.insert(id).second) continue;
    const Object* object = model.get(id);
    if (!object) continue;
    if (const Stream* stream = object->as_stream(); stream && stream_encrypted_apart(encrypt, stream->dict)) {
      return true;
    }
    collect_references(*object, pending, "Parent");
  }
  return false;
}

}  // namespace

// "/Crypt" as a whole name (/CryptFilter does not count). Stream
// dictionaries are never packed in object streams, so a stage stands in the
// bytes as written.
bool writes_crypt_stage(std::span<const uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  for (size_t at = text.find("/Crypt"); at != std::string_view::npos; at = text.find("/Crypt", at + 6)) {
    const size_t end = at + 6;
    if (end >= text.size() || is_white_space(text[end]) || is_delimiter(text[end])) return true;
  }
  return false;
}

PlainCopy plain_copy_for_pages(std::span<const uint8_t> bytes, const std::optional<std::string>& password,
                               std::optional<std::span<const uint32_t>> pages) {
  PlainCopy copy;
  if (!writes_crypt_stage(bytes)) return copy;
  auto model = load_object_model(bytes, password);
  if (!model || !model->security) return copy;
  const std::vector<ObjectId> all = page_ids(*model);
  std::vector<ObjectId> roots;
  if (pages) {
    for (uint32_t index : *pages) {
      if (index < all.size()) roots.push_back(all[index]);
    }
  } else {
    roots = all;
  }
  if (!reaches_stream_encrypted_apart(*model, model->security->encrypt_dictionary, roots)) return copy;
  if (model->security->key_unknown) {
    copy.password_needed = true;
    return copy;
  }
  model->security.reset();
  drop_crypt_filters(*model);
  if (auto written = write_pdf(*model)) copy.bytes = std::move(*written);
  return copy;
}

}  // namespace qv::model
