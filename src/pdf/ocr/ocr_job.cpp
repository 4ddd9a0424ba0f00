#include "pdf/ocr/ocr_job.h"

#include <algorithm>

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

Result<OcrPageAnswer> render_ocr_page(EngineContext& ctx, uint32_t doc, uint32_t page, float side, bool skip_text) {
  if (skip_text) {
    auto text = page_text(ctx, doc, page);
    if (!text) return std::unexpected(text.error());
    size_t count = 0;
    for (uint32_t c : (*text)->chars) {
      if (!is_unicode_space(c)) ++count;
    }
    if (count >= kOcrTextCharacters) return OcrPageAnswer{OcrPageSkipped{}};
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

  send_progress(channel, 0, total);
  OcrCommitRequest request;
  request.revision = facts->revision;
  request.doc = doc;
  uint32_t done = 0;
  const bool skip_text = options.skip_text;
  for (uint32_t page : *pages) {
    if (cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
    done += 1;
    auto answer = run_on_engine<OcrPageAnswer>(
        engine, priority::kBackground,
        [doc, page, side, skip_text](EngineContext& ctx) { return render_ocr_page(ctx, doc, page, side, skip_text); });
    if (!answer) return std::unexpected(answer.error());
    if (std::holds_alternative<OcrPageSkipped>(*answer)) {
      request.skipped += 1;
    } else {
      OcrPageImage image = std::get<OcrPageImage>(std::move(*answer));
      BgraImage bgra{image.width, image.height, std::move(image.pixels)};
      Result<std::vector<RecognizedLine>> lines = fail("OCR_UNAVAILABLE");
      if (engine_name == "tesseract") {
        lines = run_tesseract(bgra, options.language);
      } else if (engine_name == "windows") {
        lines = recognize_with_windows_ocr(bgra, options.language);
      }
      if (!lines) return std::unexpected(lines.error());
      bgra = {};
      OcrPageLayer layer{page, {}};
      for (const RecognizedLine& line : *lines) {
        auto placed = place_ocr_line(line, image.view_matrix, image.scale);
        layer.words.insert(layer.words.end(), std::make_move_iterator(placed.begin()),
                           std::make_move_iterator(placed.end()));
      }
      if (!layer.words.empty()) request.pages.push_back(std::move(layer));
    }
    send_progress(channel, done, total);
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
