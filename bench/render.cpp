// Page 1 of each real fixture at scale 2.0 (144 dpi) through the router, as
// PNG and as raw pixels, each from a cold cache, beside pdftoppm and mutool
// drawing the same page; then a repeated request served from the cache.
//   goals: raw ≤ 0.5 × pdftoppm, PNG ≤ 1.0 × pdftoppm, cache hit < 1 ms

#include <algorithm>
#include <cstdio>
#include <map>

#include "bench_support.h"
#include "router_client.h"

using namespace qv;

// For each fixture all our runs come first and the peers' follow; each figure is the smallest of
// three.
int main() {
  bench::App app;
  auto fixtures = bench::real_fixtures();
  if (fixtures.empty()) {
    std::fprintf(stderr, "real fixtures not found\n");
    return 1;
  }
  // Keyed by file name. App::open ends the process when a document cannot be opened, so a fixture
  // that needs a password to open must be listed here.
  const std::map<std::string, std::string> passwords = {{"libreoffice-writer-password.pdf", "openpassword"},
                                                        {"Fpdf_SetProtection.pdf", "123"}};
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(fixtures)) {
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  bool poppler = bench::have_tool("pdftoppm");
  bool mupdf = bench::have_tool("mutool");
  // A path prefix in the App's temporary folder, removed with it; pdftoppm appends a page number
  // and extension, while mutool gets the full name with .png.
  auto out = app.dir() / "peer";
  const int runs = 3;

  std::printf("%-36s %9s %9s %9s %9s %9s %8s %8s %9s\n", "file (page 1, 144 dpi)", "raw ms", "png ms", "pdftoppm", "mutool",
              "hit ms", "raw/ppm", "png/ppm", "png/mutool");
  double sum_raw = 0, sum_png = 0, sum_ppm = 0, sum_mu = 0, worst_hit = 0;
  for (const auto& file : files) {
    std::string name = file.filename().string();
    std::string pw = passwords.contains(name) ? passwords.at(name) : "";
    std::vector<double> raw, png, hit;
    for (int r = 0; r < runs; ++r) {
      // A freshly opened document has nothing in the cache.
      for (bool as_png : {false, true}) {
        uint32_t doc = app.open(file, pw);
        // The page index counts from 0 here and from 1 in the peers' arguments. PDF units are 1/72
        // inch, so scale 2.0 gives 2 x 72 = 144 dpi, the -r value passed to both tools.
        Json args = {{"doc", doc}, {"page", 0}, {"scale", 2.0}, {"format", as_png ? "png" : "rgba"}};
        double t0 = bench::now_ms();
        auto a = app.call("pdf_render", args);
        double took = bench::now_ms() - t0;
        if (!a.ok) std::fprintf(stderr, "%s: %s\n", name.c_str(), a.value.dump().c_str());
        (as_png ? png : raw).push_back(took);
        if (as_png) {
          double h0 = bench::now_ms();
          auto again = app.call("pdf_render", args);
          hit.push_back(bench::now_ms() - h0);
          // Compares buffer addresses, not contents: a hit hands back the very buffer of the first
          // answer, so a fresh encoding of the same image counts as a miss.
          if (again.bytes.get() != a.bytes.get()) std::fprintf(stderr, "%s: cache miss on repeat\n", name.c_str());
        }
        app.call("pdf_close", {{"doc", doc}});
      }
    }
    std::vector<double> ppm, mu;
    for (int r = 0; r < runs; ++r) {
      if (poppler) {
        std::vector<std::string> argv = {"pdftoppm", "-r", "144", "-png", "-f", "1", "-l", "1"};
        if (!pw.empty()) argv.insert(argv.end(), {"-upw", pw});
        argv.insert(argv.end(), {file.string(), out.string()});
        ppm.push_back(bench::run_measured(argv).seconds * 1000);
      }
      if (mupdf) {
        std::vector<std::string> argv = {"mutool", "draw", "-q", "-r", "144"};
        if (!pw.empty()) argv.insert(argv.end(), {"-p", pw});
        argv.insert(argv.end(), {"-o", out.string() + ".png", file.string(), "1"});
        mu.push_back(bench::run_measured(argv).seconds * 1000);
      }
    }
    // An empty list gives -1, so a missing tool shows as -1.00 in its column and the > 0 tests
    // below print its ratios as 0.
    double r_ms = bench::best(raw), p_ms = bench::best(png), ppm_ms = bench::best(ppm), mu_ms = bench::best(mu);
    double h_ms = bench::best(hit);
    sum_raw += r_ms;
    sum_png += p_ms;
    sum_ppm += ppm_ms;
    sum_mu += mu_ms;
    // The largest of the per-file bests, not the slowest single request: hits of 0.2, 0.9 and 0.3
    // ms for a file enter as 0.2.
    worst_hit = std::max(worst_hit, h_ms);
    std::printf("%-36s %9.2f %9.2f %9.2f %9.2f %9.3f %8.2f %8.2f %9.2f\n", name.c_str(), r_ms, p_ms, ppm_ms, mu_ms, h_ms,
                ppm_ms > 0 ? r_ms / ppm_ms : 0, ppm_ms > 0 ? p_ms / ppm_ms : 0, mu_ms > 0 ? p_ms / mu_ms : 0);
  }
  std::printf("\nall files: raw %.1f ms, png %.1f ms, pdftoppm %.1f ms, mutool %.1f ms\n", sum_raw, sum_png, sum_ppm, sum_mu);
  // Ratios of the totals, so slow pages weigh more: 10/20 ms and 100/400 ms give 110/420 = 0.26,
  // where the mean of the two ratios would be 0.38.
  std::printf("ratio raw/pdftoppm %.2f (goal <= 0.50), png/pdftoppm %.2f (goal <= 1.00), png/mutool %.2f\n",
              sum_raw / sum_ppm, sum_png / sum_ppm, sum_png / sum_mu);
  std::printf("slowest cache hit %.3f ms (goal < 1 ms)\n", worst_hit);
  std::printf("(peer times include process start and reading the file; ours are the render call alone on an open document)\n");
  return 0;
}
