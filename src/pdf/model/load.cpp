// The loading twins and the empty document.

#include "pdf/model/model_io.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/qpdf_reader.h"

namespace qv::model {

std::expected<ObjectModel, std::string> read_pdf(std::span<const uint8_t> bytes,
                                                 const std::optional<std::string>& password,
                                                 const WorkProgress* progress, std::shared_ptr<const void> keeper) {
  // A file that reads exactly as its cross-reference says is read object by
  // object, to the model qpdf would read, in a fraction of its time and
  // memory (qpdf builds its own tree of every object beside the model, and
  // parses every object of an object stream at the first it reads).
  if (!password || password->empty()) {
    if (auto straight = read_straight_file(bytes, progress, std::move(keeper))) return std::move(*straight);
    if (progress && progress->cancelled()) return std::unexpected(std::string("cancelled"));
  }
  ObjectModel model;
  std::string error;
  bool repaired = true;
  if (!read_with_qpdf(bytes.data(), bytes.size(), password ? &*password : nullptr, model, error, &repaired,
                      progress)) {
    return std::unexpected(std::move(error));
  }
  // A repaired file may read otherwise elsewhere: nothing is appended to it.
  if (!repaired) model.file_tail = read_file_tail(bytes);
  return model;
}

Result<ObjectModel> load_object_model(std::span<const uint8_t> bytes, const std::optional<std::string>& password,
                                      const WorkProgress& progress) {
  auto model = read_pdf(bytes, password, &progress);
  if (!model) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", model.error()));
  return std::move(*model);
}

Result<ObjectModel> load_object_model(std::span<const uint8_t> bytes, const std::optional<std::string>& password) {
  return load_object_model(bytes, password, WorkProgress{});
}

ObjectModel new_pdf_object_model() {
  ObjectModel model;
  model.version = "1.7";
  model.xref_form = XrefForm::stream;
  return model;
}

}  // namespace qv::model
