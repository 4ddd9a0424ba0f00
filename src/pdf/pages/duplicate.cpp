#include "pdf/pages/duplicate.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/pages/new_pdf.h"
#include "pdf/pages/page_list.h"

namespace qv {

namespace {

// Imports every listed page from a private copy of the document, highest
// first, so that each lower index stays valid and the copy keeps the old
// numbering throughout. The copy stays with the document: the imported
// pages go on reading its objects.
Status insert_copies(Document& d, std::vector<uint8_t> source_bytes, const std::optional<std::string>& password,
                     const std::vector<uint32_t>& list) {
  auto source = open_source_pdf(std::move(source_bytes), password);
  if (!source) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  const pdfium::Api& a = pdfium::api();
  Status imported;
  for (auto it = list.rbegin(); it != list.rend() && imported; ++it) {
    int index = static_cast<int>(*it);
    if (!a.FPDF_ImportPagesByIndex(d.pdf.get(), source->get(), &index, 1, index + 1)) {
      imported = std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDF_ImportPagesByIndex")));
    }
  }
  // Also after a failed import: pages imported before it read the copy until
  // the restore replaces the document.
  d.pdf.keep_import_source(std::move(*source));
  return imported;
}

}  // namespace

Result<DocState> duplicate_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages) {
  auto list = check_page_list(ctx, doc, pages);
  if (!list) return std::unexpected(list.error());
  if (auto lib = get_pdfium(ctx); !lib) return std::unexpected(lib.error());
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  std::optional<std::string> password = (*found)->password;

  auto before = current_content(**found);
  if (!before) return std::unexpected(before.error());
  // The source copy reads its own copy of the content's bytes: the content
  // moves on into the history, which may drop it while the copy is still
  // needed.
  Status edited = insert_copies(**found, (*before)->bytes.join(), password, *list);
  if (!edited) {
    return std::unexpected(restore_after_failed_edit(ctx, doc, kDuplicateLabel, std::move(*before), edited.error()));
  }
  return record_step(ctx, doc, kDuplicateLabel, std::move(*before));
}

}  // namespace qv
