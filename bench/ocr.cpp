// Text recognition of scanned pages: our OCR command through qv-invoke
// (open, then pdf_ocr_start until it is done) beside Tesseract run alone
// with one thread: one run over a list of the same pages drawn at the same
// 300 dpi, as grey PackBits TIFF (the form ours hands it; its PGM reader
// costs a sixth of a second a page more), so that it loads its language
// model once. Both sides' CPU counts their children (our process's
// Tesseract runs), and each side's words are judged against the words of
// the text the scans were made from (recall).
//
// The scans: ten text pages of the benchmark guide drawn grey at 300 dpi
// by pdftoppm and made into an image-only A4 PDF by our images-to-PDF
// command, as a scanner's PDF holds them.
//
// usage: bench_ocr [--runs N] [--invoke PATH]

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "invoke_session.h"
#include "base/json.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using qv::Json;
using qv::bench::Measured;

namespace {

constexpr int kFirstPage = 3;  // of the guide: text pages, past the cover and contents
constexpr int kPages = 10;
constexpr int kDpi = 300;

// Words of four letters or more, lower-cased: what recall is judged on
// (short words and numbers are where readers differ in spacing, not in
// reading).
std::set<std::string> words_of(const std::string& text) {
  std::set<std::string> out;
  std::string word;
  auto flush = [&] {
    if (word.size() >= 4) out.insert(word);
    word.clear();
  };
  for (unsigned char c : text) {
    if (std::isalpha(c)) {
      word.push_back(char(std::tolower(c)));
    } else {
      flush();
    }
  }
  flush();
  return out;
}

double recall(const std::set<std::string>& known, const std::set<std::string>& read) {
  if (known.empty()) return 0;
  size_t found = 0;
  for (const auto& w : known) found += read.count(w);
  return double(found) / double(known.size());
}

// The words column of Tesseract's TSV output.
std::string tsv_words(const std::string& tsv) {
  std::istringstream in(tsv);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t at = 0;
    for (int i = 0; i < 11 && at != std::string::npos; ++i) at = line.find('\t', at == 0 && i == 0 ? 0 : at + 1);
    if (at != std::string::npos && line.rfind("5\t", 0) == 0) out += line.substr(at + 1) + " ";
  }
  return out;
}

std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string figures(const qv::bench::Side& s) {
  char text[160];
  std::snprintf(text, sizeof text, "CPU %.2f/%.2f s, wall %.2f/%.2f s", s.cpu.min, s.cpu.median, s.wall.min,
                s.wall.median);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = qv::bench::kPairedRuns;
  std::string invoke = QV_INVOKE_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--invoke" && i + 1 < argc) {
      invoke = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--invoke PATH]\n", argv[0]);
      return 2;
    }
  }
  qv::test::TempDir dir;
  const fs::path guide = qv::test::real_fixture("reportlab-userguide.pdf");
  const std::string first = std::to_string(kFirstPage), last = std::to_string(kFirstPage + kPages - 1);

  // The scans, and the text they were made from.
  auto step = [](const std::vector<std::string>& argv) {
    auto r = qv::test::run_process(argv, {}, {.quiet_stderr = true});
    if (r.status != 0) std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
    return r.status == 0 ? std::optional<std::string>(r.out) : std::nullopt;
  };
  if (!step({"pdftoppm", "-r", std::to_string(kDpi), "-gray", "-png", "-f", first, "-l", last, guide.string(),
             (dir / "scan").string()})) {
    return 1;
  }
  std::vector<std::string> scans;
  for (const auto& p : files_starting(dir.path(), "scan")) scans.push_back(p.string());
  const fs::path scanned = dir / "scanned.pdf";
  const Json make = {{"id", 1},
                     {"cmd", "pdf_images_to_pdf_start"},
                     {"onEvent", true},
                     {"args", {{"images", scans}, {"path", scanned.string()}, {"pageSize", "a4"}}}};
  auto made = qv::bench::run_measured({invoke, "--data-dir", (dir / "data").string()}, make.dump() + "\n");
  if (made.out.find("\"done\"") == std::string::npos || !fs::exists(scanned)) {
    std::fprintf(stderr, "the scanned PDF was not made: %s\n", made.out.substr(0, 300).c_str());
    return 1;
  }
  auto known_text = step({"pdftotext", "-f", first, "-l", last, guide.string(), "-"});
  if (!known_text) return 1;
  const std::set<std::string> known = words_of(*known_text);

  // Tesseract's pages: the scanned PDF drawn at the dpi ours recognises at.
  if (!step({"pdftoppm", "-r", std::to_string(kDpi), "-gray", "-tiff", "-tiffcompression", "packbits", scanned.string(),
             (dir / "page").string()})) {
    return 1;
  }
  const std::vector<fs::path> pages = files_starting(dir.path(), "page");
  if (pages.size() != size_t(kPages)) {
    std::fprintf(stderr, "expected %d page images, got %zu\n", kPages, pages.size());
    return 1;
  }
  ::setenv("OMP_THREAD_LIMIT", "1", 1);

  const std::string ours_input =
      Json({{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", scanned.string()}}}}).dump() + "\n" +
      Json({{"id", 2},
            {"cmd", "pdf_ocr_start"},
            {"onEvent", true},
            {"args", {{"doc", 1}, {"options", {{"language", "eng"}, {"skipText", false}}}}}})
          .dump() +
      "\n";
  const std::vector<std::string> ours_argv = {invoke, "--sequential", "--data-dir", (dir / "data").string()};
  auto ours = [&] { return qv::bench::run_measured(ours_argv, ours_input); };
  const fs::path page_list = dir / "pages.txt";
  {
    std::string listed;
    for (const auto& page : pages) listed += page.string() + "\n";
    qv::test::write_file(page_list, listed);
  }
  auto peer = [&] {
    return qv::bench::run_measured(
        {"tesseract", page_list.string(), "stdout", "--dpi", std::to_string(kDpi), "-l", "eng", "--psm", "3", "tsv"});
  };

  std::printf("%s; %d runs each, taking turns; min/median\n", qv::bench::machine_load().c_str(), runs);
  std::printf("%d scanned A4 pages (guide pages %s-%s, grey, %d dpi); %zu known words\n", kPages, first.c_str(),
              last.c_str(), kDpi, known.size());
  const qv::bench::Paired p = qv::bench::measure_paired(runs, ours, peer);
  if (!p.ours.ok || p.ours.last().out.find("\"done\"") == std::string::npos) {
    std::fprintf(stderr, "our OCR failed: %s\n", p.ours.last().out.substr(0, 400).c_str());
    return 1;
  }
  if (!p.peer.ok) {
    std::fprintf(stderr, "tesseract failed\n");
    return 1;
  }

  // Our recall: the document recognised once more, saved once the job is
  // done, and read by pdftotext.
  const fs::path searchable = dir / "searchable.pdf";
  {
    qv::bench::InvokeSession session(ours_argv);
    session.call("pdf_open", {{"path", scanned.string()}});
    session.call("pdf_ocr_start", {{"doc", 1}, {"options", {{"language", "eng"}, {"skipText", false}}}}, true);
    session.call("pdf_save_as", {{"doc", 1}, {"path", searchable.string()}});
  }
  auto ours_text = fs::exists(searchable) ? step({"pdftotext", searchable.string(), "-"}) : std::nullopt;
  const double ours_recall = ours_text ? recall(known, words_of(*ours_text)) : -1;
  const double peer_recall = recall(known, words_of(tsv_words(p.peer.last().out)));

  const double ratio = p.cpu_ratio();
  std::printf("  ours (qv-invoke + its Tesseract runs) %s, recall %.3f (pdftotext of the saved file)\n",
              figures(p.ours).c_str(), ours_recall);
  std::printf("  tesseract alone, one thread, one run %s, recall %.3f\n", figures(p.peer).c_str(), peer_recall);
  std::printf("  CPU ratio (median) %.2f (min %.2f): %s; recall %s\n", ratio, p.cpu_ratio_min(),
              ratio >= 0 && ratio <= 1.0 ? "met (<= 1x)" : "MISSED (> 1x)",
              ours_recall + 0.01 >= peer_recall ? "the same or better" : "LOWER");
  std::printf("machine at end: %s (load %.1f before, %.1f after)\n", qv::bench::machine_load().c_str(),
              p.load_before, p.load_after);
  return 0;
}
