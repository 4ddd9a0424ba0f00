#pragma once
// The clickable links of a loaded page: where each sits in view coordinates
// and where it leads (a web or mail address, or a page of the same
// document). One reader for every caller: the links listed to the front end
// and the links the text exports carry into their files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/area.h"
#include "pdf/pdfium/types.h"

namespace qv {

struct LinkInfo {
  Area rect;
  std::optional<std::string> uri;
  std::optional<uint32_t> page;
};

// The address of a URI action when it is a web or mail address
// ("https://", "http://", "mailto:", any letter case), trimmed.
std::optional<std::string> read_action_uri(FPDF_DOCUMENT document, FPDF_ACTION action);
// The same test on text already read.
std::optional<std::string> accept_uri(std::string_view text);

// The page's links in annotation order, their rectangles mapped by the
// page's view matrix as it stands (a caller that set /Rotate aside for the
// read gets them on the unturned page). Links that lead nowhere in this
// document, or to an address of another kind, are left out.
std::vector<LinkInfo> read_page_links(FPDF_DOCUMENT document, FPDF_PAGE page);

}  // namespace qv
