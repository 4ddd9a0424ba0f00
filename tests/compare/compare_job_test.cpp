// pdf_compare_start and pdf_compare_overlay end to end through the router.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/app_state.h"
#include "pdf/engine/engine.h"
#include "support/engine_gate.h"
#include "support/harness.h"
#include "support/mini_pdf.h"

namespace qv {
namespace {

using test::Answer;
using test::Harness;

// Runs compares through the command router on small PDFs written to a temporary directory. A test
// opens its documents with open_text, passes their ids to run, which collects the job's events up
// to the last one, and takes the result or the progress counts out of that list. Tests of refusal,
// cancelling and the overlay call the harness directly, since they need the first answer or the
// time before the job ends.
class CompareJob : public ::testing::Test {
 protected:
  uint32_t open_text(const std::string& name, const std::vector<std::vector<std::string>>& pages) {
    auto path = dir_ / name;
    test::write_file(path, test::text_pdf(pages));
    return h_.open(path);
  }
  // Starts a compare and waits for its final event.
  std::vector<Json> run(uint32_t a, uint32_t b, Json options = nullptr) {
    // Null options leave the key out of the call altogether, which is how the tests ask for the
    // defaults.
    Json args = {{"a", a}, {"b", b}};
    if (!options.is_null()) args["options"] = options;
    auto rec = h_.start("pdf_compare_start", args, true);
    Answer started = rec->wait();
    EXPECT_TRUE(started.ok()) << started.value.dump();
    return rec->wait_events();
  }
  // The result travels in the last event. If the job ended otherwise, the failure message prints
  // that event, with its code.
  static Json result_of(const std::vector<Json>& events) {
    EXPECT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "done") << events.back().dump();
    return events.back()["result"];
  }
  // Gives the done counts in the order they were sent. The total is taken from the last progress
  // event and stays as the caller set it when there was none.
  static std::vector<uint32_t> progress_done(const std::vector<Json>& events, uint32_t* total = nullptr) {
    std::vector<uint32_t> out;
    for (const auto& e : events) {
      if (e["type"] == "progress") {
        out.push_back(e["done"].get<uint32_t>());
        if (total) *total = e["total"].get<uint32_t>();
      }
    }
    return out;
  }
  EngineShared& queue() { return *h_.app().engine->shared; }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the harness
  // that has files in it open.
  test::TempDir dir_;
  Harness h_;
};

TEST_F(CompareJob, IdenticalDocumentsHaveNoChanges) {
  const std::vector<std::vector<std::string>> pages = {{"alpha beta"}, {"gamma delta"}};
  uint32_t a = open_text("a.pdf", pages), b = open_text("b.pdf", pages);
  // No options, an empty object and an empty array must all mean the same: the visual pass is on.
  for (Json options : {Json(nullptr), Json::object(), Json::array()}) {
    auto events = run(a, b, options);
    Json result = result_of(events);
    EXPECT_EQ(result["pagesA"], 2);
    EXPECT_EQ(result["pagesB"], 2);
    EXPECT_EQ(result["pairs"], Json::parse("[[0,0],[1,1]]"));
    EXPECT_EQ(result["changes"], Json::array());
    uint32_t total = 0;
    // Progress starts with a 0 before any work is counted, then rises by one per step without gaps
    // or repeats.
    EXPECT_EQ(progress_done(events, &total), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(total, 6u);  // 2 + 2 pages and 2 visual pairs
  }
}

TEST_F(CompareJob, WordChangeWithAndWithoutVisual) {
  uint32_t a = open_text("a.pdf", {{"the cat sat"}}), b = open_text("b.pdf", {{"the dog sat"}});
  // Options can be given by name or by position. Both of the first two turn the visual pass off.
  for (Json options : {Json::parse(R"({"visual":false})"), Json::parse("[false]"), Json(nullptr)}) {
    auto events = run(a, b, options);
    Json result = result_of(events);
    ASSERT_EQ(result["changes"].size(), 1u) << result.dump();
    Json c = result["changes"][0];
    EXPECT_EQ(c["id"], 1);
    EXPECT_EQ(c["kind"], "changed");
    EXPECT_EQ(c["pageA"], 0);
    EXPECT_EQ(c["pageB"], 0);
    EXPECT_EQ(c["textA"], "cat");
    EXPECT_EQ(c["textB"], "dog");
    ASSERT_EQ(c["rectsA"].size(), 1u);
    // The word lies on the first line, 72 pt from the left, about 72 pt from the top.
    EXPECT_NEAR(c["rectsA"][0]["y"].get<double>(), 72 - 9, 4);
    uint32_t total = 0;
    auto done = progress_done(events, &total);
    // One page of each document makes 2 steps; the visual pass adds 1 for the single pair.
    EXPECT_EQ(total, options.is_null() ? 3u : 2u);
    EXPECT_EQ(done.back(), total);
  }
}

TEST_F(CompareJob, PageLevelChangesAndTheirOrder) {
  std::vector<std::string> long_page;
  std::string line;
  // 45 words, more than the 40 that a page-level change quotes.
  for (int i = 0; i < 45; ++i) line += "w" + std::to_string(i) + " ";
  long_page.push_back(line);
  uint32_t a = open_text("a.pdf", {{"one one"}, {"two two"}});
  uint32_t b = open_text("b.pdf", {long_page, {"one one"}, {"two two"}});
  auto events = run(a, b);
  Json result = result_of(events);
  // The long page shares no word with the others, so it stays unpaired and the two old pages pair
  // one place further on.
  EXPECT_EQ(result["pairs"], Json::parse("[[null,0],[0,1],[1,2]]"));
  ASSERT_GE(result["changes"].size(), 1u);
  Json added = result["changes"][0];
  EXPECT_EQ(added["kind"], "pageAdded");
  // The pair has null for this side, but the change still carries a page number in A, here 0.
  EXPECT_EQ(added["pageA"], 0);
  EXPECT_EQ(added["pageB"], 0);
  std::string expected;
  // The quote is the words w0 to w39 joined by single spaces, with nothing to show that five more
  // were cut.
  for (int i = 0; i < 40; ++i) expected += (i ? " w" : "w") + std::to_string(i);
  EXPECT_EQ(added["textB"], expected);
  EXPECT_EQ(added["textA"], "");

  // With the documents swapped, the same page counts as deleted, and pageB is now the side without
  // a real partner.
  auto reverse = result_of(run(b, a, Json::parse(R"({"visual":false})")));
  ASSERT_GE(reverse["changes"].size(), 1u);
  EXPECT_EQ(reverse["changes"][0]["kind"], "pageDeleted");
  EXPECT_EQ(reverse["changes"][0]["pageB"], 0);
}

// A page taken out and another put in its place (the page count unchanged)
// shows as one page deleted and one added, not as every word of the page
// changed, even where every page shares running heads and common words.
// Which pages those are is read back by pdftotext.
TEST_F(CompareJob, APageReplacedIsDeletedAndAdded) {
  // Pages differ only in the topic, which occurs twice on each. All other words are common to
  // every page and must not be enough to pair two of them.
  auto page = [](const std::string& topic) {
    return std::vector<std::string>{"Annual report of the society", "The " + topic + " of the year is given in the",
                                    "table below, with the " + topic + " figures of the last year"};
  };
  std::vector<std::vector<std::string>> pages;
  for (const char* topic : {"income", "membership", "library", "garden", "journal", "travel"}) pages.push_back(page(topic));
  test::write_file(dir_ / "a.pdf", test::text_pdf(pages));
  test::write_file(dir_ / "other.pdf", test::text_pdf({page("weather")}));
  // Page 3 replaced by another document's page, as a user would do it.
  auto made = test::run_process({"qpdf", "--empty", "--pages", (dir_ / "a.pdf").string(), "1-2",
                                 (dir_ / "other.pdf").string(), "1", (dir_ / "a.pdf").string(), "4-6", "--",
                                 (dir_ / "b.pdf").string()});
  ASSERT_EQ(made.status, 0) << made.out;
  const uint32_t a = h_.open(dir_ / "a.pdf"), b = h_.open(dir_ / "b.pdf");
  Json result = result_of(run(a, b, Json::parse(R"({"visual":false})")));
  // Page 3 has index 2 in both documents. It appears as two half pairs, the added one first, and
  // the pages after it keep their partners.
  EXPECT_EQ(result["pairs"], Json::parse("[[0,0],[1,1],[null,2],[2,null],[3,3],[4,4],[5,5]]")) << result.dump();
  ASSERT_EQ(result["changes"].size(), 2u) << result.dump();
  // Keyed by kind, so the order of the two changes is left open.
  std::map<std::string, Json> by_kind;
  for (const Json& c : result["changes"]) by_kind[c["kind"].get<std::string>()] = c;
  ASSERT_TRUE(by_kind.contains("pageDeleted") && by_kind.contains("pageAdded")) << result.dump();
  // The result counts pages from 0 and pdftotext from 1, hence the + 1.
  auto text_of = [&](const char* file, int page) {
    const std::string p = std::to_string(page + 1);
    return test::run_process({"pdftotext", "-f", p, "-l", p, (dir_ / file).string(), "-"}).out;
  };
  EXPECT_NE(text_of("a.pdf", by_kind["pageDeleted"]["pageA"]).find("library"), std::string::npos);
  EXPECT_NE(text_of("b.pdf", by_kind["pageAdded"]["pageB"]).find("weather"), std::string::npos);
}

TEST_F(CompareJob, SameDocumentIsRefusedWithoutAJob) {
  uint32_t a = open_text("a.pdf", {{"x"}});
  auto rec = h_.start("pdf_compare_start", {{"a", a}, {"b", a}}, true);
  Answer answer = rec->wait();
  EXPECT_EQ(answer.code(), "SAME_DOCUMENT");
  EXPECT_EQ(answer.value["message"], "SAME_DOCUMENT");
  // The absence of an event cannot be waited for, so this leaves time for a job started by mistake
  // to send one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(rec->events().empty());
}

TEST_F(CompareJob, UnreadableArgumentsAreRejected) {
  // No document is open here, so the rejection must come from reading the arguments, before any
  // document is looked up.
  auto options = h_.start("pdf_compare_start", {{"a", 1}, {"b", 2}, {"options", 5}}, true)->wait();
  EXPECT_EQ(options.kind, Answer::Kind::Rejected);
  EXPECT_NE(options.value.get<std::string>().find("expected struct CompareOptions"), std::string::npos);
  auto missing = h_.start("pdf_compare_start", {{"a", 1}}, true)->wait();
  EXPECT_EQ(missing.value, "command pdf_compare_start missing required key b");
}

TEST_F(CompareJob, ClosedDocumentFailsTheJob) {
  uint32_t a = open_text("a.pdf", {{"x"}});
  // An unknown id does not refuse the start: run still expects an accepted call, and the error
  // arrives as the job's only event, with no progress before it.
  auto events = run(a, 999);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Json::parse(R"({"type":"failed","code":"DOCUMENT_NOT_FOUND"})"));
}

TEST_F(CompareJob, CancelWhilePageWordsAreRead) {
  uint32_t a = open_text("a.pdf", {{"x"}, {"y"}}), b = open_text("b.pdf", {{"x"}, {"y"}});
  uint64_t id = 0;
  std::shared_ptr<test::CallRecord> rec;
  {
    // The gate lasts until the end of this block and keeps the job's engine request queued, so the
    // cancel arrives before the work is done. The record is declared outside because its events
    // are awaited after the gate is gone.
    test::EngineGate gate(queue());
    rec = h_.start("pdf_compare_start", {{"a", a}, {"b", b}}, true);
    id = rec->wait().value.get<uint64_t>();
    while (gate.queued_classes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One request is waiting although four pages are to be read.
    EXPECT_EQ(gate.queued_classes(), std::vector<int>{3});
    EXPECT_EQ(h_.call("pdf_job_cancel", {{"job", id}}).value, true);
  }
  auto events = rec->wait_events();
  EXPECT_EQ(events.back(), Json::parse(R"({"type":"cancelled"})"));
  for (const auto& e : events) EXPECT_NE(e["type"], "done");
  // Cancelling answers true only while the job is there to cancel; once it has ended, the same id
  // gives false.
  EXPECT_EQ(h_.call("pdf_job_cancel", {{"job", id}}).value, false);
}

TEST_F(CompareJob, OverlayAnswersAMaskInTheRawRenderForm) {
  uint32_t a = open_text("a.pdf", {{"the cat sat"}}), b = open_text("b.pdf", {{"the dog sat"}});
  // Unlike pdf_compare_start, the overlay accepts the same document on both sides. At scale 1.5 a
  // page of 612 × 792 points becomes 918 × 1188 pixels.
  Answer same = h_.call("pdf_compare_overlay", {{"a", a}, {"pageA", 0}, {"b", a}, {"pageB", 0}, {"scale", 1.5}});
  ASSERT_EQ(same.kind, Answer::Kind::Bytes) << same.value.dump();
  const auto& bytes = *same.bytes;
  // An 8-byte header comes before 4 bytes per pixel: the width at offset 0 and the height at
  // offset 4, low byte first. 918 is 0x0396, so it starts with 96 03.
  ASSERT_EQ(bytes.size(), 8u + 918u * 1188u * 4u);
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 918);
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 1188);
  EXPECT_TRUE(std::all_of(bytes.begin() + 8, bytes.end(), [](uint8_t v) { return v == 0; }));

  Answer diff = h_.call("pdf_compare_overlay", {{"a", a}, {"pageA", 0}, {"b", b}, {"pageB", 0}, {"scale", 1}});
  ASSERT_EQ(diff.kind, Answer::Kind::Bytes);
  size_t marked = 0;
  // Starts past the header and looks at the fourth byte of each pixel, which is 140 where the
  // pages differ and 0 in the equal pages above.
  for (size_t i = 8; i + 3 < diff.bytes->size(); i += 4) marked += (*diff.bytes)[i + 3] == 140;
  EXPECT_GT(marked, 10u);

  struct Bad {
    Json args;
    const char* code;
  };
  // Scale 8 itself is allowed: it passes the range check that 8.0001 fails, and is refused only
  // for the size of the picture. Page index 1 is out of range because each document has a single
  // page, index 0.
  const Bad bad[] = {
      {{{"a", a}, {"pageA", 0}, {"b", b}, {"pageB", 0}, {"scale", 8.0001}}, "INVALID_SCALE"},
      {{{"a", a}, {"pageA", 0}, {"b", b}, {"pageB", 0}, {"scale", 0}}, "INVALID_SCALE"},
      {{{"a", a}, {"pageA", 1}, {"b", b}, {"pageB", 0}, {"scale", 1}}, "PAGE_OUT_OF_RANGE"},
      {{{"a", 77}, {"pageA", 0}, {"b", b}, {"pageB", 0}, {"scale", 1}}, "DOCUMENT_NOT_FOUND"},
      // 612 × 792 points at scale 8 is 31 million pixels a page: above the renderer's cap.
      {{{"a", a}, {"pageA", 0}, {"b", b}, {"pageB", 0}, {"scale", 8}}, "RENDER_TOO_LARGE"},
  };
  for (const Bad& c : bad) EXPECT_EQ(h_.call("pdf_compare_overlay", c.args).code(), c.code) << c.args.dump();
}

}  // namespace
}  // namespace qv
