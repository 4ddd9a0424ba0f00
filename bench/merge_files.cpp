// Merging 100 generated 10-page PDFs: pdf_merge_files through qv-invoke
// (process start, PDFium load, merge, write, open the result) beside
// `qpdf --empty --pages … -- out.pdf`.

#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "page_pdfs.h"
#include "base/json.h"
#include "support/test_support.h"

// Writes the inputs to a temporary directory, then runs each tool as a child process five times
// over the same paths. Our side gets its work as one JSON request followed by a newline, and its
// answer is checked before anything is reported.
int main() {
  qv::test::TempDir dir;
  std::vector<std::string> inputs;
  for (int i = 0; i < 100; ++i) {
    auto path = dir / ("input-" + std::to_string(i) + ".pdf");
    qv::test::write_file(path, qv::bench::make_text_pdf(10, i));
    inputs.push_back(path.string());
  }
  auto ours_path = dir / "ours.pdf";
  auto peer_path = dir / "qpdf.pdf";
  qv::Json request = {{"id", 1}, {"cmd", "pdf_merge_files"}, {"args", {{"paths", inputs}, {"path", ours_path.string()}}}};
  // The data directory lies inside the temporary one, apart from the inputs.
  auto ours = qv::bench::best_of(5, {QV_INVOKE_PATH, "--data-dir", (dir / "data").string()}, request.dump() + "\n");
  std::vector<std::string> qpdf{"qpdf", "--empty", "--pages"};
  qpdf.insert(qpdf.end(), inputs.begin(), inputs.end());
  qpdf.insert(qpdf.end(), {"--", peer_path.string()});
  auto peer = qv::bench::best_of(5, qpdf);
  // 100 files of 10 pages must give 1000. This is a plain text search, so it relies on the answer
  // having no space after the colon.
  if (ours.out.find("\"pageCount\":1000") == std::string::npos) {
    std::fprintf(stderr, "unexpected answer: %s\n", ours.out.c_str());
    return 1;
  }
  // %ju takes a uintmax_t, hence the casts of both file sizes.
  std::printf("merge 100 files of 10 pages (ours %ju bytes, qpdf %ju bytes)\n",
              std::uintmax_t(std::filesystem::file_size(ours_path)), std::uintmax_t(std::filesystem::file_size(peer_path)));
  qv::bench::print_row("pdf_merge_files (whole process)", ours, peer, "qpdf --empty --pages");
  return 0;
}
