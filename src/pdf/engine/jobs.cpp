#include "pdf/engine/jobs.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "pdf/engine/context.h"
#include "pdf/engine/engine.h"
#include "base/json.h"

namespace qv {

JobRegistry& JobRegistry::instance() {
  static JobRegistry registry;
  return registry;
}

std::pair<uint64_t, CancelFlagPtr> JobRegistry::register_job() {
  uint64_t id = next_job_id_.fetch_add(1) + 1;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  jobs_.emplace(id, flag);
  return {id, flag};
}

void JobRegistry::remove_job(uint64_t id) {
  std::lock_guard lock(mu_);
  jobs_.erase(id);
}

bool JobRegistry::cancel(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return false;
  it->second->store(true);
  return true;
}

Json job_event_json(const JobEvent& event) {
  Json out = Json::object();
  if (auto* p = std::get_if<JobProgress>(&event)) {
    out["type"] = "progress";
    out["done"] = p->done;
    out["total"] = p->total;
  } else if (auto* d = std::get_if<JobDone>(&event)) {
    out["type"] = "done";
    if (d->export_result) {
      Json outputs = Json::array();
      for (const auto& o : d->export_result->outputs) outputs.push_back(o);
      out["outputs"] = std::move(outputs);
      out["state"] = d->export_result->state ? doc_state_to_json(*d->export_result->state) : Json(nullptr);
      out["skipped"] = d->export_result->skipped;
    } else {
      out["result"] = d->result ? *d->result : Json(nullptr);
    }
  } else if (auto* f = std::get_if<JobFailed>(&event)) {
    out["type"] = "failed";
    out["code"] = f->code;
  } else {
    out["type"] = "cancelled";
  }
  return out;
}

void write_job_event(const Channel& channel, const JobEvent& event) {
  if (channel.send) (void)channel.send(job_event_json(event));
}

void send_progress(const Channel& channel, uint32_t done, uint32_t total) {
  write_job_event(channel, JobProgress{done, total});
}

JobDone done_with_result(Json result) { return JobDone{std::nullopt, std::make_shared<Json>(std::move(result))}; }
JobDone done_with_export(ExportResult result) { return JobDone{std::move(result), nullptr}; }

Result<uint64_t> start_long_job(std::string_view thread_name, std::shared_ptr<EngineShared> engine, Channel channel,
                                std::function<JobOutcome(JobContext&)> work) {
  auto [id, flag] = register_job();
  JobContext jc{id, flag, std::move(engine), std::move(channel)};
  try {
    std::thread worker([jc = std::move(jc), work = std::move(work), name = std::string(thread_name)]() mutable {
      set_thread_name(name);
      JobEvent final_event = JobCancelled{};
      try {
        JobOutcome outcome = work(jc);
        if (outcome) {
          final_event = std::move(*outcome);
        } else if (outcome.error().code == "CANCELLED") {
          final_event = JobCancelled{};
        } else {
          final_event = JobFailed{outcome.error().code};
        }
      } catch (...) {
        final_event = JobFailed{"INTERNAL"};
      }
      remove_job(jc.id);
      write_job_event(jc.channel, final_event);
    });
    worker.detach();
  } catch (...) {
    remove_job(id);
    return fail("INTERNAL");
  }
  return id;
}

void page_count_job(oneshot::Sender<Result<uint32_t>> reply, uint32_t doc, EngineContext& ctx) {
  auto found = find_document(ctx, doc);
  if (!found) {
    reply.send(std::unexpected(found.error()));
    return;
  }
  reply.send((*found)->page_count());
}

Result<uint32_t> engine_page_count(EngineShared& engine, uint32_t doc) {
  auto [tx, rx] = oneshot::channel<Result<uint32_t>>();
  submit_engine_job(engine, priority::kBackground, std::nullopt,
                    [tx = std::move(tx), doc](EngineContext& ctx) mutable { page_count_job(std::move(tx), doc, ctx); });
  auto answer = rx.recv();
  if (!answer) return fail("CANCELLED");
  return std::move(*answer);
}

Result<std::vector<uint32_t>> resolve_page_list(const std::optional<std::vector<uint32_t>>& requested,
                                                uint32_t page_count) {
  std::vector<uint32_t> out;
  if (!requested || requested->empty()) {
    out.reserve(page_count);
    for (uint32_t i = 0; i < page_count; ++i) out.push_back(i);
  } else {
    std::vector<bool> taken(page_count, false);
    for (uint32_t index : *requested) {
      if (index >= page_count) return fail("PAGE_OUT_OF_RANGE");
      if (taken[index]) continue;
      taken[index] = true;
      out.push_back(index);
    }
  }
  if (out.empty()) return fail("NO_PAGES");
  return out;
}

Status write_output_file(Status written) {
  if (written) return {};
  return std::unexpected(app_error_with_message("WRITE_FAILED", std::move(written.error().message)));
}

namespace {

struct PngWriteState {
  std::vector<uint8_t>* out;
  std::string error;
};

void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
  st->out->insert(st->out->end(), data, data + length);
}

void png_flush_noop(png_structp) {}

void png_error_fn(png_structp png, png_const_charp message) {
  auto* st = static_cast<PngWriteState*>(png_get_error_ptr(png));
  if (st) st->error = message ? message : "PNG encoder error";
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// Measured on the pages of a long manual at 150 dpi, unfiltered: level 3
// writes files a tenth smaller than libpng's defaults did, in a fifth of the
// time; the lazy-matching levels (4 and up) save another fifth of the size
// but take half as long again.
constexpr int kPngDefaultLevel = 3;

}  // namespace

Result<std::vector<uint8_t>> encode_png_level(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                                              std::optional<uint32_t> dpi, int zlib_level, PixelOrder order) {
  if (width == 0 || height == 0 || uint64_t(width) * height * 4 != rgba.size()) {
    return std::unexpected(app_error_from_png_encoder("image data does not match the image size"));
  }
  std::vector<uint8_t> out;
  out.reserve(rgba.size() / 8);
  PngWriteState st{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, png_error_fn, png_warning_fn);
  if (!png) return std::unexpected(app_error_from_png_encoder("cannot create the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(app_error_from_png_encoder("cannot create the PNG encoder"));
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(app_error_from_png_encoder(st.error.empty() ? "PNG encoder error" : st.error));
  }
  png_set_write_fn(png, &st, png_write_to_vector, png_flush_noop);
  // Rendered pages are mostly flat colour and repeated glyph shapes, which
  // deflate matches best unfiltered: rows without a filter come out smaller
  // than with libpng's per-row filter choice, and trying every filter on
  // every row was most of the encoding time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, zlib_level >= 0 ? zlib_level : kPngDefaultLevel);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (dpi) {
    double ppm = std::round(double(*dpi) / 0.0254);
    uint32_t v = ppm <= 0 ? 0 : ppm >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ppm);
    png_set_pHYs(png, info, v, v, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  // libpng turns each row into file order as it copies it in anyway, so
  // blue-first pixels cost no pass of their own.
  if (order == PixelOrder::Bgra) png_set_bgr(png);
  const size_t stride = size_t(width) * 4;
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba.data() + stride * y));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                                        std::optional<uint32_t> dpi, PixelOrder order) {
  return encode_png_level(width, height, rgba, dpi, -1, order);
}

}  // namespace qv
