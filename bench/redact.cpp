// Redaction on the benchmark document (134 pages) and on a generated
// 1,000-page document: the find job to done beside `pdftotext FILE -`
// (+ grep for the guide's presets), then applying every hit (scrub, checks,
// overlays, commit) beside a plain `qpdf IN OUT` rewrite of the same file,
// the closest thing a peer tool does; and the analysis of the same marks
// beside the apply (its goal: no longer than the apply), with how long a
// `pdf_state` asked for while the analysis runs waits. Then the same on the
// R reference manual's 2,415 pages (fetched as bench_support.h's
// reference_manual says): the e-mail and web-address presets (a few hundred
// hits whose texts are each looked for in the document's own text: outline,
// named destinations, tens of thousands of links) and a word with thousands
// of hits. Every figure is wall and CPU time; the machine's load is printed
// beside them, since other work slows wall times (CPU times less so).

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "page_pdfs.h"
#include "redact_figures.h"
#include "router_client.h"

using namespace qv;

namespace {

// The e-mail and web-address presets, and what grep counts for them.
const char* const kEmailUrlGrep =
    "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}|(https?://|www\\.)";

Json email_url_query() { return {{"presets", {"email", "url"}}}; }

double ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0; }

void print(const char* title, const bench::Figures& f) {
  std::printf("%s: %zu hits on %zu pages (%s)\n", title, f.hits, f.pages, bench::machine_load().c_str());
  std::printf("  find to done: %.1f ms wall, %.1f ms CPU; pdftotext | grep -cE: %.1f ms wall, %.1f ms CPU; "
              "ratio %.2f wall, %.2f CPU\n",
              f.find, f.find_cpu, f.pdftotext, f.pdftotext_cpu, ratio(f.find, f.pdftotext),
              ratio(f.find_cpu, f.pdftotext_cpu));
  std::printf("  apply the hits to done: %.1f ms wall, %.1f ms CPU; qpdf rewrite: %.1f ms wall, %.1f ms CPU; "
              "ratio %.2f wall, %.2f CPU; stats %s\n",
              f.apply, f.apply_cpu, f.qpdf, f.qpdf_cpu, ratio(f.apply, f.qpdf), ratio(f.apply_cpu, f.qpdf_cpu),
              f.stats.dump().c_str());
  const double wall = ratio(f.analyze, f.apply), cpu = ratio(f.analyze_cpu, f.apply_cpu);
  std::printf("  analyze the hits: %.1f ms wall, %.1f ms CPU; beside the apply: ratio %.2f wall, %.2f CPU "
              "(goal <= 1: %s); pdf_state meanwhile answered in %.1f ms\n",
              f.analyze, f.analyze_cpu, wall, cpu, wall <= 1 && cpu <= 1 ? "met" : "MISSED",
              f.state_during_analysis);
  std::fflush(stdout);
}

}  // namespace

int main() {
  bench::App app;
  const auto guide = bench::real_fixtures() / "reportlab-userguide.pdf";
  print("reportlab-userguide.pdf (134 pages)", bench::measure(app, guide, email_url_query(), kEmailUrlGrep));

  const auto generated = std::filesystem::temp_directory_path() / "qv-bench-redact-1000.pdf";
  {
    std::ofstream out(generated, std::ios::binary);
    out << bench::make_text_pdf(1000, 7);
  }
  // One hit a page: the seventh line's label.
  print("generated (1,000 pages)", bench::measure(app, generated, {{"text", "line 7:"}}, "line 7:"));
  std::filesystem::remove(generated);

  if (const auto refman = bench::reference_manual()) {
    print("R reference manual, e-mail and web addresses",
          bench::measure(app, *refman, email_url_query(), kEmailUrlGrep, 2));
    print("R reference manual, \"vector\"", bench::measure(app, *refman, {{"text", "vector"}}, "vector", 2));
  } else {
    std::printf("R reference manual: not measured: %s\n", refman.error().c_str());
  }
  return 0;
}
