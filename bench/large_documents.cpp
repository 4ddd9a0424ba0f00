// Large real documents, every figure beside a peer tool measured in the
// same run and its goal:
//  - the R reference manual that Debian ships in r-doc-pdf (2,415 pages,
//    52,862 links), fetched at benchmark time as bench_support.h's
//    reference_manual says (QV_BENCH_REFMAN names an unpacked copy instead);
//  - the merged guide that edit_large builds (18 copies of the 134-page
//    guide, 2,412 pages, object streams).
// Whole-process figures are qv-invoke's CPU seconds (user + system) and
// peak resident memory beside the peer's; single commands are timed in one
// running qv-invoke: wall time from request to answer and the process's CPU
// time over the call. Time goals are judged on CPU time, which a loaded
// machine disturbs least, except where the goal is about waiting (several
// cores, cancel, commands answered meanwhile): those are judged on wall time.
// A row whose feature the build does not have prints "not measured" and why.
//
//   bench_large_documents [--file manual|guide|generated] [--rows GROUP,...] [--invoke PATH]
// GROUP is one of open, listing, page-edits, first-edit, model-edits, outline, png, in-process
// (engine-render, redaction and print, each also a group of its own),
// merge-split, optimise, cancel, memory, bomb; without --rows every group runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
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
};

std::string format(const char* fmt, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, fmt, values...);
  return text;
}

std::string met(bool ok) { return ok ? "met" : "MISSED"; }

void print(const Row& r) {
  const std::string ratio = r.ratio >= 0 ? format("%.2f", r.ratio) : "";
  std::printf("%-52s | %-30s | %-50s | %6s | %-38s | %s\n", r.figure.c_str(), r.ours.c_str(), r.peer.c_str(),
              ratio.c_str(), r.goal.c_str(), r.verdict.c_str());
  std::fflush(stdout);
}

void print_header() {
  print({"figure", "ours", "peer (same run)", -1, "goal", "verdict"});
  std::printf("%s\n", std::string(216, '-').c_str());
}

Row not_measured(const std::string& figure, const std::string& goal, const std::string& why) {
  return {figure, "", "", -1, goal, "not measured: " + why};
}

std::string cpu_text(const Measured& m) { return format("%.2f s CPU, %.0f MB", m.cpu_seconds, m.max_rss_kb / 1024.0); }
std::string wall_text(const Measured& m) { return format("%.2f s wall, %.2f s CPU", m.seconds, m.cpu_seconds); }
double ratio(double ours, double peer) { return peer > 0 ? ours / peer : -1; }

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
  std::string word;  // found thousands of times, for redaction
};

// ---- open ------------------------------------------------------------------

void open_rows(const Setup& s, const Document& d) {
  const auto ours = qv::bench::best_cpu_of(3, s.invoke_argv(), open_request(d.pdf));
  if (ours.out.find("\"pageCount\":" + std::to_string(d.pages)) == std::string::npos) {
    print(not_measured("open (whole process)", "", "unexpected answer: " + ours.out.substr(0, 160)));
    return;
  }
  const auto mutool = qv::bench::best_cpu_of(3, {"mutool", "info", d.pdf.string()});
  const auto qpdf = qv::bench::best_cpu_of(3, {"qpdf", "--show-npages", d.pdf.string()});
  const bool ok = ours.cpu_seconds <= mutool.cpu_seconds && ours.max_rss_kb <= 60 * 1024;
  print({"open (whole process: CPU, peak memory)", cpu_text(ours), "mutool info " + cpu_text(mutool),
         ratio(ours.cpu_seconds, mutool.cpu_seconds), "<= 1x mutool info, <= 60 MB", met(ok)});
  print({"  the same beside qpdf", "", "qpdf --show-npages " + cpu_text(qpdf),
         ratio(ours.cpu_seconds, qpdf.cpu_seconds), "", ""});
  const auto start_alone = qv::bench::best_cpu_of(3, s.invoke_argv(), request(1, "app_info", Json::object()));
  print({"  of which process start (app_info, no document)", cpu_text(start_alone), "", -1, "", ""});

  const auto page1 = qv::bench::best_cpu_of(
      3, s.invoke_argv(),
      open_request(d.pdf) + request(2, "pdf_render", {{"doc", 1}, {"page", 0}, {"scale", kDpi150}, {"format", "png"}}));
  const auto ppm = qv::bench::best_cpu_of(
      3, {"pdftoppm", "-f", "1", "-l", "1", "-r", "150", "-png", d.pdf.string(), (s.dir / "ppm").string()});
  const double r = ratio(page1.cpu_seconds, ppm.cpu_seconds);
  print({"open + page 1 at 150 dpi (whole process)", cpu_text(page1), "pdftoppm -f 1 -l 1 " + cpu_text(ppm), r,
         "<= 1.5x pdftoppm", met(r >= 0 && r <= 1.5)});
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
  auto bytes = std::make_shared<const std::vector<uint8_t>>(qv::test::read_file(pdf));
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
  if (!page || !catalog || page->has("Annots") || catalog->has("AcroForm")) return std::nullopt;
  page->set("Annots", Array{{Object::reference(widget)}});
  catalog->set("AcroForm",
               Dictionary{{"Fields", Array{{Object::reference(widget)}}},
                          {"DA", Object::string("/Helv 10 Tf 0 g")},
                          {"DR", Dictionary{{"Font", Dictionary{{"Helv", Object::reference(font)}}}}}});
  auto update = write_pdf_update(*before, after);
  if (!update) return std::nullopt;
  std::vector<uint8_t> whole = *bytes;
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

// Ours (open, then one request, whole process) and a peer, each writing
// files into a folder of its own, removed afterwards; with how many files
// ours wrote. Both sides are timed alike: best of `runs` by `key`.
struct FolderRuns {
  Measured ours, peer;
  size_t ours_files = 0;
};
FolderRuns into_folders(const Setup& s, const Document& d, const std::string& name,
                        const std::function<Json(const fs::path&)>& our_request,
                        const std::function<std::vector<std::string>(const fs::path&)>& peer_argv, int runs = 1,
                        double Measured::*key = &Measured::seconds) {
  const fs::path ours_dir = s.dir / (name + "-ours"), peer_dir = s.dir / (name + "-peer");
  FolderRuns out;
  const Json r = our_request(ours_dir);
  out.ours = qv::bench::best_into(
      runs, ours_dir, s.invoke_argv(),
      open_request(d.pdf) + request(2, r["cmd"].get<std::string>(), r["args"], r.value("onEvent", false)), key);
  out.ours_files = qv::bench::files_in(ours_dir);
  out.peer = qv::bench::best_into(runs, peer_dir, peer_argv(peer_dir), {}, key);
  fs::remove_all(ours_dir);
  fs::remove_all(peer_dir);
  return out;
}

void export_png_row(const Setup& s, const Document& d) {
  const auto runs = into_folders(
      s, d, "png",
      [](const fs::path& dir) {
        return Json{
            {"cmd", "pdf_export_start"},
            {"args", {{"doc", 1}, {"options", {{"kind", "png"}, {"dpi", 150}}}, {"path", (dir / "page.png").string()}}},
            {"onEvent", true}};
      },
      [&](const fs::path& dir) {
        return std::vector<std::string>{"mutool",      "draw", "-q", "-r", "150", "-o", (dir / "%d.png").string(),
                                        d.pdf.string()};
      });
  const std::string figure = "all pages at 150 dpi to PNG (whole process)";
  const std::string goal = "<= 0.25x mutool draw (wall)";
  if (runs.ours_files != size_t(d.pages)) {
    print(not_measured(figure, goal, format("%zu files written for %d pages", runs.ours_files, d.pages)));
    return;
  }
  const double r = ratio(runs.ours.seconds, runs.peer.seconds);
  print({figure, wall_text(runs.ours), "mutool draw -o %d.png " + wall_text(runs.peer), r, goal,
         met(r >= 0 && r <= 0.25)});
}

void redaction_row(qv::bench::App& app, const Document& d) {
  const std::string figure = "redaction apply of \"" + d.word + "\"";
  const auto f = qv::bench::measure(app, d.pdf, {{"text", d.word}}, d.word, 1);
  if (f.hits == 0) {
    print(not_measured(figure, "<= 2x qpdf in out", "no hit found"));
    return;
  }
  const double r = ratio(f.apply, f.qpdf);
  print({format("redaction apply: \"%s\", %zu hits on %zu pages", d.word.c_str(), f.hits, f.pages),
         format("%.2f s wall", f.apply / 1000), format("qpdf in out %.2f s wall", f.qpdf / 1000), r,
         "<= 2x qpdf in out", met(r >= 0 && r <= 2)});
  print({"  redaction analysis: pdf_state answered meanwhile", format("%.3f s wall", f.state_during_analysis / 1000),
         format("(analysis %.2f s)", f.analyze / 1000), -1, "not held behind the analysis",
         met(f.state_during_analysis < 0.3 * f.analyze)});
}

// Print as the window asks for it, with this process standing in for the
// system print operation: the time from the command to the document handed
// to the operation (whose dialog the window shows then), and the first 100
// pages drawn as the operation asks for them, at 150 dpi, beside pdftoppm
// drawing the same pages.
void print_rows(qv::bench::App& app, const Document& d) {
  const std::string figure = "print of 100 pages: handed to the print dialog";
  const std::string goal = "<= 0.3 s after the command (wall)";
  std::optional<qv::PrintRequest> handed;
  double handed_at = 0;
  app.state().shell.print_document = [&](qv::PrintRequest request) {
    handed_at = qv::bench::now_ms();
    handed = std::move(request);
  };
  const auto opened = app.call("pdf_open", {{"path", d.pdf.string()}});
  if (!opened.ok) {
    print(not_measured(figure, goal, "open failed: " + opened.value.dump().substr(0, 160)));
    return;
  }
  const uint32_t doc = opened.value["id"];
  const double start = qv::bench::now_ms();
  const auto printed = app.call("pdf_print", {{"doc", doc}});
  if (!printed.ok || !handed) {
    print(not_measured(figure, goal, "pdf_print: " + printed.value.dump().substr(0, 160)));
    app.call("pdf_close", {{"doc", doc}});
    return;
  }
  const double to_dialog = (handed_at - start) / 1000;
  print({figure, format("%.3f s wall", to_dialog), "", -1, goal, met(to_dialog <= 0.3)});
  const uint32_t pages = std::min<uint32_t>(100, uint32_t(handed->page_sizes.size()));
  const double cpu_start = process_cpu_seconds();
  const auto wall = std::chrono::steady_clock::now();
  std::string failed;
  for (uint32_t p = 0; p < pages && failed.empty(); ++p) {
    auto page = handed->draw(p, float(kDpi150));
    if (!page) failed = format("page %u: ", p + 1) + page.error();
  }
  const double drawn_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  const double drawn_cpu = process_cpu_seconds() - cpu_start;
  app.call("pdf_close", {{"doc", doc}});
  handed.reset();
  if (!failed.empty()) {
    print(not_measured("  its pages drawn as the operation asks", "", failed));
    return;
  }
  const auto ppm = qv::bench::run_measured({"pdftoppm", "-f", "1", "-l", std::to_string(pages), "-r", "150",
                                            d.pdf.string(), (app.dir() / "print-ppm").string()});
  for (const auto& e : fs::directory_iterator(app.dir())) {
    if (e.path().filename().string().starts_with("print-ppm")) fs::remove(e.path());
  }
  print({format("  its first %u pages drawn at 150 dpi", pages),
         format("%.2f s wall, %.2f s CPU", drawn_wall, drawn_cpu),
         "pdftoppm -f 1 -l " + std::to_string(pages) + " " + wall_text(ppm), ratio(drawn_wall, ppm.seconds), "", ""});
}

void merge_split_rows(const Setup& s, const Document& d) {
  const fs::path ours = s.dir / "merged-ours.pdf", peer = s.dir / "merged-qpdf.pdf";
  const auto merged = qv::bench::best_cpu_of(
      2, s.invoke_argv(false),
      request(1, "pdf_merge_files", {{"paths", {d.pdf.string(), d.pdf.string()}}, {"path", ours.string()}}));
  const auto qpdf =
      qv::bench::best_cpu_of(2, {"qpdf", "--empty", "--pages", d.pdf.string(), d.pdf.string(), "--", peer.string()});
  const std::string merge_figure = format("merge two copies (%d pages, whole process)", 2 * d.pages);
  if (merged.out.find("\"pageCount\":" + std::to_string(2 * d.pages)) == std::string::npos) {
    print(not_measured(merge_figure, "<= 0.6x qpdf", "unexpected answer: " + merged.out.substr(0, 160)));
  } else {
    const double r = ratio(merged.cpu_seconds, qpdf.cpu_seconds);
    print({merge_figure, cpu_text(merged), "qpdf --empty --pages " + cpu_text(qpdf), r, "<= 0.6x qpdf",
           met(r >= 0 && r <= 0.6)});
  }
  fs::remove(ours);
  fs::remove(peer);

  const auto split = into_folders(
      s, d, "split",
      [](const fs::path& dir) {
        return Json{{"cmd", "pdf_pages_split"},
                    {"args", {{"doc", 1}, {"mode", {{"mode", "every"}, {"pages", 1}}}, {"dir", dir.string()}}}};
      },
      [&](const fs::path& dir) {
        return std::vector<std::string>{"qpdf", "--split-pages", d.pdf.string(), (dir / "p-%d.pdf").string()};
      },
      2, &Measured::cpu_seconds);
  const std::string split_figure = format("split into %d single pages (whole process)", d.pages);
  if (split.ours_files != size_t(d.pages)) {
    print(not_measured(split_figure, "<= 0.5x qpdf", format("%zu files written", split.ours_files)));
    return;
  }
  const double r = ratio(split.ours.cpu_seconds, split.peer.cpu_seconds);
  print({split_figure, cpu_text(split.ours), "qpdf --split-pages " + cpu_text(split.peer), r, "<= 0.5x qpdf",
         met(r >= 0 && r <= 0.5)});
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
    pixels_.assign(size_t(w) * size_t(h) * 4, 0);
    qv::pdfium::Bitmap bitmap(api_->FPDFBitmap_CreateEx(w, h, qv::pdfium::kBitmapBGRA, pixels_.data(), w * 4));
    api_->FPDFBitmap_FillRect(bitmap.get(), 0, 0, w, h, 0xFFFFFFFF);
    api_->FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, kAnnotationsRgba);
  }

 private:
  const qv::pdfium::Api* api_ = nullptr;
  qv::pdfium::PdfDocument doc_;
  std::vector<uint8_t> pixels_;
};

// Every page drawn through pdf_render and by PDFium alone, taking turns a
// few pages at a time, so that both meet the same load on a shared machine
// (one after the other, a busy minute during either moved the ratio by
// half). The bare render runs on this thread and is counted by its CPU;
// everything else the process spends is the engine's.
void engine_render_row(qv::bench::App& app, const Document& d) {
  const std::string figure = "all pages through pdf_render, raw RGBA (in process)";
  const std::string goal = "<= 1.5x PDFium's bare render";
  constexpr int kTurn = 100;  // pages drawn by one side before the other takes its turn
  const double start = process_cpu_seconds();
  double bare = 0;
  double t = thread_cpu_seconds();
  BareRender alone(d.pdf);
  bare += thread_cpu_seconds() - t;
  if (!alone.opened()) {
    print(not_measured(figure, goal, "PDFium alone could not open the file"));
    return;
  }
  const auto opened = app.call("pdf_open", {{"path", d.pdf.string()}});
  if (!opened.ok) {
    print(not_measured(figure, goal, "open failed: " + opened.value.dump().substr(0, 160)));
    return;
  }
  const uint32_t doc = opened.value["id"];
  double ours_wall = 0;
  for (int first = 0; first < d.pages; first += kTurn) {
    const int end = std::min(d.pages, first + kTurn);
    const auto wall = std::chrono::steady_clock::now();
    for (int p = first; p < end; ++p) {
      auto a = app.call("pdf_render", {{"doc", doc}, {"page", p}, {"scale", kDpi150}, {"format", "rgba"}});
      if (!a.ok) {
        print(not_measured(figure, goal, format("page %d: ", p + 1) + a.value.dump().substr(0, 160)));
        app.call("pdf_close", {{"doc", doc}});
        return;
      }
    }
    ours_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    t = thread_cpu_seconds();
    for (int p = first; p < end; ++p) alone.draw(p);
    bare += thread_cpu_seconds() - t;
  }
  const double ours = process_cpu_seconds() - start - bare;
  app.call("pdf_close", {{"doc", doc}});
  const double r = ratio(ours, bare);
  print({figure, format("%.2f s CPU (%.2f s wall)", ours, ours_wall), format("PDFium alone %.2f s CPU", bare), r, goal,
         met(r >= 0 && r <= 1.5)});
}

void optimise_row(const Setup& s, const Document& d) {
  const fs::path ours = s.dir / "opt-ours.pdf", qpdf_out = s.dir / "opt-qpdf.pdf",
                 mutool_out = s.dir / "opt-mutool.pdf";
  const auto o = qv::bench::run_measured(
      s.invoke_argv(),
      open_request(d.pdf) + request(2, "pdf_optimize_start",
                                    {{"doc", 1}, {"options", {{"level", "balanced"}, {"path", ours.string()}}}}, true));
  const auto q = qv::bench::run_measured({"qpdf", "--object-streams=generate", "--recompress-flate",
                                          "--compression-level=9", d.pdf.string(), qpdf_out.string()});
  const auto m = qv::bench::run_measured({"mutool", "clean", "-gggz", d.pdf.string(), mutool_out.string()});
  std::error_code ec;
  const uintmax_t ours_size = fs::file_size(ours, ec), q_size = fs::file_size(qpdf_out, ec),
                  m_size = fs::file_size(mutool_out, ec);
  const std::string figure = "optimise at balanced (whole process)";
  const std::string goal = "<= 1x qpdf time, size <= smaller peer";
  if (!fs::exists(ours)) {
    print(not_measured(figure, goal, "no output: " + o.out.substr(0, 160)));
  } else {
    const uintmax_t smaller = fs::exists(mutool_out) ? std::min(q_size, m_size) : q_size;
    const double r = ratio(o.cpu_seconds, q.cpu_seconds);
    print({figure, format("%.2f s CPU, %ju bytes", o.cpu_seconds, ours_size),
           format("qpdf %.2f s CPU, %ju B; mutool clean %ju B", q.cpu_seconds, q_size, m_size), r, goal,
           met(r >= 0 && r <= 1 && ours_size <= smaller)});
  }
  fs::remove(ours, ec);
  fs::remove(qpdf_out, ec);
  fs::remove(mutool_out, ec);
}

// A job started, Cancel sent half a second later, and the time from the Cancel
// to the job's final event; with how far its progress had come.
void cancel_row(const Setup& s, const Document& d, const std::string& what, const std::string& cmd, const Json& args) {
  const std::string figure = "Cancel of " + what + ": stopped";
  const std::string goal = "<= 0.5 s after the command (wall)";
  OpenSession o(s, d.pdf, false);
  if (!o.ok) {
    print(not_measured(figure, goal, "open failed: " + o.error));
    return;
  }
  Json job_args = args;
  job_args["doc"] = o.doc;
  const auto started = o.session.send(cmd, job_args, true);
  auto answer_only = started;
  answer_only.until_done = false;
  const auto answer = o.session.wait(answer_only);  // the job's id
  if (!answer.ok) {
    print(not_measured(figure, goal, "the job did not start: " + answer.value.dump().substr(0, 160)));
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto cancel_sent = std::chrono::steady_clock::now();
  o.session.call("pdf_job_cancel", {{"job", answer.value}});
  const auto final = o.session.wait(started, true);
  const double stopped = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancel_sent).count();
  const std::string type = final.events.empty() ? "" : final.events.back().value("type", std::string());
  std::string progress = "no progress reported";
  for (const auto& e : final.events) {
    if (e.value("type", std::string()) == "progress") {
      progress = format("progress %u of %u", e.value("done", 0u), e.value("total", 0u));
    }
  }
  if (type != "cancelled") {
    print(not_measured(figure, goal, "the job ended \"" + type + "\" instead of being cancelled (" + progress + ")"));
    return;
  }
  print({figure, format("%.3f s wall", stopped), "(no peer; last " + progress + ")", -1, goal, met(stopped <= 0.5)});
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
// beside pdftoppm drawing the same page.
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
  OpenSession o(s, bomb, false, false);
  if (!o.ok) {
    print(not_measured(figure, goal, "open failed: " + o.error));
    return;
  }
  const auto render = o.session.send("pdf_render", {{"doc", o.doc}, {"page", 0}, {"scale", 1.0}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto state = o.session.wait(o.session.send("pdf_state", {{"doc", o.doc}}));
  const auto rendered = o.session.wait(render);
  const auto ppm = qv::bench::run_measured({"pdftoppm", "-r", "72", "-png", bomb.string(), (s.dir / "bomb").string()});
  const bool refused = !rendered.ok && rendered.value.dump().find("PAGE_TOO_COMPLEX") != std::string::npos;
  const std::string answer = rendered.ok ? "drawn"
                             : refused   ? "refused"
                                         : "failed " + rendered.value.dump().substr(0, 60);
  print({figure, format("%s in %.2f s wall", answer.c_str(), rendered.ms / 1000), "pdftoppm " + wall_text(ppm),
         ratio(rendered.ms / 1000, ppm.seconds), goal, met(refused && rendered.ms <= 2000 && state.ms <= 300)});
  print({"  pdf_state sent 0.1 s after that render", format("answered in %.3f s wall", state.ms / 1000), "", -1,
         "answered meanwhile", met(state.ok && state.ms <= 300)});
  fs::remove(bomb);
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
  const bool in_process_part = group == "engine-render" || group == "redaction" || group == "print";
  return in_process_part && rows.find(",in-process,") != std::string::npos;
}

// The rows measured inside a process of the router's own (bench::App): in a
// child process, so that this one stays small. A child started from a large
// process reports that process's peak memory as its own (the kernel keeps
// the larger), which would spoil the peers' and qv-invoke's figures.
void in_process_rows(const Document& d, const std::string& rows) {
  const auto child = qv::test::run_process(
      {"/proc/self/exe", "--in-process", d.pdf.string(), std::to_string(d.pages), d.word, rows});
  std::fputs(child.out.c_str(), stdout);
  if (child.status != 0)
    print(not_measured("in-process rows", "", format("the child ended with status %d", child.status)));
}

int in_process_main(const Document& d, const std::string& rows) {
  qv::bench::App app;
  if (want_row(rows, "engine-render")) engine_render_row(app, d);
  if (want_row(rows, "redaction")) redaction_row(app, d);
  if (want_row(rows, "print")) print_rows(app, d);
  return 0;
}

// The page count as qpdf reads it.
int page_count(const fs::path& pdf) {
  return std::atoi(qv::bench::run_measured({"qpdf", "--show-npages", pdf.string()}).out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && !std::strcmp(argv[1], "--in-process")) {
    return in_process_main({"", argv[2], std::atoi(argv[3]), argv[4]}, argv[5]);
  }
  Setup s{QV_INVOKE_PATH, {}};
  std::string only;
  std::string rows;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--file") && i + 1 < argc) {
      only = argv[++i];
    } else if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
      rows = "," + std::string(argv[++i]) + ",";
    } else if (!std::strcmp(argv[i], "--invoke") && i + 1 < argc) {
      s.invoke = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--file manual|guide|generated] [--rows GROUP,...] [--invoke PATH]\n", argv[0]);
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

  const auto want = [&](const char* group) { return want_row(rows, group); };
  std::vector<Document> docs;
  if (only.empty() || only == "manual") {
    if (auto manual = qv::bench::reference_manual()) {
      docs.push_back({"R reference manual", *manual, page_count(*manual), "vector"});
    } else {
      std::printf("R reference manual: not measured: %s\n", manual.error().c_str());
    }
  }
  if (only.empty() || only == "guide") {
    const fs::path guide = dir / "guide-2412.pdf";
    if (qv::bench::make_large_guide(qv::bench::real_fixtures() / "reportlab-userguide.pdf", kGuideCopies, dir.path(),
                                    guide)) {
      docs.push_back({"merged guide", guide, 134 * kGuideCopies, "page"});
    } else {
      std::printf("merged guide: not measured: qpdf could not build it\n");
    }
  }
  for (const auto& d : docs) {
    std::printf("\n== %s: %s, %d pages, %ju bytes\n", d.label.c_str(), d.pdf.filename().c_str(), d.pages,
                std::uintmax_t(fs::file_size(d.pdf)));
    print_header();
    if (want("open")) open_rows(s, d);
    if (want("listing")) listing_rows(s, d);
    if (want("page-edits")) page_edit_rows(s, d);
    if (want("first-edit")) first_edit_rows(s, d);
    if (want("model-edits")) model_edit_rows(s, d);
    if (want("outline")) outline_rows(s, d);
    if (want("png")) export_png_row(s, d);
    if (want("in-process") || want("engine-render") || want("redaction") || want("print")) in_process_rows(d, rows);
    if (want("merge-split")) merge_split_rows(s, d);
    if (want("optimise")) optimise_row(s, d);
    if (want("cancel")) {
      cancel_row(s, d, "optimise", "pdf_optimize_start",
                 {{"options", {{"level", "balanced"}, {"path", (s.dir / "cancelled.pdf").string()}}}});
      fs::create_directories(s.dir / "cancelled");
      cancel_row(s, d, "export", "pdf_export_start",
                 {{"options", {{"kind", "png"}, {"dpi", 150}}}, {"path", (s.dir / "cancelled" / "page.png").string()}});
      fs::remove_all(s.dir / "cancelled");
    }
    if (want("memory")) memory_row(s, d);
  }
  if ((only.empty() || only == "generated") && want("bomb")) {
    std::printf("\n== generated\n");
    print_header();
    bomb_row(s, false);
    bomb_row(s, true);
  }
  std::printf("\nmachine at end: %s\n", qv::bench::machine_load().c_str());
  return 0;
}
