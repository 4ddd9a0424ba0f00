#pragma once
// The compare report job: a worker thread ("pdf-compare-report") that turns
// the changes of a compare result into a report file. Page pictures are
// rendered on the engine thread, one class-3 job at a time; everything else
// happens on the worker. The file is written atomically, and only once the
// whole report has been built.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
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

// The pictures of pages at 1.25 pixels per point (lower for a huge page),
// drawn on the raster instances and encoded as JPEG there, in the order
// asked. "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR",
// "CANCELLED"; "WRITE_FAILED" when encoding fails.
Result<std::vector<ReportPageImage>> report_page_jpegs(EngineShared& engine, uint32_t doc,
                                                       std::span<const uint32_t> pages,
                                                       const std::atomic<bool>* cancel);

}  // namespace qv
