// Loading a generated 2,000-page document into the object model and writing
// it back (as an object-model edit does), beside `qpdf
// --object-streams=preserve` rewriting the same file. Both are measured as
// whole processes; the in-process split of our time is printed as well.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "support/pdf_builder.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The child process: read, load, write, store.
int rewrite(const char* in, const char* out) {
  auto bytes = qv::test::read_file(in);
  auto model = qv::model::load_object_model(bytes, std::nullopt);
  if (!model) return 1;
  auto written = qv::model::write_object_model(*model);
  if (!written) return 1;
  qv::test::write_file(out, *written);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--rewrite") return rewrite(argv[2], argv[3]);

  qv::test::TempDir dir;
  const auto pdf = dir / "large.pdf";
  qv::test::write_file(pdf, qv::test::make_pdf({.pages = 2000}));
  const auto bytes = qv::test::read_file(pdf);

  // In process: best of five.
  double best_load = 1e9, best_write = 1e9;
  size_t pages = 0, written_size = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto model = qv::model::load_object_model(bytes, std::nullopt);
    const double load = ms_since(start);
    if (!model) {
      std::fprintf(stderr, "load failed: %s\n", model.error().message.c_str());
      return 1;
    }
    start = Clock::now();
    auto written = qv::model::write_object_model(*model);
    const double write = ms_since(start);
    if (!written) return 1;
    pages = qv::model::page_ids(*model).size();
    written_size = written->size();
    best_load = std::min(best_load, load);
    best_write = std::min(best_write, write);
  }
  if (pages != 2000) {
    std::fprintf(stderr, "unexpected page count %zu\n", pages);
    return 1;
  }

  auto ours = qv::bench::best_of(5, {argv[0], "--rewrite", pdf.string(), (dir / "ours.pdf").string()});
  auto peer = qv::bench::best_of(5, {"qpdf", "--object-streams=preserve", pdf.string(), (dir / "peer.pdf").string()});
  if (ours.status != 0 || peer.status != 0) {
    std::fprintf(stderr, "a rewrite failed (ours %d, qpdf %d)\n", ours.status, peer.status);
    return 1;
  }
  std::printf("rewrite a 2,000-page document (%zu bytes in, %zu bytes out)\n", bytes.size(), written_size);
  std::printf("in process: load %.1f ms, write %.1f ms\n", best_load, best_write);
  qv::bench::print_row("load + write (whole process)", ours, peer, "qpdf --object-streams=preserve");
  return 0;
}
