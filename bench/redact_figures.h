#pragma once
// Redaction figures on one file through the router: the find job to done
// beside `pdftotext FILE -` piped to grep, applying every hit (scrub, checks,
// overlays, commit) beside a plain `qpdf IN OUT` rewrite of the same file,
// and the analysis of the same marks with how long a `pdf_state` asked for
// while the analysis runs waits. Each run does ours and then the peers', so
// that both meet the same load; each figure is the best of the runs, in
// wall time and in CPU time (ours: this process's, every thread, over the
// command; the peers': the child's).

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
  // Wall milliseconds.
  double find = 0, analyze = 0, state_during_analysis = 0, apply = 0, pdftotext = 0, qpdf = 0;
  // CPU milliseconds.
  double find_cpu = 0, analyze_cpu = 0, apply_cpu = 0, pdftotext_cpu = 0, qpdf_cpu = 0;
  Json stats;
};

// A call's wall and CPU milliseconds.
struct CallTime {
  double wall = 0, cpu = 0;
};

template <typename F>
CallTime time_call(F&& call) {
  const double t0 = now_ms();
  const double c0 = process_cpu_seconds();
  call();
  return {now_ms() - t0, (process_cpu_seconds() - c0) * 1000};
}

// The analysis started on another thread, and a `pdf_state` asked as soon
// as it runs: (analysis, pdf_state wall ms). The analysis's CPU time is the
// process's over the call (the pdf_state's share is negligible).
inline std::pair<CallTime, double> analyze_with_state(App& app, uint32_t doc, const Json& marks) {
  std::atomic<bool> started{false};
  CallTime analysis;
  std::thread runner([&] {
    started = true;
    analysis = time_call([&] { app.call("pdf_redact_analyze", {{"doc", doc}, {"marks", marks}}); });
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
  std::vector<double> find_cpu, apply_cpu, analyze_cpu, text_cpu, qpdf_cpu;
  Figures out;
  const auto rewritten = std::filesystem::temp_directory_path() / "qv-bench-redact-qpdf.pdf";
  for (int r = 0; r < runs; ++r) {
    uint32_t doc = app.open(path);
    Answer found;
    const CallTime find =
        time_call([&] { found = app.call("pdf_redact_find_start", {{"doc", doc}, {"query", query}}, true); });
    find_ms.push_back(find.wall);
    find_cpu.push_back(find.cpu);
    Json marks = found.events.empty() ? Json::array() : found.events.back()["result"];
    out.hits = marks.size();
    std::set<uint32_t> pages;
    for (const auto& m : marks) pages.insert(m["page"].get<uint32_t>());
    out.pages = pages.size();
    auto [analysis, state] = analyze_with_state(app, doc, marks);
    analyze_ms.push_back(analysis.wall);
    analyze_cpu.push_back(analysis.cpu);
    state_ms.push_back(state);
    Answer applied;
    const CallTime apply = time_call([&] {
      applied = app.call("pdf_redact_apply_start", {{"doc", doc}, {"marks", marks}, {"options", Json::object()}},
                         true);
    });
    apply_ms.push_back(apply.wall);
    apply_cpu.push_back(apply.cpu);
    if (!applied.events.empty()) out.stats = applied.events.back()["result"]["stats"];
    app.call("pdf_close", {{"doc", doc}});
    if (have_tool("pdftotext")) {
      const Measured m = run_measured({"sh", "-c", "pdftotext \"$0\" - | grep -cE \"$1\"", path.string(), grep});
      text_ms.push_back(m.seconds * 1000);
      text_cpu.push_back(m.cpu_seconds * 1000);
    }
    if (have_tool("qpdf")) {
      const Measured m = run_measured({"qpdf", path.string(), rewritten.string()});
      qpdf_ms.push_back(m.seconds * 1000);
      qpdf_cpu.push_back(m.cpu_seconds * 1000);
    }
  }
  std::filesystem::remove(rewritten);
  out.find = best(find_ms);
  out.analyze = best(analyze_ms);
  out.state_during_analysis = best(state_ms);
  out.apply = best(apply_ms);
  out.pdftotext = best(text_ms);
  out.qpdf = best(qpdf_ms);
  out.find_cpu = best(find_cpu);
  out.analyze_cpu = best(analyze_cpu);
  out.apply_cpu = best(apply_cpu);
  out.pdftotext_cpu = best(text_cpu);
  out.qpdf_cpu = best(qpdf_cpu);
  return out;
}

}  // namespace qv::bench
