#include "pdf/engine/kept_model.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/document.h"
#include "pdf/model/object_model.h"

namespace qv {

struct KeptObjectModel {
  model::ObjectModel model;
  // The one piece of bytes written from `model`; holding it means the
  // address cannot be reused by other bytes while it is compared.
  pdfium::FileBytes::Piece written;
};

namespace {

bool stands_for_content(const Document& doc) {
  if (!doc.kept_model || doc.edited_in_place) return false;
  const auto& pieces = doc.pdf.source().pieces();
  return pieces.size() == 1 && pieces.front() == doc.kept_model->written;
}

}  // namespace

Result<model::ObjectModel> take_document_model(Document& doc, ModelLoader load) {
  if (stands_for_content(doc)) {
    model::ObjectModel model = std::move(doc.kept_model->model);
    doc.kept_model.reset();
    return model;
  }
  doc.kept_model.reset();
  auto bytes = document_file_bytes(doc);
  if (!bytes) return std::unexpected(bytes.error());
  return load(*bytes, doc.password);
}

void keep_document_model(Document& doc, model::ObjectModel model) {
  const auto& pieces = doc.pdf.source().pieces();
  if (doc.edited_in_place || pieces.size() != 1) {
    doc.kept_model.reset();
    return;
  }
  doc.kept_model = std::make_shared<KeptObjectModel>(KeptObjectModel{std::move(model), pieces.front()});
}

void drop_stale_document_model(Document& doc) {
  if (!stands_for_content(doc)) doc.kept_model.reset();
}

}  // namespace qv
