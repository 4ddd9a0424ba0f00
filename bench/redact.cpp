// Redaction on the benchmark document (134 pages): the find job with the
// e-mail and web-address presets over every page, beside
// `pdftotext FILE - | grep -cE PATTERN`; then applying every hit (scrub,
// overlays, commit), which no peer tool does, printed for reference; and
// the analysis of the same marks.

#include <cstdio>

#include "bench_support.h"
#include "router_client.h"

using namespace qv;

int main() {
  bench::App app;
  const auto path = bench::real_fixtures() / "reportlab-userguide.pdf";
  std::vector<double> find_ms, apply_ms, analyze_ms, peer_ms;
  size_t hits = 0;
  Json apply_stats;
  for (int r = 0; r < 3; ++r) {
    uint32_t doc = app.open(path);
    double t0 = bench::now_ms();
    auto found = app.call("pdf_redact_find_start", {{"doc", doc}, {"query", {{"presets", {"email", "url"}}}}}, true);
    find_ms.push_back(bench::now_ms() - t0);
    Json marks = found.events.empty() ? Json::array() : found.events.back()["result"];
    hits = marks.size();
    t0 = bench::now_ms();
    app.call("pdf_redact_analyze", {{"doc", doc}, {"marks", marks}});
    analyze_ms.push_back(bench::now_ms() - t0);
    t0 = bench::now_ms();
    auto applied =
        app.call("pdf_redact_apply_start", {{"doc", doc}, {"marks", marks}, {"options", Json::object()}}, true);
    apply_ms.push_back(bench::now_ms() - t0);
    if (!applied.events.empty()) apply_stats = applied.events.back()["result"]["stats"];
    app.call("pdf_close", {{"doc", doc}});
    if (bench::have_tool("pdftotext")) {
      const std::string pipeline =
          "pdftotext \"$0\" - | grep -cE "
          "'[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}|(https?://|www\\.)'";
      peer_ms.push_back(bench::run_measured({"sh", "-c", pipeline, path.string()}).seconds * 1000);
    }
  }
  const double f = bench::best(find_ms), p = bench::best(peer_ms);
  std::printf("reportlab-userguide.pdf (134 pages): %zu hits\n", hits);
  std::printf("  find (email, url) to done: %.1f ms; pdftotext | grep -cE: %.1f ms; ratio %.2f\n", f, p,
              p > 0 ? f / p : 0);
  std::printf("  analyze the hits: %.1f ms\n", bench::best(analyze_ms));
  std::printf("  apply the hits to done: %.1f ms, stats %s\n", bench::best(apply_ms), apply_stats.dump().c_str());
  return 0;
}
