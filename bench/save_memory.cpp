// Memory and time of a save, as whole processes: qv-invoke opening a file
// and saving it as another (with no edit, and after turning page 1) beside
// `qpdf in out` and `mutool clean in out` on the same file, the runs of the
// three alternated so that all meet the same load. Files: the R reference
// manual as Debian ships it (bench_support.h reference_manual; 2,415 pages,
// object streams), the C++ Annotations as Debian ships them (kCppManual;
// 1,151 pages, every object in object streams) and a generated 10,000-page
// file (page_pdfs.h: text and shapes on every page, one shared font, no
// object streams). Goals: our
// peak memory and our median CPU time at most qpdf's. Each process's peak
// counts from this one's memory at the fork, so this one holds no file.
//
//   bench_save_memory [--runs N] [--file manual|cpp|generated] [--invoke PATH]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "page_pdfs.h"
#include "router_client.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using qv::bench::Measured;

namespace {

struct Figures {
  std::vector<Measured> runs;
  bool failed = false;

  double cpu_min() const { return pick(&Measured::cpu_seconds, 0); }
  double cpu_median() const { return pick(&Measured::cpu_seconds, runs.size() / 2); }
  double wall_median() const { return pick(&Measured::seconds, runs.size() / 2); }
  double rss_median_mb() const {
    std::vector<long> v;
    for (const Measured& m : runs) v.push_back(m.max_rss_kb);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : double(v[v.size() / 2]) / 1024.0;
  }
  double rss_max_mb() const {
    long most = 0;
    for (const Measured& m : runs) most = std::max(most, m.max_rss_kb);
    return double(most) / 1024.0;
  }

 private:
  double pick(double Measured::*key, size_t at) const {
    std::vector<double> v;
    for (const Measured& m : runs) v.push_back(m.*key);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(at, v.size() - 1)];
  }
};

void print_figures(const char* who, const Figures& f) {
  if (f.failed) {
    std::printf("  %-14s failed\n", who);
    return;
  }
  std::printf("  %-14s CPU min %6.2f s, median %6.2f s | wall median %6.2f s | peak RSS median %7.1f MB (max %7.1f)\n",
              who, f.cpu_min(), f.cpu_median(), f.wall_median(), f.rss_median_mb(), f.rss_max_mb());
}

// One row: ours, qpdf and mutool alternated `runs` times.
void save_row(const std::string& invoke, const fs::path& dir, const fs::path& pdf, bool edit, int runs) {
  const fs::path ours_out = dir / "ours.pdf", qpdf_out = dir / "qpdf.pdf", mutool_out = dir / "mutool.pdf";
  std::string requests = qv::Json({{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", pdf.string()}}}}).dump() + "\n";
  if (edit) {
    requests += qv::Json({{"id", 2},
                          {"cmd", "pdf_pages_rotate"},
                          {"args", {{"doc", 1}, {"pages", {0}}, {"degrees", 90}}}})
                    .dump() +
                "\n";
  }
  requests += qv::Json({{"id", 3}, {"cmd", "pdf_save_as"}, {"args", {{"doc", 1}, {"path", ours_out.string()}}}}).dump() +
              "\n";
  const std::vector<std::string> ours_argv = {invoke, "--sequential", "--data-dir", (dir / "data").string()};
  std::vector<std::string> qpdf_argv = {"qpdf", pdf.string(), qpdf_out.string()};
  if (edit) qpdf_argv = {"qpdf", "--rotate=+90:1", pdf.string(), qpdf_out.string()};
  const std::vector<std::string> mutool_argv = {"mutool", "clean", pdf.string(), mutool_out.string()};
  Figures ours, qpdf, mutool;
  for (int run = 0; run < runs; ++run) {
    fs::remove(ours_out);
    Measured m = qv::bench::run_measured(ours_argv, requests);
    if (m.status != 0 || m.out.find("\"id\":3,\"ok\"") == std::string::npos || !fs::exists(ours_out)) {
      std::fprintf(stderr, "our save failed: %s\n", m.out.substr(0, 300).c_str());
      ours.failed = true;
    }
    ours.runs.push_back(m);
    m = qv::bench::run_measured(qpdf_argv);
    // qpdf's status 3 is "succeeded with warnings".
    if (m.status != 0 && m.status != 3) qpdf.failed = true;
    qpdf.runs.push_back(m);
    if (!edit) {
      m = qv::bench::run_measured(mutool_argv);
      if (m.status != 0) mutool.failed = true;
      mutool.runs.push_back(m);
    }
  }
  std::printf("%s (%d runs each, alternated; %s)\n", edit ? "save after turning page 1" : "save as, no edit", runs,
              qv::bench::machine_load().c_str());
  print_figures("ours", ours);
  print_figures(edit ? "qpdf --rotate" : "qpdf", qpdf);
  if (!edit) print_figures("mutool clean", mutool);
  if (ours.failed || qpdf.failed) {
    std::printf("  goal: peak RSS <= qpdf's, median CPU <= 1x qpdf: not measured\n");
    return;
  }
  const double cpu_ratio = ours.cpu_median() / std::max(qpdf.cpu_median(), 1e-9);
  const double rss_ratio = ours.rss_median_mb() / std::max(qpdf.rss_median_mb(), 1e-9);
  std::printf("  output %ju bytes (qpdf %ju)\n", uintmax_t(fs::file_size(ours_out)), uintmax_t(fs::file_size(qpdf_out)));
  std::printf("  goal: peak RSS <= qpdf's: %.2fx %s; median CPU <= 1x qpdf: %.2fx %s\n", rss_ratio,
              rss_ratio <= 1.0 ? "met" : "MISSED", cpu_ratio, cpu_ratio <= 1.0 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  // The generated file is written by a child: a child's peak memory counts
  // from its parent's at the fork, so the parent stays small.
  if (argc == 3 && !std::strcmp(argv[1], "--generate")) {
    qv::test::write_file(argv[2], qv::bench::make_text_pdf(10000, 7));
    return 0;
  }
  std::string invoke = QV_INVOKE_PATH;
  std::string only;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--file") && i + 1 < argc) {
      only = argv[++i];
    } else if (!std::strcmp(argv[i], "--invoke") && i + 1 < argc) {
      invoke = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--file manual|cpp|generated] [--invoke PATH]\n", argv[0]);
      return 2;
    }
  }
  for (const char* tool : {"qpdf", "mutool"}) {
    if (!qv::bench::have_tool(tool)) {
      std::fprintf(stderr, "%s is needed\n", tool);
      return 1;
    }
  }
  qv::test::TempDir dir;
  std::vector<std::pair<std::string, fs::path>> files;
  if (only.empty() || only == "manual") {
    if (auto manual = qv::bench::reference_manual()) {
      files.emplace_back("R reference manual", *manual);
    } else {
      std::printf("R reference manual: not measured: %s\n", manual.error().c_str());
    }
  }
  if (only.empty() || only == "cpp") {
    if (auto cpp = qv::bench::debian_document(qv::bench::kCppManual)) {
      files.emplace_back("C++ Annotations", *cpp);
    } else {
      std::printf("C++ Annotations: not measured: %s\n", cpp.error().c_str());
    }
  }
  if (only.empty() || only == "generated") {
    const fs::path generated = dir / "generated-10000.pdf";
    if (qv::bench::run_measured({argv[0], "--generate", generated.string()}).status == 0) {
      files.emplace_back("generated, 10,000 pages", generated);
    } else {
      std::printf("generated file: not measured: it could not be written\n");
    }
  }
  for (const auto& [label, pdf] : files) {
    std::printf("\n== %s: %s, %ju bytes\n", label.c_str(), pdf.filename().c_str(), uintmax_t(fs::file_size(pdf)));
    save_row(invoke, dir.path(), pdf, false, runs);
    save_row(invoke, dir.path(), pdf, true, runs);
  }
  return 0;
}
