#include "pdf/view/raster_pool.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/engine/engine.h"
#include "pdf/engine/jobs.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pdfium/error.h"
#include "pdf/pdfium/library.h"
#include "base/fresh_memory.h"
#include "pdf/view/lone_image.h"
#include "pdf/view/render.h"

namespace qv {

namespace {

// How long an idle instance keeps its documents open.
constexpr auto kIdleRelease = std::chrono::milliseconds(1500);

// One call's pages, shared by the instances that take them one at a time.
struct Batch {
  std::shared_ptr<const RasterSource> source;
  size_t count = 0;                        // pages drawn or tasks run
  std::span<const RasterRequest> requests;  // pages to draw, handed to `use`
  const RasterAdmit* admit = nullptr;
  const RasterUse* use = nullptr;
  const RasterTask* task = nullptr;  // instead of drawing
  const std::atomic<bool>* cancel = nullptr;
  size_t next = 0;  // under the pool's lock
  // Most instances that take a run of the batch, and how many did (under
  // the pool's lock).
  size_t max_takers = SIZE_MAX;
  size_t takers = 0;
  std::atomic<bool> stopped{false};
  std::mutex mu;
  std::condition_variable cv;
  size_t finished = 0;
  std::optional<AppError> error;

  void fail(AppError e) {
    std::lock_guard<std::mutex> guard(mu);
    if (!error) error = std::move(e);
    stopped = true;
  }
  bool should_stop() const {
    return stopped.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed));
  }
  void finish_one() {
    std::lock_guard<std::mutex> guard(mu);
    if (++finished == count) cv.notify_all();
  }
  // Every task finished and no instance holds the document any more.
  bool done() const { return finished == count && holders == 0; }
  // The instances that opened the source for this batch's tasks and have
  // not yet let go of it (under `mu`).
  size_t holders = 0;
  template <class Holder>
  void hold(Holder& instance) {
    std::lock_guard<std::mutex> guard(mu);
    if (instance.holds(this)) return;
    instance.note_held(this);
    ++holders;
  }
  template <class Holder>
  void let_go(Holder& instance) {
    if (!instance.holds(this)) return;
    instance.close(source);
    instance.note_held(nullptr);
    std::lock_guard<std::mutex> guard(mu);
    if (--holders == 0 && finished == count) cv.notify_all();
  }
};

int read_bytes(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const auto* bytes = static_cast<const pdfium::FileBytes*>(param);
  return bytes->read(position, std::span<uint8_t>(buffer, size)) ? 1 : 0;
}

AppError instance_error(const pdfium::Api& a, std::string_view what) {
  unsigned long code = a.FPDF_GetLastError();
  pdfium::Error e{"PdfiumLibraryInternalError", code, std::string(what)};
  return app_error_from_pdfium("PDFIUM_ERROR", e);
}

// Whether two sources are the same content: the same document at the same
// revision, read from the very same pieces of bytes.
bool same_content(const RasterSource& a, const RasterSource& b) {
  return a.doc == b.doc && a.revision == b.revision && a.bytes.pieces() == b.bytes.pieces() &&
         a.password == b.password && a.form == b.form;
}

// A document an instance has open, with what PDFium keeps pointers to.
struct OpenDocument {
  std::shared_ptr<const RasterSource> source;
  FPDF_FILEACCESS access{};
  FPDF_DOCUMENT doc = nullptr;
  FPDF_FORMHANDLE form = nullptr;
  pdfium::FormFillInfo form_info;
  uint64_t last_used = 0;
  // The file read object by object for pages drawn as scans, once asked.
  std::unique_ptr<LoneImageFile> scans;
  bool scans_read = false;
};

// One instance: its copy of the library and the documents it has open (two,
// so that the sides of a comparison drawn in turn are not opened again and
// again; each batch of a long job takes the source anew).
class Instance {
 public:
  explicit Instance(std::shared_ptr<const pdfium::Library> lib) : lib_(std::move(lib)), a_(lib_->api) {}
  ~Instance() { close(); }

  // Makes the source's document current, opening it unless it is open.
  Status open(const std::shared_ptr<const RasterSource>& source) {
    ++tick_;
    for (auto& slot : slots_) {
      if (slot && (slot->source == source || same_content(*slot->source, *source))) {
        slot->last_used = tick_;
        current_ = slot.get();
        return {};
      }
    }
    auto& slot = *std::min_element(slots_.begin(), slots_.end(), [](const auto& x, const auto& y) {
      return (x ? x->last_used : 0) < (y ? y->last_used : 0);
    });
    close_slot(slot);
    auto opened = std::make_unique<OpenDocument>();
    opened->source = source;
    opened->access.m_FileLen = static_cast<unsigned long>(source->bytes.size());
    opened->access.m_GetBlock = &read_bytes;
    opened->access.m_Param = const_cast<pdfium::FileBytes*>(&source->bytes);
    opened->doc = a_.FPDF_LoadCustomDocument(&opened->access, source->password ? source->password->c_str() : nullptr);
    if (!opened->doc) return std::unexpected(instance_error(a_, "open"));
    if (source->form) opened->form = a_.FPDFDOC_InitFormFillEnvironment(opened->doc, &opened->form_info);
    opened->last_used = tick_;
    slot = std::move(opened);
    current_ = slot.get();
    return {};
  }

  // Lets go of the documents (and so of the bytes they read).
  void close() {
    for (auto& slot : slots_) close_slot(slot);
  }

  // Lets go of the source's document, when one is open.
  void close(const std::shared_ptr<const RasterSource>& source) {
    for (auto& slot : slots_) {
      if (slot && slot->source == source) close_slot(slot);
    }
  }

  // The task batch whose document this instance counts as holding.
  bool holds(const void* batch) const { return held_ == batch; }
  void note_held(const void* batch) { held_ = batch; }

  // Draws the page into `image`, whose buffer is used again when it has
  // one: a page of the same size then costs no allocation, zeroing or page
  // faults (a fresh buffer of a page at 150 dpi is 8 MB).
  Status draw(const RasterRequest& request, BgraImage& image) {
    const auto& size = current_->source->page_sizes[request.page];
    auto [width, height] = page_pixel_size(size[0], size[1], request.scale);
    FPDF_PAGE page = a_.FPDF_LoadPage(current_->doc, static_cast<int>(request.page));
    if (!page) return std::unexpected(instance_error(a_, "page"));
    // (Form fields are annotations: a page with any is drawn by PDFium.)
    if (request.grey && request.scan) {
      if (!current_->scans_read) {
        current_->scans_read = true;
        current_->scans = LoneImageFile::open(current_->source->bytes);
      }
      if (current_->scans &&
          draw_lone_image_grey(a_, page, *current_->scans, request.page, width, height, request.scale, image,
                               scan_buffers_)) {
        a_.FPDF_ClosePage(page);
        return {};
      }
    }
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.grey = request.grey;
    const int bytes_per_pixel = request.grey ? 1 : 4;
    resize_fresh(image.pixels, size_t(width) * size_t(height) * bytes_per_pixel);
    FPDF_BITMAP bitmap = a_.FPDFBitmap_CreateEx(width, height, request.grey ? pdfium::kBitmapGray : pdfium::kBitmapBGRA,
                                                image.pixels.data(), width * bytes_per_pixel);
    if (!bitmap) {
      a_.FPDF_ClosePage(page);
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFBitmap_CreateEx")));
    }
    int flags = pdfium::kRenderAnnot | (request.rgba && !request.grey ? pdfium::kRenderReverseByteOrder : 0);
    render_page_into_bitmap(a_, current_->form, page, bitmap, 0, 0, request.scale, flags);
    a_.FPDFBitmap_Destroy(bitmap);
    a_.FPDF_ClosePage(page);
    return {};
  }

  // The buffer pages are drawn into; a use that keeps a page moves it out.
  BgraImage image;

  // Lets go of the memory kept for the next page.
  void release_buffers() {
    image = {};
    scan_buffers_ = {};
  }

  const pdfium::Api& api() const { return a_; }
  // The current document (after open).
  FPDF_DOCUMENT document() const { return current_ ? current_->doc : nullptr; }

 private:
  void close_slot(std::unique_ptr<OpenDocument>& slot) {
    if (!slot) return;
    if (current_ == slot.get()) current_ = nullptr;
    if (slot->form) a_.FPDFDOC_ExitFormFillEnvironment(slot->form);
    if (slot->doc) a_.FPDF_CloseDocument(slot->doc);
    slot.reset();
  }

  std::shared_ptr<const pdfium::Library> lib_;
  const pdfium::Api& a_;
  std::array<std::unique_ptr<OpenDocument>, 2> slots_;
  OpenDocument* current_ = nullptr;
  uint64_t tick_ = 0;
  const void* held_ = nullptr;
  // A scan's picture decoded, kept from page to page as `image` is.
  LoneImageBuffers scan_buffers_;
};

// How many tasks in a row an instance takes of the `left` not yet taken:
// neighbouring pages mostly share fonts and resources, which an instance
// then loads once instead of every instance loading each of them; the runs
// shrink as the batch nears its end so that the instances finish together.
size_t task_run_length(size_t left, size_t instances) {
  return std::max<size_t>(1, left / (2 * std::max<size_t>(instances, 1)));
}

class Pool {
 public:
  // Starts the instances' threads once; answers how many loaded their copy.
  size_t start(const std::filesystem::path& library) {
    std::unique_lock<std::mutex> lock(mu_);
    launch(library);
    reported_cv_.wait(lock, [this] { return reported_ == wanted_; });
    return ready_;
  }

  // Starts the instances' threads once, without waiting for them to load.
  void warm(const std::filesystem::path& library) {
    std::lock_guard<std::mutex> guard(mu_);
    launch(library);
  }

  void add(const std::shared_ptr<Batch>& batch) {
    {
      std::lock_guard<std::mutex> guard(mu_);
      batches_.push_back(batch);
    }
    work_cv_.notify_all();
  }

 private:
  // Under the lock.
  void launch(const std::filesystem::path& library) {
    if (!started_) {
      started_ = true;
      wanted_ = raster_instance_count();
      for (size_t i = 0; i < wanted_; ++i) {
        try {
          std::thread([this, library, i] { run(library, i); }).detach();
        } catch (...) {
          ++reported_;
        }
      }
    }
  }

  void run(const std::filesystem::path& library, size_t index) {
    set_thread_name("pdf-raster-" + std::to_string(index));
    // Loaded on this thread: the namespace's C library is set up for it.
    auto lib = pdfium::load_raster_instance(library);
    {
      std::lock_guard<std::mutex> guard(mu_);
      ++reported_;
      if (lib) ++ready_;
    }
    reported_cv_.notify_all();
    if (!lib) return;
    Instance instance(*lib);
    // The task batch this instance last took a run of.
    std::shared_ptr<Batch> previous;
    for (;;) {
      std::shared_ptr<Batch> batch;
      size_t i = 0;
      size_t taken = 1;
      {
        std::unique_lock<std::mutex> lock(mu_);
        // Tasks run on bytes made for them, which nothing draws again: once
        // the batch has handed out its last task, the instance lets go of
        // that document at once rather than when it idles. (While tasks are
        // left the batch is still the first, and this instance takes the
        // next run of it below.)
        if (previous && previous->next >= previous->count) {
          lock.unlock();
          previous->let_go(instance);
          previous.reset();
          lock.lock();
        }
        // A job's next batch usually follows within moments; idle for
        // longer, the documents, their bytes and the page buffer are let go.
        auto open_to_me = [&] { return takeable(previous.get()) != batches_.end(); };
        if (!open_to_me() && !work_cv_.wait_for(lock, kIdleRelease, open_to_me)) {
          instance.close();
          instance.release_buffers();
          work_cv_.wait(lock, open_to_me);
        }
        const auto at = takeable(previous.get());
        batch = *at;
        if (batch.get() != previous.get()) ++batch->takers;
        i = batch->next;
        taken = batch->task ? task_run_length(batch->count - i, std::min(ready_, batch->max_takers)) : 1;
        batch->next += taken;
        if (batch->next >= batch->count) batches_.erase(at);
      }
      for (size_t k = i; k < i + taken; ++k) {
        work(instance, *batch, k);
        batch->finish_one();
      }
      if (batch->task) previous = std::move(batch);
    }
  }

  // The first batch this instance may take a run of: one it took the last
  // run of, or one that has room for another taker (under the lock).
  std::deque<std::shared_ptr<Batch>>::iterator takeable(const Batch* previous) {
    return std::find_if(batches_.begin(), batches_.end(), [previous](const std::shared_ptr<Batch>& b) {
      return b.get() == previous || b->takers < b->max_takers;
    });
  }

  static void work(Instance& instance, Batch& batch, size_t i) {
    if (batch.should_stop()) return;
    if (batch.task) return run_task(instance, batch, i);
    const RasterRequest& request = batch.requests[i];
    if (request.page >= batch.source->page_sizes.size()) return batch.fail(app_error("PAGE_OUT_OF_RANGE"));
    try {
      if (batch.admit && *batch.admit) {
        auto admitted = (*batch.admit)(request.page);
        if (!admitted) return batch.fail(admitted.error());
        if (!*admitted) return;
      }
      if (auto opened = instance.open(batch.source); !opened) return batch.fail(opened.error());
      if (auto drawn = instance.draw(request, instance.image); !drawn) return batch.fail(drawn.error());
      if (batch.should_stop()) return;
      if (auto used = (*batch.use)(i, instance.image); !used) return batch.fail(used.error());
    } catch (const std::bad_alloc&) {
      batch.fail(app_error("OUT_OF_MEMORY", "There was not enough memory to draw the page."));
    } catch (...) {
      batch.fail(app_error("INTERNAL", "Drawing the page failed."));
    }
  }

  static void run_task(Instance& instance, Batch& batch, size_t i) {
    try {
      batch.hold(instance);
      if (auto opened = instance.open(batch.source); !opened) return batch.fail(opened.error());
      pdfium::ThreadApi on_instance(instance.api());
      if (auto done = (*batch.task)(i, instance.document()); !done) return batch.fail(done.error());
    } catch (const std::bad_alloc&) {
      batch.fail(app_error("OUT_OF_MEMORY", "There was not enough memory to check the page."));
    } catch (...) {
      batch.fail(app_error("INTERNAL", "Checking the page failed."));
    }
  }

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable reported_cv_;
  std::deque<std::shared_ptr<Batch>> batches_;
  bool started_ = false;
  size_t wanted_ = 0;
  size_t reported_ = 0;
  size_t ready_ = 0;
};

// Never destroyed: its threads are detached and run until the process ends.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

void warm_raster_pool(const std::filesystem::path& library) { pool().warm(library); }

size_t raster_instance_count() {
  size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, kMaxRasterInstances);
}

Result<std::optional<RasterSource>> raster_source(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  if (!ctx.pdfium || d.edited_in_place || d.pdf.source().empty()) return std::optional<RasterSource>();
  RasterSource source;
  source.doc = doc;
  source.revision = d.revision;
  source.bytes = d.pdf.source();
  source.password = d.password;
  source.form = d.pdf.form() != nullptr;
  source.page_sizes.assign(d.page_sizes.begin(), d.page_sizes.end());
  source.library = (*ctx.pdfium)->path;
  return std::optional<RasterSource>(std::move(source));
}

Result<std::optional<RasterSource>> engine_raster_source(EngineShared& engine, uint32_t doc) {
  return run_on_engine<std::optional<RasterSource>>(engine, priority::kBackground,
                                                    [doc](EngineContext& ctx) { return raster_source(ctx, doc); });
}

RasterAdmit engine_admit(EngineShared& engine, uint32_t doc, uint64_t revision) {
  return [&engine, doc, revision](uint32_t page) -> Result<bool> {
    auto admitted = run_on_engine<bool>(engine, priority::kBackground, [=](EngineContext& ctx) -> Result<bool> {
      auto found = find_document(ctx, doc);
      if (!found) return std::unexpected(found.error());
      if ((*found)->revision != revision) return fail("DOCUMENT_CHANGED");
      if (auto within = check_page_budget(**found, page); !within) return std::unexpected(within.error());
      return true;
    });
    if (!admitted) return std::unexpected(admitted.error());
    return true;
  };
}

Status raster_pages(std::shared_ptr<const RasterSource> source, std::span<const RasterRequest> requests,
                    const RasterAdmit& admit, const RasterUse& use, const std::atomic<bool>* cancel) {
  if (requests.empty()) return {};
  if (pool().start(source->library) == 0) {
    return std::unexpected(app_error("RASTER_UNAVAILABLE", "No further copy of PDFium could be loaded."));
  }
  auto batch = std::make_shared<Batch>();
  batch->source = std::move(source);
  batch->count = requests.size();
  batch->requests = requests;
  batch->admit = &admit;
  batch->use = &use;
  batch->cancel = cancel;
  pool().add(batch);
  {
    std::unique_lock<std::mutex> lock(batch->mu);
    batch->cv.wait(lock, [&] { return batch->finished == requests.size(); });
  }
  if (batch->error) return std::unexpected(*batch->error);
  if (cancel && cancel->load()) return fail("CANCELLED");
  return {};
}

Status raster_tasks(std::shared_ptr<const RasterSource> source, size_t count, const RasterTask& task,
                    const std::atomic<bool>* cancel, size_t max_instances) {
  if (count == 0) return {};
  if (pool().start(source->library) == 0) {
    return std::unexpected(app_error("RASTER_UNAVAILABLE", "No further copy of PDFium could be loaded."));
  }
  auto batch = std::make_shared<Batch>();
  batch->source = std::move(source);
  batch->count = count;
  batch->task = &task;
  batch->cancel = cancel;
  batch->max_takers = std::max<size_t>(1, max_instances);
  pool().add(batch);
  {
    std::unique_lock<std::mutex> lock(batch->mu);
    batch->cv.wait(lock, [&] { return batch->done(); });
    // An instance may keep the batch a moment longer; its bytes go now.
    batch->source.reset();
  }
  if (batch->error) return std::unexpected(*batch->error);
  if (cancel && cancel->load()) return fail("CANCELLED");
  return {};
}

Result<std::vector<std::array<float, 2>>> engine_page_sizes(EngineShared& engine, uint32_t doc) {
  using Sizes = std::vector<std::array<float, 2>>;
  return run_on_engine<Sizes>(engine, priority::kBackground, [doc](EngineContext& ctx) -> Result<Sizes> {
    auto found = find_document(ctx, doc);
    if (!found) return std::unexpected(found.error());
    return Sizes((*found)->page_sizes.begin(), (*found)->page_sizes.end());
  });
}

namespace {

// One page at a time on the engine, for documents the instances cannot read.
Status raster_on_engine(EngineShared& engine, uint32_t doc, std::span<const RasterRequest> requests,
                        std::vector<char>& handed, const RasterUse& use, const std::atomic<bool>* cancel) {
  for (size_t i = 0; i < requests.size(); ++i) {
    if (handed[i]) continue;
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail("CANCELLED");
    const RasterRequest request = requests[i];
    auto image = run_on_engine<BgraImage>(engine, priority::kBackground, [doc, request](EngineContext& ctx) {
      return render_page_bgra(ctx, doc, request.page, request.scale);
    });
    if (!image) return std::unexpected(image.error());
    if (request.grey) {
      make_grey(*image);
    } else if (request.rgba) {
      uint8_t* p = image->pixels.data();
      for (size_t k = 0, n = image->pixels.size(); k + 3 < n; k += 4) std::swap(p[k], p[k + 2]);
    }
    if (auto used = use(i, *image); !used) return used;
    handed[i] = 1;
  }
  return {};
}

}  // namespace

Status raster_document_pages(EngineShared& engine, uint32_t doc, std::span<const RasterRequest> requests,
                             const RasterUse& use, const std::atomic<bool>* cancel) {
  std::vector<char> handed(requests.size(), 0);
  for (;;) {
    auto source = engine_raster_source(engine, doc);
    if (!source) return std::unexpected(source.error());
    if (!*source) return raster_on_engine(engine, doc, requests, handed, use, cancel);
    auto shared = std::make_shared<const RasterSource>(std::move(**source));
    // The pages still to draw, each with its place in the caller's list.
    std::vector<RasterRequest> left;
    std::vector<size_t> place;
    for (size_t i = 0; i < requests.size(); ++i) {
      if (handed[i]) continue;
      left.push_back(requests[i]);
      place.push_back(i);
    }
    RasterUse use_left = [&](size_t i, BgraImage& image) -> Status {
      if (auto used = use(place[i], image); !used) return used;
      handed[place[i]] = 1;  // each place is written by one thread only
      return {};
    };
    // One question to the engine for the whole list rather than one per
    // page: on a loaded machine each wait for the engine's turn costs more
    // than drawing a small page.
    const uint64_t revision = shared->revision;
    auto admitted = run_on_engine<bool>(engine, priority::kBackground, [=, &left](EngineContext& ctx) -> Result<bool> {
      auto found = find_document(ctx, doc);
      if (!found) return std::unexpected(found.error());
      if ((*found)->revision != revision) return fail("DOCUMENT_CHANGED");
      for (const RasterRequest& request : left) {
        if (auto within = check_page_budget(**found, request.page); !within) return std::unexpected(within.error());
      }
      return true;
    });
    if (!admitted && admitted.error().code == "DOCUMENT_CHANGED") continue;
    if (!admitted) return std::unexpected(admitted.error());
    Status drawn = raster_pages(shared, left, RasterAdmit(), use_left, cancel);
    if (drawn || drawn.error().code != "DOCUMENT_CHANGED") {
      if (!drawn && drawn.error().code == "RASTER_UNAVAILABLE") {
        return raster_on_engine(engine, doc, requests, handed, use, cancel);
      }
      return drawn;
    }
  }
}

}  // namespace qv
