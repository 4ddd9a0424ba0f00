/*
 * Runs searches through the app's command interface against small generated PDFs and checks the
 * events they send back. Starting a search only answers with its id; the pages are then read on
 * the engine in turns of up to six, each turn a class-3 job. Hits are sent page by page, a
 * progress event closes a turn, and a done or failed event ends the search. Tests that depend on
 * what happens between turns hold the engine with a gate or a blocking job, so the order of jobs
 * is fixed and not a matter of timing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pdf/engine/engine.h"
#include "pdf/search/search.h"
#include "support/engine_gate.h"
#include "support/harness.h"
#include "support/hostile_pdf.h"
#include "support/mini_pdf.h"

namespace qv {
namespace {

struct SearchCommand : ::testing::Test {
  test::Harness h;
  test::TempDir dir;
  EngineShared& queue() { return *h.app().engine->shared; }
  // Each inner list is one page and each string in it one line of text. Opening under the same
  // name again overwrites the earlier file.
  uint32_t open_pages(std::vector<std::vector<std::string>> pages, const std::string& name = "s.pdf") {
    test::write_file(dir / name, test::text_pdf(pages));
    return h.open(dir / name);
  }
  // Waits for the command's answer, the search id, but not for events, so it can be called while
  // the engine is held. The last argument of start supplies the event channel, without which the
  // command is refused. Entries of extra are written last and win over doc and query.
  std::shared_ptr<test::CallRecord> search(uint32_t doc, const std::string& query, Json extra = Json::object()) {
    Json args = {{"doc", doc}, {"query", query}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto record = h.start("pdf_search_start", args, true);
    EXPECT_TRUE(record->wait().ok());
    return record;
  }
};

// The events as compact text, "type:page" / "type:done/total" / "type:totalHits/truncated".
std::vector<std::string> outline_of(const std::vector<Json>& events) {
  // Order is kept, but an event of a type not listed here leaves no trace in the outline.
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string type = e["type"];
    if (type == "hits") out.push_back("hits:" + e["page"].dump());
    if (type == "progress") out.push_back("progress:" + e["done"].dump() + "/" + e["total"].dump());
    if (type == "done") out.push_back("done:" + e["totalHits"].dump() + "/" + e["truncated"].dump());
    if (type == "failed") out.push_back("failed:" + e["code"].get<std::string>());
    if (type == "skipped") out.push_back("skipped:" + e["page"].dump() + ":" + e["code"].get<std::string>());
  }
  return out;
}

TEST_F(SearchCommand, TurnsOfSixPagesThenDone) {
  std::vector<std::vector<std::string>> pages(13, std::vector<std::string>{"nothing here"});
  // Thirteen pages make turns of 6, 6 and 1. Page 7 lies in the second turn, so its hits must come
  // after progress 6/13 and before 12/13; pages without hits send no event of their own.
  pages[7] = {"a Needle and another needle"};
  uint32_t doc = open_pages(pages);
  auto r = search(doc, "needle");
  EXPECT_EQ(r->wait().value, 1);
  auto events = r->wait_events();
  EXPECT_EQ(outline_of(events),
            (std::vector<std::string>{"progress:6/13", "hits:7", "progress:12/13", "progress:13/13", "done:2/false"}));
  const Json& hits = events[1]["hits"];
  ASSERT_EQ(hits.size(), 2u);
  // The hit carries the page's own spelling, not that of the lower-case query.
  EXPECT_EQ(hits[0]["matched"], "Needle");
  EXPECT_EQ(hits[0]["before"], "a ");
  EXPECT_EQ(hits[1]["index"], 1);
  EXPECT_EQ(hits[1]["rects"].size(), 1u);
  EXPECT_EQ(hits[1]["rects"][0].size(), 4u);
  // Search ids count up from 1 and are never reused.
  EXPECT_EQ(search(doc, "x")->wait().value, 2);
}

// A page whose text cannot be read is not searched: the search says which,
// so that no hits there is not taken for an answer, and goes on.
TEST_F(SearchCommand, PagesRefusedAsTooComplexAreReportedAsSkipped) {
  test::write_file(dir / "complex.pdf", test::self_drawing_form_pdf(4));
  uint32_t doc = h.open(dir / "complex.pdf");
  for (uint32_t at : {1u, 2u}) {
    ASSERT_TRUE(h.call("pdf_pages_insert_blank", {{"doc", doc}, {"at", at}, {"width", 200}, {"height", 200}}).ok());
  }
  // Starting at page 1 the order is 1, 2, 0, so the unreadable page comes last. It still counts
  // towards progress, which reaches 3/3.
  EXPECT_EQ(outline_of(search(doc, "x", {{"fromPage", 1}})->wait_events()),
            (std::vector<std::string>{"skipped:0:PAGE_TOO_COMPLEX", "progress:3/3", "done:0/false"}));
}

TEST_F(SearchCommand, WordsBrokenByAHyphenAtALineEnd) {
  uint32_t doc = open_pages({{"Fill in the tem-", "plate today, then the template."}});
  // With wholeWord set, the two halves joined across the line end must count as one whole word, or
  // the total would be 1.
  auto events = search(doc, "template", {{"options", {{"wholeWord", true}}}})->wait_events();
  EXPECT_EQ(events.back()["totalHits"], 2);
  const Json& hits = events.front()["hits"];
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["matched"], "template") << hits[0].dump();  // without PDFium's break mark
  EXPECT_EQ(hits[0]["rects"].size(), 2u);                       // on both lines
}

TEST_F(SearchCommand, StartsAtFromPageAndWrapsRound) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 0; i < 5; ++i) pages.push_back({"mark " + std::to_string(i)});
  uint32_t doc = open_pages(pages);
  auto three = search(doc, "mark", {{"fromPage", 3}})->wait_events();
  EXPECT_EQ(outline_of(three), (std::vector<std::string>{"hits:3", "hits:4", "hits:0", "hits:1", "hits:2",
                                                         "progress:5/5", "done:5/false"}));
  // A start past the end wraps as well: 7 modulo 5 pages is page 2.
  auto seven = search(doc, "mark", {{"fromPage", 7}})->wait_events();
  EXPECT_EQ(seven.front()["page"], 2);
}

TEST_F(SearchCommand, OptionsAsObjectOrArray) {
  uint32_t doc = open_pages({{"Cat cat concatenate"}});
  // The total is read from the last event. Ignoring case, "cat" occurs three times: in "Cat",
  // "cat" and inside "concatenate". matchCase drops the first and wholeWord the last.
  auto count = [&](Json options) {
    auto events = search(doc, "cat", {{"options", options}})->wait_events();
    return events.back()["totalHits"].get<uint64_t>();
  };
  EXPECT_EQ(count(nullptr), 3u);
  EXPECT_EQ(count({{"matchCase", true}}), 2u);
  EXPECT_EQ(count({{"matchCase", true}, {"wholeWord", true}, {"other", 1}}), 1u);
  // In an array the first element is matchCase and the second wholeWord. Elements left off the end
  // count as false, so a single true gives the same 2 as the object with matchCase alone.
  EXPECT_EQ(count(Json::array({false, true})), 2u);
  EXPECT_EQ(count(Json::array({true})), 2u);
  EXPECT_EQ(count(Json::array()), 3u);
}

TEST_F(SearchCommand, StopsAfterTheTurnThatReachesTenThousandHits) {
  // 1,110 hits per page: after nine pages 9,990, the tenth brings 11,100.
  std::vector<std::string> lines(10, std::string(111, 'a'));
  uint32_t doc = open_pages(std::vector<std::vector<std::string>>(12, lines));
  auto events = search(doc, "a")->wait_events();
  auto outline = outline_of(events);
  std::vector<std::string> expected;
  for (int p = 0; p < 6; ++p) expected.push_back("hits:" + std::to_string(p));
  expected.push_back("progress:6/12");
  // The second turn ends early, after four of its six pages: page 9 takes the count past the
  // limit, pages 10 and 11 are not searched, and the progress event gives the ten pages really
  // done.
  for (int p = 6; p < 10; ++p) expected.push_back("hits:" + std::to_string(p));
  expected.push_back("progress:10/12");
  expected.push_back("done:11100/true");
  EXPECT_EQ(outline, expected);
  EXPECT_EQ(events[9]["hits"].size(), 1110u);  // every hit of the page that crossed the limit
}

TEST_F(SearchCommand, DocumentWithoutPagesAndMissingDocument) {
  test::MiniPdf empty;
  test::write_file(dir / "empty.pdf", empty.build());
  uint32_t doc = h.open(dir / "empty.pdf");
  // Even with nothing to read, one turn runs and reports, so a listener gets its closing event.
  EXPECT_EQ(outline_of(search(doc, "a")->wait_events()), (std::vector<std::string>{"progress:0/0", "done:0/false"}));
  // An unknown document does not make the start command fail: search() expects a good answer, and
  // the failure arrives as the only event.
  EXPECT_EQ(outline_of(search(doc + 1, "a")->wait_events()), (std::vector<std::string>{"failed:DOCUMENT_NOT_FOUND"}));
  // A query that normalises to nothing visits every page and finds nothing.
  uint32_t text = open_pages({{"a"}, {"b"}}, "t.pdf");
  EXPECT_EQ(outline_of(search(text, "  ")->wait_events()), (std::vector<std::string>{"progress:2/2", "done:0/false"}));
}

// Waits until the last event is a progress event (the end of a turn).
void wait_for_progress(test::CallRecord& r) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto events = r.events();
    if (!events.empty() && events.back()["type"] == "progress") return;
    // A fatal assertion leaves only this helper, not the calling test, which carries on with the
    // failure recorded.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no progress event";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Holds the engine in a class-3 job queued now, until released; jobs queued
// meanwhile at class 3 run after it.
struct BackgroundBlock {
  // May be fulfilled once only. If a test leaves without doing so, destroying the promise makes
  // the future ready too, so the engine is not held for good.
  std::promise<void> release;
  explicit BackgroundBlock(EngineShared& queue) {
    // The job keeps its own copy of the shared future and does not refer back to this object.
    auto f = release.get_future().share();
    submit_engine_job(queue, 3, std::nullopt, [f](EngineContext&) { f.wait(); });
  }
};

TEST_F(SearchCommand, CancelledBetweenTurnsSendsNothingMore) {
  uint32_t doc = open_pages(std::vector<std::vector<std::string>>(13, std::vector<std::string>{"word"}));
  std::shared_ptr<test::CallRecord> r;
  std::unique_ptr<BackgroundBlock> block;
  {
    // While the gate holds the engine, the first turn and then the block are queued. Once it
    // opens, the first turn runs and queues the second behind the block, which leaves a fixed
    // point between the two turns.
    test::EngineGate gate(queue());
    r = search(doc, "word");
    block = std::make_unique<BackgroundBlock>(queue());  // queued after the first turn
  }
  // The first turn has run (its next turn is queued behind the block).
  wait_for_progress(*r);
  // The engine is still inside the block here, so the cancel is answered without an engine job and
  // is in place before the second turn can start.
  EXPECT_EQ(h.call("pdf_search_cancel", {{"search", r->wait().value}}).value, nullptr);
  block->release.set_value();
  // Draining gives a second turn, had it gone on, the time to send its events before they are
  // counted.
  test::drain_engine(queue());
  auto all = r->events();
  EXPECT_EQ(outline_of(all).back(), "progress:6/13");
  EXPECT_EQ(all.size(), 7u);  // six pages of hits and one progress: no done
  // Cancelling an unknown id, or the same search twice, gives the same null answer as a first
  // cancel.
  EXPECT_EQ(h.call("pdf_search_cancel", {{"search", 999}}).value, nullptr);
  EXPECT_EQ(h.call("pdf_search_cancel", {{"search", r->wait().value}}).value, nullptr);
}

TEST_F(SearchCommand, CancelledBeforeItsFirstTurnSendsNothing) {
  uint32_t doc = open_pages({{"word"}});
  std::shared_ptr<test::CallRecord> r;
  {
    test::EngineGate gate(queue());
    r = search(doc, "word");
    // Only one job is waiting: a search queues its next turn when the one before has run, not all
    // of them at once.
    EXPECT_EQ(gate.queued_classes(), (std::vector<int>{3}));
    h.call("pdf_search_cancel", {{"search", r->wait().value}});
  }
  test::drain_engine(queue());
  EXPECT_TRUE(r->events().empty());
}

TEST_F(SearchCommand, ClosingTheDocumentEndsTheSearchAsFailed) {
  uint32_t doc = open_pages(std::vector<std::vector<std::string>>(13, std::vector<std::string>{"word"}));
  std::shared_ptr<test::CallRecord> r;
  std::unique_ptr<BackgroundBlock> block;
  {
    test::EngineGate gate(queue());
    r = search(doc, "word");
    block = std::make_unique<BackgroundBlock>(queue());
  }
  wait_for_progress(*r);
  // Started without waiting for the answer: the close needs the engine, which the block holds
  // until the release below, so waiting here would never end.
  auto closed = h.start("pdf_close", {{"doc", doc}});  // class 0: runs before the next turn
  block->release.set_value();
  EXPECT_EQ(closed->wait().value, true);
  auto all = r->wait_events();
  EXPECT_EQ(outline_of(all).back(), "failed:DOCUMENT_NOT_FOUND");
  // The progress of the first turn comes directly before the failure, so the second turn sent no
  // hits from the closed document.
  EXPECT_EQ(outline_of(all)[outline_of(all).size() - 2], "progress:6/13");
}

TEST_F(SearchCommand, EndedSearchesArePrunedFromTheRegistry) {
  Engine& engine = *h.app().engine;
  {
    // While they wait for their first turn none has ended: none is pruned.
    test::EngineGate gate(queue());
    // No document has the id 99, so each of these searches ends as failed as soon as its first
    // turn runs.
    for (int i = 0; i < 66; ++i) search(99, "x");
    // Declared after the gate, the lock is given up before the engine is let go.
    std::lock_guard lock(engine.searches_mu);
    EXPECT_EQ(engine.searches.size(), 66u);
  }
  test::drain_engine(queue());
  {
    std::lock_guard lock(engine.searches_mu);
    // Ending alone removes nothing from the registry; the entries stay until another search
    // starts.
    EXPECT_EQ(engine.searches.size(), 66u);
  }
  search(99, "x");
  std::lock_guard lock(engine.searches_mu);
  // The start above clears the 66 ended searches, which leaves at most the new one.
  EXPECT_LE(engine.searches.size(), 1u);
}

TEST_F(SearchCommand, UnreadableArguments) {
  EXPECT_EQ(h.call("pdf_search_start", {{"doc", 1}, {"query", "a"}}).value,
            "command pdf_search_start missing required key onEvent");
  // The braces of three booleans build a JSON array, one element longer than the options have.
  // Shorter arrays are accepted, longer ones are not.
  auto r = h.start("pdf_search_start", {{"doc", 1}, {"query", "a"}, {"options", {true, false, true}}}, true);
  EXPECT_EQ(r->wait().value,
            "invalid args `options` for command `pdf_search_start`: invalid length 3, expected struct SearchOptions with 2 elements");
  // A number is not taken for a boolean, even where it is 1.
  r = h.start("pdf_search_start", {{"doc", 1}, {"query", "a"}, {"options", {{"matchCase", 1}}}}, true);
  EXPECT_EQ(r->wait().value,
            "invalid args `options` for command `pdf_search_start`: invalid type: integer `1`, expected a boolean");
  r = h.start("pdf_search_start", {{"doc", 1}, {"query", 5}}, true);
  EXPECT_EQ(r->wait().kind, test::Answer::Kind::Rejected);
  EXPECT_EQ(h.call("pdf_search_cancel", {{"search", "x"}}).value,
            "invalid args `search` for command `pdf_search_cancel`: invalid type: string \"x\", expected u64");
}

TEST(SearchEventJson, KeysInOrder) {
  // The dumped text is compared, not the parsed value, because only the text shows the order of
  // the keys.
  EXPECT_EQ(search_event_to_json(SearchProgressEvent{6, 13}).dump(), R"({"type":"progress","done":6,"total":13})");
  EXPECT_EQ(search_event_to_json(SearchDoneEvent{10040, true}).dump(), R"({"type":"done","totalHits":10040,"truncated":true})");
  EXPECT_EQ(search_event_to_json(SearchFailedEvent{"DOCUMENT_NOT_FOUND"}).dump(),
            R"({"type":"failed","code":"DOCUMENT_NOT_FOUND"})");
  EXPECT_EQ(search_event_to_json(SearchHitsEvent{3, {}}).dump(), R"({"type":"hits","page":3,"hits":[]})");
}

}  // namespace
}  // namespace qv
