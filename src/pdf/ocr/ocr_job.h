#pragma once
// The long job behind pdf_ocr_start: pages of an open document rendered on
// the engine thread, recognised on the job's own thread "pdf-ocr", the words
// placed in PDF user space, and one text-layer write back into the document
// at the end (one undo step, refused when the document changed meanwhile).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/engine/channel.h"
#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/engine/queue.h"
#include "pdf/ocr/ocr_info.h"
#include "pdf/text/page_geometry.h"

namespace qv {
struct EngineContext;
}  // namespace qv

namespace qv::ocr {

struct OcrOptions {
  std::string language;
  std::optional<std::vector<uint32_t>> pages;
  bool skip_text = true;
};

struct OcrDocumentFacts {
  uint64_t revision = 0;
  uint32_t page_count = 0;
  bool encrypted = false;
};

struct OcrPageImage {
  std::vector<uint8_t> pixels;  // BGRA, rows top to bottom, no padding
  Matrix view_matrix{};
  uint32_t width = 0;
  uint32_t height = 0;
  float scale = 0;  // pixels per view point
};

struct OcrPageSkipped {};
using OcrPageAnswer = std::variant<OcrPageSkipped, OcrPageImage>;

// A page carrying this many characters other than white space already has text.
inline constexpr size_t kOcrTextCharacters = 8;
// The longest image side aimed at with Tesseract, and the resolution cap.
inline constexpr float kTesseractImageSide = 6000.0f;
// The most pages one run of Tesseract reads: its language model is loaded
// once a run, and a run's pages wait for it on disk (and a cancelled job
// for the run to end).
inline constexpr size_t kTesseractBatch = 4;
inline constexpr float kOcrMaxScale = 300.0f / 72.0f;

// Engine job (class 3). "DOCUMENT_NOT_FOUND".
Result<OcrDocumentFacts> ocr_document_facts(EngineContext& ctx, uint32_t doc);

// Engine job (class 3): skipped when skip_text and the page already has
// text; otherwise the page rendered so that its longest side is `side`
// pixels, at most 300 dpi.
Result<OcrPageAnswer> render_ocr_page(EngineContext& ctx, uint32_t doc, uint32_t page, float side, bool skip_text);

// The scale render_ocr_page renders a page of w × h points at.
float ocr_render_scale(float width_pt, float height_pt, float side);

// The job body: the state after the write-back and the pages skipped.
Result<std::pair<DocState, uint32_t>> ocr_pages(EngineShared& engine, uint32_t doc, const OcrOptions& options,
                                                const Channel& channel, const std::atomic<bool>& cancel);

// Registers the job, starts "pdf-ocr" and answers its id.
Result<uint64_t> start_ocr_thread(std::shared_ptr<EngineShared> engine, uint32_t doc, OcrOptions options,
                                  Channel channel);

}  // namespace qv::ocr
