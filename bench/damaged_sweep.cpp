// A sweep over damaged and hostile files: each goes through open → render →
// page text → save → reopen → render in its own qv-invoke process with a
// time limit, and pdftoppm draws the same file under the same limit. Prints
// the crashes, the hangs and the saved files that `qpdf --check` rejects
// (all three should be zero), then the figures per kind of file.
//
// Inputs: generated files (forms that draw themselves, also from inside a
// tiling pattern, a soft mask or a Type 3 glyph, exponential form
// nesting, a field tree listing each kid twice, cyclic objects, deep
// nesting), each also truncated and byte-flipped, and every real fixture,
// also truncated and byte-flipped.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "base/json.h"
#include "support/hostile_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace {

// Each child run under `timeout` gets this limit to itself, so one input may use it twice: once
// for our whole request sequence and once for pdftoppm.
constexpr int kSecondsPerFile = 30;

// `kind` is the key of the row that an input is tallied under, so inputs of the same kind share
// one line of the table. `name` only serves to identify the file in the incident list.
struct Input {
  std::string kind;
  std::string name;
  std::vector<uint8_t> bytes;
};

// One is kept per kind and one for the whole sweep, both fed by the same additions. The counters
// overlap: a worse save is also a rejected one, and a file whose process crashed can still count
// as opened or saved.
struct Tally {
  int files = 0;
  int opened = 0;
  int saved = 0;
  int crashes = 0;
  int hangs = 0;
  int rejected_saves = 0;  // qpdf --check exit status 2
  int worse_saves = 0;     // rejected although qpdf accepts the input
  int warned_saves = 0;    // qpdf --check exit status 3
  int reopen_failures = 0;
  int refused_pages = 0;  // PAGE_TOO_COMPLEX answers
  int peer_crashes = 0;
  int peer_hangs = 0;
  double seconds = 0;
  double peer_seconds = 0;
  long max_rss_kb = 0;
};

std::vector<Input> inputs() {
  std::vector<Input> out;
  // Gives five inputs per document: intact, cut to half, cut by 40 bytes, and flipped with two
  // seeds. The ten generated documents below therefore make 50 inputs, 10 of them intact.
  auto add_with_damage = [&](const std::string& kind, const std::string& name, const std::vector<uint8_t>& bytes) {
    out.push_back({kind, name, bytes});
    out.push_back({kind + " truncated", name + " (half)", qv::test::truncated(bytes, bytes.size() / 2)});
    // The end of a PDF holds the pointer to its cross-reference data, so this cut loses that and
    // little else. The size test keeps the unsigned subtraction from wrapping on files of 40 bytes
    // or fewer.
    size_t tail = bytes.size() > 40 ? bytes.size() - 40 : 0;
    out.push_back({kind + " truncated", name + " (tail cut)", qv::test::truncated(bytes, tail)});
    for (uint32_t seed : {1u, 2u}) {
      out.push_back({kind + " byte-flipped", name + " (seed " + std::to_string(seed) + ")",
                     qv::test::byte_flipped(bytes, seed, 16)});
    }
  };
  add_with_damage("generated", "form drawing itself 4 times", qv::test::self_drawing_form_pdf(4));
  add_with_damage("generated", "form drawing itself twice", qv::test::self_drawing_form_pdf(2));
  for (const char* through : {"pattern", "mask", "type3"}) {
    add_with_damage("generated", std::string("self-drawing form in a ") + through,
                    qv::test::hidden_self_drawing_form_pdf(through));
  }
  // With two uses at every level, drawing without a bound doubles the work 40 times, to about 2^40
  // or a trillion draws, from a small file.
  add_with_damage("generated", "40 nested forms, 2 uses each", qv::test::nested_forms_pdf(40, 2));
  add_with_damage("generated", "field tree, each kid twice, 25 levels", qv::test::duplicate_kid_fields_pdf(25));
  add_with_damage("generated", "cyclic page tree and resources", qv::test::cyclic_objects_pdf());
  add_with_damage("generated", "100,000 nested arrays", qv::test::deep_nesting_pdf(100000));
  add_with_damage("generated", "3 text pages", qv::test::pdf_with_text_pages(3));
  for (const auto& entry : std::filesystem::directory_iterator(QV_REAL_FIXTURES)) {
    if (entry.path().extension() != ".pdf") continue;
    add_with_damage("real", entry.path().filename().string(), qv::test::read_file(entry.path()));
  }
  return out;
}

// The document ids 1 and 2 are fixed in advance: they rely on a fresh process numbering its
// documents from 1 and on the requests being handled in order. The answer to request 6 is not
// tallied, but a crash while rendering the reopened file still shows in the process status.
std::string requests(const std::filesystem::path& in, const std::filesystem::path& out) {
  std::vector<qv::Json> list = {
      {{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", in.string()}}}},
      {{"id", 2}, {"cmd", "pdf_render"}, {"args", {{"doc", 1}, {"page", 0}, {"scale", 0.5}}}},
      {{"id", 3}, {"cmd", "pdf_page_text"}, {"args", {{"doc", 1}, {"page", 0}}}},
      {{"id", 4}, {"cmd", "pdf_save_as"}, {"args", {{"doc", 1}, {"path", out.string()}}}},
      {{"id", 5}, {"cmd", "pdf_open"}, {"args", {{"path", out.string()}}}},
      {{"id", 6}, {"cmd", "pdf_render"}, {"args", {{"doc", 2}, {"page", 0}, {"scale", 0.5}}}},
  };
  std::string text;
  // Without an indent argument dump() writes no raw newline, so each request takes exactly one
  // line.
  for (const auto& r : list) text += r.dump() + "\n";
  return text;
}

// The answers by request id: "ok", or the error code.
std::map<int, std::string> answers(const std::string& out) {
  std::map<int, std::string> by_id;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    // With exceptions turned off, a line that is not valid JSON, such as one cut short when the
    // process died, becomes a discarded value and is skipped by the object test below.
    qv::Json line = qv::Json::parse(out.substr(start, end - start), nullptr, false);
    start = end + 1;
    // Progress events can carry the id of their request; counting one as an answer would mark the
    // request "ok" before it finished.
    if (!line.is_object() || !line.contains("id") || line.contains("event")) continue;
    int id = line["id"].is_number() ? line["id"].get<int>() : 0;
    if (line.contains("error")) {
      const auto& e = line["error"];
      by_id[id] = e.is_object() ? e.value("code", "ERROR") : "ERROR";
    } else {
      by_id[id] = "ok";
    }
  }
  return by_id;
}

// `status` is the exit status of `timeout`.
bool killed_or_crashed(int status, bool& hang) {
  hang = status == 124;
  // timeout answers 128 + the signal when the command itself died of one.
  return !hang && status > 128;
}

}  // namespace

int main() {
  qv::test::TempDir dir;
  std::map<std::string, Tally> tallies;
  Tally all;
  std::vector<std::string> incidents;
  const std::string limit = std::to_string(kSecondsPerFile);
  int index = 0;
  for (const auto& input : inputs()) {
    auto in = dir / ("in-" + std::to_string(index) + ".pdf");
    auto out = dir / ("out-" + std::to_string(index) + ".pdf");
    ++index;
    qv::test::write_file(in, input.bytes);
    // References into a std::map stay valid as later kinds are inserted, and the first file of a
    // kind creates its row with zeros.
    Tally& t = tallies[input.kind];
    for (Tally* each : {&t, &all}) each->files += 1;

    // A new process for each input confines a crash to one file and starts the document ids
    // afresh. The data folder, however, is shared by all runs.
    auto ours = qv::bench::run_measured(
        {"timeout", "-s", "KILL", limit, QV_INVOKE_PATH, "--sequential", "--data-dir", (dir / "data").string()},
        requests(in, out));
    auto got = answers(ours.out);
    bool hang = false;
    bool crash = killed_or_crashed(ours.status, hang);
    // The shell echoes qpdf's exit status as the only output, and atoi turns it back into a
    // number.
    auto qpdf_check = [](const std::filesystem::path& path) {
      return std::atoi(qv::test::run_command("qpdf --check '" + path.string() + "' >/dev/null 2>&1; echo -n $?")
                           .output.c_str());
    };
    // -1 means that nothing was saved; it matches none of the statuses counted below. A request
    // without an answer yields an empty string from the map, which is not "ok" either.
    int checked = got[4] == "ok" ? qpdf_check(out) : -1;
    // The input is checked only when the save was rejected. An input that merely draws warnings
    // (3) counts as accepted: save 2 and input 3 is worse, save 2 and input 2 is not.
    bool worse = checked == 2 && qpdf_check(in) != 2;
    // Only the first page is drawn, at 36 dpi, half of PDF's 72 units per inch, to go with the 0.5
    // scale of our renders. The peer's time covers this one drawing, ours the whole sequence.
    auto peer = qv::bench::run_measured({"timeout", "-s", "KILL", limit, "pdftoppm", "-r", "36", "-f", "1", "-l", "1",
                                         "-png", in.string(), (dir / "peer").string()});
    bool peer_hang = false;
    bool peer_crash = killed_or_crashed(peer.status, peer_hang);
    for (Tally* each : {&t, &all}) {
      each->opened += got[1] == "ok";
      each->saved += got[4] == "ok";
      each->crashes += crash;
      each->hangs += hang;
      each->rejected_saves += checked == 2;
      each->worse_saves += worse;
      each->warned_saves += checked == 3;
      // Also true when the process died between saving and reopening, since request 5 then has no
      // answer.
      each->reopen_failures += got[4] == "ok" && got[5] != "ok";
      // Render and page text are counted separately, so one file can add 2.
      each->refused_pages += (got[2] == "PAGE_TOO_COMPLEX") + (got[3] == "PAGE_TOO_COMPLEX");
      each->peer_crashes += peer_crash;
      each->peer_hangs += peer_hang;
      each->seconds += ours.seconds;
      each->peer_seconds += peer.seconds;
      // A peak rather than a sum, unlike the other figures.
      each->max_rss_kb = std::max(each->max_rss_kb, ours.max_rss_kb);
    }
    if (crash || hang || checked == 2 || (got[4] == "ok" && got[5] != "ok")) {
      // The first match names the incident, so a file with several problems gets one line here
      // while the counters above record each of them.
      const char* what = crash  ? "crash"
                         : hang   ? "hang"
                         : worse  ? "qpdf rejects save, accepts input"
                         : checked == 2 ? "qpdf rejects save and input"
                                        : "reopen failed";
      incidents.push_back(std::string(what) + ": " + input.kind + ": " + input.name);
    }
    // Saved copies do not pile up over the sweep; removing a file that was never written is not an
    // error.
    std::filesystem::remove(out);
  }

  std::printf("damaged-file sweep: %d files, open -> render -> text -> save -> reopen, %d s limit per file\n", all.files,
              kSecondsPerFile);
  std::printf("crashes %d, hangs %d, saves qpdf --check rejects %d (of which %d from inputs qpdf accepts)\n",
              all.crashes, all.hangs, all.rejected_saves, all.worse_saves);
  std::printf("pdftoppm on the same files: crashes %d, hangs %d\n", all.peer_crashes, all.peer_hangs);
  std::printf("%-24s %5s %6s %5s %7s %5s %8s %5s %6s %7s %7s | %8s %8s\n", "kind", "files", "opened", "saved",
              "crashes", "hangs", "rejected", "worse", "warned", "reopen!", "refused", "ours s", "peer s");
  // The map sorts by kind, which puts each intact group directly above its byte-flipped and
  // truncated variants.
  for (const auto& [kind, t] : tallies) {
    std::printf("%-24s %5d %6d %5d %7d %5d %8d %5d %6d %7d %7d | %8.2f %8.2f\n", kind.c_str(), t.files, t.opened,
                t.saved, t.crashes, t.hangs, t.rejected_saves, t.worse_saves, t.warned_saves, t.reopen_failures,
                t.refused_pages, t.seconds, t.peer_seconds);
  }
  std::printf("columns: rejected = qpdf --check exit 2 on our save, worse = of those, inputs qpdf accepts,\n"
              "warned = exit 3, reopen! = saved but not reopened, refused = PAGE_TOO_COMPLEX answers\n");
  std::printf("largest peak memory of one file: %ld KiB\n", all.max_rss_kb);
  for (const auto& line : incidents) std::printf("  %s\n", line.c_str());
  return 0;
}
