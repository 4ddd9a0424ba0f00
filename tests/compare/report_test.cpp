// The compare report: its layout as drawing instructions, and the report
// job end to end with the written file checked by poppler and qpdf.

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.h"
#include "pdf/compare/report/report_layout.h"
#include "pdf/engine/engine.h"
#include "pdf/model/text.h"
#include "support/engine_gate.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"

namespace qv {
namespace {

using test::Answer;

// The kinds stay empty, so rows show the bare kind word unless a test adds a label.
ReportLabels labels() {
  ReportLabels l;
  l.title = "Comparison";
  l.original = "Original:";
  l.revised = "Revised:";
  l.summary = "Changes";
  l.page = "p. {n}";
  l.name_a = "a.pdf";
  l.name_b = "b.pdf";
  return l;
}

// The id and the rectangles keep their defaults. Tests that draw rectangles fill them in
// afterwards.
Change change(std::string kind, std::optional<uint32_t> a, std::optional<uint32_t> b, std::string text_a = "",
              std::string text_b = "") {
  Change c;
  c.kind = std::move(kind);
  c.page_a = a;
  c.page_b = b;
  c.text_a = std::move(text_a);
  c.text_b = std::move(text_b);
  return c;
}

// The page count pdfinfo reads from a file.
int pdfinfo_pages(const std::filesystem::path& path) {
  // Returns -1 when pdfinfo prints no "Pages:" line, as for a missing or broken file. The offset 6
  // is the length of "Pages:", and stoi skips the blanks before the number.
  std::string info = test::run_command("pdfinfo '" + path.string() + "' 2>/dev/null").output;
  auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Keeps the drawing order within one type, so the indexes used in the tests count items of that
// type only, not positions on the page.
template <class T>
std::vector<T> items_of(const ReportPage& page) {
  std::vector<T> out;
  for (const auto& item : page) {
    if (const T* t = std::get_if<T>(&item)) out.push_back(*t);
  }
  return out;
}

// Page numbers are zero-based inside and one-based in labels, so 2 prints as 3. Every {n} is
// replaced, and an absent page gives "-" whatever the pattern says.
TEST(ReportLayout, PageLabels) {
  EXPECT_EQ(report_page_label("p. {n}", 2), "p. 3");
  EXPECT_EQ(report_page_label("Page", 2), "Page");
  EXPECT_EQ(report_page_label("{n}/{n}", 0), "1/1");
  EXPECT_EQ(report_page_label("p. {n}", std::nullopt), "-");
}

// White space is trimmed and folded to single spaces before the length is measured. The limit
// counts characters, not bytes: "ä" takes two bytes in UTF-8, yet three of them fit a limit of 3.
TEST(ReportLayout, ShortenText) {
  EXPECT_EQ(shorten_text("  a \t b\n\nc  ", 60), "a b c");
  std::string sixty_one;
  // After trimming, this is 61 letters and 60 spaces, 121 characters. The first 60 are 30 times "x
  // ", so the cut leaves a space before the ellipsis.
  for (int i = 0; i < 61; ++i) sixty_one += "x ";
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "x ";
  EXPECT_EQ(shorten_text(sixty_one, 60), expected + "…");
  EXPECT_EQ(shorten_text("ääää", 3), "äää…");
  EXPECT_EQ(shorten_text("", 5), "");
}

// The first page has room for 28 rows below its heading, so the 29th change opens a second page.
// Each row has one box, which lets the boxes count the rows.
TEST(ReportLayout, SummaryRowsAndPages) {
  std::vector<Change> changes(29, change("visual", 0, 0));
  auto pages = summary_pages(changes, labels());
  ASSERT_EQ(pages.size(), 2u);
  auto first_texts = items_of<ReportText>(pages[0]);
  EXPECT_EQ(first_texts[0].text, "Comparison");
  EXPECT_EQ(first_texts[1].text, "Original:  a.pdf");
  EXPECT_EQ(first_texts[2].y, 99.0f);
  EXPECT_EQ(items_of<ReportBox>(pages[0]).size(), 28u);
  auto second_boxes = items_of<ReportBox>(pages[1]);
  ASSERT_EQ(second_boxes.size(), 1u);
  EXPECT_EQ(second_boxes[0].y, 52.0f - 7);
  // "visual" without a label: the kind word, no detail text.
  auto second_texts = items_of<ReportText>(pages[1]);
  ASSERT_EQ(second_texts.size(), 1u);
  EXPECT_EQ(second_texts[0].text, "visual  p. 1 → p. 1");
  EXPECT_EQ(second_boxes[0].color, kReportOrange);

  // 28 rows on the first page and 34 on the next make 62, so the 63rd change needs a third page
  // and removing it goes back to two.
  std::vector<Change> many(28 + 34 + 1, change("changed", 0, 0, "a", "b"));
  EXPECT_EQ(summary_pages(many, labels()).size(), 3u);
  many.pop_back();
  EXPECT_EQ(summary_pages(many, labels()).size(), 2u);
  EXPECT_EQ(summary_pages({}, labels()).size(), 1u);
  // Without changes the page still carries its four heading texts. These are also why a first row
  // starts at text index 4 in the next test.
  EXPECT_EQ(summary_pages({}, labels())[0].size(), 4u);
}

TEST(ReportLayout, RowTextsAndColours) {
  ReportLabels l = labels();
  l.kinds["added"] = "Added";
  // Lays out a single change. Texts 0 to 3 are the page heading, 4 is the row's kind and pages,
  // and 5 is its detail text if there is one.
  auto texts_of = [&](const Change& c) { return items_of<ReportText>(summary_pages({c}, l)[0]); };
  auto added = texts_of(change("pageAdded", std::nullopt, 4, "", "new page text"));
  EXPECT_EQ(added[4].text, "pageAdded  - → p. 5");
  EXPECT_EQ(added[5].text, "new page text");
  EXPECT_EQ(added[5].x, 240.0f);
  EXPECT_EQ(texts_of(change("added", 0, 0, "", "x"))[4].text, "Added  p. 1 → p. 1");
  // The arrow appears only when both texts are present. With one text the detail is that text
  // alone, and with none the item is dropped, leaving five texts.
  EXPECT_EQ(texts_of(change("changed", 0, 1, "old", "new"))[5].text, "old  →  new");
  EXPECT_EQ(texts_of(change("deleted", 0, 1, "gone", ""))[5].text, "gone");
  EXPECT_EQ(texts_of(change("deleted", 0, 1, "", "")).size(), 5u);  // no empty detail text
  EXPECT_EQ(report_kind_color("pageDeleted"), kReportRed);
  EXPECT_EQ(report_kind_color("added"), kReportGreen);
  // An unknown kind falls back to the ink colour instead of failing, which matters because the
  // reader accepts any kind word.
  EXPECT_EQ(report_kind_color("something"), kReportInk);
}

TEST(ReportLayout, DetailPairsAndPages) {
  // Added and deleted pages carry an anchor page on the other side but get no detail page.
  std::vector<Change> changes = {change("changed", 3, 0), change("changed", 2, 5), change("pageAdded", std::nullopt, 1),
                                 change("changed", 2, 3), change("visual", 2, 3),  change("pageAdded", 1, 4),
                                 change("pageDeleted", 4, 1)};
  // Changes 3 and 4 share the pair (2, 3), so both must be drawn on the same detail page. The
  // second has a rectangle on side A only.
  changes[3].rects_a = {Area{10, 20, 30, 40}};
  changes[3].rects_b = {Area{1, 2, 3, 4}};
  changes[4].rects_a = {Area{0, 0, 8, 8}};
  // Pairs come out once each, sorted by page A and then page B: the two changes on (2, 3) merge
  // into one entry. Page additions and deletions are left out by their kind, even where both pages
  // are set.
  EXPECT_EQ(detail_pairs(changes), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}, {2, 5}, {3, 0}}));

  // The size in pixels comes first, then the size in points, at 1.25 pixels per point: 612 × 1.25
  // = 765. The layout below works from the points.
  ReportPageImage letter{{}, 765, 990, 612, 792};
  ReportPageImage landscape{{}, 1053, 744, 842, 595};
  ReportPage page = detail_page({2, 3}, changes, labels(), 0, letter, 1, landscape);
  auto texts = items_of<ReportText>(page);
  EXPECT_EQ(texts[0].text, "Original:  p. 3");
  EXPECT_EQ(texts[1].text, "Revised:  p. 4");
  // The left column starts at 40 and is 371 wide, so it ends at 411. A gap of 20 puts the right
  // column at 431, and it ends at 802, 40 short of the 842-point page width.
  EXPECT_EQ(texts[1].x, 431.0f);
  auto pictures = items_of<ReportPicture>(page);
  ASSERT_EQ(pictures.size(), 2u);
  // A page is scaled to fit a 371 by 499 area without distortion, so the smaller factor wins. For
  // letter that is 371 / 612 = 0.606 against 0.630, giving about 371 by 480. The landscape page is
  // limited by its width too and becomes about 262 high.
  const float s = std::min(371.0f / 612, 499.0f / 792);
  EXPECT_FLOAT_EQ(pictures[0].w, 612 * s);
  EXPECT_FLOAT_EQ(pictures[0].h, 792 * s);
  EXPECT_FLOAT_EQ(pictures[1].w, 371.0f);
  EXPECT_FLOAT_EQ(pictures[1].h, 595 * (371.0f / 842));
  auto boxes = items_of<ReportBox>(page);
  // frame A, rect of the change on A, visual rect on A, frame B, rect on B
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].color, kReportFrame);
  EXPECT_EQ(boxes[1].color, kReportRed);
  // A rectangle is scaled with the page, moved to the picture's corner at (40, 52) and grown by 1
  // on each side. Here x is 10 × 0.606 + 39, about 45.1, and the width 30 × 0.606 + 2, about 20.2.
  EXPECT_FLOAT_EQ(boxes[1].x, 10 * s + 40 - 1);
  EXPECT_FLOAT_EQ(boxes[1].y, 20 * s + 52 - 1);
  EXPECT_FLOAT_EQ(boxes[1].w, 30 * s + 2);
  EXPECT_EQ(boxes[2].color, kReportOrange);
  EXPECT_EQ(boxes[4].color, kReportGreen);
  // Change rectangles are outlines, so the page picture stays visible under them.
  EXPECT_FALSE(boxes[4].filled);
}

// Runs whole report jobs through the command harness. A call gives two things to wait for: wait()
// returns the immediate answer, a job id or a rejection, and wait_events() the events up to the
// end of the job. Tests chain the helpers: open the files, compare them, and hand the result to
// the report.
class ReportJob : public ::testing::Test {
 protected:
  uint32_t open_text(const std::string& name, const std::vector<std::vector<std::string>>& pages) {
    auto path = dir_ / name;
    test::write_file(path, test::text_pdf(pages));
    return h_.open(path);
  }
  // The two names differ from the a.pdf and b.pdf that the tests open, so finding them in a report
  // shows that they come from the labels and not from the paths.
  static Json labels_json() {
    return Json::parse(R"({"title":"Comparison report","original":"Original","revised":"Revised",)"
                       R"("summary":"Summary of changes","page":"page {n}","kinds":{"changed":"Changed"},)"
                       R"("nameA":"first.pdf","nameB":"second.pdf"})");
  }
  // Waits for the whole compare job and takes the result from its last event, so it suits only a
  // comparison that is expected to succeed.
  Json compare(uint32_t a, uint32_t b) {
    auto rec = h_.start("pdf_compare_start", {{"a", a}, {"b", b}}, true);
    rec->wait();
    return rec->wait_events().back()["result"];
  }
  // Returns without waiting, so that a test can check the answer and the events separately, or
  // cancel the job between the two.
  std::shared_ptr<test::CallRecord> start_report(uint32_t a, uint32_t b, Json result, const std::string& path) {
    return h_.start("pdf_compare_report_start",
                    {{"a", a}, {"b", b}, {"result", result}, {"labels", labels_json()}, {"path", path}}, true);
  }
  std::string text_of(const std::filesystem::path& path) {
    return test::run_command("pdftotext -layout '" + path.string() + "' - 2>/dev/null").output;
  }
  // Declared before the harness and therefore destroyed after it, so the files outlive the app
  // that uses them.
  test::TempDir dir_;
  test::Harness h_;
};

// Only one word on the first page differs, so there is one change and one page pair. That gives
// one summary page and one detail page, two in all.
TEST_F(ReportJob, WritesSummaryAndDetailPages) {
  uint32_t a = open_text("a.pdf", {{"the cat sat on the mat"}, {"same page"}});
  uint32_t b = open_text("b.pdf", {{"the dog sat on the mat"}, {"same page"}});
  Json result = compare(a, b);
  ASSERT_EQ(result["changes"].size(), 1u) << result.dump();
  const auto out = dir_ / "report.pdf";
  auto rec = start_report(a, b, result, out.string());
  Answer started = rec->wait();
  ASSERT_TRUE(started.ok()) << started.value.dump();
  auto events = rec->wait_events();
  // The total is 1 although the report has two pages: the summary page is not counted as progress.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Json::parse(R"({"type":"progress","done":0,"total":1})"));
  EXPECT_EQ(events[1], Json::parse(R"({"type":"progress","done":1,"total":1})"));
  EXPECT_EQ(events[2]["type"], "done");
  EXPECT_EQ(events[2]["result"], out.string());

  std::string info = test::run_command("pdfinfo '" + out.string() + "'").output;
  EXPECT_EQ(pdfinfo_pages(out), 2) << info;
  EXPECT_NE(info.find("842 x 595"), std::string::npos) << info;
  std::string text = text_of(out);
  for (const char* expected : {"Comparison report", "Original first.pdf", "Revised second.pdf", "Summary of changes",
                               "Changed page 1 → page 1", "cat → dog", "Original page 1", "Revised page 1"}) {
    std::string needle = expected;
    // pdftotext lays two spaces out as one or more; compare word by word.
    std::string squeezed;
    // Folds runs of spaces but keeps line breaks, so each expected phrase still has to stand on a
    // single line of the report.
    for (char c : text) {
      if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
      squeezed.push_back(c);
    }
    EXPECT_NE(squeezed.find(needle), std::string::npos) << needle << "\n" << text;
  }
  auto check = test::run_command("qpdf --check '" + out.string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  auto fonts = test::run_command("pdffonts '" + out.string() + "' 2>&1").output;
  EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
  auto images = test::run_command("pdfimages -list '" + out.string() + "' 2>&1").output;
  EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
}

TEST_F(ReportJob, EmptyChangeListGivesOneSummaryPage) {
  const auto out = dir_ / "empty.pdf";
  // No document has been opened, so handle 1 names nothing. The job succeeds because an empty
  // change list never needs a page picture.
  auto rec = start_report(1, 1, Json::parse(R"({"pagesA":0,"pagesB":0,"pairs":[],"changes":[]})"), out.string());
  ASSERT_TRUE(rec->wait().ok());
  auto events = rec->wait_events();
  ASSERT_EQ(events.size(), 2u);
  // A total of 0 is reported as such, so whoever shows progress must not divide by it.
  EXPECT_EQ(events[0], Json::parse(R"({"type":"progress","done":0,"total":0})"));
  EXPECT_EQ(events[1]["type"], "done");
  EXPECT_EQ(pdfinfo_pages(out), 1);
}

TEST_F(ReportJob, PageLevelChangesNeedNoDocument) {
  // Neither id names an open document: rows only, no picture is needed.
  const auto out = dir_ / "rows.pdf";
  // The short array form: page counts, pairs, then changes, each with id, kind, page A, page B,
  // two rectangle lists and two texts.
  Json result = Json::parse(R"([1, 1, [[0, null]], [[1, "pageDeleted", 0, null, [], [], "gone text", ""]]])");
  auto events = start_report(40, 41, result, out.string())->wait_events();
  EXPECT_EQ(events.back()["type"], "done") << events.back().dump();
  EXPECT_NE(text_of(out).find("gone text"), std::string::npos);

  // A change on both sides needs the pictures.
  Json both =
      Json::parse(R"({"pagesA":1,"pagesB":1,"pairs":[[0,0]],"changes":[)"
                  R"({"id":1,"kind":"visual","pageA":0,"pageB":0,"rectsA":[],"rectsB":[],"textA":"","textB":""}]})");
  // The same handles now fail, since a change with a page on both sides gets a detail page. The
  // call itself is accepted; the error arrives as the last event, and no file is left behind.
  auto failed = start_report(40, 41, both, (dir_ / "none.pdf").string())->wait_events();
  EXPECT_EQ(failed.back(), Json::parse(R"({"type":"failed","code":"DOCUMENT_NOT_FOUND"})"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.pdf"));

  uint32_t a = open_text("a.pdf", {{"x"}});
  // The document has one page, so page index 3 does not exist. The reader lets the number through,
  // and the job finds out when it needs the page. One document may serve as both sides.
  Json out_of_range = both;
  out_of_range["changes"][0]["pageB"] = 3;
  EXPECT_EQ(start_report(a, a, out_of_range, (dir_ / "range.pdf").string())->wait_events().back()["code"],
            "PAGE_OUT_OF_RANGE");
}

// Unreadable arguments reject the call itself, so there is no job id and no "failed" event. The
// handles are not open either, but the answer names the missing field, so the arguments are read
// first.
TEST_F(ReportJob, ArgumentsAreReadBeforeAnyJob) {
  Json labels = labels_json();
  labels.erase("nameB");
  auto rejected =
      h_.start("pdf_compare_report_start",
               {{"a", 1}, {"b", 2}, {"result", Json::parse("[0,0,[],[]]")}, {"labels", labels}, {"path", "x.pdf"}},
               true)
          ->wait();
  EXPECT_EQ(rejected.kind, Answer::Kind::Rejected);
  EXPECT_NE(rejected.value.get<std::string>().find("missing field `nameB`"), std::string::npos);
  auto no_pairs = h_.start("pdf_compare_report_start",
                           {{"a", 1},
                            {"b", 2},
                            {"result", Json::parse(R"({"pagesA":0,"pagesB":0,"changes":[]})")},
                            {"labels", labels_json()},
                            {"path", "x.pdf"}},
                           true)
                      ->wait();
  EXPECT_EQ(no_pairs.kind, Answer::Kind::Rejected);

  auto first = start_report(3, 3, Json::parse("[0,0,[],[]]"), (dir_ / "1.pdf").string());
  auto second = start_report(3, 3, Json::parse("[0,0,[],[]]"), (dir_ / "2.pdf").string());
  // The answer to a started job is its id, and a later start gets a higher one.
  EXPECT_LT(first->wait().value.get<uint64_t>(), second->wait().value.get<uint64_t>());
  // Both jobs write into the temporary folder, so they are left to finish before the fixture takes
  // it down.
  first->wait_events();
  second->wait_events();
}

TEST_F(ReportJob, CancelDuringTheLastPictureLeavesThePathUntouched) {
  uint32_t a = open_text("a.pdf", {{"one two"}}), b = open_text("b.pdf", {{"one three"}});
  Json result = compare(a, b);
  const auto out = dir_ / "kept.pdf";
  test::write_file(out, std::string("old content"));
  std::shared_ptr<test::CallRecord> rec;
  {
    // Holding the engine stops the job at its page picture, which makes the moment of the cancel
    // certain. The comparison above has already finished, so it does not have to wait behind the
    // gate.
    test::EngineGate gate(*h_.app().engine->shared);
    rec = start_report(a, b, result, out.string());
    // The id arrives while the engine is held, so starting a report does not wait for pictures.
    // The loop below then waits until work is queued at the engine, which shows that the job has
    // got that far.
    uint64_t id = rec->wait().value.get<uint64_t>();
    while (gate.queued_classes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(h_.call("pdf_job_cancel", {{"job", id}}).value, true);
  }
  // Read after the block has ended, because the job can go on to notice the cancel once the gate
  // is released.
  EXPECT_EQ(rec->wait_events().back(), Json::parse(R"({"type":"cancelled"})"));
  // The old file is intact to the byte, so a report that does not finish must not truncate or
  // replace what is at the path.
  EXPECT_EQ(test::read_file(out), test::to_bytes("old content"));
}

// Missing parent folders are not created. The path is not checked when the call is made, so the
// error comes as an event of the job.
TEST_F(ReportJob, UnwritablePathFails) {
  auto events =
      start_report(1, 1, Json::parse("[0,0,[],[]]"), (dir_ / "missing" / "folder" / "r.pdf").string())->wait_events();
  EXPECT_EQ(events.back(), Json::parse(R"({"type":"failed","code":"WRITE_FAILED"})"));
}

TEST_F(ReportJob, CharactersNoFontHasAreLeftOut) {
  const auto out = dir_ / "pua.pdf";
  // In a raw string the escape reaches the JSON parser, which turns it into U+E000, a private use
  // character. It vanishes without a gap or a substitute sign, so the letters around it join to
  // "abcdef".
  Json result = Json::parse(R"([0, 1, [], [[1, "pageAdded", null, 0, [], [], "", "abc\uE000def"]]])");
  auto events = start_report(1, 2, result, out.string())->wait_events();
  ASSERT_EQ(events.back()["type"], "done") << events.back().dump();
  EXPECT_NE(text_of(out).find("abcdef"), std::string::npos) << text_of(out);
}

// Labels in the user's language: right to left, and a script that reorders
// its vowel signs, come back from pdftotext as typed.
TEST_F(ReportJob, LabelsInAnyScriptReadBackAsTyped) {
  const auto out = dir_ / "labels.pdf";
  Json labels = labels_json();
  labels["title"] = "\u062a\u0642\u0631\u064a\u0631 \u0627\u0644\u0645\u0642\u0627\u0631\u0646\u0629";
  labels["summary"] = "\u0938\u093e\u0930\u093e\u0902\u0936 \u0926\u0941\u0928\u093f\u092f\u093e";
  Json result = Json::parse(R"([0, 1, [], [[1, "pageAdded", null, 0, [], [], "", "abc"]]])");
  auto events = h_.start("pdf_compare_report_start",
                         {{"a", 1}, {"b", 2}, {"result", result}, {"labels", labels}, {"path", out.string()}}, true)
                    ->wait_events();
  ASSERT_EQ(events.back()["type"], "done") << events.back().dump();
  // Without white space and the embedding marks pdftotext puts around
  // right-to-left lines.
  auto letters = [](const std::string& text) {
    // Works on code points instead of bytes, so that single characters can be dropped. The range
    // 202A to 202E holds the directional embedding and override marks.
    std::u32string kept;
    for (char32_t c : model::decode_utf8(text)) {
      if (!model::is_unicode_space(c) && !(c >= 0x202A && c <= 0x202E)) kept.push_back(c);
    }
    return kept;
  };
  const std::u32string text = letters(test::run_command("pdftotext '" + out.string() + "' - 2>/dev/null").output);
  for (const char* key : {"title", "summary"}) {
    // The label goes through the same filter as the extracted text; otherwise the space between
    // its words would prevent a match.
    EXPECT_NE(text.find(letters(labels[key].get<std::string>())), std::u32string::npos) << key;
  }
}

}  // namespace
}  // namespace qv
