/*
 * Drives the making of a compare report from the list of changes to the written file. The summary
 * pages come first; then the page pairs are taken in chunks, each chunk being rendered for both
 * documents, encoded as JPEG and laid out as detail pages. Pages refer to pictures by their index
 * in one shared list, so the two lists must grow in step. The first error or a cancellation ends
 * the job before the file is written.
 */
#include "pdf/compare/report/report_job.h"

#include "pdf/compare/report/report_pdf.h"
#include "pdf/engine/context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/jpeg_codec.h"
#include "pdf/view/raster_pool.h"
#include "pdf/view/rasterize.h"

namespace qv {

// Page numbers are checked against the document's sizes while the requests are built, so one bad
// number fails the call before anything is drawn.
Result<std::vector<ReportPageImage>> report_page_jpegs(EngineShared& engine, uint32_t doc,
                                                       std::span<const uint32_t> pages,
                                                       const std::atomic<bool>* cancel) {
  auto sizes = engine_page_sizes(engine, doc);
  if (!sizes) return std::unexpected(sizes.error());
  std::vector<RasterRequest> requests;
  for (uint32_t page : pages) {
    if (page >= sizes->size()) return fail("PAGE_OUT_OF_RANGE");
    const auto& size = (*sizes)[page];
    requests.push_back({page, bounded_raster_scale(size[0], size[1], kReportRenderScale), true});
  }
  // Sized up front so that every picture goes to the slot of its request: the result matches the
  // order of the pages asked, whatever order they are finished in.
  std::vector<ReportPageImage> out(pages.size());
  RasterUse encode = [&](size_t i, BgraImage& image) -> Status {
    // The alpha byte goes: the pictures are drawn over opaque white.
    std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
    // Two indices walk at different steps, 4 source bytes to 3 target bytes. For 2 pixels j takes
    // 0 and 3 and stops at 6.
    for (size_t k = 0, j = 0; j + 2 < rgb.size(); k += 4, j += 3) {
      rgb[j] = image.pixels[k];
      rgb[j + 1] = image.pixels[k + 1];
      rgb[j + 2] = image.pixels[k + 2];
    }
    auto jpeg = encode_jpeg(rgb, image.width, image.height, JpegPixels::rgb, kReportJpegQuality);
    if (!jpeg) return fail(app_error("WRITE_FAILED", jpeg.error().message));
    const auto& size = (*sizes)[pages[i]];
    // Keeps the page size in points beside the pixel size, because the layout scales the picture
    // and the outlines by points.
    out[i] = ReportPageImage{std::move(*jpeg), image.width, image.height, size[0], size[1]};
    return {};
  };
  if (auto drawn = raster_document_pages(engine, doc, requests, encode, cancel); !drawn) {
    return std::unexpected(drawn.error());
  }
  return out;
}

// Without any page pair to show, the total is 0, the loop is skipped and the report consists of
// its summary pages alone.
Result<std::string> write_compare_report(JobContext& job, const CompareReportJob& report) {
  std::vector<ReportPage> pages = summary_pages(report.changes, report.labels);
  const auto pairs = detail_pairs(report.changes);
  const uint32_t total = uint32_t(pairs.size());
  send_progress(job.channel, 0, total);

  std::vector<ReportPageImage> images;
  uint32_t done = 0;
  // A few pairs at a time, so that progress moves while every instance has work.
  const size_t chunk = 2 * kMaxRasterInstances;
  for (size_t start = 0; start < pairs.size(); start += chunk) {
    if (job.cancelled()) return fail("CANCELLED");
    // The last chunk may be shorter: 20 pairs in chunks of 8 give 8, 8 and 4.
    const size_t n = std::min(chunk, pairs.size() - start);
    std::vector<uint32_t> pages_a, pages_b;
    for (size_t i = 0; i < n; ++i) {
      pages_a.push_back(pairs[start + i].first);
      pages_b.push_back(pairs[start + i].second);
    }
    auto pictures_a = report_page_jpegs(*job.engine, report.a, pages_a, job.cancel.get());
    if (!pictures_a) return std::unexpected(pictures_a.error());
    auto pictures_b = report_page_jpegs(*job.engine, report.b, pages_b, job.cancel.get());
    if (!pictures_b) return std::unexpected(pictures_b.error());
    for (size_t i = 0; i < n; ++i) {
      // Taken before the two pictures are added: pair number k, counted from 0, owns pictures 2k
      // (side A) and 2k + 1 (side B).
      const size_t index_a = images.size();
      images.push_back(std::move((*pictures_a)[i]));
      images.push_back(std::move((*pictures_b)[i]));
      pages.push_back(detail_page(pairs[start + i], report.changes, report.labels, index_a, images[index_a],
                                  index_a + 1, images[index_a + 1]));
      send_progress(job.channel, ++done, total);
    }
  }

  // The last point at which a cancellation is noticed; from here on the report is built and
  // written.
  if (job.cancelled()) return fail("CANCELLED");
  auto bytes = build_report_pdf(pages, images);
  if (!bytes) return std::unexpected(bytes.error());
  // The PDF bytes hold the pictures by now, so the list's copies are released before the write.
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
