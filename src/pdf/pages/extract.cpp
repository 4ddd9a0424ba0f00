#include "pdf/pages/extract.h"

#include <algorithm>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/model/plain_copy.h"
#include "base/files.h"
#include "pdf/pages/new_pdf.h"
#include "pdf/pages/page_list.h"

namespace qv {

std::string page_range_text(std::vector<uint32_t> pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  std::string out;
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uint64_t(pages[i]) + 1);
    if (j > i) out += '-' + std::to_string(uint64_t(pages[j]) + 1);
    i = j + 1;
  }
  return out;
}

namespace {

// Whether the document's bytes as they stand may encrypt a stream apart: a
// look at the file it was read from (and PDFium's update of it), so that
// only such files are saved whole to find out.
bool snapshot_writes_crypt_stage(const Document& doc) {
  auto snapshot = document_snapshot(doc);
  if (!snapshot) return true;
  return std::ranges::any_of(snapshot->pieces(), [](const pdfium::FileBytes::Piece& piece) {
    return piece && model::writes_crypt_stage(*piece);
  });
}

}  // namespace

Result<std::vector<uint8_t>> pages_to_new_pdf(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages) {
  auto list = check_page_list(ctx, doc, pages);
  if (!list) return std::unexpected(list.error());
  if (auto lib = get_pdfium(ctx); !lib) return std::unexpected(lib.error());
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  // Pages that reach a stream the file encrypts apart come from a copy with
  // its encryption taken away (PDFium would copy the stream still
  // encrypted); declared before the new document, which reads it.
  std::optional<pdfium::ImportSource> plain;
  if (is_encrypted((*found)->pdf) && snapshot_writes_crypt_stage(**found)) {
    auto bytes = save_pdfium_bytes(**found);
    if (!bytes) return std::unexpected(bytes.error());
    auto source = plain_import_source(*bytes, (*found)->password, std::span<const uint32_t>(*list));
    if (!source) return std::unexpected(source.error());
    plain = std::move(*source);
  }
  auto created = create_new_pdf();
  if (!created) return std::unexpected(created.error());
  std::string range = page_range_text(*list);
  FPDF_DOCUMENT source = plain ? plain->get() : (*found)->pdf.get();
  if (!pdfium::api().FPDF_ImportPages(created->get(), source, range.c_str(), 0)) {
    return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDF_ImportPages")));
  }
  return save_new_pdf(created->get());
}

Status extract_pages(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages,
                     const std::filesystem::path& path) {
  if (!has_pdf_extension(path)) return fail(open_refusal("NOT_A_PDF", false));
  auto bytes = pages_to_new_pdf(ctx, doc, pages);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_file_atomic(path, *bytes); !written) return written;
  mark_documents_at_path_changed(ctx, path);
  return {};
}

}  // namespace qv
