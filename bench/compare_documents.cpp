// The compare job on the 134-page benchmark document against a copy with
// three pages deleted (so the alignment has work to do), with and without
// the visual pass, through the router as the front end calls it; beside
// pdftotext on both files followed by diff, the nearest peer of the word
// difference.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_support.h"
#include "router_client.h"

int main() {
  using namespace qv::bench;
  const auto source = real_fixtures() / "reportlab-userguide.pdf";
  App app;
  const uint32_t a = app.open(source);
  const uint32_t b = app.open(source);
  if (!app.call("pdf_pages_delete", {{"doc", b}, {"pages", {10, 50, 90}}}).ok) return 1;
  const auto revised = app.dir() / "revised.pdf";
  if (!app.call("pdf_save_as", {{"doc", b}, {"path", revised.string()}}).ok) return 1;

  for (bool visual : {false, true}) {
    std::vector<double> times;
    qv::Json result;
    for (int run = 0; run < (visual ? 1 : 3); ++run) {
      double start = now_ms();
      Answer r = app.call("pdf_compare_start", {{"a", a}, {"b", b}, {"options", {{"visual", visual}}}}, true);
      times.push_back(now_ms() - start);
      if (r.events.empty() || r.events.back().value("type", "") != "done") return 1;
      result = r.events.back()["result"];
    }
    std::printf("ours compare, visual %-5s %9.1f ms  pairs %zu changes %zu\n", visual ? "on" : "off", best(times),
                result["pairs"].size(), result["changes"].size());
  }
  if (have_tool("pdftotext") && have_tool("diff")) {
    const std::string cmd = "pdftotext '" + source.string() + "' " + (app.dir() / "a.txt").string() +
                            " && pdftotext '" + revised.string() + "' " + (app.dir() / "b.txt").string() + " && diff " +
                            (app.dir() / "a.txt").string() + " " + (app.dir() / "b.txt").string() + " >/dev/null; true";
    Measured m = best_of(3, {"sh", "-c", cmd});
    std::printf("pdftotext + diff            %9.1f ms\n", m.seconds * 1000);
  }
  return 0;
}
