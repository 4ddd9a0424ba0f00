// The optimiser on every real fixture, through the router as the front end
// calls it (level "balanced", written to a file), beside two runs of qpdf:
// `qpdf --object-streams=generate --recompress-flate --compression-level=9`
// (the time to meet) and plain `qpdf --object-streams=generate`; the size to
// meet is the smaller of the two. A file that declares PDF/A-1, whose
// standard forbids object streams, is met beside both qpdf runs with
// --object-streams=disable instead. One more file: the user guide with every
// stream re-encoded as stored deflate (zlib level 0), the case of a writer
// that never compresses behind its Flate filter.
//
// Per file, ours and the two peers take turns run by run (QV_BENCH_RUNS,
// at least 3), so that the machine's load weighs on all alike: wall and CPU
// time, smallest and median (ours from the command's start to its final
// event, in the running application, with the threads it starts; the peers
// as processes). "met" when our median wall time is within qpdf's
// recompressing run's and our size within the smaller peer's; "MISSED" says
// which. Then poppler's pixel difference mean between the source and our
// output (pdftoppm at 50 dpi, grey), pages whose ink fell by more than 2 %
// (text or drawings lost) and whether pdftotext still gives the same words.
// Last, the time of the 134-page user guide at each level. A peer's output
// that loses pages or ink (a peer that cannot read a damaged page drops it)
// is marked "!" and is not a size to beat.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "bench_support.h"
#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"
#include "router_client.h"
#include "support/pdf_fixture.h"

namespace {

using namespace qv::bench;

// The mean absolute grey difference over every page; -1 when the page
// counts or sizes differ.
double mean_difference(const std::string& a, const std::string& b, size_t& pages_with_less_ink) {
  const auto pa = qv::test::render_grey_pages(a, qv::test::Renderer::poppler, 50);
  const auto pb = qv::test::render_grey_pages(b, qv::test::Renderer::poppler, 50);
  pages_with_less_ink = 0;
  if (pa.size() != pb.size() || pa.empty()) return -1;
  double sum = 0;
  uint64_t count = 0;
  for (size_t p = 0; p < pa.size(); ++p) {
    if (pa[p].pixels.size() != pb[p].pixels.size()) return -1;
    for (size_t i = 0; i < pa[p].pixels.size(); ++i) sum += std::abs(int(pa[p].pixels[i]) - int(pb[p].pixels[i]));
    count += pa[p].pixels.size();
    const uint64_t before = pa[p].ink(), after = pb[p].ink();
    if (double(after) < 0.98 * double(before)) ++pages_with_less_ink;
  }
  return count ? sum / double(count) : 0;
}

std::string words_of(const std::string& pdf) {
  const std::string text = qv::test::run_command("pdftotext -q '" + pdf + "' - 2>/dev/null").output;
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += word + ' ';
  return out;
}

uintmax_t size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  return ec ? 0 : size;
}

// Whether a peer's output still draws every page of the source with its ink.
bool keeps_content(const std::filesystem::path& source, const std::filesystem::path& output) {
  size_t ink_fell = 0;
  return mean_difference(source.string(), output.string(), ink_fell) >= 0 && ink_fell == 0;
}

// Whether the file declares PDF/A-1, read as the optimiser reads it.
// PDF/A-1 is built on PDF 1.4 and forbids object streams, so a peer's
// output that packs objects into them is no longer the standard's file;
// such a file is compared with the peers writing without object streams,
// as ours does.
bool declares_pdfa1(const std::filesystem::path& pdf) {
  const auto model = qv::model::read_pdf(qv::test::read_file(pdf), std::nullopt);
  return model && qv::model::declares_pdfa1(*model);
}

std::string peer_column(uintmax_t size, bool counted) {
  return std::to_string(size) + (counted || !size ? "" : "!");
}

struct Timings {
  std::vector<double> wall, cpu;
};

std::string figures(const Timings& t) {
  const Spread w = spread_of(t.wall), c = spread_of(t.cpu);
  char text[96];
  std::snprintf(text, sizeof text, "%6.0f/%6.0f %6.0f/%6.0f", w.min * 1000, w.median * 1000, c.min * 1000,
                c.median * 1000);
  return text;
}

int bench_runs() {
  const char* given = std::getenv("QV_BENCH_RUNS");
  return given ? std::max(3, std::atoi(given)) : 3;
}

}  // namespace

int main() {
  if (!have_tool("qpdf")) {
    std::printf("qpdf is not installed: nothing to compare with\n");
    return 0;
  }
  App app;
  const int runs = bench_runs();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(real_fixtures())) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  const auto stored = app.dir() / "reportlab-userguide-stored.pdf";
  if (run_measured({"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=0",
                    (real_fixtures() / "reportlab-userguide.pdf").string(), stored.string()})
          .status == 0) {
    files.push_back(stored);
  }

  std::printf("%s; %d runs each, taking turns; times in ms, min/median\n", machine_load().c_str(), runs);
  std::printf("%-36s %9s %9s %9s %9s  %-27s %-27s %-27s %-17s %7s %4s %4s\n", "file (balanced)", "source", "ours",
              "qpdf -9", "qpdf", "ours wall       cpu", "qpdf -9 wall    cpu", "qpdf wall       cpu", "goal",
              "px mean", "ink", "text");
  int missed = 0;
  for (const auto& source : files) {
    const auto name = source.filename().string();
    const auto ours = app.dir() / ("ours-" + name), strong = app.dir() / ("qpdf9-" + name),
               plain = app.dir() / ("qpdf-" + name);
    Timings t_ours, t_strong, t_plain;
    bool failed = false, locked = false;
    const bool pdfa1 = declares_pdfa1(source);
    for (int run = 0; run < runs && !failed && !locked; ++run) {
      const double cpu0 = process_cpu_seconds(), start = now_ms();
      Answer opened = app.call("pdf_open", {{"path", source.string()}});
      if (!opened.ok) {
        locked = true;
        break;
      }
      const uint32_t doc = opened.value["id"];
      Answer a = app.call("pdf_optimize_start",
                          {{"doc", doc}, {"options", {{"level", "balanced"}, {"path", ours.string()}}}}, true);
      app.call("pdf_close", {{"doc", doc}});
      t_ours.wall.push_back((now_ms() - start) / 1000);
      t_ours.cpu.push_back(process_cpu_seconds() - cpu0);
      failed = a.events.empty() || a.events.back().value("type", "") != "done";
      const std::string object_streams = pdfa1 ? "--object-streams=disable" : "--object-streams=generate";
      for (auto [argv, into] :
           {std::pair{std::vector<std::string>{"qpdf", object_streams, "--recompress-flate", "--compression-level=9",
                                               source.string(), strong.string()},
                      &t_strong},
            std::pair{std::vector<std::string>{"qpdf", object_streams, source.string(), plain.string()}, &t_plain}}) {
        const Measured m = run_measured(argv);
        into->wall.push_back(m.seconds);
        into->cpu.push_back(m.cpu_seconds);
      }
    }
    if (locked) {
      std::printf("%-36s (needs a password: skipped)\n", name.c_str());
      continue;
    }
    if (failed) {
      std::printf("%-36s optimise failed\n", name.c_str());
      ++missed;
      continue;
    }
    const uintmax_t s = size_or_zero(strong), p = size_or_zero(plain), o = size_or_zero(ours);
    const bool s_counts = s && keeps_content(source, strong), p_counts = p && keeps_content(source, plain);
    const uintmax_t sc = s_counts ? s : 0, pc = p_counts ? p : 0;
    const uintmax_t smaller_peer = sc && pc ? std::min(sc, pc) : std::max(sc, pc);
    const bool size_ok = !smaller_peer || o <= smaller_peer;
    const bool time_ok = spread_of(t_ours.wall).median <= spread_of(t_strong.wall).median;
    const std::string goal = size_ok && time_ok ? "met"
                             : size_ok          ? "MISSED (time)"
                             : time_ok          ? "MISSED (size)"
                                                : "MISSED (both)";
    missed += size_ok && time_ok ? 0 : 1;
    size_t ink_fell = 0;
    const double mean = mean_difference(source.string(), ours.string(), ink_fell);
    const bool same_text = words_of(source.string()) == words_of(ours.string());
    std::printf("%-36s %9ju %9ju %9s %9s  %-27s %-27s %-27s %-17s %7.3f %4zu %4s\n",
                (pdfa1 ? name + " (A-1)" : name).c_str(),
                uintmax_t(size_or_zero(source)), o, peer_column(s, s_counts).c_str(), peer_column(p, p_counts).c_str(),
                figures(t_ours).c_str(), figures(t_strong).c_str(), figures(t_plain).c_str(), goal.c_str(), mean,
                ink_fell, same_text ? "same" : "DIFF");
  }
  std::printf(
      "files that missed: %d (\"!\": that peer's output lost pages or ink; \"(A-1)\": the file declares PDF/A-1, "
      "which forbids object streams, and the peers ran with --object-streams=disable)\n",
      missed);
  std::printf("%s\n", machine_load().c_str());

  const auto guide = real_fixtures() / "reportlab-userguide.pdf";
  const uint32_t doc = app.open(guide);
  for (const char* level : {"high", "balanced", "small"}) {
    std::vector<double> times;
    qv::Json result;
    for (int run = 0; run < runs; ++run) {
      const auto out = app.dir() / (std::string(level) + ".pdf");
      double start = now_ms();
      Answer a =
          app.call("pdf_optimize_start", {{"doc", doc}, {"options", {{"level", level}, {"path", out.string()}}}}, true);
      times.push_back(now_ms() - start);
      if (a.events.empty() || a.events.back().value("type", "") != "done") return 1;
      result = a.events.back()["result"];
    }
    const Spread t = spread_of(times);
    std::printf("user guide %-9s %8.1f/%8.1f ms  %9ju -> %9ju bytes  images %u fonts %u merged %u removed %u\n", level,
                t.min, t.median, uintmax_t(result["before"].get<uint64_t>()),
                uintmax_t(result["after"].get<uint64_t>()), result["images"].get<unsigned>(),
                result["fonts"].get<unsigned>(), result["merged"].get<unsigned>(), result["removed"].get<unsigned>());
  }
  return 0;
}
