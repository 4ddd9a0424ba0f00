// Finding and applying redactions through qv-invoke, as a separate process,
// on the benchmark document: web addresses found by the preset over all 134
// pages, then every hit redacted.

#include <sstream>

#include "redact_env.h"

namespace qv::test {
namespace {

// Parsing runs with exceptions off, so a line that is not JSON comes back as discarded and is
// skipped without ending the test.
std::vector<Json> output_lines(const ProcessResult& r) {
  std::vector<Json> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

// Keeps the payloads of one command's events in the order they were printed. Both keys are checked
// before they are read, because indexing a const Json with an absent key is undefined; plain
// answers have no event and drop out.
std::vector<Json> events_of(const std::vector<Json>& lines, int id) {
  std::vector<Json> out;
  for (const auto& l : lines) {
    if (l.contains("event") && l.contains("id") && l["id"] == id) out.push_back(l["event"]);
  }
  return out;
}

TEST(QvInvokeRedact, FindThenApplyOnTheUserGuide) {
  TempDir dir;
  const std::string path = real_fixture("reportlab-userguide.pdf").string();
  // The later commands name document 1, so the open has to come first and get that number.
  auto first = run_qv_invoke({Json{{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", path}}}}.dump(),
                              Json{{"id", 2},
                                   {"cmd", "pdf_redact_find_start"},
                                   {"args", {{"doc", 1}, {"query", {{"presets", {"url"}}}}}},
                                   {"onEvent", true}}
                                  .dump()},
                             {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(first.status, 0);
  auto events = events_of(output_lines(first), 2);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.size(), 135u);  // 134 progress events and "done"
  // The last event closes the job and holds the complete list of hits.
  const Json& done = events.back();
  ASSERT_EQ(done["type"], "done") << done.dump();
  Json hits = done["result"];
  ASSERT_GE(hits.size(), 10u);
  for (const auto& hit : hits) EXPECT_EQ(hit["source"], "url");

  // A new process knows nothing of the first one's documents, so the file is opened again. The
  // hits go back in unchanged as marks, which ties the find result to the form that the analyze
  // and apply commands read.
  auto second =
      run_qv_invoke({Json{{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", path}}}}.dump(),
                     Json{{"id", 2}, {"cmd", "pdf_redact_analyze"}, {"args", {{"doc", 1}, {"marks", hits}}}}.dump(),
                     Json{{"id", 3},
                          {"cmd", "pdf_redact_apply_start"},
                          {"args", {{"doc", 1}, {"marks", hits}, {"options", {{"overlayText", "URL"}}}}},
                          {"onEvent", true}}
                         .dump()},
                    {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(second.status, 0);
  auto lines = output_lines(second);
  for (const auto& l : lines) {
    if (l.contains("id") && l["id"] == 2 && !l.contains("event")) {
      // Nothing beyond the marks would go but the links under them; a web
      // address that the document information or a link's action also
      // holds is reported as such.
      ASSERT_TRUE(l["ok"].is_array()) << l.dump();
      // One entry with the reason links is enough; the other three reasons are allowed but not
      // required.
      bool links = false;
      for (const auto& entry : l["ok"]) {
        for (const auto& reason : entry["reasons"]) {
          EXPECT_TRUE(reason == "annotations" || reason == "info" || reason == "xmp" || reason == "links")
              << l.dump();
          links = links || reason == "links";
        }
      }
      EXPECT_TRUE(links) << l.dump();
    }
  }
  auto apply = events_of(lines, 3);
  ASSERT_FALSE(apply.empty());
  // The events here are not const, so a final event without a result reads as null, and the next
  // check prints that event.
  const Json& result = apply.back()["result"];
  ASSERT_TRUE(result.is_object()) << apply.back().dump();
  EXPECT_GE(result["stats"]["glyphs"].get<int>(), 200);
  EXPECT_EQ(result["forced"], Json::array());
  EXPECT_EQ(result["state"]["undoLabel"], "redact");
  // The total must equal the number of events before the final one: with 4 events in all, the
  // first has to read done 0 of 3.
  EXPECT_EQ(apply.front(), (Json{{"type", "progress"}, {"done", 0}, {"total", apply.size() - 1}}));
}

}  // namespace
}  // namespace qv::test
