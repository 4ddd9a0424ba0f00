// Redaction on the benchmark document (134 pages) and on a generated
// 1,000-page document: the find job to done beside `pdftotext FILE -`
// (+ grep for the guide's presets), then applying every hit (scrub, checks,
// overlays, commit) beside a plain `qpdf IN OUT` rewrite of the same file,
// the closest thing a peer tool does; and the analysis of the same marks,
// with how long a `pdf_state` asked for while the analysis runs waits.
// With the R reference manual at hand (QV_BENCH_REFMAN, or Debian's
// r-doc-pdf unpacked under /tmp/rdoc/x), the same on its 2,415 pages and
// thousands of hits.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "page_pdfs.h"
#include "router_client.h"

using namespace qv;

namespace {

struct Figures {
  size_t hits = 0, pages = 0;
  double find = 0, analyze = 0, state_during_analysis = 0, apply = 0, pdftotext = 0, qpdf = 0;
  Json stats;
};

// The analysis started on another thread, and a `pdf_state` asked as soon
// as it runs: (analysis ms, pdf_state ms).
std::pair<double, double> analyze_with_state(bench::App& app, uint32_t doc, const Json& marks) {
  std::atomic<bool> started{false};
  double analysis = 0;
  std::thread runner([&] {
    started = true;
    const double t0 = bench::now_ms();
    app.call("pdf_redact_analyze", {{"doc", doc}, {"marks", marks}});
    analysis = bench::now_ms() - t0;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double t0 = bench::now_ms();
  app.call("pdf_state", {{"doc", doc}});
  const double state = bench::now_ms() - t0;
  runner.join();
  return {analysis, state};
}

Figures measure(bench::App& app, const std::filesystem::path& path, const Json& query, const std::string& grep,
                int runs = 3) {
  std::vector<double> find_ms, apply_ms, analyze_ms, state_ms, text_ms, qpdf_ms;
  Figures out;
  const auto rewritten = std::filesystem::temp_directory_path() / "qv-bench-redact-qpdf.pdf";
  for (int r = 0; r < runs; ++r) {
    uint32_t doc = app.open(path);
    double t0 = bench::now_ms();
    auto found = app.call("pdf_redact_find_start", {{"doc", doc}, {"query", query}}, true);
    find_ms.push_back(bench::now_ms() - t0);
    Json marks = found.events.empty() ? Json::array() : found.events.back()["result"];
    out.hits = marks.size();
    std::set<uint32_t> pages;
    for (const auto& m : marks) pages.insert(m["page"].get<uint32_t>());
    out.pages = pages.size();
    auto [analysis, state] = analyze_with_state(app, doc, marks);
    analyze_ms.push_back(analysis);
    state_ms.push_back(state);
    t0 = bench::now_ms();
    auto applied =
        app.call("pdf_redact_apply_start", {{"doc", doc}, {"marks", marks}, {"options", Json::object()}}, true);
    apply_ms.push_back(bench::now_ms() - t0);
    if (!applied.events.empty()) out.stats = applied.events.back()["result"]["stats"];
    app.call("pdf_close", {{"doc", doc}});
    if (bench::have_tool("pdftotext")) {
      text_ms.push_back(bench::run_measured({"sh", "-c", "pdftotext \"$0\" - | grep -cE \"$1\"", path.string(), grep})
                            .seconds *
                        1000);
    }
    if (bench::have_tool("qpdf")) {
      qpdf_ms.push_back(bench::run_measured({"qpdf", path.string(), rewritten.string()}).seconds * 1000);
    }
  }
  std::filesystem::remove(rewritten);
  out.find = bench::best(find_ms);
  out.analyze = bench::best(analyze_ms);
  out.state_during_analysis = bench::best(state_ms);
  out.apply = bench::best(apply_ms);
  out.pdftotext = bench::best(text_ms);
  out.qpdf = bench::best(qpdf_ms);
  return out;
}

void print(const char* title, const Figures& f) {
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
        measure(app, guide, {{"presets", {"email", "url"}}},
                "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}|(https?://|www\\.)"));

  const auto generated = std::filesystem::temp_directory_path() / "qv-bench-redact-1000.pdf";
  {
    std::ofstream out(generated, std::ios::binary);
    out << bench::make_text_pdf(1000, 7);
  }
  // One hit a page: the seventh line's label.
  print("generated (1,000 pages)", measure(app, generated, {{"text", "line 7:"}}, "line 7:"));
  std::filesystem::remove(generated);

  const char* refman_env = std::getenv("QV_BENCH_REFMAN");
  const std::filesystem::path refman =
      refman_env ? refman_env : "/tmp/rdoc/x/usr/share/R/doc/manual/refman.pdf";
  if (std::filesystem::exists(refman)) {
    print("R reference manual", measure(app, refman, {{"text", "vector"}}, "vector", 2));
  } else {
    std::printf("R reference manual: not found (apt-get download r-doc-pdf; dpkg -x into /tmp/rdoc/x)\n");
  }
  return 0;
}
