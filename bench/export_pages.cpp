// Exporting the 134-page benchmark document through qv-invoke (one process
// each: open, then pdf_export_start) beside the peer tools that do the
// same: plain text beside pdftotext, 72-dpi PNG pages beside pdftoppm, every
// page as a 150-dpi PNG beside `mutool draw` (with the files' total sizes);
// and the DOCX and HTML exports, which have no peer here. An optional
// argument names another qv-invoke to measure (an older build).

#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "base/json.h"
#include "support/test_support.h"

namespace {

// Builds the standard input for one qv-invoke process: two JSON requests, one per line, the open
// before the export. The text is complete before the process starts, so the export can't use a
// handle from the open's answer; it names document 1 outright, which holds only while this open is
// the first in its process.
std::string export_requests(const std::filesystem::path& source, const qv::Json& options,
                            const std::filesystem::path& out) {
  qv::Json open = {{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", source.string()}}}};
  qv::Json job = {{"id", 2},
                  {"cmd", "pdf_export_start"},
                  {"args", {{"doc", 1}, {"options", options}, {"path", out.string()}}},
                  {"onEvent", true}};
  return open.dump() + "\n" + job.dump() + "\n";
}

}  // namespace

// Sums the direct entries only, without descending, so each folder measured must hold nothing but
// one tool's pages. A missing folder throws.
uint64_t folder_bytes(const std::filesystem::path& dir) {
  uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) total += entry.file_size();
  return total;
}

int main(int argc, char** argv) {
  auto source = qv::test::real_fixture("reportlab-userguide.pdf");
  if (!std::filesystem::exists(source)) {
    std::fprintf(stderr, "real fixtures not found\n");
    return 1;
  }
  qv::test::TempDir dir;
  // Every qv-invoke run below shares this command and data directory; only the requests on
  // standard input differ.
  std::vector<std::string> invoke = {argc > 1 ? argv[1] : QV_INVOKE_PATH, "--sequential", "--data-dir", (dir / "data").string()};
  const int runs = 3;
  std::printf("export of %s (134 pages)\n", source.filename().c_str());

  auto txt = qv::bench::best_of(runs, invoke, export_requests(source, {{"kind", "txt"}}, dir / "ours.txt"));
  auto pdftotext = qv::bench::best_of(runs, {"pdftotext", source.string(), (dir / "peer.txt").string()});
  qv::bench::print_row("plain text, every page", txt, pdftotext, "pdftotext");

  qv::Json pages = qv::Json::array();
  // Page indexes here count from 0 while pdftoppm's -f and -l count from 1, so 0 to 19 are the
  // same pages as 1 to 20. Change both together, or the two tools render different work.
  for (int i = 0; i < 20; ++i) pages.push_back(i);
  std::filesystem::create_directories(dir / "png");
  auto png = qv::bench::best_of(
      runs, invoke,
      export_requests(source, {{"kind", "png"}, {"dpi", 72}, {"pages", pages}}, dir / "png" / "ours.png"));
  auto pdftoppm = qv::bench::best_of(
      runs, {"pdftoppm", "-png", "-r", "72", "-f", "1", "-l", "20", source.string(), (dir / "png" / "peer").string()});
  qv::bench::print_row("PNG at 72 dpi, pages 1-20", png, pdftoppm, "pdftoppm");

  // One folder per tool, unlike the shared png folder above, because folder_bytes adds up whatever
  // it finds there.
  std::filesystem::create_directories(dir / "png150");
  std::filesystem::create_directories(dir / "mutool150");
  auto png150 = qv::bench::best_of(
      2, invoke, export_requests(source, {{"kind", "png"}, {"dpi", 150}}, dir / "png150" / "ours.png"));
  // mutool replaces %d with the page number, giving each page its own file.
  auto mutool = qv::bench::best_of(
      2, {"mutool", "draw", "-q", "-r", "150", "-o", (dir / "mutool150" / "page%d.png").string(), source.string()});
  qv::bench::print_row("PNG at 150 dpi, every page", png150, mutool, "mutool draw");
  const uint64_t ours_size = folder_bytes(dir / "png150"), mutool_size = folder_bytes(dir / "mutool150");
  // Above 1 means our files are larger: 300 bytes against 200 prints 1.50. An empty mutool folder
  // prints 0.00 instead of dividing by zero.
  std::printf("  files: ours %ju bytes (RGBA), mutool %ju bytes (RGB), size ratio %.2f\n", std::uintmax_t(ours_size),
              std::uintmax_t(mutool_size), mutool_size ? double(ours_size) / double(mutool_size) : 0.0);

  qv::bench::Measured none;
  auto docx = qv::bench::best_of(runs, invoke, export_requests(source, {{"kind", "docx"}}, dir / "ours.docx"));
  qv::bench::print_row("DOCX, every page", docx, none, "(no peer)");
  auto html = qv::bench::best_of(runs, invoke, export_requests(source, {{"kind", "html"}}, dir / "ours.html"));
  qv::bench::print_row("HTML, every page", html, none, "(no peer)");

  // The timings alone don't show that an export wrote anything, so a missing file fails the
  // benchmark. Page names carry a three-digit number counted from 1: ours-020.png is index 19, the
  // last page asked for at 72 dpi.
  for (const char* name : {"ours.txt", "ours.docx", "ours.html", "png/ours-020.png"}) {
    if (!std::filesystem::exists(dir / name)) {
      std::fprintf(stderr, "%s was not written\n", name);
      return 1;
    }
  }
  return 0;
}
