#include "pdf/model/repair.h"

#include "pdf/model/model_io.h"

namespace qv::model {

QpdfProbe probe_structure(std::span<const uint8_t> bytes, const std::optional<std::string>& password) {
  return probe_with_qpdf(bytes.data(), bytes.size(), password ? &*password : nullptr);
}

std::expected<std::vector<uint8_t>, std::string> rewrite_through_model(std::span<const uint8_t> bytes,
                                                                       const std::optional<std::string>& password) {
  auto model = read_pdf(bytes, password);
  if (!model) return std::unexpected(model.error());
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
