#pragma once
// Laid-out pages as Markdown (with the PNG files of an images folder) and as
// one self-contained HTML page; and the raw text of a page for the
// plain-text export.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pdf/convert/layout/page_layout.h"
#include "base/error.h"

namespace qv {
struct EngineContext;
}  // namespace qv

namespace qv::convert {

struct MarkdownResult {
  std::string text;
  // (file name, PNG bytes) in the order the text refers to them.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
};

// The text's leading white space, the marker, the core, the marker, the
// trailing white space; the text unchanged when its core is empty.
std::u32string wrap_marker(std::u32string_view text, std::u32string_view marker);

// `folder` is the images folder's own name, used only in the references.
MarkdownResult write_markdown(const std::vector<PageLayout>& layouts, float body, const std::string& folder);

std::string write_html(const std::vector<PageLayout>& layouts, float body, const std::string& title);

// Engine job: the page's characters as UTF-8 without NUL and CR.
// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<std::string> export_page_text_job(EngineContext& ctx, uint32_t doc, uint32_t page);

}  // namespace qv::convert
