// A search for a word on every page of a generated 1,000-page text
// document, through pdf_search_start to its "done" event, beside
// `pdftotext FILE - | grep -c WORD`.   goal: ≤ 1.0 × the peer
// The same is printed for the largest real fixture (134 pages).

#include <cstdio>

#include "bench_support.h"
#include "router_client.h"
#include "support/mini_pdf.h"

using namespace qv;

int main() {
  bench::App app;
  std::vector<std::vector<std::string>> pages;
  for (int p = 0; p < 1000; ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 45; ++l) {
      std::string line = "Line " + std::to_string(l) + " of page " + std::to_string(p) +
                         ": the quick brown fox jumps over the lazy dog again";
      if (l == 20) line += " and finds the needle here";
      lines.push_back(line);
    }
    pages.push_back(std::move(lines));
  }
  auto file = app.dir() / "thousand.pdf";
  bench::write_bytes(file, test::text_pdf(pages));

  auto measure = [&](const std::filesystem::path& path, const char* word, const char* what) {
    std::vector<double> ours, peer;
    uint64_t hits = 0;
    for (int r = 0; r < 3; ++r) {
      uint32_t doc = app.open(path);  // fresh: no page text cached
      double t0 = bench::now_ms();
      auto a = app.call("pdf_search_start", {{"doc", doc}, {"query", word}}, true);
      ours.push_back(bench::now_ms() - t0);
      hits = a.events.back().value("totalHits", uint64_t(0));
      app.call("pdf_close", {{"doc", doc}});
      if (bench::have_tool("pdftotext")) {
        std::string pipeline = std::string("pdftotext \"$0\" - | grep -c ") + word;
        peer.push_back(bench::run_measured({"sh", "-c", pipeline, path.string()}).seconds * 1000);
      }
    }
    double o = bench::best(ours), p = bench::best(peer);
    std::printf("%s: %llu hits\n", what, static_cast<unsigned long long>(hits));
    std::printf("  pdf_search_start to done: %.1f ms; pdftotext | grep -c: %.1f ms; ratio %.2f (goal <= 1.00)\n", o, p,
                p > 0 ? o / p : 0);
  };
  measure(file, "needle", "generated 1,000-page document, a word on every page");
  measure(bench::real_fixtures() / "reportlab-userguide.pdf", "the", "reportlab-userguide.pdf (134 pages)");
  return 0;
}
