#include "pdf/model/repair.h"

#include <cctype>
#include <string_view>

#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/model/security_handler.h"
#include "pdf/model/stream_compress.h"

namespace qv::model {

QpdfProbe probe_structure(std::span<const uint8_t> bytes, const std::optional<std::string>& password) {
  return probe_with_qpdf(bytes.data(), bytes.size(), password ? &*password : nullptr);
}

namespace {

// A form XObject's dictionary standing where a stream belongs: what is left
// of a stream written inside another object.
bool is_stream_dictionary_without_stream(const Object& object) {
  const Dictionary* dict = object.as_dict();
  if (!dict) return false;
  const Object* subtype = dict->get("Subtype");
  return dict->has("Length") && subtype && subtype->is_name("Form");
}

// An appearance whose stream was written inside the annotation comes out of
// the repair as its bare dictionary. With /Length 0 nothing was lost: it is
// an empty form, and it becomes one again, so that readers draw nothing for
// the annotation as they did from the damaged file (a reader that met the
// bare dictionary would take it for a set of states and draw its own icon
// over the page). One whose data the repair lost is dropped, so that readers
// draw the annotation as they would without it.
void repair_appearances(ObjectModel& model, Dictionary& annot) {
  Object* ap = annot.get_mut("AP");
  Dictionary* appearances = ap ? ap->as_dict() : nullptr;
  if (!appearances) return;
  for (const char* key : {"N", "R", "D"}) {
    Object* entry = appearances->get_mut(key);
    if (!entry || !is_stream_dictionary_without_stream(*entry)) continue;
    const Object* length = entry->as_dict()->get("Length");
    if (length->as_integer() && *length->as_integer() == 0) {
      Dictionary dict = *entry->as_dict();
      dict.remove("Length");
      *entry = Object(model.add_object(Object(new_stream(std::move(dict), {}))));
    } else {
      appearances->remove(key);
    }
  }
  if (appearances->empty()) annot.remove("AP");
}

}  // namespace

void repair_broken_appearances(ObjectModel& model) {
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
      if (Dictionary* dict = annot ? annot->as_dict() : nullptr) repair_appearances(model, *dict);
    }
  }
}

void zero_generations(ObjectModel& model) {
  std::map<ObjectId, Object> objects;
  for (auto& [id, object] : model.objects) objects.emplace_hint(objects.end(), ObjectId{id.number, 0}, std::move(object));
  model.objects = std::move(objects);
  redirect_references(model, [&model](ObjectId id) -> std::optional<ObjectId> {
    const ObjectId zero{id.number, 0};
    if (id.generation == 0 || !model.objects.contains(zero)) return std::nullopt;
    return zero;
  });
  if (model.security && model.security->encrypt_id) model.security->encrypt_id->generation = 0;
}

std::expected<std::vector<uint8_t>, std::string> rewrite_through_model(std::span<const uint8_t> bytes,
                                                                       const std::optional<std::string>& password) {
  auto model = read_pdf(bytes, password);
  if (!model) return std::unexpected(model.error());
  zero_generations(*model);
  repair_broken_appearances(*model);
  if (model->security) repair_perms(*model->security);
  return write_pdf(*model);
}

std::expected<std::vector<uint8_t>, std::string> restore_metadata(std::vector<uint8_t> written,
                                                                  std::span<const uint8_t> source,
                                                                  const std::optional<std::string>& password) {
  // PDFium writes no object stream, so a file with metadata names it in
  // the clear: one that does not has none to restore, and is not read.
  const std::string_view text(reinterpret_cast<const char*>(written.data()), written.size());
  if (text.find("/Metadata") == std::string_view::npos) return written;
  auto model = read_pdf(written, password);
  if (!model) {
    // Nothing to restore from a source the loader cannot read either (a
    // file whose encryption it does not take).
    if (read_metadata_with_qpdf(source.data(), source.size(), password ? &*password : nullptr, {}).empty()) return written;
    return std::unexpected(model.error());
  }
  // PDFium's writer spoils every metadata stream, not only the catalog's
  // (those of pages, fonts and images drop their filter too).
  std::vector<ObjectId> typed;
  for (const auto& [id, object] : model->objects) {
    const Stream* stream = object.as_stream();
    const Object* type = stream ? stream->dict.get("Type") : nullptr;
    if (type && type->is_name("Metadata")) typed.push_back(id);
  }
  std::map<ObjectId, Object> originals =
      read_metadata_with_qpdf(source.data(), source.size(), password ? &*password : nullptr, typed);
  bool changed = false;
  for (auto& [id, original] : originals) {
    Object* current = model->get_mut(id);
    if (!current || !current->as_stream() || *current == original) continue;
    *current = std::move(original);
    changed = true;
  }
  if (!changed) return written;
  return write_pdf(*model);
}

bool has_spoiled_metadata(std::span<const uint8_t> written) {
  const std::string_view text(reinterpret_cast<const char*>(written.data()), written.size());
  for (size_t at = text.find("/Metadata"); at != std::string_view::npos; at = text.find("/Metadata", at + 9)) {
    // A value of /Type: what precedes it is "/Type" and white space.
    size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\r' || text[before - 1] == '\n')) --before;
    if (before < 5 || text.substr(before - 5, 5) != "/Type") continue;
    const size_t object = text.rfind(" obj", at);
    const size_t stream = text.find("stream", at);
    const size_t end = text.find("endobj", at);
    if (object == std::string_view::npos || stream == std::string_view::npos || stream > end) continue;
    if (text.substr(object, stream - object).find("/Filter") != std::string_view::npos) continue;
    size_t data = stream + 6;
    if (data < text.size() && text[data] == '\r') ++data;
    if (data < text.size() && text[data] == '\n') ++data;
    if (data + 2 > text.size()) continue;
    // A zlib header: deflate, and a check value that divides by 31.
    const auto first = uint8_t(text[data]), second = uint8_t(text[data + 1]);
    if ((first & 0x0F) == 8 && ((first << 8) | second) % 31 == 0) return true;
  }
  return false;
}

bool declares_pdfa1(const ObjectModel& document) {
  const Object* root = document.trailer.get("Root");
  const Dictionary* catalog = root ? resolve_reference(document, *root).as_dict() : nullptr;
  const Object* metadata = catalog ? get_resolved(document, *catalog, "Metadata") : nullptr;
  const Stream* stream = metadata ? metadata->as_stream() : nullptr;
  if (!stream) return false;
  const std::vector<uint8_t> xmp = decoded_stream_content(*stream);
  const std::string_view text(reinterpret_cast<const char*>(xmp.data()), xmp.size());
  // pdfaid:part="1", pdfaid:part='1' or <pdfaid:part>1</pdfaid:part>.
  for (size_t at = text.find("pdfaid:part"); at != std::string_view::npos; at = text.find("pdfaid:part", at + 1)) {
    size_t i = at + 11;
    while (i < text.size() && (text[i] == ' ' || text[i] == '=' || text[i] == '"' || text[i] == '\'' || text[i] == '>' ||
                               text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) {
      ++i;
    }
    if (i < text.size() && text[i] == '1' && (i + 1 == text.size() || !std::isdigit(uint8_t(text[i + 1])))) return true;
  }
  return false;
}

std::expected<std::vector<uint8_t>, std::string> pack_into_object_streams(const ObjectModel& model) {
  if (model.security) return std::unexpected("an encrypted file is written without object streams");
  if (declares_pdfa1(model)) return std::unexpected("a PDF/A-1 file has no object streams");
  return write_pdf(model,
                   {.object_streams = true, .quick_compression = true, .compress_streams = true, .reachable_only = true});
}

std::expected<std::vector<uint8_t>, std::string> pack_into_object_streams(std::span<const uint8_t> bytes) {
  auto model = read_pdf(bytes, std::nullopt);
  if (!model) return std::unexpected(model.error());
  return pack_into_object_streams(*model);
}

}  // namespace qv::model
