// Image files made into one PDF each: pdf_images_to_pdf_start through
// qv-invoke (process start, reading, checking, compression, writing) beside
// img2pdf, which does the same job (8-bit grey and RGB PNG rows and JPEGs
// passed through, other PNGs re-encoded losslessly). Four sets: nine A4
// scans at 300 dpi (2480 × 3508, grey and RGB in turn: paper noise and
// lines of dark strokes, as a scanner writes them), five grey scans written
// as RGB (as pdftoppm -gray -png writes them), seven smooth RGB
// pictures of that size and seven JPEGs. Ours and img2pdf take turns run by
// run (QV_BENCH_RUNS, at least 3); figures: wall and CPU time, smallest and
// median, peak memory, the sizes written, the median time ratio, and
// whether it is within the goal of 1.5 × img2pdf's time.

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "bench_support.h"
#include "base/json.h"
#include "router_client.h"
#include "support/image_files.h"
#include "support/test_support.h"

namespace {

using namespace qv::bench;

// A page scan: near-white paper with a little noise in every sample, and
// lines of dark strokes between the margins. `grey_as_rgb` writes a grey
// scan as RGB, each pixel's three samples equal, as some tools write grey.
std::vector<uint8_t> scan_png(uint32_t width, uint32_t height, bool colour, uint32_t seed, bool grey_as_rgb = false) {
  if (grey_as_rgb) {
    qv::test::PngRows layout{width, height, 8, PNG_COLOR_TYPE_RGB};
    uint32_t state = seed * 2654435761u + 1;
    auto random = [&state] {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      return state;
    };
    return qv::test::write_png_rows(layout, [&](uint32_t y, std::vector<uint8_t>& row) {
      for (size_t x = 0; x < width; ++x) {
        const bool text_line = y > 300 && y + 300 < height && (y / 40) % 2 == 0 && y % 40 > 8;
        const uint8_t v = uint8_t(text_line && (x / 60) % 3 == 0 ? 10 + random() % 50 : 248 + random() % 8);
        row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = v;
      }
    });
  }
  const uint32_t channels = colour ? 3 : 1;
  uint32_t state = seed * 2654435761u + 1;
  auto random = [&state] {  // xorshift: the noise need not be good, only quick
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state;
  };
  qv::test::PngRows layout{width, height, 8, colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY};
  return qv::test::write_png_rows(layout, [&](uint32_t y, std::vector<uint8_t>& row) {
    for (auto& sample : row) sample = uint8_t(248 + random() % 8);
    const bool text_line = y > 300 && y + 300 < height && (y / 40) % 2 == 0 && y % 40 > 8;
    if (!text_line) return;
    std::mt19937 strokes(seed * 7919 + y / 40);  // the same strokes down one line of text
    for (uint32_t x0 = 200; x0 + 260 < width; x0 += 60) {
      if (strokes() % 10 >= 7) continue;
      const uint32_t length = 10 + strokes() % 35;
      for (uint32_t x = x0; x < x0 + length; ++x) {
        for (uint32_t c = 0; c < channels; ++c) row[size_t(x) * channels + c] = uint8_t(10 + random() % 50);
      }
    }
  });
}

int bench_runs() {
  const char* given = std::getenv("QV_BENCH_RUNS");
  return given ? std::max(3, std::atoi(given)) : 3;
}

std::string figures(const std::vector<Measured>& runs) {
  std::vector<double> wall, cpu;
  long rss = 0;
  for (const Measured& m : runs) {
    wall.push_back(m.seconds);
    cpu.push_back(m.cpu_seconds);
    rss = std::max(rss, m.max_rss_kb);
  }
  const Spread w = spread_of(wall), c = spread_of(cpu);
  char text[128];
  std::snprintf(text, sizeof text, "wall %6.0f/%6.0f cpu %6.0f/%6.0f ms %7ld KiB", w.min * 1000, w.median * 1000,
                c.min * 1000, c.median * 1000, rss);
  return text;
}

double median_wall(const std::vector<Measured>& runs) {
  std::vector<double> wall;
  for (const Measured& m : runs) wall.push_back(m.seconds);
  return spread_of(wall).median;
}

}  // namespace

int main() {
  if (!have_tool("img2pdf")) {
    std::printf("img2pdf is not installed (Debian package img2pdf): nothing to compare with\n");
    return 0;
  }
  const int runs = bench_runs();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, even into a file
  qv::test::TempDir dir;
  std::vector<std::string> scans, grey_rgb, pictures, jpegs;
  for (uint32_t i = 0; i < 9; ++i) {
    auto scan = dir / ("scan-" + std::to_string(i) + ".png");
    qv::test::write_file(scan, scan_png(2480, 3508, i % 2 == 0, i + 1));
    scans.push_back(scan.string());
  }
  for (uint32_t i = 0; i < 5; ++i) {
    auto scan = dir / ("grey-rgb-" + std::to_string(i) + ".png");
    qv::test::write_file(scan, scan_png(2480, 3508, false, i + 1, true));
    grey_rgb.push_back(scan.string());
  }
  for (int i = 0; i < 7; ++i) {
    auto png = dir / ("picture-" + std::to_string(i) + ".png");
    qv::test::write_file(png, qv::test::make_png(2480, 3508, qv::test::PngKind::Rgb));
    pictures.push_back(png.string());
    auto jpeg = dir / ("photo-" + std::to_string(i) + ".jpg");
    qv::test::write_file(jpeg, qv::test::make_jpeg(2480, 3508, 3));
    jpegs.push_back(jpeg.string());
  }
  std::printf("%s; %d runs each, taking turns; min/median\n", machine_load().c_str(), runs);
  int missed = 0;
  for (const auto& [what, inputs] : {std::pair{"9 PNG scans, 2480 x 3508 grey/RGB", scans},
                                     std::pair{"5 grey PNG scans written as RGB", grey_rgb},
                                     std::pair{"7 PNG pictures, 2480 x 3508 RGB", pictures},
                                     std::pair{"7 JPEGs, 2480 x 3508", jpegs}}) {
    const auto ours_path = dir / "ours.pdf", peer_path = dir / "img2pdf.pdf";
    const qv::Json request = {{"id", 1},
                              {"cmd", "pdf_images_to_pdf_start"},
                              {"onEvent", true},
                              {"args", {{"images", inputs}, {"path", ours_path.string()}, {"pageSize", "image"}}}};
    std::vector<std::string> peer_argv{"img2pdf", "-o", peer_path.string()};
    peer_argv.insert(peer_argv.end(), inputs.begin(), inputs.end());
    std::vector<Measured> ours, peer;
    for (int run = 0; run < runs; ++run) {
      ours.push_back(run_measured({QV_INVOKE_PATH, "--data-dir", (dir / "data").string()}, request.dump() + "\n"));
      if (ours.back().out.find("\"done\"") == std::string::npos) {
        std::fprintf(stderr, "unexpected answer: %s\n", ours.back().out.c_str());
        return 1;
      }
      peer.push_back(run_measured(peer_argv));
    }
    const double ratio = median_wall(ours) / std::max(median_wall(peer), 1e-9);
    missed += ratio <= 1.5 ? 0 : 1;
    std::printf("%-36s ours %9ju bytes, img2pdf %9ju bytes\n", what,
                uintmax_t(std::filesystem::file_size(ours_path)), uintmax_t(std::filesystem::file_size(peer_path)));
    std::printf("  ours    %s\n  img2pdf %s\n  median wall ratio %.2f: %s\n", figures(ours).c_str(),
                figures(peer).c_str(), ratio, ratio <= 1.5 ? "met (<= 1.5)" : "MISSED (> 1.5)");
  }
  std::printf("sets that missed: %d; %s\n", missed, machine_load().c_str());
  return 0;
}
