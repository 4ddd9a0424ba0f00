#pragma once
// The report file built from its pages and pictures: a fresh document with
// the system fonts the texts need embedded as subsets, the pictures as JPEG
// image XObjects, one compressed content stream per page.

#include <cstdint>
#include <vector>

#include "pdf/compare/report/report_layout.h"
#include "base/error.h"

namespace qv {

// The serialised report. Errors: the codes of embedding a font (such as
// "FONT_INVALID"), "WRITE_FAILED" when the document cannot be serialised.
Result<std::vector<uint8_t>> build_report_pdf(const std::vector<ReportPage>& pages,
                                              const std::vector<ReportPageImage>& images);

}  // namespace qv
