// Redaction on the benchmark document (134 pages) and on a generated
// 1,000-page document: the find job to done beside `pdftotext FILE -`
// (+ grep for the guide's presets), then applying every hit (scrub, checks,
// overlays, commit) beside a plain `qpdf IN OUT` rewrite of the same file,
// the closest thing a peer tool does; and the analysis of the same marks.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "page_pdfs.h"
#include "router_client.h"

using namespace qv;

namespace {

struct Figures {
  size_t hits = 0;
  double find = 0, analyze = 0, apply = 0, pdftotext = 0, qpdf = 0;
  Json stats;
};

Figures measure(bench::App& app, const std::filesystem::path& path, const Json& query, const std::string& grep) {
  std::vector<double> find_ms, apply_ms, analyze_ms, text_ms, qpdf_ms;
  Figures out;
  const auto rewritten = std::filesystem::temp_directory_path() / "qv-bench-redact-qpdf.pdf";
  for (int r = 0; r < 3; ++r) {
    uint32_t doc = app.open(path);
    double t0 = bench::now_ms();
    auto found = app.call("pdf_redact_find_start", {{"doc", doc}, {"query", query}}, true);
    find_ms.push_back(bench::now_ms() - t0);
    Json marks = found.events.empty() ? Json::array() : found.events.back()["result"];
    out.hits = marks.size();
    t0 = bench::now_ms();
    app.call("pdf_redact_analyze", {{"doc", doc}, {"marks", marks}});
    analyze_ms.push_back(bench::now_ms() - t0);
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
  out.apply = bench::best(apply_ms);
  out.pdftotext = bench::best(text_ms);
  out.qpdf = bench::best(qpdf_ms);
  return out;
}

void print(const char* title, const Figures& f) {
  std::printf("%s: %zu hits\n", title, f.hits);
  std::printf("  find to done: %.1f ms; pdftotext | grep -cE: %.1f ms; ratio %.2f\n", f.find, f.pdftotext,
              f.pdftotext > 0 ? f.find / f.pdftotext : 0);
  std::printf("  analyze the hits: %.1f ms\n", f.analyze);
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
  return 0;
}
