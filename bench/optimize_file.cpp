// The optimiser on the 134-page benchmark document, through the router as
// the front end calls it, writing a file at each level, beside qpdf
// rewriting the same file with object streams and recompressed streams (the
// part of our work a peer tool does; qpdf does not re-encode images or
// subset fonts). Figures: wall time and the size written.

#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "router_client.h"

int main() {
  using namespace qv::bench;
  const auto source = real_fixtures() / "reportlab-userguide.pdf";
  App app;
  const uint32_t doc = app.open(source);
  const auto before = std::filesystem::file_size(source);
  std::printf("source %s: %ju bytes\n", source.filename().c_str(), uintmax_t(before));
  for (const char* level : {"high", "balanced", "small"}) {
    std::vector<double> times;
    qv::Json result;
    for (int run = 0; run < 3; ++run) {
      const auto out = app.dir() / (std::string(level) + ".pdf");
      double start = now_ms();
      Answer a =
          app.call("pdf_optimize_start", {{"doc", doc}, {"options", {{"level", level}, {"path", out.string()}}}}, true);
      times.push_back(now_ms() - start);
      if (a.events.empty() || a.events.back().value("type", "") != "done") {
        std::fprintf(stderr, "optimise failed: %s\n",
                     a.events.empty() ? a.value.dump().c_str() : a.events.back().dump().c_str());
        return 1;
      }
      result = a.events.back()["result"];
    }
    std::printf("ours %-9s %8.1f ms  %9ju -> %9ju bytes  images %u fonts %u merged %u removed %u\n", level, best(times),
                uintmax_t(result["before"].get<uint64_t>()), uintmax_t(result["after"].get<uint64_t>()),
                result["images"].get<unsigned>(), result["fonts"].get<unsigned>(), result["merged"].get<unsigned>(),
                result["removed"].get<unsigned>());
  }
  if (have_tool("qpdf")) {
    const auto out = app.dir() / "qpdf.pdf";
    Measured m = best_of(3, {"qpdf", "--object-streams=generate", "--compress-streams=y", "--recompress-flate",
                             "--compression-level=9", source.string(), out.string()});
    std::printf("qpdf      %9s %8.1f ms  %9ju -> %9ju bytes  (object streams, recompressed streams)\n", "",
                m.seconds * 1000, uintmax_t(before), uintmax_t(std::filesystem::file_size(out)));
  }
  return 0;
}
