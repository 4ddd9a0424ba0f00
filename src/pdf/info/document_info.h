#pragma once
// What the document-properties view shows: the information dictionary's
// texts, version, sizes, form and permissions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pdf/engine/document.h"
#include "base/error.h"
#include "base/json_fwd.h"

namespace qv {

struct EngineContext;

// The information entries, in the order of DocumentInfo.
inline constexpr std::array<const char*, 8> kInfoEntries = {"Title",   "Author",   "Subject",      "Keywords",
                                                             "Creator", "Producer", "CreationDate", "ModDate"};

struct Permissions {
  bool can_print = true;
  bool can_copy = true;
  bool can_modify = true;
};

struct DocumentInfo {
  // title, author, subject, keywords, creator, producer, created, modified
  std::array<std::optional<std::string>, 8> texts;
  std::string version;
  uint32_t page_count = 0;
  uint64_t file_size = 0;
  std::string path;
  bool encrypted = false;
  std::optional<PageSize> page_size;
  bool has_form = false;
  Permissions permissions;
};

// One entry of the information dictionary, trimmed; nothing when it is
// missing, blank or not valid UTF-16.
std::optional<std::string> read_info_dictionary(FPDF_DOCUMENT document, const char* entry);

// "1.0" … "1.7", "2.0", "Other(n)", or "Unset" when PDFium reports no version.
std::string version_text(std::optional<int> version);

// The permission word P read for security-handler revision R.
Permissions permissions_from(unsigned long p, int revision);

Result<DocumentInfo> pdf_info_job(EngineContext& ctx, uint32_t doc);
Json document_info_to_json(const DocumentInfo& info);

}  // namespace qv
