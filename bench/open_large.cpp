// Opening a generated 2,000-page document through qv-invoke (process start,
// PDFium load, open, answer) beside `qpdf --show-npages` on the same file.

#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "support/pdf_builder.h"
#include "support/test_support.h"

int main() {
  qv::test::TempDir dir;
  auto pdf = dir / "large.pdf";
  qv::test::write_file(pdf, qv::test::make_pdf({.pages = 2000}));
  std::string request = R"({"id":1,"cmd":"pdf_open","args":{"path":")" + pdf.string() + "\"}}\n";
  auto ours = qv::bench::best_of(5, {QV_INVOKE_PATH, "--data-dir", (dir / "data").string()}, request);
  auto peer = qv::bench::best_of(5, {"qpdf", "--show-npages", pdf.string()});
  if (ours.out.find("\"pageCount\":2000") == std::string::npos) {
    std::fprintf(stderr, "unexpected answer: %s\n", ours.out.c_str());
    return 1;
  }
  std::printf("open a 2,000-page document (%ju bytes)\n", std::uintmax_t(std::filesystem::file_size(pdf)));
  qv::bench::print_row("pdf_open (whole process)", ours, peer, "qpdf --show-npages");
  return 0;
}
