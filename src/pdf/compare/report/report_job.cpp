#include "pdf/compare/report/report_job.h"

#include "pdf/compare/report/report_pdf.h"
#include "pdf/engine/context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/jpeg_codec.h"
#include "pdf/view/rasterize.h"

namespace qv {

Result<ReportRender> render_report_page(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  const PageSize size = (*found)->page_sizes[page];
  auto image = render_page_rgba(ctx, doc, page, kReportRenderScale);
  if (!image) return std::unexpected(image.error());
  return ReportRender{image->width, image->height, std::move(image->pixels), size[0], size[1]};
}

Result<ReportPageImage> report_page_jpeg(EngineShared& engine, uint32_t doc, uint32_t page) {
  auto render = run_on_engine<ReportRender>(
      engine, priority::kBackground, [doc, page](EngineContext& ctx) { return render_report_page(ctx, doc, page); });
  if (!render) return std::unexpected(render.error());
  // The alpha byte goes: the pictures are drawn over opaque white.
  std::vector<uint8_t> rgb(size_t(render->width) * render->height * 3);
  for (size_t i = 0, j = 0; j + 2 < rgb.size(); i += 4, j += 3) {
    rgb[j] = render->rgba[i];
    rgb[j + 1] = render->rgba[i + 1];
    rgb[j + 2] = render->rgba[i + 2];
  }
  render->rgba.clear();
  render->rgba.shrink_to_fit();
  auto jpeg = encode_jpeg(rgb, render->width, render->height, JpegPixels::rgb, kReportJpegQuality);
  if (!jpeg) return fail(app_error("WRITE_FAILED", jpeg.error().message));
  return ReportPageImage{std::move(*jpeg), render->width, render->height, render->page_width, render->page_height};
}

Result<std::string> write_compare_report(JobContext& job, const CompareReportJob& report) {
  std::vector<ReportPage> pages = summary_pages(report.changes, report.labels);
  const auto pairs = detail_pairs(report.changes);
  const uint32_t total = uint32_t(pairs.size());
  send_progress(job.channel, 0, total);

  std::vector<ReportPageImage> images;
  uint32_t done = 0;
  for (const auto& pair : pairs) {
    if (job.cancelled()) return fail("CANCELLED");
    auto picture_a = report_page_jpeg(*job.engine, report.a, pair.first);
    if (!picture_a) return std::unexpected(picture_a.error());
    auto picture_b = report_page_jpeg(*job.engine, report.b, pair.second);
    if (!picture_b) return std::unexpected(picture_b.error());
    const size_t index_a = images.size();
    images.push_back(std::move(*picture_a));
    images.push_back(std::move(*picture_b));
    pages.push_back(
        detail_page(pair, report.changes, report.labels, index_a, images[index_a], index_a + 1, images[index_a + 1]));
    send_progress(job.channel, ++done, total);
  }

  if (job.cancelled()) return fail("CANCELLED");
  auto bytes = build_report_pdf(pages, images);
  if (!bytes) return std::unexpected(bytes.error());
  images.clear();
  const std::filesystem::path path(report.path);
  if (auto written = write_file_atomic(path, *bytes); !written) {
    return std::unexpected(app_error_with_message("WRITE_FAILED", std::move(written.error().message)));
  }
  return path_text(path);
}

Result<uint64_t> start_compare_report_thread(std::shared_ptr<EngineShared> engine, Channel channel,
                                             CompareReportJob job) {
  return start_long_job("pdf-compare-report", std::move(engine), std::move(channel),
                        [report = std::move(job)](JobContext& context) -> JobOutcome {
                          auto path = write_compare_report(context, report);
                          if (!path) return std::unexpected(path.error());
                          return done_with_result(Json(std::move(*path)));
                        });
}

}  // namespace qv
