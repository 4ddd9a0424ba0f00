#include "pdf/convert/export_job.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "pdf/convert/images/image_export.h"
#include "pdf/convert/layout/markup_rules.h"
#include "pdf/convert/layout/page_content.h"
#include "pdf/convert/layout/page_layout.h"
#include "pdf/convert/markup/docx.h"
#include "pdf/convert/markup/markdown_html.h"
#include "base/files.h"
#include "pdf/engine/document.h"
#include "pdf/engine/jobs.h"
#include "pdf/model/text.h"
#include "base/utf8.h"
#include "pdf/view/raster_pool.h"

namespace qv::convert {

namespace {

using PathList = std::vector<std::filesystem::path>;

std::span<const uint8_t> export_text_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The file name without its last extension, as text; "" without a name.
std::string export_stem(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  return path_text(path.stem());
}

// The document's revision now: the check a page drawn ahead must pass.
Result<uint64_t> export_document_revision(EngineShared& engine, uint32_t doc) {
  return run_on_engine<uint64_t>(engine, priority::kBackground, [doc](EngineContext& ctx) -> Result<uint64_t> {
    auto found = find_document(ctx, doc);
    if (!found) return std::unexpected(found.error());
    return (*found)->revision;
  });
}

// What the image export has written so far: the files on disk in page
// order, and the next page (its place in the list) to write.
struct ImagePagesWritten {
  PathList files;
  size_t next = 0;
};

struct ImagePageJob {
  EngineShared& engine;
  uint32_t doc;
  const ExportOptions& options;
  const std::filesystem::path& output;
  const std::vector<uint32_t>& pages;
  uint32_t page_count;
  const Channel& channel;
  const std::atomic<bool>& cancel;
  uint32_t dpi = resolve_export_dpi(options.dpi);
  uint8_t quality = resolve_export_quality(options.quality);
  int width = page_number_width(page_count);

  std::filesystem::path target(size_t i) const {
    return pages.size() == 1 ? output : numbered_page_path(output, options.kind, pages[i], width);
  }
  // Writes the next page's file and reports it; a failed write deletes
  // every file written before (`written` then holds none).
  Status write_next(std::span<const uint8_t> bytes, ImagePagesWritten& written) const {
    std::filesystem::path path = target(written.next);
    // Waiting for the disk after every page cost as much as drawing it: the
    // files are flushed together once the job ends.
    if (auto saved = write_file_atomic_unflushed(path, bytes); !saved) {
      remove_outputs(written.files);
      written.files.clear();
      return write_output_file(std::move(saved));
    }
    written.files.push_back(std::move(path));
    ++written.next;
    send_progress(channel, static_cast<uint32_t>(written.files.size()), static_cast<uint32_t>(pages.size()));
    return {};
  }
};

// The engine draws the next page while this thread encodes and writes the
// current one, so drawing and encoding overlap. Everything the job promises
// is kept as if the pages were taken one at a time: files are written,
// counted and (after a cancel or a failed write) deleted here only, in page
// order; and a page drawn ahead is used only if the document has not changed
// since (the check runs after the previous page's progress event), else it is
// drawn again, so an edit or a close made meanwhile is seen by that page.
Status draw_and_write_pages(const ImagePageJob& job, ImagePagesWritten& written) {
  EngineShared& engine = job.engine;
  const uint32_t doc = job.doc;
  const uint32_t dpi = job.dpi;
  const size_t total = job.pages.size();
  auto draw = [&engine, doc, dpi](uint32_t page) {
    return send_to_engine<ExportPageImage>(engine, priority::kBackground, [doc, page, dpi](EngineContext& ctx) {
      return page_image_job(ctx, doc, page, dpi);
    });
  };
  const size_t first = written.next;
  std::optional<EngineRequest<ExportPageImage>> ahead = draw(job.pages[first]);
  for (size_t i = first; i < total; ++i) {
    if (job.cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
    auto drawn = ahead->wait();
    ahead.reset();
    if (!drawn) return std::unexpected(drawn.error());
    if (i > first) {
      auto revision = export_document_revision(engine, doc);
      if (!revision) return std::unexpected(revision.error());
      if (*revision != drawn->revision) {
        drawn = draw(job.pages[i]).wait();
        if (!drawn) return std::unexpected(drawn.error());
      }
    }
    if (i + 1 < total) ahead = draw(job.pages[i + 1]);
    auto bytes = encode_export_image(job.options.kind, drawn->image, dpi, job.quality, PixelOrder::Bgra);
    if (!bytes) return std::unexpected(bytes.error());
    drawn->image = {};
    if (auto saved = job.write_next(*bytes, written); !saved) return saved;
  }
  return {};
}

// The pages drawn on the raster instances, several at once, and encoded on
// the instance that drew them; the files are still written, counted and
// checked against the document's revision in page order, as above (a page
// drawn ahead of an edit is drawn again from the edited document).
// Answers "RASTER_UNAVAILABLE" (nothing written) when the instances cannot
// draw this document, so that the engine draws the rest.
Status raster_and_write_pages(const ImagePageJob& job, ImagePagesWritten& written) {
  for (;;) {
    auto source = engine_raster_source(job.engine, job.doc);
    if (!source) return std::unexpected(source.error());
    if (!*source) return fail("RASTER_UNAVAILABLE");
    auto shared = std::make_shared<const RasterSource>(std::move(**source));
    const uint64_t revision = shared->revision;
    const size_t first = written.next;
    const float scale = static_cast<float>(job.dpi) / 72.0f;
    std::vector<RasterRequest> requests;
    for (size_t i = first; i < job.pages.size(); ++i) {
      const auto& size = shared->page_sizes.at(job.pages[i]);
      requests.push_back({job.pages[i], bounded_raster_scale(size[0], size[1], scale), false});
    }
    std::mutex mu;
    std::map<size_t, std::vector<uint8_t>> waiting;  // encoded, behind a page not yet written
    RasterUse use = [&](size_t index, BgraImage& image) -> Status {
      auto bytes = encode_export_image(job.options.kind, image, job.dpi, job.quality, PixelOrder::Bgra);
      if (!bytes) return std::unexpected(bytes.error());
      std::lock_guard<std::mutex> guard(mu);
      waiting.emplace(first + index, std::move(*bytes));
      for (auto it = waiting.find(written.next); it != waiting.end(); it = waiting.find(written.next)) {
        if (job.cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
        if (written.next > first) {
          auto now = export_document_revision(job.engine, job.doc);
          if (!now) return std::unexpected(now.error());
          if (*now != revision) return fail("DOCUMENT_CHANGED");
        }
        if (auto saved = job.write_next(it->second, written); !saved) return saved;
        waiting.erase(it);
      }
      return {};
    };
    Status drawn = raster_pages(shared, requests, engine_admit(job.engine, job.doc, revision), use, &job.cancel);
    if (drawn || drawn.error().code != "DOCUMENT_CHANGED") return drawn;
  }
}

Status write_image_pages(const ImagePageJob& job, ImagePagesWritten& written) {
  Status status = raster_and_write_pages(job, written);
  if (!status && status.error().code == "RASTER_UNAVAILABLE") status = draw_and_write_pages(job, written);
  if (!status && status.error().code == "CANCELLED") {
    remove_outputs(written.files);
    written.files.clear();
  }
  return status;
}

Result<PathList> export_image_pages(EngineShared& engine, uint32_t doc, const ExportOptions& options,
                                    const std::filesystem::path& output, const std::vector<uint32_t>& pages,
                                    uint32_t page_count, const Channel& channel, const std::atomic<bool>& cancel) {
  ImagePageJob job{engine, doc, options, output, pages, page_count, channel, cancel};
  ImagePagesWritten done;
  Status status = write_image_pages(job, done);
  PathList& written = done.files;
  // The files a job leaves behind, also those before a failed page, are made durable.
  if (!written.empty()) {
    if (auto flushed = flush_written_files(written); !flushed) {
      remove_outputs(written);
      return std::unexpected(write_output_file(std::move(flushed)).error());
    }
  }
  if (!status) return std::unexpected(status.error());
  return written;
}

Result<PathList> export_plain_text(EngineShared& engine, uint32_t doc, const std::filesystem::path& output,
                                   const std::vector<uint32_t>& pages, const Channel& channel,
                                   const std::atomic<bool>& cancel) {
  const uint32_t total = static_cast<uint32_t>(pages.size());
  std::string text;
  for (uint32_t i = 0; i < total; ++i) {
    if (cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
    const uint32_t page = pages[i];
    auto page_text = run_on_engine<std::string>(engine, priority::kBackground, [doc, page](EngineContext& ctx) {
      return export_page_text_job(ctx, doc, page);
    });
    if (!page_text) return std::unexpected(page_text.error());
    if (i > 0) text += "\n\n";
    text += to_utf8(trim_white_space_end(model::decode_utf8(*page_text)));
    text += '\n';
    send_progress(channel, i + 1, total);
  }
  if (auto saved = write_output_file(write_file_atomic(output, export_text_bytes(text))); !saved) {
    return std::unexpected(saved.error());
  }
  return PathList{output};
}

Result<PathList> export_laid_out(EngineShared& engine, uint32_t doc, ExportKind kind,
                                 const std::filesystem::path& output, const std::vector<uint32_t>& pages,
                                 const Channel& channel, const std::atomic<bool>& cancel) {
  const uint32_t total = static_cast<uint32_t>(pages.size());
  std::vector<PageLayout> layouts;
  layouts.reserve(pages.size());
  for (uint32_t page : pages) {
    if (cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
    auto content = run_on_engine<PageContent>(
        engine, priority::kBackground, [doc, page](EngineContext& ctx) { return make_page_content(ctx, doc, page); });
    if (!content) return std::unexpected(content.error());
    auto layout = layout_page(std::move(*content));
    if (!layout) return std::unexpected(layout.error());
    layouts.push_back(std::move(*layout));
    send_progress(channel, static_cast<uint32_t>(layouts.size()), total);
  }
  if (cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
  const float body = body_text_size(layouts);

  if (kind == ExportKind::Docx) {
    auto bytes = write_docx(layouts, body);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto saved = write_output_file(write_file_atomic(output, *bytes)); !saved)
      return std::unexpected(saved.error());
    return PathList{output};
  }
  if (kind == ExportKind::Html) {
    std::string html = write_html(layouts, body, export_stem(output));
    if (auto saved = write_output_file(write_file_atomic(output, export_text_bytes(html))); !saved) {
      return std::unexpected(saved.error());
    }
    return PathList{output};
  }

  std::string stem = export_stem(output);
  if (stem.empty()) stem = "document";
  const std::string folder_name = stem + "_images";
  const std::filesystem::path folder = output.parent_path() / folder_name;
  MarkdownResult markdown = write_markdown(layouts, body, folder_name);
  layouts.clear();
  PathList written;
  if (!markdown.images.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(app_error_with_message("WRITE_FAILED", io_error_text(ec)));
    for (const auto& [name, png] : markdown.images) {
      std::filesystem::path target = folder / name;
      if (auto saved = write_output_file(write_file_atomic(target, png)); !saved) return std::unexpected(saved.error());
      written.push_back(std::move(target));
    }
  }
  if (auto saved = write_output_file(write_file_atomic(output, export_text_bytes(markdown.text))); !saved) {
    return std::unexpected(saved.error());
  }
  written.insert(written.begin(), output);
  return written;
}

}  // namespace

int page_number_width(uint32_t page_count) {
  return std::max(2, static_cast<int>(std::to_string(std::max<uint32_t>(page_count, 1)).size()));
}

std::filesystem::path numbered_page_path(const std::filesystem::path& output, ExportKind kind, uint32_t page,
                                         int width) {
  std::string stem = export_stem(output);
  if (stem.empty()) stem = "page";
  char number[32];
  std::snprintf(number, sizeof number, "%0*llu", width, static_cast<unsigned long long>(page) + 1);
  std::string name = stem + "-" + number + "." + std::string(export_kind_extension(kind));
  return output.parent_path() / name;
}

void remove_outputs(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
}

Result<std::vector<std::filesystem::path>> export_pages(EngineShared& engine, uint32_t doc,
                                                        const ExportOptions& options, const std::filesystem::path& path,
                                                        const Channel& channel, const std::atomic<bool>& cancel) {
  auto count = engine_page_count(engine, doc);
  if (!count) return std::unexpected(count.error());
  auto pages = resolve_page_list(options.pages, *count);
  if (!pages) return std::unexpected(pages.error());
  const std::filesystem::path output = with_extension(path, export_kind_extension(options.kind));
  send_progress(channel, 0, static_cast<uint32_t>(pages->size()));
  if (is_image_kind(options.kind)) {
    return export_image_pages(engine, doc, options, output, *pages, *count, channel, cancel);
  }
  if (options.kind == ExportKind::Txt) return export_plain_text(engine, doc, output, *pages, channel, cancel);
  return export_laid_out(engine, doc, options.kind, output, *pages, channel, cancel);
}

Result<uint64_t> start_export_thread(std::shared_ptr<EngineShared> engine, uint32_t doc, ExportOptions options,
                                     std::filesystem::path path, Channel channel) {
  return start_long_job("pdf-export", std::move(engine), std::move(channel),
                        [doc, options = std::move(options), path = std::move(path)](JobContext& job) -> JobOutcome {
                          auto written = export_pages(*job.engine, doc, options, path, job.channel, *job.cancel);
                          if (!written) return std::unexpected(written.error());
                          ExportResult result;
                          for (const auto& p : *written) result.outputs.push_back(path_text(p));
                          return done_with_export(std::move(result));
                        });
}

}  // namespace qv::convert
