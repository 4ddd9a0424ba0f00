#pragma once
// Redaction figures on one file through the router: the find job to done
// beside `pdftotext FILE -` piped to grep, applying every hit (scrub, checks,
// overlays, commit) beside a plain `qpdf IN OUT` rewrite of the same file,
// and the analysis of the same marks with how long a `pdf_state` asked for
// while the analysis runs waits.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "router_client.h"

namespace qv::bench {

struct Figures {
  size_t hits = 0, pages = 0;
  double find = 0, analyze = 0, state_during_analysis = 0, apply = 0, pdftotext = 0, qpdf = 0;
  Json stats;
};

// The analysis started on another thread, and a `pdf_state` asked as soon
// as it runs: (analysis ms, pdf_state ms).
inline std::pair<double, double> analyze_with_state(App& app, uint32_t doc, const Json& marks) {
  std::atomic<bool> started{false};
  double analysis = 0;
  std::thread runner([&] {
    started = true;
    const double t0 = now_ms();
    app.call("pdf_redact_analyze", {{"doc", doc}, {"marks", marks}});
    analysis = now_ms() - t0;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double t0 = now_ms();
  app.call("pdf_state", {{"doc", doc}});
  const double state = now_ms() - t0;
  runner.join();
  return {analysis, state};
}

inline Figures measure(App& app, const std::filesystem::path& path, const Json& query, const std::string& grep,
                       int runs = 3) {
  std::vector<double> find_ms, apply_ms, analyze_ms, state_ms, text_ms, qpdf_ms;
  Figures out;
  const auto rewritten = std::filesystem::temp_directory_path() / "qv-bench-redact-qpdf.pdf";
  for (int r = 0; r < runs; ++r) {
    uint32_t doc = app.open(path);
    double t0 = now_ms();
    auto found = app.call("pdf_redact_find_start", {{"doc", doc}, {"query", query}}, true);
    find_ms.push_back(now_ms() - t0);
    Json marks = found.events.empty() ? Json::array() : found.events.back()["result"];
    out.hits = marks.size();
    std::set<uint32_t> pages;
    for (const auto& m : marks) pages.insert(m["page"].get<uint32_t>());
    out.pages = pages.size();
    auto [analysis, state] = analyze_with_state(app, doc, marks);
    analyze_ms.push_back(analysis);
    state_ms.push_back(state);
    t0 = now_ms();
    auto applied =
        app.call("pdf_redact_apply_start", {{"doc", doc}, {"marks", marks}, {"options", Json::object()}}, true);
    apply_ms.push_back(now_ms() - t0);
    if (!applied.events.empty()) out.stats = applied.events.back()["result"]["stats"];
    app.call("pdf_close", {{"doc", doc}});
    if (have_tool("pdftotext")) {
      text_ms.push_back(
          run_measured({"sh", "-c", "pdftotext \"$0\" - | grep -cE \"$1\"", path.string(), grep}).seconds * 1000);
    }
    if (have_tool("qpdf")) {
      qpdf_ms.push_back(run_measured({"qpdf", path.string(), rewritten.string()}).seconds * 1000);
    }
  }
  std::filesystem::remove(rewritten);
  out.find = best(find_ms);
  out.analyze = best(analyze_ms);
  out.state_during_analysis = best(state_ms);
  out.apply = best(apply_ms);
  out.pdftotext = best(text_ms);
  out.qpdf = best(qpdf_ms);
  return out;
}

}  // namespace qv::bench
