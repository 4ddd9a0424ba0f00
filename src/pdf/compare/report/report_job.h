#pragma once
// The compare report job: a worker thread ("pdf-compare-report") that turns
// the changes of a compare result into a report file. Page pictures are
// rendered on the engine thread, one class-3 job at a time; everything else
// happens on the worker. The file is written atomically, and only once the
// whole report has been built.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pdf/compare/records.h"
#include "pdf/compare/report/report_layout.h"
#include "pdf/engine/channel.h"
#include "pdf/engine/jobs.h"

namespace qv {

struct EngineContext;
struct EngineShared;

inline constexpr float kReportRenderScale = 1.25f;
inline constexpr int kReportJpegQuality = 82;

// What the start call hands to the worker.
struct CompareReportJob {
  uint32_t a = 0;
  uint32_t b = 0;
  std::vector<Change> changes;
  ReportLabels labels;
  std::string path;
};

// Registers the job, starts its thread and answers the id.
Result<uint64_t> start_compare_report_thread(std::shared_ptr<EngineShared> engine, Channel channel,
                                             CompareReportJob job);

// The job's steps; the display text of the path written.
Result<std::string> write_compare_report(JobContext& job, const CompareReportJob& report);

// A rendered page for the report: RGBA pixels and the page's size in points.
struct ReportRender {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  float page_width = 0;
  float page_height = 0;
};

// Engine job: the page at 1.25 pixels per point. "DOCUMENT_NOT_FOUND",
// "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<ReportRender> render_report_page(EngineContext& ctx, uint32_t doc, uint32_t page);

// The picture of a page, rendered on the engine thread and encoded as JPEG
// here. "CANCELLED" when the engine drops the job; "WRITE_FAILED" when
// encoding fails.
Result<ReportPageImage> report_page_jpeg(EngineShared& engine, uint32_t doc, uint32_t page);

}  // namespace qv
