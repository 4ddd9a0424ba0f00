#include "pdf/ocr/ocr_job.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>

#include "pdf/engine/context.h"
#include "pdf/engine/jobs.h"
#include "pdf/engine/work_budget.h"
#include "pdf/ocr/place_words.h"
#include "pdf/ocr/tesseract/tesseract_runner.h"
#include "pdf/ocr/text_layer.h"
#include "pdf/ocr/windows_ocr.h"
#include "pdf/pdfium/error.h"
#include "pdf/text/page_text.h"
#include "base/utf8.h"
#include "pdf/view/raster_pool.h"
#include "pdf/view/rasterize.h"

namespace qv::ocr {

Result<OcrDocumentFacts> ocr_document_facts(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  // A file with an empty user password opens without one: its encryption
  // is in the file, not in the password kept.
  return OcrDocumentFacts{d.revision, d.page_count(), d.password.has_value() || is_encrypted(d.pdf)};
}

float ocr_render_scale(float width_pt, float height_pt, float side) {
  float longest = std::max(width_pt, height_pt);
  float scale = side / std::max(longest, 1.0f);
  return std::min(scale, kOcrMaxScale);
}

namespace {

// Whether a page already carries enough text of its own that recognising it
// is skipped.
Result<bool> page_has_text(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto text = page_text(ctx, doc, page);
  if (!text) return std::unexpected(text.error());
  size_t count = 0;
  for (uint32_t c : (*text)->chars) {
    if (!is_unicode_space(c)) ++count;
  }
  return count >= kOcrTextCharacters;
}

}  // namespace

Result<OcrPageAnswer> render_ocr_page(EngineContext& ctx, uint32_t doc, uint32_t page, float side, bool skip_text) {
  if (skip_text) {
    auto has_text = page_has_text(ctx, doc, page);
    if (!has_text) return std::unexpected(has_text.error());
    if (*has_text) return OcrPageAnswer{OcrPageSkipped{}};
  }
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  if (page >= d.page_sizes.size()) return fail("PAGE_OUT_OF_RANGE");
  const float w = d.page_sizes[page][0];
  const float h = d.page_sizes[page][1];
  Matrix matrix;
  {
    auto loaded_or = load_document_page(d, page);
    if (!loaded_or) return std::unexpected(loaded_or.error());
    pdfium::Page loaded = std::move(*loaded_or);
    matrix = page_view_matrix(loaded.get());
  }
  const float scale = ocr_render_scale(w, h, side);
  auto image = render_page_bgra(ctx, doc, page, scale);
  if (!image) return std::unexpected(image.error());
  OcrPageImage out;
  out.pixels = std::move(image->pixels);
  out.view_matrix = matrix;
  out.width = image->width;
  out.height = image->height;
  out.scale = scale;
  return OcrPageAnswer{std::move(out)};
}

namespace {

// What the engine tells of a page before it is drawn for recognition.
struct OcrPagePlan {
  bool skip = false;
  Matrix view_matrix{};
};

// The page's plan, on the engine: "DOCUMENT_CHANGED" when the document no
// longer stands at `revision`, the page-work budget as for every load.
Result<OcrPagePlan> plan_ocr_page(EngineContext& ctx, uint32_t doc, uint64_t revision, uint32_t page, bool skip_text) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if ((*found)->revision != revision) return fail("DOCUMENT_CHANGED");
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  if (skip_text) {
    auto has_text = page_has_text(ctx, doc, page);
    if (!has_text) return std::unexpected(has_text.error());
    if (*has_text) return OcrPagePlan{true, {}};
  }
  auto loaded = load_document_page(**found, page);
  if (!loaded) return std::unexpected(loaded.error());
  return OcrPagePlan{false, page_view_matrix(loaded->get())};
}

// A page drawn and waiting for its turn with the recogniser: for
// Tesseract, its picture written out (the pixels let go); for others, the
// pixels as drawn, recognised at once (a batch of one page).
struct OcrDrawnPage {
  uint32_t page = 0;
  Matrix view_matrix{};
  float scale = 0;
  const BgraImage* image = nullptr;
  std::optional<TesseractPage> file;
};

using OcrPrepare = std::function<Result<OcrDrawnPage>(const BgraImage&, const Matrix&, float, uint32_t)>;
// The words of each page of a batch, in its order.
using OcrRecognise = std::function<Result<std::vector<std::optional<OcrPageLayer>>>(std::vector<OcrDrawnPage>&)>;
using OcrAccept = std::function<void(std::optional<OcrPageLayer>, bool)>;

// Pages drawn on the raster instances and recognised there, `batch` pages
// at a time and several batches at once; their outcomes are accepted in
// page order, each after checking that the document has not changed since
// the pages were planned, as if they were taken one at a time.
// "DOCUMENT_CHANGED" (pages from the first not accepted are left to the
// caller), "RASTER_UNAVAILABLE" (none taken).
Status ocr_pages_on_instances(EngineShared& engine, uint32_t doc, const std::vector<uint32_t>& pages, float side,
                              bool grey, bool skip_text, size_t batch, const OcrPrepare& prepare,
                              const OcrRecognise& recognise, const OcrAccept& accept,
                              const std::atomic<bool>& cancel) {
  auto source = engine_raster_source(engine, doc);
  if (!source) return std::unexpected(source.error());
  if (!*source) return fail("RASTER_UNAVAILABLE");
  auto shared = std::make_shared<const RasterSource>(std::move(**source));
  const uint64_t revision = shared->revision;
  std::vector<RasterRequest> requests;
  std::map<uint32_t, size_t> index_of;
  for (size_t i = 0; i < pages.size(); ++i) {
    const uint32_t page = pages[i];
    if (page >= shared->page_sizes.size()) return fail("PAGE_OUT_OF_RANGE");
    const auto& size = shared->page_sizes[page];
    // A scanned page is taken from its picture's own pixels: recognition
    // reads them as well as PDFium's, at a fraction of the cost.
    requests.push_back({page, ocr_render_scale(size[0], size[1], side), false, grey, grey});
    index_of[page] = i;
  }
  std::mutex mu;
  std::vector<OcrPagePlan> plans(pages.size());
  // Per page once known: skipped, or recognised (with its layer, if any words).
  std::vector<std::optional<std::pair<bool, std::optional<OcrPageLayer>>>> outcomes(pages.size());
  size_t next = 0;
  // Drawn pages waiting for a batch to fill, with their places; pages
  // handed over or skipped so far.
  std::vector<std::pair<size_t, OcrDrawnPage>> waiting;
  size_t arrived = 0;
  // Takes the outcomes ready in page order; called with `mu` held.
  auto take_ready = [&]() -> Status {
    while (next < pages.size() && outcomes[next]) {
      if (cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
      if (next > 0) {
        auto now = run_on_engine<uint64_t>(engine, priority::kBackground, [doc](EngineContext& ctx) -> Result<uint64_t> {
          auto found = find_document(ctx, doc);
          if (!found) return std::unexpected(found.error());
          return (*found)->revision;
        });
        if (!now) return std::unexpected(now.error());
        if (*now != revision) return fail("DOCUMENT_CHANGED");
      }
      auto& [skipped, layer] = *outcomes[next];
      accept(std::move(layer), skipped);
      outcomes[next].reset();
      ++next;
    }
    return {};
  };
  RasterAdmit admit = [&](uint32_t page) -> Result<bool> {
    auto plan = run_on_engine<OcrPagePlan>(engine, priority::kBackground, [=](EngineContext& ctx) {
      return plan_ocr_page(ctx, doc, revision, page, skip_text);
    });
    if (!plan) return std::unexpected(plan.error());
    const size_t i = index_of.at(page);
    std::lock_guard<std::mutex> guard(mu);
    plans[i] = *plan;
    if (!plan->skip) return true;
    outcomes[i].emplace(true, std::nullopt);
    ++arrived;
    if (auto taken = take_ready(); !taken) return std::unexpected(taken.error());
    return false;
  };
  auto run_batch = [&](std::vector<std::pair<size_t, OcrDrawnPage>> taken) -> Status {
    if (taken.empty()) return {};
    std::vector<OcrDrawnPage> drawn;
    for (auto& [i, page] : taken) drawn.push_back(std::move(page));
    auto layers = recognise(drawn);
    if (!layers) return std::unexpected(layers.error());
    std::lock_guard<std::mutex> guard(mu);
    for (size_t k = 0; k < taken.size(); ++k) outcomes[taken[k].first].emplace(false, std::move((*layers)[k]));
    return take_ready();
  };
  RasterUse use = [&](size_t i, BgraImage& image) -> Status {
    Matrix matrix;
    {
      std::lock_guard<std::mutex> guard(mu);
      matrix = plans[i].view_matrix;
    }
    auto drawn = prepare(image, matrix, requests[i].scale, pages[i]);
    if (!drawn) return std::unexpected(drawn.error());
    std::vector<std::pair<size_t, OcrDrawnPage>> full;
    {
      std::lock_guard<std::mutex> guard(mu);
      waiting.emplace_back(i, std::move(*drawn));
      ++arrived;
      if (waiting.size() >= batch || arrived == pages.size()) full.swap(waiting);
    }
    // The thread that filled the batch recognises it; the others go on
    // drawing.
    return run_batch(std::move(full));
  };
  Status drawn = raster_pages(shared, requests, admit, use, &cancel);
  if (!drawn) return drawn;
  // A batch left short when the last pages were skipped.
  if (auto rest = run_batch(std::exchange(waiting, {})); !rest) return rest;
  std::lock_guard<std::mutex> guard(mu);
  return take_ready();
}

// The recognised lines of each drawn page placed in page points: a
// page's layer, or none where no words were read.
std::vector<std::optional<OcrPageLayer>> placed_layers(const std::vector<OcrDrawnPage>& drawn,
                                                       const std::vector<std::vector<RecognizedLine>>& lines) {
  std::vector<std::optional<OcrPageLayer>> layers;
  for (size_t k = 0; k < drawn.size(); ++k) {
    OcrPageLayer layer{drawn[k].page, {}};
    for (const RecognizedLine& line : lines[k]) {
      auto placed = place_ocr_line(line, drawn[k].view_matrix, drawn[k].scale);
      layer.words.insert(layer.words.end(), std::make_move_iterator(placed.begin()),
                         std::make_move_iterator(placed.end()));
    }
    layers.push_back(layer.words.empty() ? std::nullopt : std::optional<OcrPageLayer>(std::move(layer)));
  }
  return layers;
}

// Pages drawn on the engine and recognised one at a time, each as the
// document stands when its turn comes.
Status ocr_pages_on_engine(EngineShared& engine, uint32_t doc, const std::vector<uint32_t>& pages, float side,
                           bool grey, bool skip_text, const OcrPrepare& prepare, const OcrRecognise& recognise,
                           const OcrAccept& accept, const std::atomic<bool>& cancel) {
  for (const uint32_t page : pages) {
    if (cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
    auto answer = run_on_engine<OcrPageAnswer>(
        engine, priority::kBackground,
        [doc, page, side, skip_text](EngineContext& ctx) { return render_ocr_page(ctx, doc, page, side, skip_text); });
    if (!answer) return std::unexpected(answer.error());
    if (std::holds_alternative<OcrPageSkipped>(*answer)) {
      accept(std::nullopt, true);
      continue;
    }
    OcrPageImage image = std::get<OcrPageImage>(std::move(*answer));
    BgraImage bgra{image.width, image.height, std::move(image.pixels)};
    if (grey) make_grey(bgra);
    auto drawn = prepare(bgra, image.view_matrix, image.scale, page);
    if (!drawn) return std::unexpected(drawn.error());
    std::vector<OcrDrawnPage> one;
    one.push_back(std::move(*drawn));
    auto layers = recognise(one);
    if (!layers) return std::unexpected(layers.error());
    accept(std::move(layers->front()), false);
  }
  return {};
}

}  // namespace

Result<std::pair<DocState, uint32_t>> ocr_pages(EngineShared& engine, uint32_t doc, const OcrOptions& options,
                                                const Channel& channel, const std::atomic<bool>& cancel) {
  OcrInfo info = probe_ocr_engines();
  if (!info.engine) return fail("OCR_UNAVAILABLE");
  const std::string engine_name = *info.engine;
  bool listed = std::any_of(info.languages.begin(), info.languages.end(),
                            [&](const OcrLanguage& l) { return l.tag == options.language; });
  if (!listed) return fail("OCR_LANGUAGE_UNAVAILABLE");

  auto facts = run_on_engine<OcrDocumentFacts>(engine, priority::kBackground,
                                               [doc](EngineContext& ctx) { return ocr_document_facts(ctx, doc); });
  if (!facts) return std::unexpected(facts.error());
  if (facts->encrypted) return fail("OCR_ENCRYPTED");
  auto pages = resolve_page_list(options.pages, facts->page_count);
  if (!pages) return std::unexpected(pages.error());
  const uint32_t total = static_cast<uint32_t>(pages->size());
  const float side = engine_name == "windows" ? static_cast<float>(windows_ocr_max_side()) : kTesseractImageSide;
  // Tesseract reads grey: the pages are drawn grey for it, which spares
  // PDFium filling three more bytes a pixel and us turning them to grey.
  const bool grey = engine_name == "tesseract";

  send_progress(channel, 0, total);
  OcrCommitRequest request;
  request.revision = facts->revision;
  request.doc = doc;
  const bool skip_text = options.skip_text;
  const ptrdiff_t half_the_cores = std::max<ptrdiff_t>(1, ptrdiff_t(std::thread::hardware_concurrency()) / 2);
  std::counting_semaphore<> tesseract_slots(half_the_cores);
  // Tesseract reads the pages of a batch in one run, its language model
  // loaded once: the pages split evenly over the runs at once, at most
  // kTesseractBatch a run, so that a short document takes as long as
  // before and a long one has its pages written out a few at a time.
  const bool tesseract = engine_name == "tesseract";
  const size_t batch =
      tesseract ? std::clamp<size_t>((total + size_t(half_the_cores) - 1) / size_t(half_the_cores), 1, kTesseractBatch)
                : 1;
  auto prepare = [&](const BgraImage& image, const Matrix& view_matrix, float scale,
                     uint32_t page) -> Result<OcrDrawnPage> {
    OcrDrawnPage drawn{page, view_matrix, scale, nullptr, std::nullopt};
    if (tesseract) {
      auto file = TesseractPage::write(image);
      if (!file) return std::unexpected(file.error());
      drawn.file = std::move(*file);
    } else {
      drawn.image = &image;
    }
    return drawn;
  };
  // The words of the pages recognised in their pictures, in page points.
  auto recognise = [&](std::vector<OcrDrawnPage>& drawn) -> Result<std::vector<std::optional<OcrPageLayer>>> {
    std::vector<std::vector<RecognizedLine>> lines;
    if (tesseract) {
      std::vector<TesseractPage> files;
      for (OcrDrawnPage& d : drawn) files.push_back(std::move(*d.file));
      // Tesseracts side by side on every core each cost more CPU than one
      // alone (they share caches and memory bandwidth): half the cores run
      // at once, which costs little wall time on the pages of a scan.
      tesseract_slots.acquire();
      struct Release {
        std::counting_semaphore<>& slots;
        ~Release() { slots.release(); }
      } release{tesseract_slots};
      auto read = run_tesseract_pages(files, options.language, &cancel);
      if (!read) return std::unexpected(read.error());
      lines = std::move(*read);
    } else if (engine_name == "windows") {
      for (OcrDrawnPage& d : drawn) {
        auto read = recognize_with_windows_ocr(*d.image, options.language);
        if (!read) return std::unexpected(read.error());
        lines.push_back(std::move(*read));
      }
    } else {
      return fail("OCR_UNAVAILABLE");
    }
    return placed_layers(drawn, lines);
  };
  // A page's outcome taken into the request, in page order.
  uint32_t done = 0;
  auto accept = [&](std::optional<OcrPageLayer> layer, bool skipped) {
    if (skipped) request.skipped += 1;
    if (layer) request.pages.push_back(std::move(*layer));
    send_progress(channel, ++done, total);
  };

  Status parallel =
      ocr_pages_on_instances(engine, doc, *pages, side, grey, skip_text, batch, prepare, recognise, accept, cancel);
  if (!parallel && parallel.error().code != "DOCUMENT_CHANGED" && parallel.error().code != "RASTER_UNAVAILABLE") {
    return std::unexpected(parallel.error());
  }
  // The document changed meanwhile (or the instances cannot read it): the
  // pages left are taken one at a time on the engine, each as it stands.
  const std::vector<uint32_t> left(pages->begin() + done, pages->end());
  if (auto rest = ocr_pages_on_engine(engine, doc, left, side, grey, skip_text, prepare, recognise, accept, cancel);
      !rest) {
    return std::unexpected(rest.error());
  }
  if (cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
  return run_on_engine<std::pair<DocState, uint32_t>>(
      engine, priority::kDocument,
      [request = std::move(request)](EngineContext& ctx) { return write_ocr_text_layer(ctx, request); });
}

Result<uint64_t> start_ocr_thread(std::shared_ptr<EngineShared> engine, uint32_t doc, OcrOptions options,
                                  Channel channel) {
  return start_long_job("pdf-ocr", std::move(engine), std::move(channel),
                        [doc, options = std::move(options)](JobContext& job) -> JobOutcome {
                          auto outcome = ocr_pages(*job.engine, doc, options, job.channel, *job.cancel);
                          if (!outcome) return std::unexpected(outcome.error());
                          ExportResult result;
                          result.state = std::move(outcome->first);
                          result.skipped = outcome->second;
                          return done_with_export(std::move(result));
                        });
}

}  // namespace qv::ocr
