// The optimiser on every real fixture, through the router as the front end
// calls it (level "balanced", written to a file), beside
// `qpdf --object-streams=generate --recompress-flate --compression-level=9`
// and `mutool clean -gggz`. Per file: the three sizes, whether ours is no
// larger than the smaller peer, poppler's pixel difference mean between the
// source and our output (pdftoppm at 50 dpi, grey), and the glyph and ink
// checks: pages whose ink fell by more than 2 % (text or drawings lost) and
// whether pdftotext still gives the same words. Then the time of the
// 134-page user guide at each level. A peer's output that loses pages or
// ink (a peer that cannot read a damaged page drops it) is marked "!" and
// is not a size to beat.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "bench_support.h"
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

std::string peer_column(uintmax_t size, bool counted) {
  return std::to_string(size) + (counted || !size ? "" : "!");
}

}  // namespace

int main() {
  const bool peers = have_tool("qpdf") && have_tool("mutool");
  App app;
  std::printf("%-38s %10s %10s %10s %10s  %-6s %8s %6s %5s\n", "file (balanced)", "source", "ours", "qpdf", "mutool",
              "<=peer", "px mean", "inkfall", "text");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(real_fixtures())) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  int worse = 0;
  for (const auto& source : files) {
    const auto name = source.filename().string();
    const auto ours = app.dir() / ("ours-" + name), qpdf = app.dir() / ("qpdf-" + name),
               mutool = app.dir() / ("mutool-" + name);
    Answer opened = app.call("pdf_open", {{"path", source.string()}});
    if (!opened.ok) {
      std::printf("%-38s (needs a password: skipped)\n", name.c_str());
      continue;
    }
    const uint32_t doc = opened.value["id"];
    Answer a = app.call("pdf_optimize_start", {{"doc", doc}, {"options", {{"level", "balanced"}, {"path", ours.string()}}}},
                        true);
    app.call("pdf_close", {{"doc", doc}});
    if (a.events.empty() || a.events.back().value("type", "") != "done") {
      std::printf("%-38s optimise failed\n", name.c_str());
      continue;
    }
    if (peers) {
      run_measured({"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9",
                    source.string(), qpdf.string()});
      run_measured({"mutool", "clean", "-gggz", source.string(), mutool.string()});
    }
    uintmax_t q = size_or_zero(qpdf), m = size_or_zero(mutool);
    const uintmax_t o = size_or_zero(ours);
    const bool q_counts = q && keeps_content(source, qpdf), m_counts = m && keeps_content(source, mutool);
    const uintmax_t qc = q_counts ? q : 0, mc = m_counts ? m : 0;
    const uintmax_t smaller_peer = qc && mc ? std::min(qc, mc) : std::max(qc, mc);
    const bool ok = !smaller_peer || o <= smaller_peer;
    worse += ok ? 0 : 1;
    size_t ink_fell = 0;
    const double mean = mean_difference(source.string(), ours.string(), ink_fell);
    const bool same_text = words_of(source.string()) == words_of(ours.string());
    std::printf("%-38s %10ju %10ju %10s %10s  %-6s %8.3f %6zu %5s\n", name.c_str(), uintmax_t(size_or_zero(source)), o,
                peer_column(q, q_counts).c_str(), peer_column(m, m_counts).c_str(), ok ? "yes" : "NO", mean, ink_fell,
                same_text ? "same" : "DIFF");
  }
  std::printf("files larger than the smaller peer: %d (\"!\": that peer's output lost pages or ink)\n", worse);

  const auto guide = real_fixtures() / "reportlab-userguide.pdf";
  const uint32_t doc = app.open(guide);
  for (const char* level : {"high", "balanced", "small"}) {
    std::vector<double> times;
    qv::Json result;
    for (int run = 0; run < 3; ++run) {
      const auto out = app.dir() / (std::string(level) + ".pdf");
      double start = now_ms();
      Answer a =
          app.call("pdf_optimize_start", {{"doc", doc}, {"options", {{"level", level}, {"path", out.string()}}}}, true);
      times.push_back(now_ms() - start);
      if (a.events.empty() || a.events.back().value("type", "") != "done") return 1;
      result = a.events.back()["result"];
    }
    std::printf("user guide %-9s %8.1f ms  %9ju -> %9ju bytes  images %u fonts %u merged %u removed %u\n", level,
                best(times), uintmax_t(result["before"].get<uint64_t>()), uintmax_t(result["after"].get<uint64_t>()),
                result["images"].get<unsigned>(), result["fonts"].get<unsigned>(), result["merged"].get<unsigned>(),
                result["removed"].get<unsigned>());
  }
  return 0;
}
