/*
 * Helpers for PDF files that stand beside the open document. New documents are created empty and
 * later saved to bytes, while source bytes are opened to import pages from. open_import_source
 * first asks plain_import_source for a decrypted copy and falls back to the original bytes.
 * Failures come back as error results carrying the PDFium or password code.
 */
#include "pdf/pages/new_pdf.h"

#include "base/files.h"

#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/model/plain_copy.h"
#include "pdf/model/repair.h"
#include "pdf/pdfium/save.h"

namespace qv {

namespace {
constexpr int kNewFileVersion = 17;
}

Result<pdfium::RawDocument> create_new_pdf() {
  pdfium::RawDocument doc(pdfium::api().FPDF_CreateNewDocument());
  if (!doc) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  return doc;
}

Result<std::vector<uint8_t>> save_new_pdf(FPDF_DOCUMENT document) {
  auto bytes = pdfium::save_to_bytes(document, 0, kNewFileVersion);
  if (!bytes) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", bytes.error()));
  // Runs on the finished bytes and changes them in place, so it has to follow the save.
  model::correct_trailer_size(*bytes);
  return std::move(*bytes);
}

Result<pdfium::ImportSource> open_source_pdf(std::vector<uint8_t> bytes, const std::optional<std::string>& password) {
  // PDFium reads from this buffer for as long as the document is open, so the source takes the
  // bytes before loading from them.
  pdfium::ImportSource source{std::move(bytes), nullptr};
  source.doc.reset(pdfium::api().FPDF_LoadMemDocument64(source.bytes.data(), source.bytes.size(),
                                                        password ? password->c_str() : nullptr));
  if (!source.doc) return std::unexpected(map_open_error(pdfium::last_error(), password.has_value()));
  return source;
}

Result<std::optional<pdfium::ImportSource>> plain_import_source(std::span<const uint8_t> bytes,
                                                                const std::optional<std::string>& password,
                                                                std::optional<std::span<const uint32_t>> pages) {
  model::PlainCopy plain = model::plain_copy_for_pages(bytes, password, pages);
  if (plain.password_needed) return fail(open_refusal("PASSWORD_REQUIRED"));
  if (!plain.bytes) return std::nullopt;
  // The copy has its encryption taken away, so it opens without a password.
  auto opened = open_source_pdf(std::move(*plain.bytes), std::nullopt);
  if (!opened) return std::unexpected(opened.error());
  return std::optional<pdfium::ImportSource>(std::move(*opened));
}

Result<pdfium::ImportSource> open_import_source(std::vector<uint8_t> bytes, const std::optional<std::string>& password) {
  auto plain = plain_import_source(bytes, password, std::nullopt);
  if (!plain) return std::unexpected(plain.error());
  if (*plain) return std::move(**plain);
  // plain_import_source only viewed the bytes through a span, so they are still whole here and can
  // be handed over.
  return open_source_pdf(std::move(bytes), password);
}

std::string file_bookmark_title(const std::filesystem::path& path) {
  std::string name = display_name(path);
  // "report.pdf" becomes "report"; a name that is just ".pdf" has four characters and stays, so
  // the title is not empty.
  if (name.size() > 4 && has_pdf_extension(name)) name.resize(name.size() - 4);
  return name;
}

void mark_documents_at_path_changed(EngineContext& ctx, const std::filesystem::path& target) {
  for (auto& [id, doc] : ctx.documents) {
    // With an error code, a file that cannot be examined counts as no match instead of throwing.
    std::error_code ec;
    // Compared by file identity once the new file is in place: relative
    // paths, links and different spellings of one file all match.
    if (!doc.path.empty() && std::filesystem::equivalent(doc.path, target, ec) && !ec) {
      doc.history.saved_revision.reset();
    }
  }
}

}  // namespace qv
