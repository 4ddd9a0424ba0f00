/*
 * Collects a document's properties through PDFium and the engine's own record of the document, and
 * writes them as JSON. pdf_info_job fills a DocumentInfo using the three small readers above it,
 * which turn PDFium's raw answers into text, a version and permissions; document_info_to_json then
 * needs nothing but that record.
 */
#include "pdf/info/document_info.h"

#include <vector>

#include "pdf/engine/context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"

namespace qv {

std::optional<std::string> read_info_dictionary(FPDF_DOCUMENT document, const char* entry) {
  const pdfium::Api& a = pdfium::api();
  // PDFium is asked twice: first without a buffer for the length in bytes, then for the text. The
  // length counts the UTF-16 terminator, so "Hi" takes 6 bytes and a present but empty entry 2.
  unsigned long length = a.FPDF_GetMetaText(document, entry, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::vector<uint8_t> buffer(length);
  unsigned long written = a.FPDF_GetMetaText(document, entry, buffer.data(), length);
  if (written < buffer.size()) buffer.resize(written);
  auto text = decode_utf16le(buffer.data(), buffer.size());
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == 0) text->pop_back();
  // The terminator was dropped just before, so an entry holding only it or white space is empty
  // here and reads as missing.
  std::u32string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return to_utf8(trimmed);
}

std::string version_text(std::optional<int> version) {
  if (!version) return "Unset";
  int v = *version;
  // PDFium gives the version times ten: 14 becomes "1.4" by 14 / 10 and 14 % 10, while 21 becomes
  // "Other(21)".
  if (v >= 10 && v <= 17) return std::to_string(v / 10) + "." + std::to_string(v % 10);
  if (v == 20) return "2.0";
  return "Other(" + std::to_string(v) + ")";
}

Permissions permissions_from(unsigned long p, int revision) {
  // Revision 2 and every later standard revision (3, 4, and the AES-256
  // revisions 5 and 6) keep printing in bit 3, modifying in bit 4 and
  // copying in bit 5. Bit 10 only allows extraction for accessibility, so
  // it never decides whether the user may copy.
  if (revision < 2) return Permissions{};
  // The values follow the member order print, copy, modify, not the bit order. With p = 20 (16 +
  // 4) printing and copying are allowed and modifying is not.
  return Permissions{(p & 4) != 0, (p & 16) != 0, (p & 8) != 0};
}

Result<DocumentInfo> pdf_info_job(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  const pdfium::Api& a = pdfium::api();
  FPDF_DOCUMENT pdf = d.pdf.get();
  DocumentInfo info;
  for (size_t i = 0; i < kInfoEntries.size(); ++i) info.texts[i] = read_info_dictionary(pdf, kInfoEntries[i]);
  int version = 0;
  info.version = version_text(a.FPDF_GetFileVersion(pdf, &version) ? std::optional<int>(version) : std::nullopt);
  info.page_count = d.page_count();
  info.file_size = d.file_size;
  info.path = path_text(d.path);
  info.encrypted = is_encrypted(d.pdf);  // as in the document state
  if (!d.page_sizes.empty()) info.page_size = d.page_sizes.front();
  info.has_form = d.pdf.form() != nullptr;
  info.permissions = permissions_from(a.FPDF_GetDocPermissions(pdf), a.FPDF_GetSecurityHandlerRevision(pdf));
  return info;
}

Json document_info_to_json(const DocumentInfo& info) {
  static constexpr const char* kKeys[8] = {"title",   "author",   "subject", "keywords",
                                           "creator", "producer", "created", "modified"};
  Json out = Json::object();
  // The keys pair with the texts by position, so their order must match kInfoEntries. The two
  // dates go out as the text the file holds.
  for (size_t i = 0; i < 8; ++i) out[kKeys[i]] = info.texts[i] ? Json(*info.texts[i]) : Json(nullptr);
  out["version"] = info.version;
  out["pageCount"] = info.page_count;
  out["fileSize"] = info.file_size;
  out["path"] = info.path;
  out["encrypted"] = info.encrypted;
  out["pageSize"] = info.page_size ? write_size_pair((*info.page_size)[0], (*info.page_size)[1]) : Json(nullptr);
  out["hasForm"] = info.has_form;
  out["canPrint"] = info.permissions.can_print;
  out["canCopy"] = info.permissions.can_copy;
  out["canModify"] = info.permissions.can_modify;
  return out;
}

}  // namespace qv
