// Saving a large document: the real 134-page guide merged from 18 copies to
// 2,412 pages (by qpdf, with object streams), opened and saved with no edit
// and after turning one page, beside qpdf writing the same result with
// `--object-streams=generate`; then the guide itself as ReportLab wrote it
// (its streams ASCII85 over Flate). Prints sizes and times of both (and,
// within ours, the read-back check every save runs), and whether the goals
// hold.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pdf/engine/commit.h"
#include "pdf/pages/rotate.h"
#include "support/engine_support.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  qv::test::TempDir dir;
  const auto guide = qv::test::real_fixture("reportlab-userguide.pdf");
  const auto input = dir / "large.pdf";
  if (!qv::bench::make_large_guide(guide, 18, dir.path(), input)) {
    std::fprintf(stderr, "qpdf could not build the merged input\n");
    return 1;
  }
  qv::test::TestEngine engine;
  struct Row {
    const char* what;
    bool edit;
    std::vector<std::string> peer;
  };
  for (const auto& [file, pages] : {std::pair{input, 2412}, std::pair{guide, 134}}) {
    const auto input_size = std::filesystem::file_size(file);
    const Row rows[] = {
        {"save with no edit",
         false,
         {"qpdf", "--object-streams=generate", file.string(), (dir / "peer.pdf").string()}},
        {"save after turning page 1",
         true,
         {"qpdf", "--object-streams=generate", "--rotate=+90:1", file.string(), (dir / "peer.pdf").string()}},
    };
    std::printf("input: %s, %d pages, %ju bytes\n", file.filename().c_str(), pages, uintmax_t(input_size));
    for (const auto& row : rows) {
      double best = 1e12, check = 1e12;
      uintmax_t size = 0;
      for (int run = 0; run < 3; ++run) {
        uint32_t id = engine.open_file(file);
        if (!id) return 1;
        if (row.edit && !qv::rotate_pages_job(engine.ctx, id, {0}, 90)) return 1;
        auto out = dir / "ours.pdf";
        auto start = Clock::now();
        auto saved = qv::save_document(engine.ctx, id, out);
        best = std::min(best, ms_since(start));
        if (!saved) {
          std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
          return 1;
        }
        size = std::filesystem::file_size(out);
        // The read-back check alone, as the save ran it on these bytes.
        const auto written = qv::test::read_file(out);
        start = Clock::now();
        const bool passed = qv::check_saved_bytes(engine.ctx, engine.ctx.documents.at(id), written).has_value();
        check = std::min(check, ms_since(start));
        if (!passed) return 1;
        qv::close_document(engine.ctx, id);
      }
      auto peer = qv::bench::best_of(3, row.peer);
      if (peer.status != 0) return 1;
      const auto peer_size = std::filesystem::file_size(dir / "peer.pdf");
      // Goals: no more than 5% larger than qpdf's file and no slower than qpdf;
      // with no edit, also no more than 5% larger than the input.
      const double size_ratio = double(size) / double(peer_size);
      const double time_ratio = best / (peer.seconds * 1000);
      bool met = size_ratio <= 1.05 && time_ratio <= 1.0;
      if (!row.edit) met = met && double(size) <= 1.05 * double(input_size);
      std::printf(
          "%-28s ours %9ju bytes %8.1f ms (read-back check %6.1f ms) | qpdf %9ju bytes %8.1f ms | "
          "size ratio %.3f, time ratio %.2f | %s\n",
          row.what, size, best, check, uintmax_t(peer_size), peer.seconds * 1000, size_ratio, time_ratio,
          met ? "goals met" : "goals missed");
    }
  }
  return 0;
}
