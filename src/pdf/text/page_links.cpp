#include "pdf/text/page_links.h"

#include <algorithm>
#include <array>

#include "base/files.h"
#include "base/utf8.h"
#include "pdf/pdfium/library.h"
#include "pdf/text/page_geometry.h"

namespace qv {

namespace {

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

std::optional<uint32_t> dest_page(FPDF_DOCUMENT document, FPDF_DEST dest) {
  if (!dest) return std::nullopt;
  int index = pdfium::api().FPDFDest_GetDestPageIndex(document, dest);
  if (index < 0) return std::nullopt;
  return static_cast<uint32_t>(index);
}

}  // namespace

std::optional<std::string> accept_uri(std::string_view text) {
  // Trim Unicode white space at both ends (the text is ASCII as PDFium gives
  // it, but trimming the decoded form keeps any other text safe too).
  std::u32string decoded;
  decoded.reserve(text.size());
  for (unsigned char c : text) decoded.push_back(c);
  std::u32string_view trimmed = trim_white_space(decoded);
  if (trimmed.empty()) return std::nullopt;
  size_t lead = static_cast<size_t>(trimmed.data() - decoded.data());
  std::string_view kept = text.substr(lead, trimmed.size());
  static constexpr std::array<std::string_view, 3> kSchemes = {"https://", "http://", "mailto:"};
  for (auto scheme : kSchemes) {
    if (starts_with_ignoring_ascii_case(kept, scheme)) return std::string(kept);
  }
  return std::nullopt;
}

std::optional<std::string> read_action_uri(FPDF_DOCUMENT document, FPDF_ACTION action) {
  const pdfium::Api& a = pdfium::api();
  unsigned long n = a.FPDFAction_GetURIPath(document, action, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<char> buffer(n);
  unsigned long written = a.FPDFAction_GetURIPath(document, action, buffer.data(), n);
  if (written != n) return std::nullopt;
  // The path must end in its one zero byte, and hold no other.
  auto zero = std::find(buffer.begin(), buffer.end(), '\0');
  if (zero == buffer.end() || zero + 1 != buffer.end()) return std::nullopt;
  std::string_view path(buffer.data(), n - 1);
  // PDFium hands the bytes over as they stand; an address that is not even
  // valid text is not one the front end could open.
  if (to_valid_utf8(path) != path) return std::nullopt;
  return accept_uri(path);
}

std::vector<LinkInfo> read_page_links(FPDF_DOCUMENT document, FPDF_PAGE page) {
  const pdfium::Api& a = pdfium::api();
  Matrix matrix = page_view_matrix(page);
  std::vector<LinkInfo> links;
  int position = 0;
  FPDF_LINK link = nullptr;
  while (a.FPDFLink_Enumerate(page, &position, &link) && link) {
    FS_RECTF r{};
    if (!a.FPDFLink_GetAnnotRect(link, &r)) continue;
    LinkInfo info;
    info.rect = transform_rect_bounds(matrix, std::min(r.left, r.right), std::min(r.top, r.bottom),
                                      std::max(r.left, r.right), std::max(r.top, r.bottom));
    FPDF_DEST own = a.FPDFLink_GetDest(document, link);
    FPDF_ACTION action = a.FPDFLink_GetAction(link);
    unsigned long type = action ? a.FPDFAction_GetType(action) : pdfium::kActionUnsupported;
    // Without a destination of its own, PDFium answers the action's target,
    // which for a go-to into another file names a page of that file: such a
    // link leads nowhere in this document.
    if (own && action && type != pdfium::kActionGoTo && own == a.FPDFAction_GetDest(document, action)) own = nullptr;
    info.page = dest_page(document, own);
    if (action) {
      switch (type) {
        case pdfium::kActionGoTo:
          if (!info.page) info.page = dest_page(document, a.FPDFAction_GetDest(document, action));
          break;
        case pdfium::kActionUri: info.uri = read_action_uri(document, action); break;
        default: break;  // other files, launches, embedded targets: not followed
      }
    }
    if (info.uri || info.page) links.push_back(std::move(info));
  }
  return links;
}

}  // namespace qv
