// Editing large documents through one running qv-invoke, command by
// command, as the front end drives it:
//  - the 134-page guide merged from 18 copies (2,412 pages, object streams
//    after a `qpdf --object-streams=generate` pass): rotate, delete,
//    reorder, crop, undo and redo, each beside qpdf doing the same page edit
//    on the same file; an annotation add right after a rotation and a
//    rotation right after an annotation add; then the memory of 20 history
//    steps beside the open document without history;
//  - a generated 1,000-page document with 5,000 annotations and a 40-field
//    form: annotation add, update and delete, form set, stamp and form
//    listings (first and again), beside `qpdf --json` reading the same file.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "invoke_session.h"
#include "page_pdfs.h"
#include "router_client.h"
#include "support/test_support.h"

using qv::Json;

namespace {

constexpr int kCopies = 18;

struct Row {
  std::string what;
  double ours_ms = 0;
  double peer_ms = -1;
  std::string peer;
  double goal_ms = 0;  // 0: no goal (the first listing reads the document)
};

std::string verdict(const Row& r) {
  if (r.goal_ms <= 0) return "(no goal)";
  char text[64];
  std::snprintf(text, sizeof text, "goal <= %.0f ms %s", r.goal_ms, r.ours_ms <= r.goal_ms ? "met" : "MISSED");
  return text;
}

void print(const Row& r) {
  if (r.peer_ms >= 0) {
    std::printf("%-42s ours %8.1f ms | %-30s %8.1f ms | ratio %5.2f | %s\n", r.what.c_str(), r.ours_ms,
                r.peer.c_str(), r.peer_ms, r.peer_ms > 0 ? r.ours_ms / r.peer_ms : 0.0, verdict(r).c_str());
  } else {
    std::printf("%-42s ours %8.1f ms | %-30s %8s    | %13s | %s\n", r.what.c_str(), r.ours_ms, r.peer.c_str(), "", "",
                verdict(r).c_str());
  }
}

double peer_ms(const std::vector<std::string>& argv) { return qv::bench::best_of(3, argv).seconds * 1000; }

// The best of three timings of one command (each call followed by `after`,
// untimed, which puts the document back when needed).
template <class Call, class After>
double best_of_three(Call call, After after) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    auto reply = call();
    if (!reply.ok) {
      std::fprintf(stderr, "command failed: %s\n", reply.value.dump().c_str());
      std::exit(1);
    }
    times.push_back(reply.ms);
    after();
  }
  return qv::bench::best(times);
}

}  // namespace

// An optional argument names another qv-invoke to measure (an older build).
int main(int argc, char** argv) {
  const std::string invoke = argc > 1 ? argv[1] : QV_INVOKE_PATH;
  if (!qv::bench::have_tool("qpdf")) {
    std::fprintf(stderr, "qpdf is needed\n");
    return 1;
  }
  qv::test::TempDir dir;
  const auto big = dir / "guide-2412.pdf";
  if (!qv::bench::make_large_guide(qv::bench::real_fixtures() / "reportlab-userguide.pdf", kCopies, dir.path(), big)) {
    std::fprintf(stderr, "cannot build the merged guide\n");
    return 1;
  }
  const auto out = (dir / "peer.pdf").string();
  std::printf("page edits on %s: %d pages, %ju bytes\n", big.filename().c_str(), 134 * kCopies,
              std::uintmax_t(std::filesystem::file_size(big)));

  qv::bench::InvokeSession s({invoke, "--sequential", "--data-dir", (dir / "data").string()});
  auto opened = s.call("pdf_open", {{"path", big.string()}});
  if (!opened.ok) {
    std::fprintf(stderr, "open failed: %s\n", opened.value.dump().c_str());
    return 1;
  }
  const uint32_t doc = opened.value["id"];
  // A user looks at the document before editing it.
  for (int p = 0; p < 4; ++p) s.call("pdf_render", {{"doc", doc}, {"page", p}, {"scale", 1.0}});
  const long rss_open = s.rss_kb();

  auto undo = [&] { s.call("pdf_undo", {{"doc", doc}}); };
  std::vector<Row> rows;
  rows.push_back({"rotate page 1", best_of_three([&] {
                    return s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", 90}});
                  }, undo),
                  peer_ms({"qpdf", big.string(), "--rotate=+90:1", out}), "qpdf --rotate", 200});
  rows.push_back({"delete page 2", best_of_three([&] {
                    return s.call("pdf_pages_delete", {{"doc", doc}, {"pages", {1}}});
                  }, undo),
                  peer_ms({"qpdf", big.string(), "--pages", ".", "1,3-z", "--", out}), "qpdf --pages 1,3-z", 200});
  Json order = Json::array();
  order.push_back(1);
  order.push_back(0);
  for (int i = 2; i < 134 * kCopies; ++i) order.push_back(i);
  rows.push_back({"reorder pages 1 and 2", best_of_three([&] {
                    return s.call("pdf_pages_reorder", {{"doc", doc}, {"order", order}});
                  }, undo),
                  peer_ms({"qpdf", big.string(), "--pages", ".", "2,1,3-z", "--", out}), "qpdf --pages 2,1,3-z", 200});
  rows.push_back({"crop page 3", best_of_three([&] {
                    return s.call("pdf_pages_crop", {{"doc", doc}, {"pages", {2}}, {"margins", {10, 10, 10, 10}}});
                  }, undo),
                  -1, "(qpdf has no crop)", 200});

  // An edit after another: PDFium's document no longer equals its bytes.
  rows.push_back({"rotate page 1 after an edit", best_of_three([&] {
                    s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {5}}, {"degrees", 90}});
                    return s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", 90}});
                  }, [&] { undo(); undo(); }),
                  rows[0].peer_ms, "qpdf --rotate", 200});
  {
    Json spec = {{"kind", "square"}, {"rect", {100, 100, 200, 150}}, {"color", "#00ff00"}};
    const double qpdf_pages = peer_ms({"qpdf", "--json", "--json-key=pages", big.string()});
    // As a user meets them: the annotations listed first (the file is read),
    // then one added, then the listing shown again; each timed once.
    const double first_list = s.call("pdf_annotate_list", {{"doc", doc}}).ms;
    const double first_add = s.call("pdf_annotate_add", {{"doc", doc}, {"page", 5}, {"spec", spec}}).ms;
    const double list_again = s.call("pdf_annotate_list", {{"doc", doc}}).ms;
    undo();
    rows.push_back({"annotation add", best_of_three([&] {
                      return s.call("pdf_annotate_add", {{"doc", doc}, {"page", 5}, {"spec", spec}});
                    }, undo),
                    qpdf_pages, "qpdf --json pages", 300});
    rows.push_back({"annotation list (first)", first_list, qpdf_pages, "qpdf --json pages", 0});
    rows.push_back({"annotation add after the first listing", first_add, qpdf_pages, "qpdf --json pages", 300});
    rows.push_back({"annotation list after an annotation add", list_again, qpdf_pages, "qpdf --json pages", 300});
  }

  // Undo of the second of two edits (the current content is first saved as
  // PDFium's update), then its redo.
  std::vector<double> undos, redos;
  for (int i = 0; i < 3; ++i) {
    s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {5}}, {"degrees", 90}});
    s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", 90}});
    undos.push_back(s.call("pdf_undo", {{"doc", doc}}).ms);
    redos.push_back(s.call("pdf_redo", {{"doc", doc}}).ms);
    undo();
    undo();
  }
  s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", 90}});
  rows.push_back({"undo", qv::bench::best(undos), rows[0].peer_ms, "qpdf --rotate", 200});
  rows.push_back({"redo", qv::bench::best(redos), rows[0].peer_ms, "qpdf --rotate", 200});
  for (const auto& r : rows) print(r);

  // 20 steps held (one rotation undone above stays as the 21st state).
  for (int i = 0; i < 19; ++i) s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {i}}, {"degrees", 90}});
  const long rss_steps = s.rss_kb();
  const double held = double(rss_steps - rss_open) / 1024.0;
  std::printf("memory: open document %.1f MiB (process); with 20 history steps %.1f MiB, %.1f MiB more "
              "(history / open document %.2f, goal <= 2.00 %s)\n",
              rss_open / 1024.0, rss_steps / 1024.0, held, held / (rss_open / 1024.0),
              held <= 2 * (rss_open / 1024.0) ? "met" : "MISSED");
  // The mixed sequence a user makes: page edits and annotations in turn,
  // each timed alone, then all undone. Timed after the memory figure, so
  // that it counts what the history holds and not what these edits left to
  // the allocator. The first object-model edit reads the file (as the first
  // listing does): it is printed apart, without a goal.
  {
    Json spec = {{"kind", "square"}, {"rect", {100, 100, 200, 150}}, {"color", "#00ff00"}};
    auto rotate = [&](int page) { return s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {page}}, {"degrees", 90}}); };
    auto annotate = [&](int page) { return s.call("pdf_annotate_add", {{"doc", doc}, {"page", page}, {"spec", spec}}); };
    std::vector<double> annotations, rotations, listings;
    int steps = 0;
    for (int i = 0; i < 4; ++i) {
      rotate(i);
      annotations.push_back(annotate(5 + i).ms);
      rotations.push_back(rotate(i).ms);
      listings.push_back(s.call("pdf_annotate_list", {{"doc", doc}}).ms);
      steps += 3;
    }
    for (int i = 0; i < steps; ++i) undo();
    const double first = annotations.front();
    annotations.erase(annotations.begin());
    std::vector<Row> mixed;
    mixed.push_back({"first annotation after page edits", first, rows[5].peer_ms, "qpdf --json pages", 0});
    mixed.push_back({"annotation add after a page edit", qv::bench::best(annotations), rows[5].peer_ms,
                     "qpdf --json pages", 300});
    mixed.push_back({"rotate after an annotation edit", qv::bench::best(rotations), rows[0].peer_ms, "qpdf --rotate",
                     200});
    mixed.push_back({"annotation list after a page edit", qv::bench::best(listings), rows[5].peer_ms,
                     "qpdf --json pages", 300});
    for (const auto& r : mixed) print(r);
  }
  // Content edits regenerate a page's content, which has PDFium load the
  // whole document: the step keeps only what the page reaches, and the next
  // page edit reads no more than that.
  {
    Json text = {{"x", 72}, {"y", 72}, {"text", "Added line"}, {"size", 14}, {"color", "#ff0000"}};
    auto add_text = [&] { return s.call("pdf_content_add_text", {{"doc", doc}, {"page", 0}, {"spec", text}}); };
    add_text();  // the first text of a session also prepares its font
    undo();
    std::vector<Row> content;
    content.push_back({"add text", best_of_three(add_text, undo), -1, "(no peer)", 0});
    content.push_back({"rotate after adding text", best_of_three([&] {
                         add_text();
                         return s.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {1}}, {"degrees", 90}});
                       }, [&] { undo(); undo(); }),
                       rows[0].peer_ms, "qpdf --rotate", 200});
    for (const auto& r : content) print(r);
  }
  s.call("pdf_close", {{"doc", doc}});

  // Annotations, forms and stamps on a generated document.
  const auto annotated = dir / "annotated-form.pdf";
  qv::test::write_file(annotated, qv::bench::make_annotated_form(1000, 5, 40));
  std::printf("\nannotation and form edits on a generated document: 1,000 pages, 5,000 annotations, 40 fields, "
              "%ju bytes\n",
              std::uintmax_t(std::filesystem::file_size(annotated)));
  const double qpdf_json = peer_ms({"qpdf", "--json", "--json-key=pages", annotated.string()});
  auto second = s.call("pdf_open", {{"path", annotated.string()}});
  const uint32_t d2 = second.value["id"];
  std::vector<Row> model_rows;
  auto first_annots = s.call("pdf_annotate_list", {{"doc", d2}});
  model_rows.push_back({"annotation list (first)", first_annots.ms, qpdf_json, "qpdf --json pages", 0});
  auto first_forms = s.call("pdf_forms_list", {{"doc", d2}});
  model_rows.push_back({"form list (first)", first_forms.ms, qpdf_json, "qpdf --json pages", 0});
  auto first_stamps = s.call("pdf_stamp_list", {{"doc", d2}});
  model_rows.push_back({"stamp list (first)", first_stamps.ms, qpdf_json, "qpdf --json pages", 0});

  Json spec = {{"kind", "square"}, {"rect", {100, 100, 200, 150}}, {"color", "#00ff00"}};
  model_rows.push_back({"annotation add after the first listings",
                        s.call("pdf_annotate_add", {{"doc", d2}, {"page", 5}, {"spec", spec}}).ms, qpdf_json,
                        "qpdf --json pages", 300});
  s.call("pdf_undo", {{"doc", d2}});
  model_rows.push_back({"annotation add", best_of_three([&] {
                          return s.call("pdf_annotate_add", {{"doc", d2}, {"page", 5}, {"spec", spec}});
                        }, [] {}),
                        qpdf_json, "qpdf --json pages", 300});
  auto listed = s.call("pdf_annotate_list", {{"doc", d2}});
  std::string target;
  for (const auto& a : listed.value) {
    if (a.value("page", -1) == 5 && a.value("color", std::string()) == "#00ff00") target = a.value("id", std::string());
  }
  Json update = {{"kind", "square"}, {"rect", {110, 110, 210, 160}}, {"color", "#0000ff"}};
  model_rows.push_back({"annotation update", best_of_three([&] {
                          return s.call("pdf_annotate_update", {{"doc", d2}, {"id", target}, {"spec", update}});
                        }, [] {}),
                        qpdf_json, "qpdf --json pages", 300});
  model_rows.push_back({"annotation delete", best_of_three([&] {
                          return s.call("pdf_annotate_delete", {{"doc", d2}, {"ids", {target}}});
                        }, [&] { s.call("pdf_undo", {{"doc", d2}}); }),
                        qpdf_json, "qpdf --json pages", 300});
  auto fields = s.call("pdf_forms_list", {{"doc", d2}});
  const std::string field = fields.value.empty() ? "" : fields.value[0].value("id", std::string());
  int n = 0;
  model_rows.push_back({"form set", best_of_three([&] {
                          return s.call("pdf_forms_set", {{"doc", d2}, {"field", field},
                                                          {"input", {{"value", "text " + std::to_string(++n)}}}});
                        }, [] {}),
                        qpdf_json, "qpdf --json pages", 300});
  s.call("pdf_annotate_list", {{"doc", d2}});
  model_rows.push_back({"stamp list (after an edit, listed)", best_of_three([&] {
                          return s.call("pdf_stamp_list", {{"doc", d2}});
                        }, [] {}),
                        qpdf_json, "qpdf --json pages", 300});
  model_rows.push_back({"form list (again)", best_of_three([&] {
                          return s.call("pdf_forms_list", {{"doc", d2}});
                        }, [] {}),
                        qpdf_json, "qpdf --json pages", 300});
  for (const auto& r : model_rows) print(r);
  s.call("pdf_close", {{"doc", d2}});
  return 0;
}
