// What PDFium's heap costs to give back at a document's close, by the
// allocator PDFium's link namespace uses. Every page of a large document
// (LilyPond's notation reference unless --file names one) is drawn at
// 150 dpi by PDFium alone on one thread, the document closed and its free
// memory handed back; then the CPU of the drawing, the CPU of the close
// and the process's heaps (RssAnon) before, while open and after the close.
//
// Sides, each in a process of its own, taking turns:
//   c-library         the namespace's own C library, given back by malloc_trim(0)
//                     (what the engine does today);
//   mimalloc          mimalloc loaded into the namespace ahead of PDFium, so that
//                     it serves PDFium's and the namespace C library's allocations,
//                     given back by mi_collect(true), its own release delays;
//   mimalloc-batched  the heap the engine gives each PDFium namespace: mimalloc with
//                     free runs given back at once (no delay), queued and handed to
//                     the system 1024 to a call (src/pdf/pdfium/heap).
//
//   bench_namespace_heap [--file PDF] [--pages N] [--runs N]

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pdf/pdfium/library.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string format(const char* fmt, auto... values) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, values...);
  return buf;
}

// The allocator library loaded ahead of PDFium for a side; empty for none.
std::string allocator_of(const std::string& side) {
  if (side == "mimalloc") return QV_MIMALLOC;
  if (side == "mimalloc-batched") return QV_PDFIUM_HEAP;
  return {};
}

using Doc = void*;
using Page = void*;
using Bitmap = void*;

// One side's run, in this process: prints "render close before open after
// note" on one line.
int run_side(const std::string& side, const fs::path& pdf, int pages) {
  const auto candidates = qv::pdfium::pdfium_candidates(std::nullopt);
  const auto found = std::ranges::find_if(candidates, [](const fs::path& p) { return fs::exists(p); });
  if (found == candidates.end()) {
    std::printf("no PDFium library\n");
    return 1;
  }
  Lmid_t namespace_id = LM_ID_NEWLM;
  void* allocator = nullptr;
  if (side != "c-library") {
    const std::string path = allocator_of(side);
    if (path.empty()) {
      std::printf("mimalloc is not installed\n");
      return 1;
    }
    allocator = dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!allocator || dlinfo(allocator, RTLD_DI_LMID, &namespace_id) != 0) {
      std::printf("the allocator did not load: %s\n", dlerror());
      return 1;
    }
  }
  void* lib = dlmopen(namespace_id, found->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::printf("PDFium did not load: %s\n", dlerror());
    return 1;
  }
  auto fn = [&](const char* name) { return dlsym(lib, name); };
  auto init = reinterpret_cast<void (*)()>(fn("FPDF_InitLibrary"));
  auto load = reinterpret_cast<Doc (*)(const void*, size_t, const char*)>(fn("FPDF_LoadMemDocument64"));
  auto count = reinterpret_cast<int (*)(Doc)>(fn("FPDF_GetPageCount"));
  auto load_page = reinterpret_cast<Page (*)(Doc, int)>(fn("FPDF_LoadPage"));
  auto close_page = reinterpret_cast<void (*)(Page)>(fn("FPDF_ClosePage"));
  auto close_doc = reinterpret_cast<void (*)(Doc)>(fn("FPDF_CloseDocument"));
  auto width = reinterpret_cast<float (*)(Page)>(fn("FPDF_GetPageWidthF"));
  auto height = reinterpret_cast<float (*)(Page)>(fn("FPDF_GetPageHeightF"));
  auto bitmap = reinterpret_cast<Bitmap (*)(int, int, int, void*, int)>(fn("FPDFBitmap_CreateEx"));
  auto destroy = reinterpret_cast<void (*)(Bitmap)>(fn("FPDFBitmap_Destroy"));
  auto fill = reinterpret_cast<int (*)(Bitmap, int, int, int, int, unsigned long)>(fn("FPDFBitmap_FillRect"));
  auto draw = reinterpret_cast<void (*)(Bitmap, Page, int, int, int, int, int, int)>(fn("FPDF_RenderPageBitmap"));
  init();
  const std::vector<uint8_t> bytes = qv::test::read_file(pdf);
  const double before = qv::bench::own_heaps_mib();
  const double c0 = qv::bench::process_cpu_seconds();
  Doc doc = load(bytes.data(), bytes.size(), nullptr);
  if (!doc) {
    std::printf("PDFium could not open the file\n");
    return 1;
  }
  const int n = std::min(pages, count(doc));
  std::vector<uint8_t> pixels;
  constexpr float kScale = 150.0f / 72.0f;
  constexpr int kBgra = 4, kAnnotations = 0x01, kRgba = 0x10;
  for (int i = 0; i < n; ++i) {
    Page page = load_page(doc, i);
    if (!page) continue;
    const int w = std::max(1, int(width(page) * kScale)), h = std::max(1, int(height(page) * kScale));
    pixels.resize(size_t(w) * size_t(h) * 4);
    Bitmap b = bitmap(w, h, kBgra, pixels.data(), w * 4);
    fill(b, 0, 0, w, h, 0xFFFFFFFF);
    draw(b, page, 0, 0, w, h, 0, kAnnotations | kRgba);
    destroy(b);
    close_page(page);
  }
  const double open = qv::bench::own_heaps_mib();
  const double c1 = qv::bench::process_cpu_seconds();
  close_doc(doc);
  std::string note;
  if (side == "c-library") {
    reinterpret_cast<int (*)(size_t)>(fn("malloc_trim"))(0);
  } else if (auto give_back = reinterpret_cast<void (*)()>(dlsym(allocator, "qv_heap_give_back"))) {
    give_back();
  } else {
    reinterpret_cast<void (*)(bool)>(dlsym(allocator, "mi_collect"))(true);
  }
  const double c2 = qv::bench::process_cpu_seconds();
  std::printf("%.3f %.3f %.1f %.1f %.1f %s\n", c1 - c0, c2 - c1, before, open, qv::bench::own_heaps_mib(), note.c_str());
  return 0;
}

struct Figures {
  std::vector<double> render, close, before, open, after;
  std::string note, failed;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--side") == 0) return run_side(argv[2], argv[3], std::atoi(argv[4]));
  fs::path pdf;
  int pages = 1 << 30, runs = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--file")) pdf = argv[++i];
    else if (!std::strcmp(argv[i], "--pages")) pages = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[++i]);
  }
  if (pdf.empty()) {
    const auto notation = qv::bench::debian_document(qv::bench::kNotationReference);
    if (!notation) {
      std::printf("no document: %s\n", notation.error().c_str());
      return 1;
    }
    pdf = *notation;
  }
  std::printf("machine at start: %s\n%s, each side %d times in turns, figures least/median\n",
              qv::bench::machine_load().c_str(), pdf.filename().c_str(), runs);
  const std::vector<std::string> sides = {"c-library", "mimalloc", "mimalloc-batched"};
  std::vector<Figures> figures(sides.size());
  for (int r = 0; r < runs; ++r) {
    for (size_t s = 0; s < sides.size(); ++s) {
      const auto child = qv::test::run_process({"/proc/self/exe", "--side", sides[s], pdf.string(), std::to_string(pages)});
      double render = 0, close = 0, before = 0, open = 0, after = 0;
      char note[256] = {};
      if (child.status != 0 ||
          std::sscanf(child.out.c_str(), "%lf %lf %lf %lf %lf %255[^\n]", &render, &close, &before, &open, &after, note) <
              5) {
        figures[s].failed = child.out.empty() ? format("status %d", child.status) : child.out;
        continue;
      }
      figures[s].render.push_back(render);
      figures[s].close.push_back(close);
      figures[s].before.push_back(before);
      figures[s].open.push_back(open);
      figures[s].after.push_back(after);
      figures[s].note = note;
    }
  }
  std::printf("%-17s | %-22s | %-22s | %-34s | %s\n", "side", "render (s CPU)", "close (s CPU)",
              "heaps MB: before / open / after", "");
  for (size_t s = 0; s < sides.size(); ++s) {
    const Figures& f = figures[s];
    if (f.render.empty()) {
      std::printf("%-17s | not measured: %s\n", sides[s].c_str(), f.failed.c_str());
      continue;
    }
    const auto render = qv::bench::spread(f.render), close = qv::bench::spread(f.close);
    const auto before = qv::bench::spread(f.before), open = qv::bench::spread(f.open),
               after = qv::bench::spread(f.after);
    std::printf("%-17s | %-22s | %-22s | %-34s | %s\n", sides[s].c_str(),
                format("%.2f/%.2f", render.min, render.median).c_str(),
                format("%.3f/%.3f", close.min, close.median).c_str(),
                format("%.0f / %.0f / %.0f", before.median, open.median, after.median).c_str(),
                f.note.c_str());
  }
  std::printf("machine at end: %s\n", qv::bench::machine_load().c_str());
  return 0;
}
