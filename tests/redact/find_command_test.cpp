// The find job, the rectangles of text ranges and the analysis of marks,
// through the router as the front end calls them.

#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

class FindCommand : public RedactCommandTest {};

// Two tests depend on what these sentences hold. Page 0 lacks the searched word, page 1 has it on
// its own, and page 2 has it as the start of a longer word, which tells a whole-word search from a
// plain one.
std::vector<uint8_t> three_pages() {
  RedactDoc doc;
  doc.add_page(helvetica_line(72, 700, 12, "Write to JOHN.DOE@EXAMPLE.COM or call 555 123 4567.") +
               helvetica_line(72, 680, 12, "Card 4111 1111 1111 1111 expires soon."));
  doc.add_page(helvetica_line(72, 700, 12, "Nothing here but the word secret."));
  doc.add_page(helvetica_line(72, 700, 12, "Visit www.example.com/path, then secret_agent."));
  return doc.build();
}

// Keeps the progress events in the order they came. An empty answer means that the job ended
// without reporting a page.
std::vector<Json> progress_of(const std::vector<Json>& events) {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (e["type"] == "progress") out.push_back(Json::array({e["done"], e["total"]}));
  }
  return out;
}

// Within a page the hits are ordered by what found them: the text query, then the presets, then
// the pattern. Position does not decide: on page 2 the URL comes first in the sentence, yet
// "secret" is answered before it. A stretch matched by two sources gives two hits, as on page 1.
TEST_F(FindCommand, PresetsPatternAndQueryInOnePass) {
  uint32_t doc = open_bytes(three_pages());
  auto events = run_job(
      "pdf_redact_find_start",
      {{"doc", doc},
       {"query", {{"text", "secret"}, {"presets", {"email", "phone", "card", "url"}}, {"pattern", "SECRET\\w*"}}}});
  EXPECT_EQ(progress_of(events), (std::vector<Json>{{1, 3}, {2, 3}, {3, 3}}));
  const Json& done = final_event(events);
  ASSERT_EQ(done["type"], "done") << done.dump();
  std::vector<std::string> found;
  for (const auto& hit : done["result"]) {
    found.push_back(std::to_string(hit["page"].get<int>()) + " " + hit["source"].get<std::string>() + " " +
                    hit["text"].get<std::string>());
    EXPECT_FALSE(hit["rects"].empty()) << hit.dump();
    EXPECT_EQ(hit.begin().key(), "page");
  }
  EXPECT_EQ(found,
            (std::vector<std::string>{// A phone number's shape is found inside the card number too.
                                      "0 email JOHN.DOE@EXAMPLE.COM", "0 phone 555 123 4567", "0 phone 4111 1111 1111",
                                      "0 card 4111 1111 1111 1111", "1 search secret",
                                      "1 pattern secret",  // the pattern is case-insensitive
                                      "2 search secret", "2 url www.example.com/path", "2 pattern secret_agent"}));

  // The hits go back unchanged as marks.
  Json marks = done["result"];
  Json analysis = ok("pdf_redact_analyze", {{"doc", doc}, {"marks", marks}});
  EXPECT_EQ(analysis, Json::array());
}

TEST_F(FindCommand, PagesNothingToSearchAndFailures) {
  uint32_t doc = open_bytes(three_pages());
  // Page 2 is listed twice but counted and searched once: the total is 2, and the single hit is
  // the start of "secret_agent". Page 0 has no match.
  auto events = run_job("pdf_redact_find_start", {{"doc", doc}, {"query", {{"text", "secret"}, {"pages", {2, 0, 2}}}}});
  EXPECT_EQ(progress_of(events), (std::vector<Json>{{1, 2}, {2, 2}}));
  EXPECT_EQ(final_event(events)["result"].size(), 1u);

  // Nothing to search: done at once, whatever the document.
  events = run_job("pdf_redact_find_start", {{"doc", 4242}, {"query", {{"text", "   "}}}});
  // A single event means no progress was sent. Handle 4242 is not open, so "done" in place of an
  // error shows that a blank query is settled before the document is looked up.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"type", "done"}, {"result", Json::array()}}));

  events = run_job("pdf_redact_find_start", {{"doc", 4242}, {"query", {{"presets", {"email"}}}}});
  EXPECT_EQ(final_event(events), (Json{{"type", "failed"}, {"code", "DOCUMENT_NOT_FOUND"}}));
  events = run_job("pdf_redact_find_start", {{"doc", doc}, {"query", {{"text", "a"}, {"pages", {3}}}}});
  EXPECT_EQ(final_event(events)["code"], "PAGE_OUT_OF_RANGE");
  EXPECT_TRUE(progress_of(events).empty());

  // The unclosed parenthesis is refused by the start call itself, so the code is read from its
  // answer and not from a last event.
  Answer bad = h().start("pdf_redact_find_start", {{"doc", doc}, {"query", {{"pattern", "(a"}}}}, true)->wait();
  EXPECT_EQ(bad.value, (Json{{"code", "INVALID_PATTERN"}, {"message", "INVALID_PATTERN"}}));
  Answer unreadable =
      h().start("pdf_redact_find_start", {{"doc", doc}, {"query", {{"presets", {"ssn"}}}}}, true)->wait();
  EXPECT_EQ(unreadable.kind, Answer::Kind::Rejected);
  EXPECT_TRUE(unreadable.value.is_string()) << unreadable.value.dump();

  // A whole-word query and the same hits twice with presets listed twice.
  events = run_job("pdf_redact_find_start", {{"doc", doc}, {"query", {{"presets", {"email", "email"}}}}});
  EXPECT_EQ(final_event(events)["result"].size(), 1u);
  // The underscore counts as part of a word, so only page 1 answers.
  events = run_job("pdf_redact_find_start", {{"doc", doc}, {"query", {{"text", "secret"}, {"wholeWord", true}}}});
  EXPECT_EQ(final_event(events)["result"].size(), 1u);  // not "secret_agent"
}

TEST_F(FindCommand, CancelledAfterThePageAtHand) {
  RedactDoc big;
  for (int i = 0; i < 60; ++i) big.add_page(helvetica_line(72, 700, 12, "page text " + std::to_string(i)));
  uint32_t doc = open_bytes(big.build());
  auto record = h().start("pdf_redact_find_start", {{"doc", doc}, {"query", {{"text", "page"}}}}, true);
  Answer a = record->wait();
  ASSERT_TRUE(a.ok());
  ok("pdf_job_cancel", {{"job", a.value}});
  auto events = record->wait_events();
  const Json& last = final_event(events);
  // Either it was cancelled, or every page was already done.
  if (last["type"] == "cancelled") {
    EXPECT_EQ(last, (Json{{"type", "cancelled"}}));
  } else {
    EXPECT_EQ(last["type"], "done");
  }
  // Once the last event is out, cancelling again is no error but answers false, whichever way the
  // job ended.
  EXPECT_EQ(ok("pdf_job_cancel", {{"job", a.value}}), false);
}

TEST_F(FindCommand, RectanglesOfRanges) {
  RedactDoc doc;
  doc.add_page(helvetica_line(72, 700, 12, "Hello world") + helvetica_line(72, 686, 12, "Second line"));
  uint32_t id = open_bytes(doc.build());
  EXPECT_EQ(ok("pdf_redact_rects", {{"doc", id}, {"page", 0}, {"ranges", Json::array()}}), Json::array());
  // A range is a start and an end position, the end not included: 0 to 5 is "Hello".
  Json one = ok("pdf_redact_rects", {{"doc", id}, {"page", 0}, {"ranges", {{0, 5}}}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].begin().key(), "x");
  EXPECT_NEAR(one[0]["x"].get<double>(), 72, 1.0);
  // The lower edge, with y counted down from the top of a page 792 high: the baseline is at 792 -
  // 700 = 92, and 3 more points leave room for what hangs below it.
  EXPECT_NEAR(one[0]["y"].get<double>() + one[0]["h"].get<double>(), 792 - 700 + 3, 3.0);
  EXPECT_EQ(ok("pdf_redact_rects", {{"doc", id}, {"page", 0}, {"ranges", {{5, 5}, {9, 4}}}}), Json::array());
  // Neither repeated nor adjoining ranges are merged: each gives its own rectangle.
  EXPECT_EQ(ok("pdf_redact_rects", {{"doc", id}, {"page", 0}, {"ranges", {{0, 5}, {0, 5}}}}).size(), 2u);
  EXPECT_EQ(ok("pdf_redact_rects", {{"doc", id}, {"page", 0}, {"ranges", {{0, 3}, {3, 5}}}}).size(), 2u);
  EXPECT_EQ(ok("pdf_redact_rects", {{"doc", id}, {"page", 0}, {"ranges", {{6, 100000}}}}).size(), 2u);  // two lines
  EXPECT_EQ(code("pdf_redact_rects", {{"doc", id}, {"page", 4294967295u}, {"ranges", Json::array()}}),
            "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(code("pdf_redact_rects", {{"doc", 999}, {"page", 0}, {"ranges", Json::array()}}), "DOCUMENT_NOT_FOUND");
  Answer unreadable = h().call("pdf_redact_rects", {{"doc", id}, {"page", 0}, {"ranges", {{1, 2, 3}}}});
  EXPECT_EQ(unreadable.kind, Answer::Kind::Rejected);
  EXPECT_TRUE(unreadable.value.is_string());
}

TEST_F(FindCommand, AnalysisReasons) {
  RedactDoc doc;
  // Page 0: measurable text only. Page 1: text in a font that cannot be
  // measured and an inline image. Page 2: a stream that does not parse.
  doc.add_page(helvetica_line(72, 700, 12, "Hello"));
  // /F9 names no descendant font, so it has no widths. The image is one grey pixel scaled to 50 by
  // 50 points at (72, 600), which is 142 to 192 in view y.
  doc.add_page("BT /F9 12 Tf 72 700 Td <8140> Tj ET q 50 0 0 50 72 600 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q",
               "/Font << /F9 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /90ms-RKSJ-H >> >>");
  // The string opened here swallows the operators after it. The mark on this page lies in a corner
  // away from the text, and the page is reported all the same.
  doc.add_page("BT (unterminated Tj ET");
  uint32_t id = open_bytes(doc.build());
  Json before = state(id);
  // A rectangle may be four plain numbers, x, y, w and h, instead of an object with those keys.
  // View y 80 to 100 takes in the text's baseline at 92, and 130 to 230 takes in the image.
  auto mark = [](int page, Json rect) {
    return Json{{"page", page}, {"rects", Json::array({rect})}, {"text", nullptr}};
  };
  Json marks = Json::array(
      {mark(0, {60, 80, 100, 20}), mark(1, {60, 80, 100, 20}), mark(1, {60, 130, 100, 100}), mark(2, {0, 0, 10, 10})});
  Json analysis = ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}});
  EXPECT_EQ(analysis, Json::parse(R"([{"page":1,"reasons":["text","image"]},{"page":2,"reasons":["content"]}])"));
  EXPECT_EQ(state(id), before);
  EXPECT_EQ(code("pdf_redact_analyze", {{"doc", id}, {"marks", Json::array()}}), "NO_MARKS");
  // One page out of range refuses the whole call, though the first mark is valid.
  EXPECT_EQ(
      code("pdf_redact_analyze", {{"doc", id}, {"marks", Json::array({mark(0, {1, 1, 5, 5}), mark(9, {1, 1, 5, 5})})}}),
      "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(code("pdf_redact_analyze", {{"doc", 999}, {"marks", marks}}), "DOCUMENT_NOT_FOUND");
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST_F(FindCommand, StopsOncePastTheHitLimit) {
  // Two pages of 12,000 letters each, and a third.
  std::string line(150, 'Q');
  // 80 lines of 150 letters make the 12,000. The last baseline is 780 - 9.5 * 79 = 29.5, still on
  // the page.
  std::string content;
  for (int i = 0; i < 80; ++i) content += helvetica_line(10, 780 - 9.5 * i, 4, line);
  RedactDoc doc;
  doc.add_page(content);
  doc.add_page(content);
  doc.add_page(content);
  uint32_t id = open_bytes(doc.build());
  // The pattern matches capital Q as well, so each letter is a hit. After page 0 there are 12,000
  // and the search goes on; page 1 brings them to 24,000 and the job ends as done, without page 2
  // and without a progress event for page 1.
  auto events = run_job("pdf_redact_find_start", {{"doc", id}, {"query", {{"pattern", "q"}}}});
  EXPECT_EQ(progress_of(events), (std::vector<Json>{{1, 3}}));
  const Json& done = final_event(events);
  ASSERT_EQ(done["type"], "done");
  // The page that passes the limit keeps all its hits; the list is not cut back to the limit.
  EXPECT_EQ(done["result"].size(), 24000u);
  EXPECT_EQ(done["result"].back()["page"], 1);
}

}  // namespace
}  // namespace qv::test
