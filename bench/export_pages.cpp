// Exporting the 134-page benchmark document through qv-invoke (one process
// each: open, then pdf_export_start) beside the peer tools that do the
// same: plain text beside pdftotext, 72-dpi PNG pages beside pdftoppm; and
// the DOCX and HTML exports, which have no peer here.

#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "pdf/engine/json.h"
#include "support/test_support.h"

namespace {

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

int main() {
  auto source = qv::test::real_fixture("reportlab-userguide.pdf");
  if (!std::filesystem::exists(source)) {
    std::fprintf(stderr, "real fixtures not found\n");
    return 1;
  }
  qv::test::TempDir dir;
  std::vector<std::string> invoke = {QV_INVOKE_PATH, "--sequential", "--data-dir", (dir / "data").string()};
  const int runs = 3;
  std::printf("export of %s (134 pages)\n", source.filename().c_str());

  auto txt = qv::bench::best_of(runs, invoke, export_requests(source, {{"kind", "txt"}}, dir / "ours.txt"));
  auto pdftotext = qv::bench::best_of(runs, {"pdftotext", source.string(), (dir / "peer.txt").string()});
  qv::bench::print_row("plain text, every page", txt, pdftotext, "pdftotext");

  qv::Json pages = qv::Json::array();
  for (int i = 0; i < 20; ++i) pages.push_back(i);
  std::filesystem::create_directories(dir / "png");
  auto png = qv::bench::best_of(
      runs, invoke,
      export_requests(source, {{"kind", "png"}, {"dpi", 72}, {"pages", pages}}, dir / "png" / "ours.png"));
  auto pdftoppm = qv::bench::best_of(
      runs, {"pdftoppm", "-png", "-r", "72", "-f", "1", "-l", "20", source.string(), (dir / "png" / "peer").string()});
  qv::bench::print_row("PNG at 72 dpi, pages 1-20", png, pdftoppm, "pdftoppm");

  qv::bench::Measured none;
  auto docx = qv::bench::best_of(runs, invoke, export_requests(source, {{"kind", "docx"}}, dir / "ours.docx"));
  qv::bench::print_row("DOCX, every page", docx, none, "(no peer)");
  auto html = qv::bench::best_of(runs, invoke, export_requests(source, {{"kind", "html"}}, dir / "ours.html"));
  qv::bench::print_row("HTML, every page", html, none, "(no peer)");

  for (const char* name : {"ours.txt", "ours.docx", "ours.html", "png/ours-020.png"}) {
    if (!std::filesystem::exists(dir / name)) {
      std::fprintf(stderr, "%s was not written\n", name);
      return 1;
    }
  }
  return 0;
}
