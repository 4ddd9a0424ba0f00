// Redaction on the benchmark document (134 pages) and on a generated
// 1,000-page document: the find job to done beside `pdftotext FILE -`
// (+ grep for the guide's presets), then applying every hit (scrub, checks,
// overlays, commit) beside a plain `qpdf IN OUT` rewrite of the same file,
// the closest thing a peer tool does; and the analysis of the same marks,
// with how long a `pdf_state` asked for while the analysis runs waits.
// Then the same on the R reference manual's 2,415 pages and thousands of
// hits (fetched as bench_support.h's reference_manual says).

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "page_pdfs.h"
#include "redact_figures.h"
#include "router_client.h"

using namespace qv;

namespace {

void print(const char* title, const bench::Figures& f) {
  std::printf("%s: %zu hits on %zu pages\n", title, f.hits, f.pages);
  std::printf("  find to done: %.1f ms; pdftotext | grep -cE: %.1f ms; ratio %.2f\n", f.find, f.pdftotext,
              f.pdftotext > 0 ? f.find / f.pdftotext : 0);
  std::printf("  analyze the hits: %.1f ms; pdf_state meanwhile answered in %.1f ms\n", f.analyze,
              f.state_during_analysis);
  std::printf("  apply the hits to done: %.1f ms; qpdf rewrite: %.1f ms; ratio %.2f; stats %s\n", f.apply, f.qpdf,
              f.qpdf > 0 ? f.apply / f.qpdf : 0, f.stats.dump().c_str());
}

}  // namespace

int main() {
  bench::App app;
  const auto guide = bench::real_fixtures() / "reportlab-userguide.pdf";
  print("reportlab-userguide.pdf (134 pages)",
        bench::measure(app, guide, {{"presets", {"email", "url"}}},
                "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}|(https?://|www\\.)"));

  const auto generated = std::filesystem::temp_directory_path() / "qv-bench-redact-1000.pdf";
  {
    std::ofstream out(generated, std::ios::binary);
    out << bench::make_text_pdf(1000, 7);
  }
  // One hit a page: the seventh line's label.
  print("generated (1,000 pages)", bench::measure(app, generated, {{"text", "line 7:"}}, "line 7:"));
  std::filesystem::remove(generated);

  if (const auto refman = bench::reference_manual()) {
    print("R reference manual", bench::measure(app, *refman, {{"text", "vector"}}, "vector", 2));
  } else {
    std::printf("R reference manual: not measured: %s\n", refman.error().c_str());
  }
  return 0;
}
