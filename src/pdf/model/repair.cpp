#include "pdf/model/repair.h"

#include "pdf/model/model_io.h"

namespace qv::model {

QpdfProbe probe_structure(std::span<const uint8_t> bytes, const std::optional<std::string>& password) {
  return probe_with_qpdf(bytes.data(), bytes.size(), password ? &*password : nullptr);
}

namespace {

// A form XObject's dictionary standing where a stream belongs: what is left
// of a stream written inside another object, whose data the repair lost.
bool is_stream_dictionary_without_stream(const Object& object) {
  const Dictionary* dict = object.as_dict();
  if (!dict) return false;
  const Object* subtype = dict->get("Subtype");
  return dict->has("Length") && subtype && subtype->is_name("Form");
}

// Drops appearances that lost their stream, so that readers draw the
// annotation without them rather than take the dictionary for a set of states.
void drop_broken_appearances(Dictionary& annot) {
  Object* ap = annot.get_mut("AP");
  Dictionary* appearances = ap ? ap->as_dict() : nullptr;
  if (!appearances) return;
  for (const char* key : {"N", "R", "D"}) {
    const Object* entry = appearances->get(key);
    if (entry && is_stream_dictionary_without_stream(*entry)) appearances->remove(key);
  }
  if (appearances->empty()) annot.remove("AP");
}

void repair_annotations(ObjectModel& model) {
  std::vector<ObjectId> pages;
  for (const auto& [id, object] : model.objects) {
    const Dictionary* dict = object.as_dict();
    const Object* type = dict ? dict->get("Type") : nullptr;
    if (type && type->is_name("Page")) pages.push_back(id);
  }
  for (ObjectId page : pages) {
    Object* annots = model.get_mut(page)->as_dict()->get_mut("Annots");
    if (!annots) continue;
    if (auto ref = annots->as_reference()) annots = model.get_mut(*ref);
    Array* items = annots ? annots->as_array() : nullptr;
    if (!items) continue;
    for (Object& item : items->items) {
      Object* annot = &item;
      if (auto ref = item.as_reference()) annot = model.get_mut(*ref);
      if (Dictionary* dict = annot ? annot->as_dict() : nullptr) drop_broken_appearances(*dict);
    }
  }
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> rewrite_through_model(std::span<const uint8_t> bytes,
                                                                       const std::optional<std::string>& password) {
  auto model = read_pdf(bytes, password);
  if (!model) return std::unexpected(model.error());
  repair_annotations(*model);
  return write_pdf(*model);
}

std::expected<std::vector<uint8_t>, std::string> restore_metadata(std::vector<uint8_t> written,
                                                                  std::span<const uint8_t> source,
                                                                  const std::optional<std::string>& password) {
  ObjectId id;
  Object original;
  if (!read_metadata_with_qpdf(source.data(), source.size(), password ? &*password : nullptr, id, original)) {
    return written;
  }
  auto model = read_pdf(written, password);
  if (!model) return std::unexpected(model.error());
  Object* current = model->get_mut(id);
  if (!current || !current->as_stream()) return written;
  *current = std::move(original);
  return write_pdf(*model);
}

}  // namespace qv::model
