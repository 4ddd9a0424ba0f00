// Listing the annotations of a generated 200-page document with 2,000
// annotations, and the form fields of form_english.pdf: the first listing
// of a revision saves and parses the document, the next ones share its
// view. Beside `qpdf --json --json-key=pages`, which reads the same
// annotation lists.

#include <cstdio>

#include "bench_support.h"
#include "router_client.h"
#include "support/mini_pdf.h"

using namespace qv;

int main() {
  bench::App app;
  test::MiniPdf pdf;
  for (int p = 0; p < 200; ++p) {
    test::PageSpec page;
    page.content = test::text_line(72, 700, 12, "Page " + std::to_string(p));
    for (int a = 0; a < 10; ++a) {
      const int y = 100 + a * 60;
      int n =
          pdf.add("<< /Type /Annot /Subtype /Square /Rect [72 " + std::to_string(y) + " 200 " + std::to_string(y + 40) +
                  "] /C [1 0 0] /IC [0 0 1] /BS << /W 2 >> /Contents (Box " + std::to_string(a) + ") /T (bench) >>");
      page.annots += "{obj:" + std::to_string(n) + "} ";
    }
    pdf.add_page(page);
  }
  auto file = app.dir() / "annotated.pdf";
  bench::write_bytes(file, pdf.build());

  auto measure = [&](const std::filesystem::path& path, const char* cmd, const char* what) {
    std::vector<double> first, again;
    size_t count = 0;
    for (int r = 0; r < 3; ++r) {
      uint32_t doc = app.open(path);
      double t0 = bench::now_ms();
      auto a = app.call(cmd, {{"doc", doc}});
      first.push_back(bench::now_ms() - t0);
      count = a.value.size();
      t0 = bench::now_ms();
      app.call(cmd, {{"doc", doc}});
      again.push_back(bench::now_ms() - t0);
      app.call("pdf_close", {{"doc", doc}});
    }
    bench::Measured peer;
    if (bench::have_tool("qpdf")) peer = bench::best_of(3, {"qpdf", "--json", "--json-key=pages", path.string()});
    std::printf("%s: %zu records\n", what, count);
    std::printf("  %s first %.1f ms, same revision again %.2f ms; qpdf --json pages %.1f ms\n", cmd, bench::best(first),
                bench::best(again), peer.seconds * 1000);
  };
  measure(file, "pdf_annotate_list", "generated 200 pages, 2,000 annotations");
  measure(bench::real_fixtures() / "form_english.pdf", "pdf_forms_list", "form_english.pdf (17 widgets)");
  return 0;
}
