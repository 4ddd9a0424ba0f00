#include "pdf/engine/document.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "pdf/engine/context.h"
#include "pdf/engine/doc_state.h"
#include "pdf/engine/files.h"

namespace qv {

Result<Document*> find_document(EngineContext& ctx, uint32_t id) {
  auto it = ctx.documents.find(id);
  if (it == ctx.documents.end()) return fail("DOCUMENT_NOT_FOUND");
  return &it->second;
}

Result<std::vector<uint8_t>> read_pdf_file(const std::filesystem::path& path) {
  if (!has_pdf_extension(path)) return fail("NOT_A_PDF");
  // A name with an embedded NUL names no file; the system call would read
  // it cut short, as another file's name.
  if (path.native().find('\0') != std::string::npos) return fail("FILE_NOT_FOUND");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("FILE_NOT_FOUND");
  if (static_cast<uint64_t>(st.st_size) > kMaxPdfFileSize) return fail("FILE_TOO_LARGE");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(app_error_from_io("READ_FAILED", std::error_code(errno, std::system_category())));
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(app_error_from_io("READ_FAILED", std::make_error_code(std::errc::not_enough_memory)));
  }
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad() || static_cast<size_t>(in.gcount()) != bytes.size()) {
    int err = errno ? errno : EIO;
    return std::unexpected(app_error_from_io("READ_FAILED", std::error_code(err, std::system_category())));
  }
  // A file that grew since it was measured is read to its end.
  char extra[65536];
  while (in.read(extra, sizeof extra) || in.gcount() > 0) {
    bytes.insert(bytes.end(), extra, extra + in.gcount());
    if (bytes.size() > kMaxPdfFileSize) return fail("FILE_TOO_LARGE");
  }
  return bytes;
}

AppError map_open_error(const pdfium::Error& error, bool password_given) {
  if (error.library_code) {
    switch (*error.library_code) {
      case pdfium::kErrFile: return app_error("READ_FAILED");
      case pdfium::kErrFormat: return app_error("NOT_A_PDF");
      case pdfium::kErrPassword: return app_error(password_given ? "PASSWORD_INCORRECT" : "PASSWORD_REQUIRED");
      case pdfium::kErrSecurity: return app_error("UNSUPPORTED_SECURITY");
      default: break;
    }
  }
  return app_error_from_pdfium("OPEN_FAILED", error);
}

Result<pdfium::PdfDocument> open_pdfium_document(EngineContext& ctx, pdfium::FileBytes bytes,
                                                 const std::optional<std::string>& password) {
  auto lib = get_pdfium(ctx);
  if (!lib) return std::unexpected(lib.error());
  std::optional<std::string> pw = password && !password->empty() ? password : std::nullopt;
  auto doc = pdfium::PdfDocument::open(std::move(bytes), pw ? pw->c_str() : nullptr);
  if (!doc) return std::unexpected(map_open_error(doc.error(), pw.has_value()));
  return std::move(*doc);
}

std::vector<PageSize> read_page_sizes(const pdfium::PdfDocument& pdf) {
  const pdfium::Api& a = pdfium::api();
  int n = a.FPDF_GetPageCount(pdf.get());
  if (n < 0) n = 0;
  std::vector<PageSize> sizes;
  sizes.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    FS_SIZEF size{};
    if (!a.FPDF_GetPageSizeByIndexF(pdf.get(), i, &size)) {
      return std::vector<PageSize>(static_cast<size_t>(n), PageSize{612.0f, 792.0f});
    }
    sizes.push_back(PageSize{std::abs(size.width), std::abs(size.height)});
  }
  return sizes;
}

bool is_encrypted(const pdfium::PdfDocument& pdf) {
  return pdfium::api().FPDF_GetSecurityHandlerRevision(pdf.get()) != -1;
}

Result<DocState> open_document(EngineContext& ctx, std::vector<uint8_t> bytes, const std::filesystem::path& path,
                               std::string name, std::optional<std::string> password) {
  if (password && password->empty()) password.reset();
  uint64_t file_size = bytes.size();
  auto pdf = open_pdfium_document(ctx, std::move(bytes), password);
  if (!pdf) return std::unexpected(pdf.error());
  uint32_t id = ctx.next_document_id++;
  Document doc;
  doc.page_sizes = read_page_sizes(*pdf);
  // A stray password given for an unencrypted file is not kept: the
  // document would otherwise report itself as encrypted.
  if (password && !is_encrypted(*pdf)) password.reset();
  doc.pdf = std::move(*pdf);
  doc.name = std::move(name);
  if (password) doc.passwords.push_back(*password);
  doc.path = path;
  doc.password = std::move(password);
  doc.file_size = file_size;
  doc.revision = 1;
  ctx.documents.emplace(id, std::move(doc));
  return document_state(ctx, id);
}

bool close_document(EngineContext& ctx, uint32_t id) {
  remove_document_renders(ctx.render_cache, id);
  return ctx.documents.erase(id) > 0;
}

}  // namespace qv
