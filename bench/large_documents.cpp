// Large real documents, every figure beside a peer tool measured in the
// same run and its goal:
//  - the R reference manual that Debian ships in r-doc-pdf (2,415 pages,
//    52,862 links; --file manual);
//  - the C++ Annotations of c++-annotations-pdf (1,151 pages, Ghostscript,
//    every object in object streams; --file cpp), a file no figure was
//    tuned on;
//  - LilyPond's notation reference of lilypond-doc-pdf (930 pages of text
//    and engraved music, Ghostscript, object streams; --file notation);
//  - the merged guide that edit_large builds (18 copies of the 134-page
//    guide, 2,412 pages, object streams; --file guide);
// the packages fetched at benchmark time as bench_support.h's
// debian_document says (QV_BENCH_REFMAN, QV_BENCH_CPPMAN and
// QV_BENCH_NOTATION name unpacked copies instead).
//
// Every row with a peer runs ours and the peer at least three times each, in
// turns (bench_support.h's measure_paired), and prints the least and the
// median of CPU time (user + system, every thread) and wall time, with the
// machine's one-minute load before and after. Whole-process figures are
// qv-invoke's beside the peer process's; rows measured in one running
// qv-invoke or in this process say so. Time goals are judged on the median
// CPU ratio, which a loaded machine disturbs least, except where the goal is
// about waiting (several cores, cancel, commands answered meanwhile): those
// are judged on the median wall time, with the CPU printed beside. A row
// whose feature the build does not have prints "not measured" and why.
//
//   bench_large_documents [--file NAME,...] [--rows GROUP,...] [--runs N] [--invoke PATH]
// NAME is manual, cpp, notation, guide or generated. GROUP is one of open,
// text, listing, page-edits, first-edit, model-edits, outline, png, in-process
// (engine-render, redaction-analysis and print, each also a group of its
// own), redaction, merge-split, optimise, cancel, memory, bomb; without
// --rows every group runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "invoke_session.h"
#include "page_pdfs.h"
#include "pdf/model/helpers.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/stream_compress.h"
#include "pdf/pdfium/handles.h"
#include "pdf/pdfium/library.h"
#include "redact_figures.h"
#include "router_client.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using qv::Json;
using qv::bench::InvokeSession;
using qv::bench::Measured;
using qv::bench::process_cpu_seconds;

namespace {

constexpr int kGuideCopies = 18;
constexpr double kDpi150 = 150.0 / 72.0;

// One printed line: our figure, the peer's, their ratio and the goal with
// whether it is met.
struct Row {
  std::string figure;
  std::string ours;
  std::string peer;
  double ratio = -1;
  std::string goal;
  std::string verdict;  // "met", "MISSED", "not measured: …", or empty (no goal)
  std::string load;     // the machine's load over the measurement, when paired
  std::string ratio_note;  // beside the ratio, e.g. the ratio of the least figures
};

std::string format(const char* fmt, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, fmt, values...);
  return text;
}

std::string met(bool ok) { return ok ? "met" : "MISSED"; }

void print(const Row& r) {
  const std::string ratio = (r.ratio >= 0 ? format("%.2f", r.ratio) : "") + r.ratio_note;
  std::printf("%-52s | %-44s | %-62s | %-14s | %-36s | %-9s | %s\n", r.figure.c_str(), r.ours.c_str(),
              r.peer.c_str(), ratio.c_str(), r.goal.c_str(), r.load.c_str(), r.verdict.c_str());
  std::fflush(stdout);
}

void print_header() {
  print({"figure", "ours: min/median of the runs", "peer, in turns with ours", -1, "goal", "verdict", "load",
         "ratio (median)"});
  std::printf("%s\n", std::string(240, '-').c_str());
}

Row not_measured(const std::string& figure, const std::string& goal, const std::string& why) {
  return {figure, "", "", -1, goal, "not measured: " + why};
}

double ratio(double ours, double peer) { return peer > 0 ? ours / peer : -1; }

using qv::bench::Paired;
using qv::bench::Side;

// How many times each side of a paired row runs (--runs; at least 3).
int g_runs = qv::bench::kPairedRuns;

// One side's figures: CPU and wall, least/median of the runs, with the
// largest peak memory when `memory`.
std::string side_text(const Side& s, bool memory = false) {
  std::string text = format("%.2f/%.2f s CPU, %.2f/%.2f s wall", s.cpu.min, s.cpu.median, s.wall.min, s.wall.median);
  if (memory) text += format(", %.0f MB", s.max_rss_kb / 1024.0);
  return text;
}
std::string load_text(double before, double after) { return format("%.1f->%.1f", before, after); }
std::string load_text(const Paired& p) { return load_text(p.load_before, p.load_after); }

enum class Judge { cpu, wall };

// A row of a paired measurement: ours, the peer, the ratio of the medians
// (CPU, or wall with Judge::wall) with the ratio of the least figures
// beside, judged against `limit` times the peer.
Row paired_row(const std::string& figure, const Paired& p, const std::string& peer_name, const std::string& goal,
               double limit, Judge judge = Judge::cpu, bool memory = false) {
  if (!p.ours.ok) return not_measured(figure, goal, "our run failed: " + p.ours.last().out.substr(0, 160));
  if (!p.peer.ok) return not_measured(figure, goal, peer_name + " failed");
  const bool wall = judge == Judge::wall;
  const double r = wall ? p.wall_ratio() : p.cpu_ratio();
  const double r_min = wall ? ratio(p.ours.wall.min, p.peer.wall.min) : p.cpu_ratio_min();
  Row row{figure,
          side_text(p.ours, memory),
          peer_name + " " + side_text(p.peer, memory),
          r,
          goal,
          limit > 0 ? met(r >= 0 && r <= limit) : "",
          load_text(p),
          format(" (min %.2f)", r_min)};
  if (wall) row.ratio_note += " wall";
  return row;
}

std::string request(int id, const std::string& cmd, const Json& args, bool on_event = false) {
  Json r = {{"id", id}, {"cmd", cmd}, {"args", args}};
  if (on_event) r["onEvent"] = true;
  return r.dump() + "\n";
}

std::string open_request(const fs::path& pdf) { return request(1, "pdf_open", {{"path", pdf.string()}}); }

// Where the run writes and what it runs.
struct Setup {
  std::string invoke;
  fs::path dir;  // a temporary folder
  std::vector<std::string> invoke_argv(bool sequential = true) const {
    std::vector<std::string> argv = {invoke};
    if (sequential) argv.push_back("--sequential");
    argv.insert(argv.end(), {"--data-dir", (dir / "data").string()});
    return argv;
  }
};

// A single command timed in a session: wall ms and the process's CPU.
struct Timed {
  double ms = 0;
  double cpu = 0;
  bool ok = false;
  std::string error;
};

Timed timed(const InvokeSession::Reply& r) {
  return {r.ms, r.cpu_seconds, r.ok, r.ok ? "" : r.value.dump().substr(0, 160)};
}

std::string timed_text(const Timed& t) { return format("%.2f s CPU, %.3f s wall", t.cpu, t.ms / 1000); }

// A row judged on CPU time against an absolute goal in seconds.
Row command_row(const std::string& figure, const Timed& t, double goal_s, const std::string& peer = "",
                double peer_s = -1) {
  if (!t.ok) return not_measured(figure, format("<= %.1f s", goal_s), "the command failed: " + t.error);
  return {figure, timed_text(t), peer, ratio(t.cpu, peer_s), format("<= %.1f s", goal_s), met(t.cpu <= goal_s)};
}

struct Document {
  std::string label;
  fs::path pdf;
  int pages = 0;
  std::string word;       // found thousands of times (fewer than the search's 10,000), for redaction and search
  std::string rare;       // found a few dozen times, for search
  fs::path partner = {};  // another large file, merged with this one
  int partner_pages = 0;
};

// ---- open ------------------------------------------------------------------

void open_rows(const Setup& s, const Document& d) {
  const std::string answer = "\"pageCount\":" + std::to_string(d.pages);
  const auto mutool = qv::bench::measure_paired(g_runs, s.invoke_argv(), open_request(d.pdf),
                                                {"mutool", "info", d.pdf.string()});
  if (mutool.ours.last().out.find(answer) == std::string::npos) {
    print(not_measured("open (whole process)", "", "unexpected answer: " + mutool.ours.last().out.substr(0, 160)));
    return;
  }
  Row open = paired_row("open (whole process: CPU, peak memory)", mutool, "mutool info", "<= 1x mutool info, <= 60 MB",
                        1.0, Judge::cpu, true);
  if (open.verdict == "met" && mutool.ours.max_rss_kb > 60 * 1024) open.verdict = "MISSED";
  print(open);
  const auto qpdf = qv::bench::measure_paired(g_runs, s.invoke_argv(), open_request(d.pdf),
                                              {"qpdf", "--show-npages", d.pdf.string()});
  print(paired_row("  the same beside qpdf", qpdf, "qpdf --show-npages", "", -1, Judge::cpu, true));
  const auto start_alone =
      qv::bench::measure_paired(g_runs, s.invoke_argv(), request(1, "app_info", Json::object()), {});
  print({"  of which process start (app_info, no document)", side_text(start_alone.ours, true), "", -1, "", "",
         load_text(start_alone)});

  const auto page1 = qv::bench::measure_paired(
      g_runs, s.invoke_argv(),
      open_request(d.pdf) + request(2, "pdf_render", {{"doc", 1}, {"page", 0}, {"scale", kDpi150}, {"format", "png"}}),
      {"pdftoppm", "-f", "1", "-l", "1", "-r", "150", "-png", d.pdf.string(), (s.dir / "ppm").string()});
  print(paired_row("open + page 1 at 150 dpi (whole process)", page1, "pdftoppm -f 1 -l 1", "<= 1.5x pdftoppm", 1.5));
}

// ---- text: export and search, whole process ---------------------------------

// Every page's text to a file beside pdftotext; a search for a rare and for
// a frequent word, every page scanned to the search's "done" event, beside
// `pdftotext FILE - | grep -oi WORD | wc -l`, with both hit counts.
void text_rows(const Setup& s, const Document& d) {
  const fs::path ours_txt = s.dir / "ours.txt", peer_txt = s.dir / "peer.txt";
  const auto exported = qv::bench::measure_paired(
      g_runs, s.invoke_argv(),
      open_request(d.pdf) + request(2, "pdf_export_start",
                                    {{"doc", 1}, {"options", {{"kind", "txt"}}}, {"path", ours_txt.string()}}, true),
      {"pdftotext", d.pdf.string(), peer_txt.string()});
  std::error_code ec;
  const uintmax_t ours_size = fs::file_size(ours_txt, ec), peer_size = fs::file_size(peer_txt, ec);
  Row text = paired_row("text export, every page (whole process)", exported, "pdftotext", "<= 1x pdftotext", 1.0);
  if (!fs::exists(ours_txt)) text = not_measured(text.figure, text.goal, "no text file written");
  print(text);
  print({"  text written", format("%ju bytes", ours_size), format("pdftotext %ju bytes", peer_size), -1, "", ""});
  fs::remove(ours_txt, ec);
  fs::remove(peer_txt, ec);

  for (const auto& [what, word] : {std::pair{"rare", d.rare}, std::pair{"frequent", d.word}}) {
    if (word.empty()) continue;
    const auto searched = qv::bench::measure_paired(
        g_runs, s.invoke_argv(),
        open_request(d.pdf) + request(2, "pdf_search_start", {{"doc", 1}, {"query", word}}, true),
        {"sh", "-c", "pdftotext \"$0\" - | grep -oi -- \"$1\" | wc -l", d.pdf.string(), word});
    const std::string figure = format("search for a %s word, \"%s\", every page (whole process)", what, word.c_str());
    const std::string goal = "<= 1x pdftotext | grep";
    // The final event carries the count and whether the search stopped at
    // its hit limit before the last page: a stopped search did not scan the
    // whole document and is no figure for it.
    const std::string& out = searched.ours.last().out;
    uint64_t hits = 0;
    bool truncated = true;
    for (size_t at = 0, nl; at < out.size(); at = nl + 1) {
      nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      const Json line = Json::parse(out.substr(at, nl - at), nullptr, false);
      if (line.is_object() && line.contains("event") && line["event"].value("type", std::string()) == "done") {
        hits = line["event"].value("totalHits", uint64_t(0));
        truncated = line["event"].value("truncated", false);
      }
    }
    if (truncated) {
      print(not_measured(figure, goal, "the search did not end with every page scanned"));
      continue;
    }
    Row row = paired_row(figure, searched, "pdftotext | grep", goal, 1.0);
    row.figure += format(" [%ju hits; grep %s]", std::uintmax_t(hits), searched.peer.last().out.substr(0, searched.peer.last().out.find('\n')).c_str());
    print(row);
  }
}

// ---- listings and edits in one running process ------------------------------

// A session with the document open and, with `look`, its first page drawn
// as a user meets it.
struct OpenSession {
  InvokeSession session;
  uint32_t doc = 0;
  bool ok = false;
  std::string error;
  OpenSession(const Setup& s, const fs::path& pdf, bool sequential = true, bool look = true)
      : session(s.invoke_argv(sequential)) {
    auto opened = session.call("pdf_open", {{"path", pdf.string()}});
    ok = opened.ok;
    if (!ok) {
      error = opened.value.dump().substr(0, 160);
      return;
    }
    doc = opened.value["id"];
    if (look) session.call("pdf_render", {{"doc", doc}, {"page", 0}, {"scale", 1.0}});
  }
  InvokeSession::Reply call(const std::string& cmd, Json args, bool until_done = false) {
    args["doc"] = doc;
    return session.call(cmd, args, until_done);
  }
  void undo(int times = 1) {
    for (int i = 0; i < times; ++i) call("pdf_undo", Json::object());
  }
};

const Json kSquare = {{"kind", "square"}, {"rect", {100, 100, 200, 150}}, {"color", "#00ff00"}};

// The arguments of an annotation add or update: the annotation's page or
// id, and what it is to be.
Json annotation_args(Json where, const Json& annotation) {
  where["spec"] = annotation;
  return where;
}
Json square_on(int page) { return annotation_args({{"page", page}}, kSquare); }

// ---- a run of mixed edits on one open document ---------------------------
//
// The edit rows time each edit where a user meets it: in one session on the
// file as it was opened, each edit right after edits of other kinds (page
// edits after annotation edits and the other way round), the run repeated,
// and the median and least of each kind's CPU and wall times printed (the
// first run of an edit pays what the least of three would hide).

// The median and least of a kind's timings.
struct Spread {
  double cpu_median = 0, cpu_min = 0, wall_median = 0, wall_min = 0;
  size_t runs = 0;
  std::string error;  // the first failure, where one failed
};

Spread spread_of(const std::vector<Timed>& all) {
  Spread out;
  std::vector<double> cpu, wall;
  for (const auto& t : all) {
    if (!t.ok) {
      if (out.error.empty()) out.error = t.error;
      continue;
    }
    cpu.push_back(t.cpu);
    wall.push_back(t.ms / 1000);
  }
  out.runs = cpu.size();
  if (cpu.empty()) return out;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  out.cpu_median = median(cpu);
  out.wall_median = median(wall);
  out.cpu_min = *std::min_element(cpu.begin(), cpu.end());
  out.wall_min = *std::min_element(wall.begin(), wall.end());
  return out;
}

std::string spread_text(const Spread& m) {
  return format("median %.2f s CPU %.2f s wall; min %.2f / %.2f (n=%zu)", m.cpu_median, m.wall_median, m.cpu_min,
                m.wall_min, m.runs);
}

// A row judged on the median CPU time against an absolute goal in seconds.
Row spread_row(const std::string& figure, const std::vector<Timed>& runs, double goal_s, const std::string& peer = "",
               double peer_s = -1) {
  const Spread m = spread_of(runs);
  const std::string goal = format("median <= %.1f s CPU", goal_s);
  if (!m.error.empty()) return not_measured(figure, goal, "the command failed: " + m.error);
  if (m.runs == 0) return not_measured(figure, goal, "no run");
  return {figure, spread_text(m), peer, ratio(m.cpu_median, peer_s), goal, met(m.cpu_median <= goal_s)};
}

void print_load() { print({"  (machine now: " + qv::bench::machine_load() + ")", "", "", -1, "", ""}); }

// The file followed by one incremental update of our own writer that adds a
// one-field form (a text field whose widget sits on the first page): the
// manual has no form field, and no command of ours makes one (inserting a
// page that holds one carries its widget, not the form), so this is the
// file as shipped, object streams and all, with the least added to it.
std::optional<fs::path> with_one_field(const fs::path& pdf, const fs::path& out) {
  using namespace qv::model;
  auto bytes = std::make_shared<const qv::HeldBytes>(qv::test::read_file(pdf));
  std::optional<ObjectModel> before = lazy_model(bytes);
  if (!before) return std::nullopt;
  ObjectModel after = *before;
  const Object* root = after.trailer.get("Root");
  const auto catalog_id = root ? root->as_reference() : std::nullopt;
  const std::vector<ObjectId> pages = page_ids(after);
  if (!catalog_id || pages.empty() || !after.get(*catalog_id) || !after.get(pages[0])) return std::nullopt;
  const ObjectId font = after.add_object(Dictionary{{"Type", Object::name("Font")},
                                                    {"Subtype", Object::name("Type1")},
                                                    {"BaseFont", Object::name("Helvetica")}});
  Array rect;
  for (int v : {300, 700, 500, 720}) rect.items.push_back(Object::integer(v));
  const ObjectId widget = after.add_object(Dictionary{{"Type", Object::name("Annot")},
                                                      {"Subtype", Object::name("Widget")},
                                                      {"FT", Object::name("Tx")},
                                                      {"T", Object::string("bench field")},
                                                      {"V", Object::string("value")},
                                                      {"Rect", std::move(rect)},
                                                      {"P", Object::reference(pages[0])},
                                                      {"DA", Object::string("/Helv 10 Tf 0 g")},
                                                      {"F", Object::integer(4)}});
  Dictionary* page = after.get_mut(pages[0])->as_dict();
  Dictionary* catalog = after.get_mut(*catalog_id)->as_dict();
  if (!page || !catalog || catalog->has("AcroForm")) return std::nullopt;
  // The widget joins the page's own annotations (the notation reference's
  // first page has links), in the array itself where the page refers to one.
  if (const Object* annots = page->get("Annots")) {
    const std::optional<ObjectId> listed = annots->as_reference();
    Object* list = listed ? after.get_mut(*listed) : page->get_mut("Annots");
    Array* items = list ? list->as_array() : nullptr;
    if (!items) return std::nullopt;
    items->items.push_back(Object::reference(widget));
  } else {
    page->set("Annots", Array{{Object::reference(widget)}});
  }
  catalog->set("AcroForm",
               Dictionary{{"Fields", Array{{Object::reference(widget)}}},
                          {"DA", Object::string("/Helv 10 Tf 0 g")},
                          {"DR", Dictionary{{"Font", Dictionary{{"Helv", Object::reference(font)}}}}}});
  auto update = write_pdf_update(*before, after);
  if (!update) return std::nullopt;
  std::vector<uint8_t> whole(bytes->begin(), bytes->end());
  whole.insert(whole.end(), update->begin(), update->end());
  qv::test::write_file(out, whole);
  return out;
}

// The timings of a run of mixed edits, by kind.
using MixedRun = std::map<std::string, std::vector<Timed>>;

// `rounds` rounds, each: a page rotated, an annotation added, a page moved
// (a thumbnail drag: one page taken from far down to near the top), the
// annotation updated, a page cropped, the first two pages swapped, the
// annotation deleted, a page deleted, a form set where `field` names one,
// then an undo and a redo. Nothing is put back between them: the edits
// pile up as in a user's session.
MixedRun mixed_run(OpenSession& o, int pages, const std::string& field, int rounds = 4) {
  MixedRun out;
  auto take = [&](const std::string& kind, const InvokeSession::Reply& r) {
    out[kind].push_back(timed(r));
    return r;
  };
  auto order_moving = [&](int from, int to, int count) {
    Json order = Json::array();
    std::vector<int> rest;
    for (int i = 0; i < count; ++i)
      if (i != from) rest.push_back(i);
    rest.insert(rest.begin() + to, from);
    for (int i : rest) order.push_back(i);
    return order;
  };
  const Json moved = {{"kind", "square"}, {"rect", {110, 110, 210, 160}}, {"color", "#0000ff"}};
  int count = pages;
  for (int round = 0; round < rounds; ++round) {
    take("rotate", o.call("pdf_pages_rotate", {{"pages", {3 + round}}, {"degrees", 90}}));
    auto added = take("annotation add", o.call("pdf_annotate_add", square_on(5 + round)));
    const std::string id = added.ok ? added.value.value("id", std::string()) : std::string();
    take("move one page", o.call("pdf_pages_reorder", {{"order", order_moving(count - 100 - round, 2, count)}}));
    if (!id.empty()) {
      take("annotation update", o.call("pdf_annotate_update", annotation_args({{"id", id}}, moved)));
      take("crop", o.call("pdf_pages_crop", {{"pages", {2}}, {"margins", {10, 10, 10, 10}}}));
      take("annotation delete", o.call("pdf_annotate_delete", {{"ids", {id}}}));
    }
    take("reorder (swap pages 1 and 2)", o.call("pdf_pages_reorder", {{"order", order_moving(1, 0, count)}}));
    take("delete a page", o.call("pdf_pages_delete", {{"pages", {count - 1}}}));
    count -= 1;
    if (!field.empty()) {
      take("form set",
           o.call("pdf_forms_set", {{"field", field}, {"input", {{"value", "text " + std::to_string(round)}}}}));
    }
    take("undo", o.call("pdf_undo", Json::object()));
    take("redo", o.call("pdf_redo", Json::object()));
  }
  return out;
}

// One mixed run per file, shared by the groups that print from it: on the
// file as opened, or (`with_field`) on the file with one form field added
// by an update of ours, the form set then among the edits.
const MixedRun& mixed_run_of(const Setup& s, const Document& d, bool with_field, std::string& error) {
  static std::map<std::string, MixedRun> runs;
  static std::map<std::string, std::string> errors;
  const std::string key = d.pdf.string() + (with_field ? " with a field" : "");
  if (!runs.contains(key)) {
    std::optional<fs::path> file = d.pdf;
    if (with_field) file = with_one_field(d.pdf, s.dir / ("with-field-" + d.pdf.filename().string()));
    if (!file) {
      errors[key] = "no form field could be added to the file";
    } else {
      OpenSession o(s, *file);
      std::string field;
      if (o.ok && with_field) {
        auto fields = o.call("pdf_forms_list", Json::object());
        field = fields.ok && !fields.value.empty() ? fields.value[0].value("id", std::string()) : "";
      }
      if (o.ok) runs[key] = mixed_run(o, d.pages, field);
      errors[key] = !o.ok                      ? "open failed: " + o.error
                    : with_field && field.empty() ? "no form field listed in the file with the field"
                                                  : "";
    }
  }
  error = errors[key];
  return runs[key];
}

void listing_rows(const Setup& s, const Document& d) {
  for (const char* cmd : {"pdf_annotate_list", "pdf_forms_list"}) {
    const std::string figure = std::string("first ") + (cmd[4] == 'a' ? "annotation" : "form") + " listing";
    OpenSession o(s, d.pdf);
    if (!o.ok) {
      print(not_measured(figure, "<= 0.5 s", "open failed: " + o.error));
      continue;
    }
    print(command_row(figure, timed(o.call(cmd, Json::object())), 0.5));
  }
}

// The page edits of the mixed run on the file as opened, beside qpdf doing
// the same edit on the file (a whole process).
void page_edit_rows(const Setup& s, const Document& d) {
  std::string error;
  const MixedRun& run = mixed_run_of(s, d, false, error);
  if (run.empty()) {
    print(not_measured("page edits", "<= 0.2 s", error));
    return;
  }
  const std::string out = (s.dir / "qpdf-edit.pdf").string();
  auto qpdf_s = [&](std::vector<std::string> argv) { return qv::bench::best_cpu_of(2, argv).cpu_seconds; };
  const double q_rotate = qpdf_s({"qpdf", d.pdf.string(), "--rotate=+90:1", out});
  const double q_delete = qpdf_s({"qpdf", d.pdf.string(), "--pages", ".", "1,3-z", "--", out});
  const double q_reorder = qpdf_s({"qpdf", d.pdf.string(), "--pages", ".", "2,1,3-z", "--", out});
  struct Kind {
    std::string name;
    double peer_s;
    std::string peer;
  };
  const std::vector<Kind> kinds = {
      {"rotate", q_rotate, "qpdf --rotate"},
      {"move one page", q_reorder, "qpdf --pages 2,1,3-z"},
      {"reorder (swap pages 1 and 2)", q_reorder, "qpdf --pages 2,1,3-z"},
      {"crop", -1, "(qpdf has no crop)"},
      {"delete a page", q_delete, "qpdf --pages 1,3-z"},
      {"undo", -1, ""},
      {"redo", -1, ""},
  };
  for (const auto& k : kinds) {
    auto found = run.find(k.name);
    print(spread_row(k.name + " (mixed run)", found == run.end() ? std::vector<Timed>{} : found->second, 0.2,
                     k.peer + (k.peer_s >= 0 ? format(" %.2f s CPU", k.peer_s) : ""), k.peer_s));
  }
  print_load();
}

// The first object-model edits of a session, each in a session of its own
// right after the open and the first page drawn, as a user meets them: an
// annotation add on the file itself, the same right after a page edit, and
// a form set (after the form listing that shows the field) on the file with
// one field added by an update of ours.
void first_edit_rows(const Setup& s, const Document& d) {
  const double goal = 0.3;
  for (bool after_page_edit : {false, true}) {
    const std::string figure =
        std::string("first annotation add after ") + (after_page_edit ? "a rotate" : "open");
    OpenSession o(s, d.pdf);
    if (!o.ok) {
      print(not_measured(figure, "<= 0.3 s", "open failed: " + o.error));
      continue;
    }
    if (after_page_edit) o.call("pdf_pages_rotate", {{"pages", {3}}, {"degrees", 90}});
    print(command_row(figure, timed(o.call("pdf_annotate_add", square_on(5))), goal));
  }
  const auto with_field = with_one_field(d.pdf, s.dir / ("first-field-" + d.pdf.filename().string()));
  if (!with_field) {
    print(not_measured("first form set after open", "<= 0.3 s", "no form field could be added to the file"));
    return;
  }
  OpenSession o(s, *with_field);
  if (!o.ok) {
    print(not_measured("first form set after open", "<= 0.3 s", "open failed: " + o.error));
    return;
  }
  auto fields = o.call("pdf_forms_list", Json::object());
  const std::string field = fields.ok && !fields.value.empty() ? fields.value[0].value("id", std::string()) : "";
  if (field.empty()) {
    print(not_measured("first form set after open", "<= 0.3 s", "no form field listed in the file with the field"));
    return;
  }
  print(command_row("first form set after open",
                    timed(o.call("pdf_forms_set", {{"field", field}, {"input", {{"value", "first text"}}}})), goal));
  print_load();
}

// Annotation add, update, delete of the mixed run on the file as opened,
// and the form set of the run on the file with one field: each comes right
// after a page edit or another model edit.
void model_edit_rows(const Setup& s, const Document& d) {
  for (const char* kind : {"annotation add", "annotation update", "annotation delete", "form set"}) {
    std::string error;
    const bool form = std::string(kind) == "form set";
    const MixedRun& run = mixed_run_of(s, d, form, error);
    const std::string figure = std::string(kind) + (form ? " (mixed run, file + one field)" : " (mixed run)");
    auto found = run.find(kind);
    if (found == run.end()) {
      print(not_measured(figure, "<= 0.3 s", error.empty() ? "no run" : error));
      continue;
    }
    print(spread_row(figure, found->second, 0.3));
  }
  print_load();
}

// The outline read in a session with the file open, beside `mutool show
// FILE outline` (a whole process: it opens the file too), the two
// alternated, five runs each.
void outline_rows(const Setup& s, const Document& d) {
  const std::string figure = "outline (pdf_outline)";
  std::vector<Timed> ours;
  std::vector<Timed> peer;
  for (int i = 0; i < 5; ++i) {
    OpenSession o(s, d.pdf);
    if (!o.ok) {
      print(not_measured(figure, "<= 1x mutool", "open failed: " + o.error));
      return;
    }
    ours.push_back(timed(o.call("pdf_outline", Json::object())));
    const auto m = qv::bench::run_measured({"mutool", "show", d.pdf.string(), "outline"});
    peer.push_back({m.seconds * 1000, m.cpu_seconds, m.status == 0, m.status == 0 ? "" : "mutool failed"});
  }
  const Spread o = spread_of(ours), p = spread_of(peer);
  if (!o.error.empty() || !p.error.empty()) {
    print(not_measured(figure, "<= 1x mutool", o.error.empty() ? p.error : o.error));
    return;
  }
  const double r = ratio(o.cpu_median, p.cpu_median);
  print({figure, spread_text(o), "mutool show outline " + spread_text(p), r, "median <= 1x mutool (CPU)",
         met(r >= 0 && r <= 1)});
  print_load();
}

// ---- whole-document work ----------------------------------------------------

uint64_t folder_bytes(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) total += e.file_size();
  return total;
}

// Every page at 150 dpi to PNG files: ours (qv-invoke, its export drawing on
// several engine instances) beside one `mutool draw` (one thread) and beside
// as many `mutool draw` processes as we run instances, each drawing a
// contiguous share of the pages: the goal is about waiting, so it is judged
// on wall time against one mutool, and the CPU and the files' sizes are
// printed beside.
void export_png_row(const Setup& s, const Document& d) {
  const fs::path ours_dir = s.dir / "png-ours", one_dir = s.dir / "png-mutool", many_dir = s.dir / "png-mutools";
  const int instances = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::string many = "";
  for (int k = 0; k < instances; ++k) {
    const int first = 1 + d.pages * k / instances, last = d.pages * (k + 1) / instances;
    if (first > last) continue;
    many += format("mutool draw -q -r 150 -o '%s/%d-%%d.png' \"$0\" %d-%d & ", many_dir.c_str(), k, first, last);
  }
  many += "wait";
  uint64_t ours_size = 0, one_size = 0, many_size = 0;
  size_t ours_files = 0;
  const std::string request_lines =
      open_request(d.pdf) + request(2, "pdf_export_start",
                                    {{"doc", 1},
                                     {"options", {{"kind", "png"}, {"dpi", 150}}},
                                     {"path", (ours_dir / "page.png").string()}},
                                    true);
  auto in_folder = [](const fs::path& dir, const std::function<qv::bench::Measured()>& run, uint64_t& size,
                      size_t* files = nullptr) {
    return [dir, run, &size, files] {
      fs::remove_all(dir);
      fs::create_directories(dir);
      auto m = run();
      size = folder_bytes(dir);
      if (files) *files = qv::bench::files_in(dir);
      fs::remove_all(dir);
      return m;
    };
  };
  const auto t = qv::bench::measure_turns(
      g_runs,
      {in_folder(ours_dir, [&] { return qv::bench::run_measured(s.invoke_argv(), request_lines); }, ours_size,
                 &ours_files),
       in_folder(one_dir,
                 [&] {
                   return qv::bench::run_measured(
                       {"mutool", "draw", "-q", "-r", "150", "-o", (one_dir / "%d.png").string(), d.pdf.string()});
                 },
                 one_size),
       in_folder(many_dir, [&] { return qv::bench::run_measured({"sh", "-c", many, d.pdf.string()}); }, many_size)});
  const std::string figure = "all pages at 150 dpi to PNG (whole process)";
  const std::string goal = "<= 0.25x mutool draw (wall)";
  if (ours_files != size_t(d.pages)) {
    print(not_measured(figure, goal, format("%zu files written for %d pages", ours_files, d.pages)));
    return;
  }
  Paired one{t.sides[0], t.sides[1], t.load_before, t.load_after};
  print(paired_row(figure, one, "mutool draw (1 thread)", goal, 0.25, Judge::wall));
  print({"  its CPU beside that mutool", "", "", one.cpu_ratio(), "", "", "", format(" (min %.2f) CPU", one.cpu_ratio_min())});
  Paired parallel{t.sides[0], t.sides[2], t.load_before, t.load_after};
  Row beside = paired_row(format("  beside %d mutool draw processes", instances), parallel,
                          format("%d x mutool draw", instances), "", -1, Judge::wall);
  beside.ours = "";
  print(beside);
  print({"  its CPU beside those", "", "", parallel.cpu_ratio(), "", "", "",
         format(" (min %.2f) CPU", parallel.cpu_ratio_min())});
  print({"  files written", format("%ju bytes (RGBA)", std::uintmax_t(ours_size)),
         format("mutool %ju bytes (RGB)", std::uintmax_t(one_size)), ratio(double(ours_size), double(one_size)), "",
         "", "", " size"});
}

// Redaction of every hit of the document's frequent word, whole process on
// both sides: qv-invoke opening the file, applying the marks (found in an
// untimed run before) and saving to a new file, beside `mutool run` opening
// the file, adding a redaction annotation for each of the same rectangles,
// applying them page by page and saving to a new file.
const char* kMutoolRedact = R"(var doc = new PDFDocument(scriptArgs[0]);
var marks = JSON.parse(read(scriptArgs[1]));
for (var i = 0; i < marks.length; ++i) {
  var page = doc.loadPage(marks[i][0]);
  var rects = marks[i][1];
  for (var k = 0; k < rects.length; ++k) page.createAnnotation("Redact").setRect(rects[k]);
  page.applyRedactions();
}
doc.save(scriptArgs[2], "compress");
)";

// A qv-invoke kept running while `steps` sends requests: the process's CPU
// time, peak memory and the wall time from its start to the last answer.
Measured session_run(const Setup& s, const std::function<bool(InvokeSession&)>& steps) {
  const auto start = std::chrono::steady_clock::now();
  InvokeSession session(s.invoke_argv());
  Measured m;
  m.status = steps(session) ? 0 : 1;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu_seconds = session.cpu_seconds();
  m.max_rss_kb = session.rss_kb("VmHWM:");
  return m;
}

void redaction_row(const Setup& s, const Document& d) {
  const std::string figure = "redaction of \"" + d.word + "\": apply and save (whole process)";
  const std::string goal = "<= 1x mutool redact and save";
  Json marks;
  {
    OpenSession o(s, d.pdf, true, false);
    if (!o.ok) {
      print(not_measured(figure, goal, "open failed: " + o.error));
      return;
    }
    const auto found = o.call("pdf_redact_find_start", {{"query", {{"text", d.word}}}}, true);
    marks = found.events.empty() ? Json::array() : found.events.back()["result"];
  }
  if (!marks.is_array() || marks.empty()) {
    print(not_measured(figure, goal, "no hit found"));
    return;
  }
  // The peer's marks: per page, each rectangle as [x0, y0, x1, y1] in the
  // page's view space, which is the peer's page space too.
  std::map<uint32_t, Json> by_page;
  for (const auto& m : marks) {
    auto& rects = by_page[m["page"].get<uint32_t>()];
    for (const auto& r : m["rects"]) {
      const double x = r.is_array() ? r[0].get<double>() : r["x"].get<double>();
      const double y = r.is_array() ? r[1].get<double>() : r["y"].get<double>();
      const double w = r.is_array() ? r[2].get<double>() : r["w"].get<double>();
      const double h = r.is_array() ? r[3].get<double>() : r["h"].get<double>();
      rects.push_back({x, y, x + w, y + h});
    }
  }
  Json peer_marks = Json::array();
  for (auto& [page, rects] : by_page) peer_marks.push_back({page, rects});
  const fs::path script = s.dir / "redact.js", marks_file = s.dir / "marks.json";
  const fs::path ours_out = s.dir / "redacted-ours.pdf", peer_out = s.dir / "redacted-mutool.pdf";
  qv::test::write_file(script, std::string(kMutoolRedact));
  qv::test::write_file(marks_file, peer_marks.dump());
  std::string ours_error;
  const auto p = qv::bench::measure_paired(
      g_runs,
      [&] {
        return session_run(s, [&](InvokeSession& session) {
          auto opened = session.call("pdf_open", {{"path", d.pdf.string()}});
          if (!opened.ok) return ours_error = "open: " + opened.value.dump().substr(0, 120), false;
          const uint32_t doc = opened.value["id"];
          auto applied = session.call("pdf_redact_apply_start",
                                      {{"doc", doc}, {"marks", marks}, {"options", Json::object()}}, true);
          if (!applied.ok || applied.events.empty() || applied.events.back().value("type", std::string()) != "done") {
            ours_error = "apply: " + (applied.events.empty() ? applied.value : applied.events.back()).dump().substr(0, 160);
            return false;
          }
          auto saved = session.call("pdf_save_as", {{"doc", doc}, {"path", ours_out.string()}});
          if (!saved.ok) ours_error = "save: " + saved.value.dump().substr(0, 120);
          return saved.ok;
        });
      },
      [&] {
        return qv::bench::run_measured(
            {"mutool", "run", script.string(), d.pdf.string(), marks_file.string(), peer_out.string()});
      });
  std::error_code ec;
  const uintmax_t ours_size = fs::file_size(ours_out, ec), peer_size = fs::file_size(peer_out, ec);
  Row row = paired_row(format("redaction: \"%s\", %zu hits on %zu pages: apply and save (whole process)",
                              d.word.c_str(), marks.size(), by_page.size()),
                       p, "mutool run (redact, save)", goal, 1.0, Judge::cpu, true);
  if (!p.ours.ok) row.verdict = "not measured: " + ours_error;
  print(row);
  print({"  files written", format("%ju bytes", ours_size), format("mutool %ju bytes", peer_size),
         ratio(double(ours_size), double(peer_size)), "", "", "", " size"});
  for (const auto& f : {script, marks_file, ours_out, peer_out}) fs::remove(f, ec);
}

// The redaction analysis in this process, and how long a `pdf_state` asked
// while it runs waits (no peer: the goal is that it is not held behind).
void redaction_analysis_row(qv::bench::App& app, const Document& d) {
  const auto f = qv::bench::measure(app, d.pdf, {{"text", d.word}}, d.word, g_runs);
  if (f.hits == 0) {
    print(not_measured("redaction analysis", "", "no hit found"));
    return;
  }
  print({"redaction analysis: pdf_state answered meanwhile (in process)",
         format("%.3f s wall (best of %d)", f.state_during_analysis / 1000, g_runs),
         format("(analysis %.2f s wall, %.2f s CPU)", f.analyze / 1000, f.analyze_cpu / 1000), -1,
         "not held behind the analysis", met(f.state_during_analysis < 0.3 * f.analyze)});
}

// Print as the window asks for it, with this process standing in for the
// system print operation: the time from the command to the document handed
// to the operation (whose dialog the window shows then), and the first 100
// pages drawn as the operation asks for them, at 150 dpi, beside pdftoppm
// drawing the same pages; each run opens the document afresh.
void print_rows(qv::bench::App& app, const Document& d) {
  const std::string figure = "print of 100 pages: handed to the print dialog";
  const std::string goal = "<= 0.3 s after the command (wall)";
  std::optional<qv::PrintRequest> handed;
  double handed_at = 0;
  app.state().shell.print_document = [&](qv::PrintRequest request) {
    handed_at = qv::bench::now_ms();
    handed = std::move(request);
  };
  const uint32_t pages = uint32_t(std::min(100, d.pages));
  std::vector<double> to_dialog;
  std::string failed;
  auto ours = [&] {
    Measured m;
    const auto opened = app.call("pdf_open", {{"path", d.pdf.string()}});
    if (!opened.ok) {
      failed = "open failed: " + opened.value.dump().substr(0, 160);
      return m;
    }
    const uint32_t doc = opened.value["id"];
    handed.reset();
    const double start = qv::bench::now_ms();
    const auto printed = app.call("pdf_print", {{"doc", doc}});
    if (!printed.ok || !handed) {
      failed = "pdf_print: " + printed.value.dump().substr(0, 160);
      app.call("pdf_close", {{"doc", doc}});
      return m;
    }
    to_dialog.push_back((handed_at - start) / 1000);
    const double cpu_start = process_cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    for (uint32_t p = 0; p < pages && failed.empty(); ++p) {
      auto page = handed->draw(p, float(kDpi150));
      if (!page) failed = format("page %u: ", p + 1) + page.error();
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    m.cpu_seconds = process_cpu_seconds() - cpu_start;
    m.status = failed.empty() ? 0 : 1;
    handed.reset();
    app.call("pdf_close", {{"doc", doc}});
    return m;
  };
  auto peer = [&] {
    auto m = qv::bench::run_measured({"pdftoppm", "-f", "1", "-l", std::to_string(pages), "-r", "150", d.pdf.string(),
                                      (app.dir() / "print-ppm").string()});
    for (const auto& e : fs::directory_iterator(app.dir())) {
      if (e.path().filename().string().starts_with("print-ppm")) fs::remove(e.path());
    }
    return m;
  };
  const auto p = qv::bench::measure_paired(g_runs, ours, peer);
  if (!failed.empty() || to_dialog.empty()) {
    print(not_measured(figure, goal, failed));
    return;
  }
  const auto dialog = qv::bench::spread(to_dialog);
  print({figure, format("%.3f/%.3f s wall", dialog.min, dialog.median), "", -1, goal, met(dialog.median <= 0.3),
         load_text(p)});
  print(paired_row(format("  its first %u pages drawn at 150 dpi (in process)", pages), p,
                   format("pdftoppm -f 1 -l %u", pages), "", -1));
}

// A merge of this document with another large one (two different files, so
// that nothing is shared between the inputs), and a split of this one into
// single pages, whole process, beside qpdf doing the same.
void merge_split_rows(const Setup& s, const Document& d) {
  const fs::path ours = s.dir / "merged-ours.pdf", peer = s.dir / "merged-qpdf.pdf";
  const std::string merge_figure =
      format("merge with %s (%d pages, whole process)", d.partner.filename().c_str(), d.pages + d.partner_pages);
  if (d.partner.empty()) {
    print(not_measured("merge with another large file", "<= 0.6x qpdf", "no other large file at hand"));
  } else {
    const auto merged = qv::bench::measure_paired(
        g_runs, s.invoke_argv(false),
        request(1, "pdf_merge_files", {{"paths", {d.pdf.string(), d.partner.string()}}, {"path", ours.string()}}),
        {"qpdf", "--empty", "--pages", d.pdf.string(), d.partner.string(), "--", peer.string()});
    if (merged.ours.last().out.find("\"pageCount\":" + std::to_string(d.pages + d.partner_pages)) ==
        std::string::npos) {
      print(not_measured(merge_figure, "<= 0.6x qpdf", "unexpected answer: " + merged.ours.last().out.substr(0, 160)));
    } else {
      print(paired_row(merge_figure, merged, "qpdf --empty --pages", "<= 0.6x qpdf", 0.6, Judge::cpu, true));
    }
    std::error_code ec;
    fs::remove(ours, ec);
    fs::remove(peer, ec);
  }

  const fs::path ours_dir = s.dir / "split-ours", peer_dir = s.dir / "split-peer";
  size_t ours_files = 0;
  const auto split = qv::bench::measure_paired(
      g_runs,
      [&] {
        auto m = qv::bench::run_measured(
            s.invoke_argv(), open_request(d.pdf) + request(2, "pdf_pages_split",
                                                           {{"doc", 1},
                                                            {"mode", {{"mode", "every"}, {"pages", 1}}},
                                                            {"dir", ours_dir.string()}}));
        ours_files = qv::bench::files_in(ours_dir);
        return m;
      },
      [&] {
        return qv::bench::run_measured({"qpdf", "--split-pages", d.pdf.string(), (peer_dir / "p-%d.pdf").string()});
      },
      [&] {
        for (const auto& dir : {ours_dir, peer_dir}) {
          fs::remove_all(dir);
          fs::create_directories(dir);
        }
      });
  fs::remove_all(ours_dir);
  fs::remove_all(peer_dir);
  const std::string split_figure = format("split into %d single pages (whole process)", d.pages);
  if (ours_files != size_t(d.pages)) {
    print(not_measured(split_figure, "<= 0.5x qpdf", format("%zu files written", ours_files)));
    return;
  }
  print(paired_row(split_figure, split, "qpdf --split-pages", "<= 0.5x qpdf", 0.5, Judge::cpu, true));
}

// CPU seconds of the calling thread alone.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The same file opened by PDFium alone, whose pages are drawn at 150 dpi as
// the page view asks for them (annotations drawn, RGBA), on the calling
// thread, one buffer reused.
class BareRender {
 public:
  explicit BareRender(const fs::path& pdf) {
    const auto& loaded = qv::pdfium::load_pdfium(std::nullopt);
    if (!loaded) return;
    api_ = &(*loaded)->api;
    std::vector<uint8_t> bytes = qv::test::read_file(pdf);
    FPDF_DOCUMENT raw = api_->FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
    if (!raw) return;
    doc_ = qv::pdfium::PdfDocument::adopt(raw, std::move(bytes), qv::pdfium::PdfDocument::FormLayer::none);
  }
  bool opened() const { return bool(doc_); }
  void draw(int index) {
    qv::pdfium::Page page = doc_.load_page(index);
    if (!page) return;
    constexpr int kAnnotationsRgba = 0x11;
    const int w = std::max(1, int(std::lround(api_->FPDF_GetPageWidthF(page.get()) * kDpi150)));
    const int h = std::max(1, int(std::lround(api_->FPDF_GetPageHeightF(page.get()) * kDpi150)));
    // Not zeroed: the fill below writes every pixel, as the engine's
    // answer buffers are drawn into without zeroing them first.
    pixels_.resize(size_t(w) * size_t(h) * 4);
    qv::pdfium::Bitmap bitmap(api_->FPDFBitmap_CreateEx(w, h, qv::pdfium::kBitmapBGRA, pixels_.data(), w * 4));
    api_->FPDFBitmap_FillRect(bitmap.get(), 0, 0, w, h, 0xFFFFFFFF);
    api_->FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, kAnnotationsRgba);
  }

 private:
  const qv::pdfium::Api* api_ = nullptr;
  qv::pdfium::PdfDocument doc_;
  std::vector<uint8_t> pixels_;
};

// Every page drawn through pdf_render and by PDFium alone, each run opening
// the document afresh (so that no page comes from our render cache), the two
// taking turns run by run. A bare run is this thread's CPU time; one of ours
// is the process's over the run, every thread (the engine's included).
void engine_render_row(qv::bench::App& app, const Document& d) {
  const std::string figure = "all pages through pdf_render, raw RGBA (in process)";
  const std::string goal = "<= 1.5x PDFium's bare render";
  std::string failed;
  // The close's CPU within each of our runs: it gives the heaps' free memory
  // back to the system, which the bare side never does.
  std::vector<double> close_cpu;
  // The heaps' resident memory before each open and after each close. Only
  // the first open's comes before any bare run, whose document PDFium's heap
  // keeps as free memory until our next close gives it back.
  std::vector<double> heaps_before, heaps_after;
  auto ours = [&] {
    Measured m;
    heaps_before.push_back(qv::bench::own_heaps_mib());
    const double c0 = process_cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    const auto opened = app.call("pdf_open", {{"path", d.pdf.string()}});
    if (!opened.ok) {
      failed = "open failed: " + opened.value.dump().substr(0, 160);
      return m;
    }
    const uint32_t doc = opened.value["id"];
    for (int p = 0; p < d.pages && failed.empty(); ++p) {
      auto a = app.call("pdf_render", {{"doc", doc}, {"page", p}, {"scale", kDpi150}, {"format", "rgba"}});
      if (!a.ok) failed = format("page %d: ", p + 1) + a.value.dump().substr(0, 160);
    }
    const double before_close = process_cpu_seconds();
    app.call("pdf_close", {{"doc", doc}});
    const double after_close = process_cpu_seconds();
    close_cpu.push_back(after_close - before_close);
    heaps_after.push_back(qv::bench::own_heaps_mib());
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    m.cpu_seconds = after_close - c0;
    m.status = failed.empty() ? 0 : 1;
    return m;
  };
  auto bare = [&] {
    Measured m;
    const double c0 = thread_cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    BareRender alone(d.pdf);
    if (!alone.opened()) {
      failed = "PDFium alone could not open the file";
      return m;
    }
    for (int p = 0; p < d.pages; ++p) alone.draw(p);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    m.cpu_seconds = thread_cpu_seconds() - c0;
    m.status = 0;
    return m;
  };
  const auto p = qv::bench::measure_paired(g_runs, ours, bare);
  if (!failed.empty()) {
    print(not_measured(figure, goal, failed));
    return;
  }
  print(paired_row(figure, p, "PDFium alone", goal, 1.5));
  const auto closing = qv::bench::spread(close_cpu);
  const auto after = qv::bench::spread(heaps_after);
  print({"  of which pdf_close (memory given back)", format("%.2f/%.2f s CPU", closing.min, closing.median),
         format("heaps %.0f MB before the first open, %.0f/%.0f MB after the close",
                heaps_before.empty() ? 0.0 : heaps_before.front(), after.min, after.median),
         -1, "", ""});
}

// The optimiser at "balanced", whole process, beside qpdf writing object
// streams (plain, and with every Flate stream recompressed at level 9) and
// `mutool clean -gggz`: time against plain qpdf, size against the smallest.
void optimise_row(const Setup& s, const Document& d) {
  const fs::path ours = s.dir / "opt-ours.pdf", q_plain = s.dir / "opt-qpdf.pdf", q_nine = s.dir / "opt-qpdf9.pdf",
                 mutool_out = s.dir / "opt-mutool.pdf";
  const std::string lines =
      open_request(d.pdf) + request(2, "pdf_optimize_start",
                                    {{"doc", 1}, {"options", {{"level", "balanced"}, {"path", ours.string()}}}}, true);
  auto run = [](std::vector<std::string> argv, std::string input = {}) {
    return [argv = std::move(argv), input = std::move(input)] { return qv::bench::run_measured(argv, input); };
  };
  std::error_code ec;
  for (const auto& f : {ours, q_plain, q_nine, mutool_out}) fs::remove(f, ec);
  // Each side writes over its own file, so that after the runs every side's
  // last output is there for the sizes.
  const auto t = qv::bench::measure_turns(
      g_runs, {run(s.invoke_argv(), lines), run({"qpdf", "--object-streams=generate", d.pdf.string(), q_plain.string()}),
               run({"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", d.pdf.string(),
                    q_nine.string()}),
               run({"mutool", "clean", "-gggz", d.pdf.string(), mutool_out.string()})});
  const std::string figure = "optimise at balanced (whole process)";
  const std::string goal = "<= 1x qpdf time, size <= smallest peer";
  auto size_of = [&](const fs::path& f) { return fs::exists(f) ? fs::file_size(f) : uintmax_t(0); };
  const uintmax_t o_size = size_of(ours), p_size = size_of(q_plain), n_size = size_of(q_nine),
                  m_size = size_of(mutool_out);
  if (!o_size) {
    print(not_measured(figure, goal, "no output: " + t.sides[0].last().out.substr(0, 160)));
  } else {
    uintmax_t smallest = o_size;
    for (uintmax_t peer : {p_size, n_size, m_size}) {
      if (peer) smallest = std::min(smallest, peer);
    }
    Paired plain{t.sides[0], t.sides[1], t.load_before, t.load_after};
    Row row = paired_row(figure, plain, "qpdf --object-streams=generate", goal, 1.0, Judge::cpu, true);
    if (row.verdict == "met" && o_size > smallest) row.verdict = "MISSED";
    print(row);
    Paired nine{t.sides[0], t.sides[2], t.load_before, t.load_after};
    Row beside = paired_row("  beside qpdf recompressing at level 9", nine, "qpdf ... --recompress-flate -9", "", -1,
                            Judge::cpu, true);
    beside.ours = "";
    print(beside);
    Paired clean{t.sides[0], t.sides[3], t.load_before, t.load_after};
    beside = paired_row("  beside mutool clean", clean, "mutool clean -gggz", "", -1, Judge::cpu, true);
    beside.ours = "";
    print(beside);
    print({"  sizes", format("%ju bytes", o_size),
           format("qpdf %ju, qpdf -9 %ju, mutool %ju bytes", p_size, n_size, m_size),
           ratio(double(o_size), double(smallest)), "", "", "", " of smallest"});
  }
  for (const auto& f : {ours, q_plain, q_nine, mutool_out}) fs::remove(f, ec);
}

// A job started, Cancel sent half a second later, and the time from the Cancel
// to the job's final event; with how far its progress had come. No peer:
// the median of the runs is judged. A job that may end sooner (`short_job`)
// is first run once to its end, and Cancel is sent halfway through it
// instead, so that it lands while the job works on any file.
void cancel_row(const Setup& s, const Document& d, const std::string& what, const std::string& cmd, const Json& args,
                bool short_job = false) {
  const std::string figure = "Cancel of " + what + ": stopped";
  const std::string goal = "<= 0.5 s after the command (wall)";
  std::string problem, progress = "no progress reported";
  std::chrono::milliseconds delay(500);
  std::string when = "sent 500 ms after the start";
  if (short_job) {
    OpenSession o(s, d.pdf, false);
    Json job_args = args;
    job_args["doc"] = o.doc;
    const auto whole = o.ok ? o.session.call(cmd, job_args, true) : InvokeSession::Reply{};
    const std::string type = whole.events.empty() ? "" : whole.events.back().value("type", std::string());
    if (!whole.ok || type != "done") {
      print(not_measured(figure, goal, "the job did not run to its end uncancelled: " + type));
      return;
    }
    delay = std::min(delay, std::chrono::milliseconds(std::lround(whole.ms / 2)));
    when = format("sent %lld ms after the start, of a job of %.0f ms", static_cast<long long>(delay.count()), whole.ms);
  }
  auto once = [&] {
    Measured m;
    OpenSession o(s, d.pdf, false);
    if (!o.ok) {
      problem = "open failed: " + o.error;
      return m;
    }
    Json job_args = args;
    job_args["doc"] = o.doc;
    const auto started = o.session.send(cmd, job_args, true);
    auto answer_only = started;
    answer_only.until_done = false;
    const auto answer = o.session.wait(answer_only);  // the job's id
    if (!answer.ok) {
      problem = "the job did not start: " + answer.value.dump().substr(0, 160);
      return m;
    }
    std::this_thread::sleep_for(delay);
    const auto cancel_sent = std::chrono::steady_clock::now();
    const double cpu = o.session.cpu_seconds();
    o.session.call("pdf_job_cancel", {{"job", answer.value}});
    const auto final = o.session.wait(started, true);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancel_sent).count();
    m.cpu_seconds = o.session.cpu_seconds() - cpu;
    const std::string type = final.events.empty() ? "" : final.events.back().value("type", std::string());
    for (const auto& e : final.events) {
      if (e.value("type", std::string()) == "progress") {
        progress = format("last progress %u of %u", e.value("done", 0u), e.value("total", 0u));
      }
    }
    if (type != "cancelled") {
      problem = "the job ended \"" + type + "\" instead of being cancelled (" + progress + ")";
      return m;
    }
    m.status = 0;
    return m;
  };
  const auto p = qv::bench::measure_paired(g_runs, once, {});
  if (!p.ours.ok) {
    print(not_measured(figure, goal, problem));
    return;
  }
  print({figure, format("%.3f/%.3f s wall", p.ours.wall.min, p.ours.wall.median),
         "(no peer; " + when + "; " + progress + ")", -1, goal, met(p.ours.wall.median <= 0.5), load_text(p)});
}

// A one-page file whose Flate streams inflate to about 400 MB: either its
// content (one string of 400 MB shown in one text operator) or the samples
// of the one image it draws.
std::vector<uint8_t> flate_bomb(bool image) {
  const size_t width = 10240, height = 13653;  // 3 bytes a sample: 419 MB
  const std::string head = "BT /F1 1 Tf 10 10 Td (", tail = ") Tj ET\n";
  std::vector<uint8_t> raw(image ? width * height * 3 : size_t(400) << 20, image ? 0 : 'A');
  if (!image) {
    std::copy(head.begin(), head.end(), raw.begin());
    std::copy(tail.begin(), tail.end(), raw.end() - std::ptrdiff_t(tail.size()));
  }
  const auto packed = qv::model::deflate_quick(raw);
  if (!packed) return {};
  const std::string data(packed->begin(), packed->end());
  const std::string flate =
      " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
  if (image) {
    const std::string draw = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    bodies.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> "
        "/Contents 4 0 R >>");
    bodies.push_back("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
    bodies.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                     std::to_string(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8" + flate);
  } else {
    bodies.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>");
    bodies.push_back("<<" + flate);
    bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  }
  return qv::test::pdf_from_bodies(bodies);
}

// The bomb page's render asked for, and a `pdf_state` a moment later;
// beside pdftoppm drawing the same page, in turns.
void bomb_row(const Setup& s, bool image) {
  const std::string figure =
      std::string("flate bomb page, 400 MB of ") + (image ? "image samples" : "text in one string");
  const std::string goal = "refused in <= 2 s, others answered";
  const auto bytes = flate_bomb(image);
  if (bytes.empty()) {
    print(not_measured(figure, goal, "zlib could not compress the bomb"));
    return;
  }
  const fs::path bomb = s.dir / "bomb.pdf";
  qv::test::write_file(bomb, bytes);
  std::string problem, answer;
  std::vector<double> state_ms;
  bool all_refused = true, states_ok = true;
  auto ours = [&] {
    Measured m;
    OpenSession o(s, bomb, false, false);
    if (!o.ok) {
      problem = "open failed: " + o.error;
      return m;
    }
    const double cpu = o.session.cpu_seconds();
    const auto render = o.session.send("pdf_render", {{"doc", o.doc}, {"page", 0}, {"scale", 1.0}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto state = o.session.wait(o.session.send("pdf_state", {{"doc", o.doc}}));
    const auto rendered = o.session.wait(render);
    m.seconds = rendered.ms / 1000;
    m.cpu_seconds = o.session.cpu_seconds() - cpu;
    const bool refused = !rendered.ok && rendered.value.dump().find("PAGE_TOO_COMPLEX") != std::string::npos;
    answer = rendered.ok ? "drawn" : refused ? "refused" : "failed " + rendered.value.dump().substr(0, 60);
    all_refused = all_refused && refused;
    states_ok = states_ok && state.ok;
    state_ms.push_back(state.ms);
    m.status = 0;
    return m;
  };
  auto peer = [&] {
    auto m = qv::bench::run_measured({"pdftoppm", "-r", "72", "-png", bomb.string(), (s.dir / "bomb").string()});
    m.status = 0;  // drawn or not, its time is the figure
    return m;
  };
  const auto p = qv::bench::measure_paired(g_runs, ours, peer);
  if (!problem.empty()) {
    print(not_measured(figure, goal, problem));
  } else {
    Row row = paired_row(figure, p, "pdftoppm", goal, -1, Judge::wall);
    row.ours = format("%s in %.2f/%.2f s wall, %.2f/%.2f s CPU", answer.c_str(), p.ours.wall.min, p.ours.wall.median,
                      p.ours.cpu.min, p.ours.cpu.median);
    const auto state = qv::bench::spread(state_ms);
    row.verdict = met(all_refused && p.ours.wall.median <= 2.0 && state.median <= 300);
    print(row);
    print({"  pdf_state sent 0.1 s after that render", format("answered in %.3f/%.3f s wall", state.min / 1000,
                                                              state.median / 1000),
           "", -1, "answered meanwhile", met(states_ok && state.median <= 300)});
  }
  std::error_code ec;
  fs::remove(bomb, ec);
  for (const auto& e : fs::directory_iterator(s.dir)) {
    if (e.path().filename().string().starts_with("bomb")) fs::remove(e.path(), ec);
  }
}

// The process's memory before a document is opened, then after opening the
// document, exporting its text and closing it. "Before" is the process after
// a small document went the same way (opened, its text exported, closed), so
// that both figures hold the code, library data and fonts those commands load
// once for any document: what stays above it is what the large one left
// behind. The memory no file backs (heaps) is printed beside.
void memory_row(const Setup& s, const Document& d) {
  const std::string figure = "process memory after open, export, close";
  const std::string goal = "<= 1.2x before the open";
  InvokeSession session(s.invoke_argv());
  auto warm = session.call("pdf_open", {{"path", (qv::bench::real_fixtures() / "reportlab-userguide.pdf").string()}});
  if (warm.ok) {
    session.call(
        "pdf_export_start",
        {{"doc", warm.value["id"]}, {"options", {{"kind", "txt"}}}, {"path", (s.dir / "memory-warm.txt").string()}},
        true);
    session.call("pdf_close", {{"doc", warm.value["id"]}});
  }
  const long before = session.rss_kb();
  const long before_anon = session.rss_kb("RssAnon:");
  auto opened = session.call("pdf_open", {{"path", d.pdf.string()}});
  if (!opened.ok) {
    print(not_measured(figure, goal, "open failed: " + opened.value.dump().substr(0, 160)));
    return;
  }
  const uint32_t doc = opened.value["id"];
  const long open = session.rss_kb();
  auto exported = session.call(
      "pdf_export_start",
      {{"doc", doc}, {"options", {{"kind", "txt"}}}, {"path", (s.dir / "memory-export.txt").string()}}, true);
  const long after_export = session.rss_kb();
  session.call("pdf_close", {{"doc", doc}});
  const long closed = session.rss_kb();
  const long closed_anon = session.rss_kb("RssAnon:");
  const double r = ratio(double(closed), double(before));
  print(
      {figure, format("%.1f MB after close (heaps %.1f MB)", closed / 1024.0, closed_anon / 1024.0),
       format("before %.1f MB (heaps %.1f MB); open %.0f MB; exported %.0f MB", before / 1024.0, before_anon / 1024.0,
              open / 1024.0, after_export / 1024.0),
       r, goal, met(exported.ok && r >= 0 && r <= 1.2)});
}


// Whether the --rows list (",a,b,", empty for all) asks for the group; the
// in-process group stands for its three parts.
bool want_row(const std::string& rows, const std::string& group) {
  if (rows.empty() || rows.find("," + group + ",") != std::string::npos) return true;
  const bool in_process_part = group == "engine-render" || group == "redaction-analysis" || group == "print";
  return in_process_part && rows.find(",in-process,") != std::string::npos;
}

// The rows measured inside a process of the router's own (bench::App): in a
// child process, so that this one stays small. A child started from a large
// process reports that process's peak memory as its own (the kernel keeps
// the larger), which would spoil the peers' and qv-invoke's figures.
void in_process_rows(const Document& d, const std::string& rows) {
  const auto child = qv::test::run_process({"/proc/self/exe", "--in-process", d.pdf.string(), std::to_string(d.pages),
                                            d.word, rows, std::to_string(g_runs)});
  std::fputs(child.out.c_str(), stdout);
  if (child.status != 0)
    print(not_measured("in-process rows", "", format("the child ended with status %d", child.status)));
}

int in_process_main(const Document& d, const std::string& rows) {
  qv::bench::App app;
  if (want_row(rows, "engine-render")) engine_render_row(app, d);
  if (want_row(rows, "redaction-analysis")) redaction_analysis_row(app, d);
  if (want_row(rows, "print")) print_rows(app, d);
  return 0;
}

// The page count as qpdf reads it.
int page_count(const fs::path& pdf) {
  return std::atoi(qv::bench::run_measured({"qpdf", "--show-npages", pdf.string()}).out.c_str());
}

// Whether qpdf finds objects in object streams in the file.
bool has_object_streams(const fs::path& pdf) {
  return qv::bench::run_measured({"qpdf", "--show-xref", pdf.string()}).out.find("compressed") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && !std::strcmp(argv[1], "--in-process")) {
    g_runs = std::max(qv::bench::kPairedRuns, std::atoi(argv[6]));
    return in_process_main({"", argv[2], std::atoi(argv[3]), argv[4]}, argv[5]);
  }
  Setup s{QV_INVOKE_PATH, {}};
  std::string files;
  std::string rows;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--file") && i + 1 < argc) {
      files = "," + std::string(argv[++i]) + ",";
    } else if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
      rows = "," + std::string(argv[++i]) + ",";
    } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      g_runs = std::max(qv::bench::kPairedRuns, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--invoke") && i + 1 < argc) {
      s.invoke = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--file manual,cpp,notation,guide,generated] [--rows GROUP,...] [--runs N] "
                   "[--invoke PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  for (const char* tool : {"qpdf", "mutool", "pdftoppm", "pdftotext"}) {
    if (!qv::bench::have_tool(tool)) {
      std::fprintf(stderr, "%s is needed\n", tool);
      return 1;
    }
  }
  qv::test::TempDir dir;
  s.dir = dir.path();
  std::printf("machine at start: %s (other work on the machine slows wall times; CPU times less so)\n",
              qv::bench::machine_load().c_str());
  std::printf("each side of a row runs %d times in turns with the other; figures are least/median\n", g_runs);

  const auto want = [&](const char* group) { return want_row(rows, group); };
  const auto want_file = [&](const char* name) { return files.empty() || files.find(std::string(",") + name + ",") != std::string::npos; };
  struct Source {
    const char* name;
    const char* label;
    qv::bench::DebianDocument where;
    const char* word;
    const char* rare;
  };
  const Source sources[] = {
      {"manual", "R reference manual", qv::bench::kReferenceManual, "vector", "Wilcoxon"},
      {"cpp", "C++ Annotations", qv::bench::kCppManual, "template", "mutable"},
      {"notation", "LilyPond notation reference", qv::bench::kNotationReference, "page", "mutable"},
  };
  std::vector<Document> docs;
  for (const auto& src : sources) {
    if (!want_file(src.name)) continue;
    const auto pdf = qv::bench::debian_document(src.where);
    if (!pdf) {
      std::printf("%s: not measured: %s\n", src.label, pdf.error().c_str());
      continue;
    }
    docs.push_back({src.label, *pdf, page_count(*pdf), src.word, src.rare});
  }
  if (want_file("guide")) {
    const fs::path guide = dir / "guide-2412.pdf";
    if (qv::bench::make_large_guide(qv::bench::real_fixtures() / "reportlab-userguide.pdf", kGuideCopies, dir.path(),
                                    guide)) {
      docs.push_back({"merged guide", guide, 134 * kGuideCopies, "page", "hyphenation"});
    } else {
      std::printf("merged guide: not measured: qpdf could not build it\n");
    }
  }
  // The other large file each is merged with: the C++ Annotations, or the R
  // manual for the C++ Annotations themselves (fetched when not measured).
  if (want("merge-split")) {
    for (auto& d : docs) {
      const auto partner = qv::bench::debian_document(d.label == sources[1].label ? sources[0].where : sources[1].where);
      if (partner) {
        d.partner = *partner;
        d.partner_pages = page_count(*partner);
      }
    }
  }
  for (const auto& d : docs) {
    std::printf("\n== %s: %s, %d pages, %ju bytes, %s\n", d.label.c_str(), d.pdf.filename().c_str(), d.pages,
                std::uintmax_t(fs::file_size(d.pdf)),
                has_object_streams(d.pdf) ? "object streams" : "no object streams");
    print_header();
    if (want("open")) open_rows(s, d);
    if (want("text")) text_rows(s, d);
    if (want("listing")) listing_rows(s, d);
    if (want("page-edits")) page_edit_rows(s, d);
    if (want("first-edit")) first_edit_rows(s, d);
    if (want("model-edits")) model_edit_rows(s, d);
    if (want("outline")) outline_rows(s, d);
    if (want("png")) export_png_row(s, d);
    if (want("redaction")) redaction_row(s, d);
    if (want("in-process") || want("engine-render") || want("redaction-analysis") || want("print"))
      in_process_rows(d, rows);
    if (want("merge-split")) merge_split_rows(s, d);
    if (want("optimise")) optimise_row(s, d);
    if (want("cancel")) {
      cancel_row(s, d, "optimise", "pdf_optimize_start",
                 {{"options", {{"level", "balanced"}, {"path", (s.dir / "cancelled.pdf").string()}}}}, true);
      fs::create_directories(s.dir / "cancelled");
      cancel_row(s, d, "export", "pdf_export_start",
                 {{"options", {{"kind", "png"}, {"dpi", 150}}}, {"path", (s.dir / "cancelled" / "page.png").string()}});
      fs::remove_all(s.dir / "cancelled");
    }
    if (want("memory")) memory_row(s, d);
  }
  if (want_file("generated") && want("bomb")) {
    std::printf("\n== generated\n");
    print_header();
    bomb_row(s, false);
    bomb_row(s, true);
  }
  std::printf("\nmachine at end: %s\n", qv::bench::machine_load().c_str());
  return 0;
}
