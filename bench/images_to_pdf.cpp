// Seven A4 scans at 300 dpi (2480 × 3508 RGB PNG) and seven JPEGs made into
// one PDF each: pdf_images_to_pdf_start through qv-invoke (process start,
// decoding, compression, writing) beside img2pdf, which does the same job
// (lossless PNG re-encoding, JPEG passed through). Figures: wall time, peak
// memory, the size written and the time ratio.

#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "base/json.h"
#include "router_client.h"
#include "support/image_files.h"
#include "support/test_support.h"

namespace {

qv::bench::Measured run_ours(const std::vector<std::string>& inputs, const std::filesystem::path& out,
                             const std::filesystem::path& data) {
  qv::Json request = {{"id", 1},
                      {"cmd", "pdf_images_to_pdf_start"},
                      {"onEvent", true},
                      {"args", {{"images", inputs}, {"path", out.string()}, {"pageSize", "image"}}}};
  return qv::bench::best_of(3, {QV_INVOKE_PATH, "--data-dir", data.string()}, request.dump() + "\n");
}

}  // namespace

int main() {
  using namespace qv::bench;
  if (!have_tool("img2pdf")) {
    std::printf("img2pdf is not installed (Debian package img2pdf): nothing to compare with\n");
    return 0;
  }
  qv::test::TempDir dir;
  std::vector<std::string> pngs, jpegs;
  for (int i = 0; i < 7; ++i) {
    auto png = dir / ("scan-" + std::to_string(i) + ".png");
    qv::test::write_file(png, qv::test::make_png(2480, 3508, qv::test::PngKind::Rgb));
    pngs.push_back(png.string());
    auto jpeg = dir / ("photo-" + std::to_string(i) + ".jpg");
    qv::test::write_file(jpeg, qv::test::make_jpeg(2480, 3508, 3));
    jpegs.push_back(jpeg.string());
  }
  for (const auto& [what, inputs] : {std::pair{"7 PNG scans, 2480 x 3508 RGB", pngs}, std::pair{"7 JPEGs", jpegs}}) {
    const auto ours_path = dir / "ours.pdf", peer_path = dir / "img2pdf.pdf";
    Measured ours = run_ours(inputs, ours_path, dir / "data");
    if (ours.out.find("\"done\"") == std::string::npos) {
      std::fprintf(stderr, "unexpected answer: %s\n", ours.out.c_str());
      return 1;
    }
    std::vector<std::string> peer_argv{"img2pdf", "-o", peer_path.string()};
    peer_argv.insert(peer_argv.end(), inputs.begin(), inputs.end());
    Measured peer = best_of(3, peer_argv);
    std::printf("%s: ours %ju bytes, img2pdf %ju bytes\n", what, uintmax_t(std::filesystem::file_size(ours_path)),
                uintmax_t(std::filesystem::file_size(peer_path)));
    print_row(what, ours, peer, "img2pdf");
  }
  return 0;
}
