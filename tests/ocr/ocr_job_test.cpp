// pdf_ocr_start end to end: the engine and language checks, the page list,
// skipping pages with text, cancellation, the write-back and its refusal.

#include "pdf/ocr/ocr_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fake_tesseract.h"
#include "pdf/engine/commit.h"
#include "support/engine_gate.h"
#include "support/engine_probe.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/pdf_builder.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::ocr {
namespace {

using test::Harness;

struct OcrRun {
  test::Answer answer;
  std::vector<Json> events;
};

OcrRun ocr_run(Harness& h, uint32_t doc, Json options) {
  auto call = h.start("pdf_ocr_start", {{"doc", doc}, {"options", std::move(options)}}, true);
  OcrRun run;
  run.answer = call->wait();
  if (run.answer.ok()) run.events = call->wait_events();
  return run;
}

uint32_t ocr_open(Harness& h, const test::TempDir& dir, const std::vector<uint8_t>& bytes) {
  test::write_file(dir / "doc.pdf", bytes);
  return h.open(dir / "doc.pdf");
}

// One word row of the fake Tesseract's TSV.
std::string ocr_word(int line, int word, int left, int top, int width, int height, const std::string& text) {
  return "5\t1\t1\t1\t" + std::to_string(line) + "\t" + std::to_string(word) + "\t" + std::to_string(left) + "\t" +
         std::to_string(top) + "\t" + std::to_string(width) + "\t" + std::to_string(height) + "\t95\t" + text + "\n";
}

std::string plain_text(Harness& h, uint32_t doc, uint32_t page) {
  auto answer = h.call("pdf_page_plain_text", {{"doc", doc}, {"page", page}});
  return answer.ok() ? answer.value.get<std::string>() : "<" + answer.code() + ">";
}

TEST(OcrJob, ChecksBeforeTheDocument) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = ocr_open(h, dir, test::make_pdf_bytes({.pages = 2, .width = 100, .height = 100}));
  test::write_file(dir / "plain.pdf", test::make_pdf_bytes({.pages = 2, .width = 100, .height = 100}));
  ASSERT_EQ(test::run_command("qpdf --encrypt '' owner 256 -- '" + (dir / "plain.pdf").string() + "' '" +
                              (dir / "empty-user.pdf").string() + "'")
                .status,
            0);
  {
    test::TempDir empty;
    test::SearchPath path(empty.path().string());
    auto none = ocr_run(h, 999, {{"language", "eng"}});
    ASSERT_TRUE(none.answer.ok());
    EXPECT_EQ(none.events, (std::vector<Json>{{{"type", "failed"}, {"code", "OCR_UNAVAILABLE"}}}));
  }
  test::FakeTesseract fake;
  for (const char* language : {"ENG", "eng+deu", ""}) {
    auto run = ocr_run(h, doc, {{"language", language}});
    EXPECT_EQ(run.events, (std::vector<Json>{{{"type", "failed"}, {"code", "OCR_LANGUAGE_UNAVAILABLE"}}})) << language;
  }
  auto missing = ocr_run(h, 999, {{"language", "eng"}});
  EXPECT_EQ(missing.events, (std::vector<Json>{{{"type", "failed"}, {"code", "DOCUMENT_NOT_FOUND"}}}));
  auto beyond = ocr_run(h, doc, {{"language", "deu"}, {"pages", {0, 99}}});
  EXPECT_EQ(beyond.events, (std::vector<Json>{{{"type", "failed"}, {"code", "PAGE_OUT_OF_RANGE"}}}));

  uint32_t locked = h.open(test::real_fixture("libreoffice-writer-password.pdf"), "openpassword");
  auto encrypted = ocr_run(h, locked, {{"language", "eng"}});
  EXPECT_EQ(encrypted.events, (std::vector<Json>{{{"type", "failed"}, {"code", "OCR_ENCRYPTED"}}}));
  // Encrypted with an empty user password (made by qpdf before the fake
  // engine took the search path): refused before any page is recognised.
  uint32_t open_without = h.open(dir / "empty-user.pdf");
  auto quiet = ocr_run(h, open_without, {{"language", "eng"}});
  EXPECT_EQ(quiet.events, (std::vector<Json>{{{"type", "failed"}, {"code", "OCR_ENCRYPTED"}}}));

  // A listed code the runner refuses: the job gets as far as the first page.
  fake.set_listing("List of available languages (1):\nchi-sim\n");
  auto refused = ocr_run(h, doc, {{"language", "chi-sim"}, {"skipText", false}});
  ASSERT_EQ(refused.events.size(), 2u);
  EXPECT_EQ(refused.events[0], Json({{"type", "progress"}, {"done", 0}, {"total", 2}}));
  EXPECT_EQ(refused.events[1], Json({{"type", "failed"}, {"code", "OCR_LANGUAGE_UNAVAILABLE"}}));
}

TEST(OcrJob, ArgumentsThatCannotBeRead) {
  Harness h;
  auto no_language = h.start("pdf_ocr_start", {{"doc", 1}, {"options", {{"pages", {0}}}}}, true)->wait();
  EXPECT_EQ(no_language.value, Json("invalid args `options` for command `pdf_ocr_start`: missing field `language`"));
  auto bad_skip = h.start("pdf_ocr_start", {{"doc", 1}, {"options", {"eng", nullptr, "yes"}}}, true)->wait();
  EXPECT_EQ(bad_skip.kind, test::Answer::Kind::Rejected);
  auto no_channel = h.call("pdf_ocr_start", {{"doc", 1}, {"options", {{"language", "eng"}}}});
  EXPECT_EQ(no_channel.kind, test::Answer::Kind::Rejected);
}

TEST(OcrJob, SkipsPagesWithTextAndWritesWords) {
  test::FakeTesseract fake;
  Harness h;
  test::TempDir dir;
  // Page 1: exactly 8 characters other than white space; page 2: 7; page 3: none.
  uint32_t doc = ocr_open(h, dir, test::text_pdf({{"abcd efgh"}, {"abc defg"}, {}}, 300, 200));
  // Words in pixels of a 300 × 200 point page rendered at 300 dpi (scale 4.1666665).
  fake.set_tsv(std::string(test::kTsvHeader) + ocr_word(1, 1, 100, 100, 200, 50, "Hello") +
               ocr_word(1, 2, 400, 100, 200, 50, "world") + ocr_word(2, 1, 100, 300, 200, 50, "again"));
  auto run = ocr_run(h, doc, {{"language", "eng"}, {"pages", {2, 0, 1, 2}}});
  ASSERT_EQ(run.events.size(), 5u);
  EXPECT_EQ(run.events[0], Json({{"type", "progress"}, {"done", 0}, {"total", 3}}));
  EXPECT_EQ(run.events[3], Json({{"type", "progress"}, {"done", 3}, {"total", 3}}));
  const Json& done = run.events[4];
  ASSERT_EQ(done["type"], "done") << done.dump();
  EXPECT_EQ(done["outputs"], Json::array());
  EXPECT_EQ(done["skipped"], 1);
  EXPECT_EQ(done["state"]["revision"], 2);
  EXPECT_EQ(done["state"]["undoLabel"], "ocr");
  EXPECT_EQ(done.size(), 4u);
  EXPECT_EQ(plain_text(h, doc, 2), "Hello world\nagain");
  EXPECT_NE(plain_text(h, doc, 1).find("abc defg"), std::string::npos);
  EXPECT_NE(plain_text(h, doc, 1).find("Hello"), std::string::npos);  // 7 characters: recognised
  EXPECT_EQ(plain_text(h, doc, 0), "abcd efgh");                      // 8 characters: skipped
  auto args = fake.last_args();
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[5], "eng");

  // Every page skipped: the write-back runs, changes nothing, and reports them.
  auto skipped = ocr_run(h, doc, {{"language", "eng"}, {"pages", {0}}});
  ASSERT_EQ(skipped.events.back()["type"], "done");
  EXPECT_EQ(skipped.events.back()["skipped"], 1);
  EXPECT_EQ(skipped.events.back()["state"]["revision"], 2);

  // skipText off: every page is recognised; no words found leaves no step.
  fake.set_tsv(test::kTsvHeader);
  auto nothing = ocr_run(h, doc, {{"language", "eng"}, {"skipText", false}});
  ASSERT_EQ(nothing.events.back()["type"], "done");
  EXPECT_EQ(nothing.events.back()["skipped"], 0);
  EXPECT_EQ(nothing.events.back()["state"]["revision"], 2);
  EXPECT_EQ(nothing.events.size(), 5u);

  fake.set_tsv("", 1);
  auto failing = ocr_run(h, doc, {"eng", nullptr, false});
  EXPECT_EQ(failing.events.back(), Json({{"type", "failed"}, {"code", "OCR_FAILED"}}));
}

// A longer document's pages go to Tesseract several to a run (its
// language model loaded once a run), and each page gets its own rows.
TEST(OcrJob, PagesShareTesseractRuns) {
  test::FakeTesseract fake;
  fake.set_tsv(std::string(test::kTsvHeader) + ocr_word(1, 1, 10, 10, 50, 20, "word"));
  Harness h;
  test::TempDir dir;
  constexpr uint32_t kPages = 9;
  uint32_t doc = ocr_open(h, dir, test::make_pdf_bytes({.pages = kPages, .width = 100, .height = 100, .text = ""}));
  auto run = ocr_run(h, doc, {{"language", "eng"}, {"skipText", false}});
  ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
  EXPECT_EQ(run.events.size(), kPages + 2);  // progress 0 … 9, done
  for (uint32_t page = 0; page < kPages; ++page) EXPECT_EQ(plain_text(h, doc, page), "word") << page;
  // Half the cores run at once, the pages split evenly over them.
  if (std::thread::hardware_concurrency() / 2 < kPages) {
    EXPECT_LT(fake.runs(), kPages);
  }
}

TEST(OcrJob, CancelledAtTheFirstPage) {
  test::FakeTesseract fake;
  Harness h;
  test::TempDir dir;
  uint32_t doc = ocr_open(h, dir, test::make_pdf_bytes({.pages = 3, .width = 100, .height = 100}));
  auto gate = std::make_unique<test::EngineGate>(*h.app().engine->shared);
  auto call = h.start("pdf_ocr_start", {{"doc", doc}, {"options", {{"language", "eng"}}}}, true);
  uint64_t id = call->wait().value.get<uint64_t>();
  EXPECT_EQ(h.call("pdf_job_cancel", {{"job", id}}).value, Json(true));
  gate.reset();
  auto events = call->wait_events();
  EXPECT_EQ(events, (std::vector<Json>{{{"type", "progress"}, {"done", 0}, {"total", 3}}, {{"type", "cancelled"}}}));
  EXPECT_EQ(h.call("pdf_job_cancel", {{"job", id}}).value, Json(false));
  EXPECT_FALSE(h.call("pdf_state", {{"doc", doc}}).value["canUndo"].get<bool>());
}

TEST(OcrJob, ChangesDuringTheJob) {
  test::FakeTesseract fake;
  fake.set_tsv(std::string(test::kTsvHeader) + ocr_word(1, 1, 10, 10, 50, 20, "word"));
  Harness h;
  test::TempDir dir;
  uint32_t doc = ocr_open(h, dir, test::make_pdf_bytes({.pages = 3, .width = 100, .height = 100, .text = ""}));
  std::atomic<bool> cancel{false};
  OcrOptions options{"eng", std::nullopt, true};

  // An edit after the first page: everything is recognised, then refused.
  Channel edit{[&](const Json& e) {
    if (e["done"] == 1) {
      test::on_engine(h, [doc](EngineContext& ctx) { return mark_document_changed(ctx, doc).has_value(); });
    }
    return true;
  }};
  auto changed = ocr_pages(*h.app().engine->shared, doc, options, edit, cancel);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "DOCUMENT_CHANGED");
  EXPECT_FALSE(h.call("pdf_state", {{"doc", doc}}).value["canUndo"].get<bool>());

  // Pages deleted meanwhile: the missing page fails when its turn comes.
  Channel shrink{[&](const Json& e) {
    if (e["done"] == 1) (void)h.call("pdf_pages_delete", {{"doc", doc}, {"pages", {1, 2}}});
    return true;
  }};
  auto gone = ocr_pages(*h.app().engine->shared, doc, options, shrink, cancel);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "PAGE_OUT_OF_RANGE");
}

// Text pages made into an image-only PDF as a scanner would, each a
// picture at 100 dpi: dir/scan.pdf, or an empty path when a step failed.
std::filesystem::path scanned_copy(Harness& h, const test::TempDir& dir, const std::vector<test::PageSpec>& pages) {
  std::vector<std::string> images;
  for (size_t i = 0; i < pages.size(); ++i) {
    test::MiniPdf source;
    source.add_page(pages[i]);
    const std::string name = "page-" + std::to_string(i);
    test::write_file(dir / (name + ".pdf"), source.build());
    uint32_t text_doc = h.open(dir / (name + ".pdf"));
    images.push_back((dir / (name + ".png")).string());
    auto exported = h.start("pdf_export_start",
                            {{"doc", text_doc}, {"options", {{"kind", "png"}, {"dpi", 100}}}, {"path", images.back()}},
                            true);
    if (exported->wait_events().back()["type"] != "done") return {};
  }
  auto made = h.start("pdf_images_to_pdf_start",
                      {{"images", images}, {"path", (dir / "scan.pdf").string()}, {"pageSize", "image"}}, true);
  if (made->wait_events().back()["type"] != "done") return {};
  return dir / "scan.pdf";
}

TEST(OcrJob, RealTesseractReadsAScannedPage) {
  // A text page made into an image-only PDF, then recognised. (Tesseract's
  // worker threads only slow a picture this small down.)
  test::EnvVar threads("OMP_THREAD_LIMIT", "1");
  Harness h;
  test::TempDir dir;
  test::PageSpec page;
  page.width = 300;
  page.height = 100;
  page.content = test::text_line(20, 40, 24, "QUORVANE SCAN");
  ASSERT_FALSE(scanned_copy(h, dir, {page}).empty());
  uint32_t scan = h.open(dir / "scan.pdf");
  EXPECT_EQ(plain_text(h, scan, 0), "");
  auto run = ocr_run(h, scan, {{"language", "eng"}});
  ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
  std::string text = plain_text(h, scan, 0);
  EXPECT_NE(text.find("QUORVANE"), std::string::npos) << text;
  EXPECT_NE(text.find("SCAN"), std::string::npos) << text;
  // The search finds the recognised word.
  auto saved = h.call("pdf_save_as", {{"doc", scan}, {"path", (dir / "searchable.pdf").string()}});
  ASSERT_TRUE(saved.ok());
  auto pdftotext = test::run_command("pdftotext '" + (dir / "searchable.pdf").string() + "' -");
  EXPECT_NE(pdftotext.output.find("QUORVANE"), std::string::npos) << pdftotext.output;
}

// The pages of a longer scan are read several to a run of Tesseract: each
// page's words land on that page.
TEST(OcrJob, RealTesseractReadsEachPageOfALongerScan) {
  test::EnvVar threads("OMP_THREAD_LIMIT", "1");
  Harness h;
  test::TempDir dir;
  const std::vector<std::string> words = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "GOLF", "HOTEL", "INDIA"};
  std::vector<test::PageSpec> pages;
  for (const std::string& word : words) {
    test::PageSpec page;
    page.width = 200;
    page.height = 60;
    page.content = test::text_line(20, 25, 24, word);
    pages.push_back(page);
  }
  ASSERT_FALSE(scanned_copy(h, dir, pages).empty());
  uint32_t scan = h.open(dir / "scan.pdf");
  auto run = ocr_run(h, scan, {{"language", "eng"}});
  ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
  for (uint32_t i = 0; i < words.size(); ++i) {
    const std::string text = plain_text(h, scan, i);
    EXPECT_NE(text.find(words[i]), std::string::npos) << "page " << i << ": " << text;
    if (i > 0) {
      EXPECT_EQ(text.find(words[i - 1]), std::string::npos) << "page " << i << ": " << text;
    }
  }
}

// A scan whose page rotation turns it sideways or upside down as shown:
// the text layer reads as printed and lies over the printed words, as
// pdftotext finds them on the page as displayed.
TEST(OcrJob, RealTesseractReadsAScanTurnedByThePageRotation) {
  test::EnvVar threads("OMP_THREAD_LIMIT", "1");
  Harness h;
  test::TempDir dir;
  test::PageSpec page;
  page.width = 300;
  page.height = 200;
  const char* lines[] = {"QUORVANE scanned the letter", "from the county archive and", "found the missing pages of",
                         "the parish register for the", "years before the great fire"};
  for (int i = 0; i < 5; ++i) page.content += test::text_line(20, 170 - 30 * i, 14, lines[i]);
  ASSERT_FALSE(scanned_copy(h, dir, {page}).empty());
  // The scan's page: 0.75 pt per pixel of the 100 dpi picture.
  const double k = 0.75 * 100 / 72, w = 300 * k, hgt = 200 * k;
  // Where the first word is printed on the unturned scan, top-down: 20 pt
  // from the left, 75 pt long, the 14 pt line's baseline 30 pt below the top.
  const double x0 = 20 * k, y0 = (200 - 170 - 11) * k, x1 = (20 + 75) * k, y1 = (200 - 170 + 3) * k;
  struct Turned {
    int degrees;
    double x0, y0, x1, y1;  // the box expected on the page as displayed
  };
  // A quarter turn reads as words standing on end, a half turn as nonsense:
  // the two ways the runner asks which way is up.
  for (const Turned& t : {Turned{90, hgt - y1, x0, hgt - y0, x1}, Turned{180, w - x1, hgt - y1, w - x0, hgt - y0}}) {
    SCOPED_TRACE(t.degrees);
    const auto turned = dir / ("turned-" + std::to_string(t.degrees) + ".pdf");
    ASSERT_EQ(test::run_process({"qpdf", (dir / "scan.pdf").string(), "--rotate=+" + std::to_string(t.degrees),
                                 turned.string()})
                  .status,
              0);
    uint32_t scan = h.open(turned);
    auto run = ocr_run(h, scan, {{"language", "eng"}});
    ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
    const auto searchable = dir / ("searchable-" + std::to_string(t.degrees) + ".pdf");
    ASSERT_TRUE(h.call("pdf_save_as", {{"doc", scan}, {"path", searchable.string()}}).ok());
    const std::string text = test::run_process({"pdftotext", searchable.string(), "-"}).out;
    for (const char* word : {"QUORVANE", "county", "archive", "register", "fire"}) {
      EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    }
    // The first word's box, as pdftotext -bbox gives it on the displayed page.
    const std::string boxes = test::run_process({"pdftotext", "-bbox", searchable.string(), "-"}).out;
    const size_t at = boxes.find(">QUORVANE<");
    ASSERT_NE(at, std::string::npos) << boxes;
    const size_t open = boxes.rfind("<word", at);
    auto attribute = [&](const char* name) {
      const size_t p = boxes.find(std::string(name) + "=\"", open);
      return std::stod(boxes.substr(p + std::strlen(name) + 2));
    };
    // Within a few points: the layer's box is the recognised word's.
    const double slack = 6;
    EXPECT_NEAR(attribute("xMin"), t.x0, slack);
    EXPECT_NEAR(attribute("yMin"), t.y0, slack);
    EXPECT_NEAR(attribute("xMax"), t.x1, slack);
    EXPECT_NEAR(attribute("yMax"), t.y1, slack);
  }
}

}  // namespace
}  // namespace qv::ocr
