// Splitting a generated 1,000-page document into single pages:
// pdf_open and pdf_pages_split ("every" 1) through qv-invoke beside
// `qpdf --split-pages`. Each run writes into a fresh folder.

#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "page_pdfs.h"
#include "base/json.h"
#include "support/test_support.h"

// Compares whole processes: qv-invoke, given an open and a split request, and qpdf each cut the
// same generated PDF into a folder of their own. The timing row is printed only once both folders
// hold 1,000 files.
int main() {
  qv::test::TempDir dir;
  auto source = dir / "big.pdf";
  qv::test::write_file(source, qv::bench::make_text_pdf(1000, 7));
  auto ours_dir = dir / "ours";
  auto peer_dir = dir / "qpdf";
  qv::Json open = {{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", source.string()}}}};
  // Both requests are written before any answer arrives, so the split names its document ahead as
  // 1 and has to follow the open.
  qv::Json split = {{"id", 2},
                    {"cmd", "pdf_pages_split"},
                    {"args", {{"doc", 1}, {"mode", {{"mode", "every"}, {"pages", 1}}}, {"dir", ours_dir.string()}}}};
  auto ours = qv::bench::best_into(3, ours_dir,
                                   {QV_INVOKE_PATH, "--sequential", "--data-dir", (dir / "data").string()},
                                   open.dump() + "\n" + split.dump() + "\n");
  size_t ours_files = qv::bench::files_in(ours_dir);
  auto peer = qv::bench::best_into(3, peer_dir,
                                   {"qpdf", "--split-pages", source.string(), (peer_dir / "big-%d.pdf").string()});
  // One page per file makes 1,000 files from 1,000 pages; another count on either side ends with
  // status 1.
  if (ours_files != 1000 || qv::bench::files_in(peer_dir) != 1000) {
    std::fprintf(stderr, "unexpected output: %zu files; %s\n", ours_files, ours.out.c_str());
    return 1;
  }
  std::printf("split a 1,000-page document into single pages (%ju bytes)\n",
              std::uintmax_t(std::filesystem::file_size(source)));
  qv::bench::print_row("pdf_pages_split every 1 (whole process)", ours, peer, "qpdf --split-pages");
  return 0;
}
