// Merging 100 generated 10-page PDFs: pdf_merge_files through the router
// beside `qpdf --empty --pages … -- out.pdf`.

#include <cstdio>

#include "bench_support.h"

// Builds the inputs in a scratch directory, times both tools from this one process over the same
// ordered list of paths, then prints the times beside the output sizes. The sizes are read from
// disk, so both merges must have written their files before the report, and the directory goes
// last.
int main() {
  namespace fs = std::filesystem;
  // The process id keeps runs going on at the same time out of each other's files.
  fs::path work = fs::temp_directory_path() / ("qv-bench-merge-" + std::to_string(::getpid()));
  fs::create_directories(work / "in");
  std::vector<std::string> inputs;
  for (int i = 0; i < 100; ++i) {
    fs::path p = work / "in" / ("input-" + std::to_string(i) + ".pdf");
    qv::bench::write_text(p, qv::bench::make_pdf(10, i));
    inputs.push_back(p.string());
  }
  qv::bench::Router router(work);
  fs::path ours = work / "ours.pdf";
  fs::path theirs = work / "qpdf.pdf";
  std::vector<std::string> qpdf_args{"qpdf", "--empty", "--pages"};
  qpdf_args.insert(qpdf_args.end(), inputs.begin(), inputs.end());
  // The "--" ends qpdf's list of input files, so the path after it is taken as the output.
  qpdf_args.insert(qpdf_args.end(), {"--", theirs.string()});

  auto nothing = [] {};
  const int runs = 5;
  double ours_ms = qv::bench::best_of(runs, nothing, [&] {
    qv::Json state = router.call("pdf_merge_files", {{"paths", inputs}, {"path", ours.string()}});
    // The merge answers with the id of an open document. Closing it here keeps documents from
    // piling up over the runs, and puts the close in the same callable as the merge.
    router.call("pdf_close", {{"doc", state["id"]}});
  });
  double qpdf_ms = qv::bench::best_of(runs, nothing, [&] { qv::bench::run_tool(qpdf_args); });

  std::printf("merge 100 x 10 pages (best of %d)\n", runs);
  std::printf("  pdf_merge_files  %8.1f ms  %8.1f KiB\n", ours_ms, fs::file_size(ours) / 1024.0);
  std::printf("  qpdf --empty     %8.1f ms  %8.1f KiB\n", qpdf_ms, fs::file_size(theirs) / 1024.0);
  // Below 1 means our merge was faster: 50 ms against 100 ms prints 0.50.
  std::printf("  ratio ours/qpdf  %8.2f\n", ours_ms / qpdf_ms);
  fs::remove_all(work);
  return 0;
}
