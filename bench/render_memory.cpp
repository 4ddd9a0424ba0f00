// Peak memory while every page of a generated 500-page document is rendered
// at scale 2 through the router (raw answers, each dropped once received):
// it must stay within the render cache's budget plus one page above what
// the process held before.

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "router_client.h"
#include "pdf/engine/render_cache.h"
#include "support/mini_pdf.h"

using namespace qv;

int main() {
  bench::App app;
  std::vector<std::vector<std::string>> pages;
  for (int p = 0; p < 500; ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 50; ++l) lines.push_back("Page " + std::to_string(p) + " line " + std::to_string(l) + " of text");
    pages.push_back(std::move(lines));
  }
  auto file = app.dir() / "five-hundred.pdf";
  bench::write_bytes(file, test::text_pdf(pages, 595, 842));
  uint32_t doc = app.open(file);
  // Warm PDFium's own structures (fonts, the first page) before measuring.
  app.call("pdf_render", {{"doc", doc}, {"page", 0}, {"scale", 0.1}});

  { std::ofstream("/proc/self/clear_refs") << "5"; }  // restart the peak from here
  uint64_t before = bench::status_kib("/proc/self/status", "VmRSS:");
  uint64_t one_page = 8 + uint64_t(1190) * 1684 * 4;
  double t0 = bench::now_ms();
  for (int p = 0; p < 500; ++p) {
    auto a = app.call("pdf_render", {{"doc", doc}, {"page", p}, {"scale", 2.0}});
    if (!a.ok || a.bytes->size() != one_page) {
      std::fprintf(stderr, "page %d: %s\n", p, a.value.dump().c_str());
      return 1;
    }
  }
  double took = bench::now_ms() - t0;
  uint64_t peak = bench::status_kib("/proc/self/status", "VmHWM:");
  double grown_mib = double(peak - before) / 1024.0;
  double limit_mib = double(kRenderCacheBudget + one_page) / (1024.0 * 1024.0);
  std::printf("500 pages at scale 2 (1190 x 1684, %.1f MiB raw each) in %.0f ms\n", one_page / 1048576.0, took);
  std::printf("peak growth %.1f MiB; cache budget + one page %.1f MiB; ratio %.2f (goal <= 1.00)\n", grown_mib, limit_mib,
              grown_mib / limit_mib);
  return 0;
}
