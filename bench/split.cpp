// Splitting a 1,000-page document into single pages: pdf_pages_split
// ("every" 1) through the router beside `qpdf --split-pages`.

#include <cstdio>

#include "bench_support.h"

// Times two ways of cutting one generated 1,000-page PDF into single pages: a router call inside
// this process and a qpdf process. Both read the same source and write to separate folders under
// one work folder, which is removed after the times, file counts and ratio are printed.
int main() {
  namespace fs = std::filesystem;
  fs::path work = fs::temp_directory_path() / ("qv-bench-split-" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::path source = work / "big.pdf";
  qv::bench::write_text(source, qv::bench::make_pdf(1000, 7));
  qv::bench::Router router(work);
  // The document is opened once, before the timing, so our figure covers the split alone, while
  // qpdf's also holds its process start and reading the file.
  qv::Json state = router.call("pdf_open", {{"path", source.string()}});
  fs::path ours = work / "ours";
  fs::path theirs = work / "qpdf";
  auto fresh = [](const fs::path& dir) {
    return [dir] {
      fs::remove_all(dir);
      fs::create_directories(dir);
    };
  };

  const int runs = 3;
  double ours_ms = qv::bench::best_of(runs, fresh(ours), [&] {
    router.call("pdf_pages_split", {{"doc", state["id"]}, {"mode", {{"mode", "every"}, {"pages", 1}}}, {"dir", ours.string()}});
  });
  double qpdf_ms = qv::bench::best_of(runs, fresh(theirs), [&] {
    qv::bench::run_tool({"qpdf", "--split-pages", source.string(), (theirs / "big-%d.pdf").string()});
  });
  auto count = [](const fs::path& dir) { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };

  std::printf("split 1,000 pages into single pages (best of %d)\n", runs);
  std::printf("  pdf_pages_split      %8.1f ms  %5ld files\n", ours_ms, static_cast<long>(count(ours)));
  std::printf("  qpdf --split-pages   %8.1f ms  %5ld files\n", qpdf_ms, static_cast<long>(count(theirs)));
  // Below 1 means ours is faster: 50 ms against 100 ms prints 0.50.
  std::printf("  ratio ours/qpdf      %8.2f\n", ours_ms / qpdf_ms);
  fs::remove_all(work);
  return 0;
}
