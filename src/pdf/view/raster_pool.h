#pragma once
// Whole-document rasters on every core: several copies of PDFium, each
// loaded into a link namespace of its own and called by one thread only,
// draw the pages of one document revision side by side. The engine thread
// and its copy stay as they are for interactive work; image export, the
// compare report, visual comparison, text recognition and printing draw
// their pages here.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/pdfium/file_bytes.h"
#include "pdf/pdfium/types.h"
#include "pdf/view/rasterize.h"

namespace qv {

struct EngineContext;
struct EngineShared;

// What an instance opens: the bytes of one document revision, as the
// engine's own copy of PDFium reads them.
struct RasterSource {
  uint32_t doc = 0;
  uint64_t revision = 0;
  pdfium::FileBytes bytes;
  std::optional<std::string> password;
  // The engine's document has its form-fill environment: fields are drawn
  // through it as the engine draws them.
  bool form = false;
  std::vector<std::array<float, 2>> page_sizes;
  // The library the engine loaded; each instance loads another copy of it.
  std::filesystem::path library;
};

// Most instances: each holds its own fonts and caches and the document it
// draws, so more than this costs memory for little speed.
inline constexpr size_t kMaxRasterInstances = 6;

// The instances the pool runs: the cores, at most kMaxRasterInstances.
size_t raster_instance_count();

// Starts loading the instances (once per process) and returns at once: a
// job that will need them soon has them ready instead of waiting for every
// copy of PDFium to load when it first asks.
void warm_raster_pool(const std::filesystem::path& library);

// The document's current revision as a source, taken on the engine thread.
// Nothing when the instances cannot read it as the engine does (PDFium's
// document was changed in place and its bytes are not yet written).
// "DOCUMENT_NOT_FOUND".
Result<std::optional<RasterSource>> raster_source(EngineContext& ctx, uint32_t doc);

struct RasterRequest {
  uint32_t page = 0;
  // Pixels per point, used as it is (callers bound it themselves).
  float scale = 1.0f;
  // Pixels red, green, blue, alpha instead of blue, green, red, alpha.
  bool rgba = false;
  // One grey byte a pixel (the image comes `grey`), drawn so by PDFium:
  // `rgba` then has no effect.
  bool grey = false;
  // With `grey`: a page that is one scanned picture alone is made of that
  // picture's own pixels averaged down (lone_image.h), not drawn by PDFium:
  // close to PDFium's pixels, not the same, for readers of text.
  bool scan = false;
};

// Asked on an instance's thread before a page is loaded (the page-work
// budget, and that the document still stands at the source's revision):
// false leaves the page out (it is not drawn nor handed over).
using RasterAdmit = std::function<Result<bool>(uint32_t page)>;
// Given each drawn page on the instance's thread that drew it: several run
// at once, in no set order. `index` is the request's place in the list. A
// use that keeps the pixels moves them out of the image; otherwise its
// buffer is drawn into again for the next page.
using RasterUse = std::function<Status(size_t index, BgraImage& image)>;

// Draws the requested pages of the source on the pool's instances and
// returns once every page was handed to `use` or the work stopped: at the
// first failure (of `admit`, the drawing or `use`), answered here, or when
// `cancel` is set ("CANCELLED"; pages being drawn then are finished but not
// handed over). "RASTER_UNAVAILABLE" when no instance could be loaded (the
// caller draws on the engine instead); "PDFIUM_ERROR" when an instance
// cannot open the bytes or load a page.
Status raster_pages(std::shared_ptr<const RasterSource> source, std::span<const RasterRequest> requests,
                    const RasterAdmit& admit, const RasterUse& use, const std::atomic<bool>* cancel);

// Work on one document that is not drawing: run on an instance's thread
// with the source open there (`doc`) and pdfium::api() answering that
// instance, so that code written for the engine's copy runs unchanged.
// Several run at once, in no set order; `index` is the task's number.
using RasterTask = std::function<Status(size_t index, FPDF_DOCUMENT doc)>;

// Runs tasks 0 … count-1 on the pool's instances as raster_pages draws
// pages, with the same failures ("RASTER_UNAVAILABLE", "PDFIUM_ERROR",
// "CANCELLED", or the first task's own). Each instance closes the source's
// document as soon as the batch has no task left for it, so that the
// instances hold neither it nor its bytes once this returns. At most
// `max_instances` instances take the tasks: each one opens the document and
// loads its fonts and page tree for itself, which a batch that need not
// finish sooner can spare.
Status raster_tasks(std::shared_ptr<const RasterSource> source, size_t count, const RasterTask& task,
                    const std::atomic<bool>* cancel, size_t max_instances = SIZE_MAX);

// The same asked from a job's own thread.
Result<std::optional<RasterSource>> engine_raster_source(EngineShared& engine, uint32_t doc);

// The admission long jobs use, asked of the engine: the document still
// stands at `revision` ("DOCUMENT_CHANGED" when it moved on,
// "DOCUMENT_NOT_FOUND" once closed) and the page is within the page-work
// budget ("PAGE_TOO_COMPLEX").
RasterAdmit engine_admit(EngineShared& engine, uint32_t doc, uint64_t revision);

// The pages' sizes in points, asked of the engine.
Result<std::vector<std::array<float, 2>>> engine_page_sizes(EngineShared& engine, uint32_t doc);

// Draws pages of an open document from a long job's thread, `use` as for
// raster_pages: on the raster instances when they can read the document,
// else one page at a time on the engine. The pages are drawn as the
// document stands when the call begins, each checked against the page-work
// budget first (all of them before any is drawn).
Status raster_document_pages(EngineShared& engine, uint32_t doc, std::span<const RasterRequest> requests,
                             const RasterUse& use, const std::atomic<bool>* cancel);

}  // namespace qv
