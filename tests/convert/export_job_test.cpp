// pdf_export_start end to end: arguments, page selection, output names,
// events, cancellation and failures, for every kind.

#include "pdf/convert/export_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <cctype>
#include <future>

#include "pdf/engine/engine.h"
#include "base/files.h"
#include "base/utf8.h"
#include "pdf/model/text.h"
#include "pdf/pages/rotate.h"
#include "support/pdf_fixture.h"
#include "support/engine_probe.h"
#include "convert/convert_fixtures.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/pdf_builder.h"
#include "support/test_support.h"

namespace qv::convert {
namespace {

using test::Harness;

// What came back from one export call: the direct answer and the events sent on its channel. The
// events stay empty when the call was rejected.
struct ExportRun {
  test::Answer answer;
  std::vector<Json> events;
};

// Runs one export to its end. The last argument of start gives the call a channel. The answer is
// awaited first, and events are waited for only if the call was accepted, since a rejected call
// has no job to report on.
ExportRun export_run(Harness& h, uint32_t doc, Json options, const std::filesystem::path& path) {
  auto call = h.start("pdf_export_start", {{"doc", doc}, {"options", options}, {"path", path.string()}}, true);
  ExportRun run;
  run.answer = call->wait();
  if (run.answer.ok()) run.events = call->wait_events();
  return run;
}

std::string export_text(const std::filesystem::path& p) {
  auto bytes = test::read_file(p);
  return std::string(bytes.begin(), bytes.end());
}

// Sorted because a directory is listed in no fixed order. Tests compare the whole list, so a stray
// or half-written file shows up as well as a missing one.
std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Writes the bytes under the given name and opens them. The source PDF therefore sits in the same
// folder as the outputs and appears in the lists from folder_names.
uint32_t open_bytes(Harness& h, const test::TempDir& dir, const std::vector<uint8_t>& bytes, const std::string& name) {
  test::write_file(dir / name, bytes);
  return h.open(dir / name);
}

TEST(ExportJob, PlainTextPagesInRequestOrder) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::text_pdf({{"Page one"}, {}, {"Page three", "second line  "}}), "t.pdf");
  // Page indexes count from 0. The repeated 2 is dropped and the order of first mention kept, so
  // the job covers two pages, the third and then the first. The path has no extension and gets
  // ".txt".
  auto run = export_run(h, doc, {{"kind", "txt"}, {"pages", {2, 0, 2}}}, dir / "out");
  ASSERT_TRUE(run.answer.ok());
  EXPECT_TRUE(run.answer.value.is_number_unsigned());
  // Progress is sent once before any page and once after each: 0, 1 and 2 of 2, followed by the
  // closing "done" event.
  ASSERT_EQ(run.events.size(), 4u);
  EXPECT_EQ(run.events[0], Json({{"type", "progress"}, {"done", 0}, {"total", 2}}));
  EXPECT_EQ(run.events[2], Json({{"type", "progress"}, {"done", 2}, {"total", 2}}));
  std::string path = (dir / "out.txt").string();
  EXPECT_EQ(run.events[3].dump(),
            Json({{"type", "done"}, {"outputs", {path}}, {"state", nullptr}, {"skipped", 0}}).dump());
  // A page's text ends in a line feed and two more stand between pages, which makes the three in
  // the middle. The spaces after "second line" are trimmed.
  EXPECT_EQ(export_text(dir / "out.txt"), "Page three\nsecond line\n\n\nPage one\n");

  // A page without text contributes only its line feeds.
  auto blank = export_run(h, doc, {{"kind", "txt"}, {"pages", {1, 0}}}, dir / "blank.txt");
  ASSERT_EQ(blank.events.back()["type"], "done");
  EXPECT_EQ(export_text(dir / "blank.txt"), "\n\n\nPage one\n");
}

TEST(ExportJob, SelectionErrorsEndBeforeProgress) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::make_pdf_bytes({.pages = 3}), "d.pdf");
  // Index 3 is the first one past the end of a three-page document.
  auto out_of_range = export_run(h, doc, {{"kind", "png"}, {"pages", {3}}}, dir / "x");
  // The failure is the one event of the run: the selection is checked before the first progress
  // event with done 0 would be sent.
  EXPECT_EQ(out_of_range.events, (std::vector<Json>{{{"type", "failed"}, {"code", "PAGE_OUT_OF_RANGE"}}}));
  // An id this harness has not handed out. The call itself is still accepted, and the error
  // arrives as an event.
  auto missing = export_run(h, doc + 5, {{"kind", "txt"}}, dir / "x");
  EXPECT_EQ(missing.events, (std::vector<Json>{{{"type", "failed"}, {"code", "DOCUMENT_NOT_FOUND"}}}));
  // The source file is alone in the folder, so neither failure left an output behind.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"d.pdf"});
}

TEST(ExportJob, ImageNamesAndExtensions) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::make_pdf_bytes({.pages = 9, .width = 100, .height = 50}), "nine.pdf");
  struct Case {
    std::string kind;
    std::string path;
    Json pages;
    std::vector<std::string> want;
  };
  // For a single page, an extension that fits the kind is kept as typed, as in "a.PNG"; one that
  // does not fit counts as part of the name, so "c.pdf" becomes "c.pdf.webp". Several pages get a
  // one-based number and the kind's standard extension: {4, 1, 4} on "e.jpeg" gives e-05.jpg and
  // e-02.jpg, in request order and without the repeat.
  std::vector<Case> cases = {
      {"png", "a.PNG", {4}, {"a.PNG"}},
      {"jpg", "b.jpeg", {0}, {"b.jpeg"}},
      {"webp", "c.pdf", {1}, {"c.pdf.webp"}},
      {"webp", "d.pdf", {0, 8}, {"d.pdf-01.webp", "d.pdf-09.webp"}},
      {"jpg", "e.jpeg", {4, 1, 4}, {"e-05.jpg", "e-02.jpg"}},
  };
  for (const auto& c : cases) {
    auto run = export_run(h, doc, {{"kind", c.kind}, {"dpi", 36}, {"pages", c.pages}}, dir / c.path);
    ASSERT_EQ(run.events.back()["type"], "done") << c.path << run.events.back().dump();
    std::vector<std::string> outputs;
    for (const auto& o : run.events.back()["outputs"])
      outputs.push_back(std::filesystem::path(o.get<std::string>()).filename());
    EXPECT_EQ(outputs, c.want) << c.path;
    for (const auto& name : c.want) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    // One event for each page, plus the opening progress event and the closing "done".
    EXPECT_EQ(run.events.size(), c.want.size() + 2);
  }
  // A PNG's header stores the width in bytes 16 to 19 and the height in bytes 20 to 23, highest
  // byte first. For sizes below 256 the last byte of each is the whole value.
  auto png = test::read_file(dir / "a.PNG");
  ASSERT_GT(png.size(), 24u);
  // 100 × 50 points at 36 dpi: 50 × 25 pixels.
  EXPECT_EQ(png[19], 50);
  EXPECT_EQ(png[23], 25);
}

TEST(ExportJob, NumbersPaddedToTheDocumentsPageCount) {
  // The width is the number of digits in the page count, but at least two, so a nine-page document
  // still gives "-01".
  EXPECT_EQ(page_number_width(0), 2);
  EXPECT_EQ(page_number_width(9), 2);
  EXPECT_EQ(page_number_width(120), 3);
  EXPECT_EQ(page_number_width(1000), 4);
  // The index counts from 0 and the printed number from 1, so 11 at width 3 gives "012".
  EXPECT_EQ(numbered_page_path("/out/scan.jpeg", ExportKind::Jpg, 11, 3), std::filesystem::path("/out/scan-012.jpg"));
  // A path that ends in a slash has no file name to build on, and "page" stands in for it.
  EXPECT_EQ(numbered_page_path("/out/", ExportKind::Png, 0, 2), std::filesystem::path("/out/page-01.png"));
  // Here the last extension is replaced whatever it is. The job's own "d.pdf-01.webp" above agrees
  // with this once ".webp" has been added to the path before the numbering.
  EXPECT_EQ(numbered_page_path("rel.x.pdf", ExportKind::Webp, 0, 2), std::filesystem::path("rel.x-01.webp"));

  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::make_pdf_bytes({.pages = 1000, .width = 20, .height = 20}), "big.pdf");
  // Three pages are exported, yet the numbers have four digits: the width comes from the 1000
  // pages of the document and not from the size of the selection.
  auto run = export_run(h, doc, {{"kind", "png"}, {"dpi", 36}, {"pages", {0, 99, 999}}}, dir / "p");
  ASSERT_EQ(run.events.back()["type"], "done");
  EXPECT_TRUE(std::filesystem::exists(dir / "p-0001.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "p-0100.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "p-1000.png"));
}

// Runs the job body directly, with a channel that can act after a given page.
struct DirectExport {
  Harness& h;
  // Handed to export_pages by reference, so setting it from after_page reaches the job while it is
  // running.
  std::atomic<bool> cancel{false};
  // Collects over all runs of the same object; it is not cleared between them.
  std::vector<Json> events;
  // Optional. It is called from within the channel, so whatever it does has happened before the
  // send returns to the job.
  std::function<void(uint32_t done)> after_page;

  Result<std::vector<std::filesystem::path>> run(uint32_t doc, const ExportOptions& options,
                                                 const std::filesystem::path& path) {
    Channel channel{[this](const Json& e) {
      // The event is stored before the hook runs, so the one that triggers an action is counted
      // too. The opening event with done 0 does not call the hook, as no page is finished then.
      events.push_back(e);
      if (after_page && e["type"] == "progress" && e["done"].get<uint32_t>() > 0) after_page(e["done"].get<uint32_t>());
      return true;
    }};
    // Runs in the calling thread and returns its result directly, so a test reads the error from
    // the return value and not from a closing event.
    return export_pages(*h.app().engine->shared, doc, options, path, channel, cancel);
  }
};

TEST(ExportJob, CancellingAnImageExportDeletesItsFiles) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::make_pdf_bytes({.pages = 5, .width = 50, .height = 50}), "five.pdf");
  DirectExport job{h};
  // By the time the third page is reported three images have been exported, so the cancellation
  // has files to remove.
  job.after_page = [&](uint32_t done) {
    if (done == 3) job.cancel = true;
  };
  auto result = job.run(doc, ExportOptions{ExportKind::Png, 36, std::nullopt, std::nullopt}, dir / "c.png");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "CANCELLED");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"five.pdf"});
  // The progress events 0 to 3 and nothing after them: the job stops before the fourth page is
  // reported and sends no closing event of its own.
  EXPECT_EQ(job.events.size(), 4u);
}

TEST(ExportJob, FailedWriteDeletesEarlierPagesRenderFailureKeepsThem) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::make_pdf_bytes({.pages = 5, .width = 50, .height = 50}), "five.pdf");
  std::filesystem::create_directories(dir / "w-04.png");  // the fourth page cannot be written
  DirectExport writing{h};
  // The directory made above has the name the fourth page needs. Pages one to three are written
  // first and must be gone again after the error, while the directory, which the job did not
  // create, stays.
  auto failed = writing.run(doc, ExportOptions{ExportKind::Png, 36, std::nullopt, std::nullopt}, dir / "w.png");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "WRITE_FAILED");
  EXPECT_FALSE(failed.error().message.empty());
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"five.pdf", "w-04.png"}));

  DirectExport closing{h};
  // Closing the document from the hook makes the next page fail in the engine and not on disk.
  // That is the other kind of failure, and here the three finished images are kept.
  closing.after_page = [&](uint32_t done) {
    if (done == 3) test::on_engine(h, [doc](EngineContext& ctx) { return close_document(ctx, doc); });
  };
  auto render = closing.run(doc, ExportOptions{ExportKind::Jpg, 36, std::nullopt, std::nullopt}, dir / "r.jpg");
  ASSERT_FALSE(render);
  EXPECT_EQ(render.error().code, "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"five.pdf", "r-01.jpg", "r-02.jpg", "r-03.jpg", "w-04.png"}));
}

// The engine draws a page while the one before it is being encoded; an edit
// made after a page's progress event must still show in the pages after it,
// and the colours must come out as drawn (read back by ImageMagick).
TEST(ExportJob, PagesDrawnAheadSeeEditsMadeMeanwhile) {
  Harness h;
  test::TempDir dir;
  // Fills the whole 100 × 50 page with pure red, so a sampled pixel has the same known colour
  // whether or not the page has been turned.
  const std::string red = "1 0 0 rg 0 0 100 50 re f";
  uint32_t doc = open_bytes(h, dir, test::styled_page_pdf(red, {}, 100, 50), "red.pdf");
  // Two duplications of page 0 give a document of three identical pages.
  ASSERT_TRUE(h.call("pdf_pages_duplicate", {{"doc", doc}, {"pages", {0}}}).ok());
  ASSERT_TRUE(h.call("pdf_pages_duplicate", {{"doc", doc}, {"pages", {0}}}).ok());
  DirectExport job{h};
  job.after_page = [&](uint32_t done) {
    // Turns the second and third page as soon as the first is reported. If a page drawn before the
    // edit were used as it is, e-02.png would still measure 100x50.
    if (done == 1) test::on_engine(h, [doc](EngineContext& ctx) { return rotate_pages_job(ctx, doc, {1, 2}, 90); });
  };
  auto result = job.run(doc, ExportOptions{ExportKind::Png, 72, std::nullopt, std::nullopt}, dir / "e.png");
  ASSERT_TRUE(result) << result.error().code;
  for (auto [name, size] : {std::pair{"e-01.png", "100x50"}, {"e-02.png", "50x100"}, {"e-03.png", "50x100"}}) {
    // At 72 dpi a point is a pixel, so the sizes can be read off the page box. The sampled pixel
    // (2,2) lies inside both the upright and the turned page.
    auto probe = test::run_command("convert " + (dir / name).string() + " -format '%wx%h %[pixel:p{2,2}]' info:");
    EXPECT_EQ(probe.output, std::string(size) + " srgba(255,0,0,1)") << name;
  }
}

TEST(ExportJob, TextKindsWriteNothingOnFailure) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::text_pdf({{"a"}, {"b"}}), "two.pdf");
  DirectExport job{h};
  // The text export closes the document after its first page, with the second still to be read.
  // The hook belongs to the shared job object, and the document stays closed for the DOCX export
  // that follows.
  job.after_page = [&](uint32_t done) {
    if (done == 1) test::on_engine(h, [doc](EngineContext& ctx) { return close_document(ctx, doc); });
  };
  for (ExportKind kind : {ExportKind::Txt, ExportKind::Docx}) {
    auto result = job.run(doc, ExportOptions{kind, std::nullopt, std::nullopt, std::nullopt}, dir / "o");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "DOCUMENT_NOT_FOUND");
  }
  // Unlike the image kinds, which write page by page, the text kinds put everything into one file,
  // so a failure part way must leave no file at all.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"two.pdf"});

  Harness h2;
  uint32_t doc2 = open_bytes(h2, dir, test::text_pdf({{"a"}}), "one.pdf");
  // The job does not create a missing parent folder; it reports that the file could not be
  // written. The event holds the code and no message.
  auto run = export_run(h2, doc2, {{"kind", "txt"}}, dir / "missing-folder" / "o.txt");
  EXPECT_EQ(run.events.back(), Json({{"type", "failed"}, {"code", "WRITE_FAILED"}}));
}

TEST(ExportJob, MarkdownWithAndWithoutImages) {
  Harness h;
  test::TempDir dir;
  uint32_t text_doc = open_bytes(h, dir, test::text_pdf({{"Just text"}}), "plain.pdf");
  auto plain = export_run(h, text_doc, {{"kind", "md"}}, dir / "plain");
  ASSERT_EQ(plain.events.back()["type"], "done");
  EXPECT_EQ(plain.events.back()["outputs"], Json({(dir / "plain.md").string()}));
  // The image folder is made only when there are images to put in it.
  EXPECT_FALSE(std::filesystem::exists(dir / "plain_images"));
  EXPECT_EQ(export_text(dir / "plain.md"), "Just text\n");

  uint32_t images = h.open(test::real_fixture("pdflatex-image.pdf"));
  auto run = export_run(h, images, {{"kind", "md"}}, dir / "my scan.md");
  ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
  const Json& outputs = run.events.back()["outputs"];
  // The Markdown file comes first in the list and its images follow, so the loop further down
  // starts at index 1.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0], (dir / "my scan.md").string());
  EXPECT_EQ(outputs[1], (dir / "my scan_images" / "image-001.png").string());
  std::string md = export_text(dir / "my scan.md");
  // The folder on disk has a real space in its name while the link writes it as %20, because a
  // bare space would break the Markdown address.
  EXPECT_NE(md.find("![](my%20scan_images/image-001.png)\n\n"), std::string::npos);
  for (size_t i = 1; i < outputs.size(); ++i) {
    auto png = test::read_file(outputs[i].get<std::string>());
    ASSERT_GT(png.size(), 8u);
    // The second byte of the PNG signature is the letter P, enough to tell that the file is an
    // image of the expected kind.
    EXPECT_EQ(png[1], 'P');
  }
}

// A page turned by /Rotate reads as the same text as the unturned page, and
// a word broken by a hyphen at a line's end comes out whole, in every kind.
TEST(ExportJob, RotatedPagesAndBrokenWords) {
  Harness h;
  test::TempDir dir;
  // A bold heading stands over two columns whose first lines share the baseline 660. The left
  // column breaks "adipiscing" at its line end, so a reader that went straight across the page
  // would put the right column's words into the middle of it.
  const std::string content =
      "BT /F2 20 Tf 72 700 Td (Two-Column Layout) Tj ET "
      "BT /F1 11 Tf 72 660 Td (Lorem ipsum dolor sit amet, consectetur adip-) Tj 0 -13 Td "
      "(iscing elit, sed do eiusmod tempor.) Tj ET "
      "BT /F1 11 Tf 330 660 Td (The second column has its own) Tj 0 -13 Td (lines of text in it.) Tj ET";
  // The Markdown of the unturned page. The loop must begin with 0 so that this is set before the
  // turned pages are compared with it.
  std::string expected;
  for (int rotate : {0, 90, 180, 270}) {
    const std::string name = "r" + std::to_string(rotate);
    uint32_t doc = open_bytes(h, dir, test::styled_page_pdf(content, {}, 612, 792, rotate), name + ".pdf");
    for (const char* kind : {"md", "txt", "html"}) {
      auto run = export_run(h, doc, {{"kind", kind}}, dir / (name + "." + kind));
      ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
      const std::string text = export_text(dir / (name + "." + kind));
      EXPECT_NE(text.find("adipiscing elit"), std::string::npos) << name << " " << kind << "\n" << text;
      // PDFium can give a hyphen at a line's end as U+0002, which must not reach the output once
      // the word has been joined.
      EXPECT_EQ(text.find('\x02'), std::string::npos) << name << " " << kind;
      EXPECT_NE(text.find("Two-Column Layout"), std::string::npos) << name << " " << kind << "\n" << text;
      if (std::string(kind) == "md") {
        if (rotate == 0) expected = text;
        EXPECT_EQ(text, expected) << name;
      }
    }
  }
}

// A text file holds no control characters but tabs and line feeds, also when
// a file's fonts map glyphs to them (habibi.pdf has U+0003 for its spaces);
// its words are still the ones pdftotext finds.
TEST(ExportJob, PlainTextHoldsNoControlCharacters) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = h.open(test::real_fixture("habibi.pdf"));
  auto run = export_run(h, doc, {{"kind", "txt"}}, dir / "habibi.txt");
  ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
  const std::string text = export_text(dir / "habibi.txt");
  std::u32string chars = model::decode_utf8(text);
  for (char32_t c : chars) {
    // Covers the range below U+0020, then U+007F and the range up to U+009F. The text is decoded
    // first because in UTF-8 the upper range takes two bytes.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    EXPECT_TRUE(!control || c == U'\t' || c == U'\n') << "U+" << std::hex << uint32_t(c);
  }
  // Every Latin word of two letters or more that pdftotext reads is in it
  // (right-to-left words come in another order from each reader).
  auto theirs = test::run_command("pdftotext -enc UTF-8 '" + test::real_fixture("habibi.pdf").string() + "' -");
  ASSERT_EQ(theirs.status, 0);
  int found = 0;
  std::string word;
  // The added space ends the last word, which would otherwise be left in the buffer unchecked.
  for (unsigned char b : theirs.output + " ") {
    // Bytes from 0x80 up belong to non-Latin characters in UTF-8. They end a word just as a space
    // does and are not passed to isalnum.
    if (b < 0x80 && std::isalnum(b)) {
      word += char(b);
      continue;
    }
    if (word.size() >= 2) {
      EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
      ++found;
    }
    word.clear();
  }
  // Without this the test would pass on an empty pdftotext output, as the loop would have nothing
  // to compare.
  EXPECT_GT(found, 0);
}

// Image links survive output names with characters that mean something in a URL.
TEST(ExportJob, MarkdownImageLinksAreFullyEncoded) {
  Harness h;
  test::TempDir dir;
  uint32_t images = h.open(test::real_fixture("pdflatex-image.pdf"));
  // "#" and "?" would cut the address short and a ")" would end the Markdown link. The percent
  // sign itself is encoded too, so a name that already holds "%20" becomes "%2520" and decodes
  // back to the name on disk. The slash before the image's name stays as it is.
  const std::pair<const char*, const char*> cases[] = {{"a#b.md", "a%23b_images/"}, {"c%20d.md", "c%2520d_images/"},
                                                       {"e(f)?.md", "e%28f%29%3F_images/"}};
  for (const auto& [name, link] : cases) {
    auto run = export_run(h, images, {{"kind", "md"}}, dir / name);
    ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
    EXPECT_NE(export_text(dir / name).find(std::string("![](") + link + "image-001.png)"), std::string::npos) << name;
  }
}

// A DOCX package as a word processor reads it: Python's zip and XML readers
// (not our writer's own view) answer the tables' cells, the body's paragraph
// texts, the parts, the section's first element and whether the footer
// numbers the pages with a PAGE field.
Json read_docx(const std::filesystem::path& docx) {
  // The folder is removed when this object goes out of scope, so it has to live until Python has
  // run the script.
  test::TempDir scripts;
  const auto script = scripts / "read_docx.py";
  // Tables and paragraphs are looked up as direct children of the body, so the paragraphs inside
  // table cells are not listed among the paragraphs. Empty paragraphs are left out. Of the section
  // only the first child's name is returned, which is where a header or footer reference stands.
  test::write_file(script, std::string(R"PY(
import json, sys, zipfile, xml.etree.ElementTree as ET
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
z = zipfile.ZipFile(sys.argv[1])
parts = z.namelist()
docs = {n: ET.fromstring(z.read(n)) for n in parts if n.endswith('.xml') or n.endswith('.rels')}
body = docs['word/document.xml'].find(W + 'body')
text = lambda el: ''.join(t.text or '' for t in el.iter(W + 't'))
tables = [[[text(tc) for tc in tr.findall(W + 'tc')] for tr in tbl.findall(W + 'tr')] for tbl in body.findall(W + 'tbl')]
paragraphs = [text(p) for p in body.findall(W + 'p') if text(p)]
sect = [c.tag.replace(W, '') for c in body.find(W + 'sectPr')]
footer = docs.get('word/footer1.xml')
field = footer is not None and any('PAGE' in (i.text or '') for i in footer.iter(W + 'instrText'))
print(json.dumps({'tables': tables, 'paragraphs': paragraphs, 'parts': parts, 'sect': sect[:1], 'pageField': field}))
)PY"));
  // The paths are in single quotes so that spaces in them survive the shell.
  auto run = test::run_command("python3 '" + script.string() + "' '" + docx.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status == 0 ? Json::parse(run.output) : Json::object();
}

// A table becomes a table of the word processor, a row for each row and a
// cell for each column, and the pages' numbers a PAGE field in the footer
// instead of body text.
TEST(ExportJob, DocxTablesAndPageNumbers) {
  Harness h;
  test::TempDir dir;
  test::MiniPdf pdf;
  for (int n = 1; n <= 2; ++n) {
    test::PageSpec page;
    // The columns start at x = 72, 220 and 320 and the rows lie 15 points apart. The table has no
    // ruling lines, so the exporter must find it from the alignment of the text alone. The page's
    // number stands by itself near the foot, at y = 40.
    page.content = test::text_line(72, 720, 12, "Prices on page " + std::to_string(n)) +
                   test::text_line(72, 680, 11, "Item") + test::text_line(220, 680, 11, "Qty") +
                   test::text_line(320, 680, 11, "Price") + test::text_line(72, 665, 11, "Apples") +
                   test::text_line(220, 665, 11, "3") + test::text_line(320, 665, 11, "1.20") +
                   test::text_line(72, 650, 11, "Pears") + test::text_line(220, 650, 11, "12") +
                   test::text_line(320, 650, 11, "4.80") + test::text_line(72, 610, 11, "Prices include tax.") +
                   test::text_line(303, 40, 10, std::to_string(n));
    pdf.add_page(page);
  }
  uint32_t doc = open_bytes(h, dir, pdf.build(), "prices.pdf");
  auto run = export_run(h, doc, {{"kind", "docx"}}, dir / "prices.docx");
  ASSERT_EQ(run.events.back()["type"], "done") << run.events.back().dump();
  Json read = read_docx(dir / "prices.docx");
  const Json table = Json::parse(R"([["Item", "Qty", "Price"], ["Apples", "3", "1.20"], ["Pears", "12", "4.80"]])");
  // Both pages carry the same table, and they must come out as two tables, not as one joined
  // across the page break.
  EXPECT_EQ(read["tables"], Json::array({table, table})) << read.dump();
  EXPECT_EQ(read["paragraphs"], Json::parse(R"(["Prices on page 1", "Prices include tax.", "Prices on page 2",
                                                "Prices include tax."])"))
      << "no cell and no page number as a paragraph of its own";
  EXPECT_EQ(read["pageField"], true);
  EXPECT_EQ(read["sect"], Json::array({"footerReference"}));
  EXPECT_NE(std::find(read["parts"].begin(), read["parts"].end(), Json("word/footer1.xml")), read["parts"].end());

  // Markdown and HTML write the table as a table too, and no page number.
  auto md = export_run(h, doc, {{"kind", "md"}, {"pages", {0}}}, dir / "prices.md");
  ASSERT_EQ(md.events.back()["type"], "done");
  // The first table row becomes the header row, which a Markdown table needs, and the "1" from the
  // foot of the page is absent.
  EXPECT_EQ(export_text(dir / "prices.md"),
            "Prices on page 1\n\n| Item | Qty | Price |\n| --- | --- | --- |\n| Apples | 3 | 1.20 |\n| Pears | 12 | 4.80 "
            "|\n\nPrices include tax.\n");
  auto html = export_run(h, doc, {{"kind", "html"}, {"pages", {1}}}, dir / "prices.html");
  ASSERT_EQ(html.events.back()["type"], "done");
  EXPECT_NE(export_text(dir / "prices.html").find("<table>\n<tr><td>Item</td><td>Qty</td><td>Price</td></tr>\n"), std::string::npos);
}

TEST(ExportJob, DocxAndHtmlOfARealDocument) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = h.open(test::real_fixture("pdflatex-4-pages.pdf"));
  auto docx = export_run(h, doc, {{"kind", "docx"}}, dir / "report.pdf");
  ASSERT_EQ(docx.events.back()["type"], "done");
  // Four pages give five progress events, 0 to 4, and then "done".
  ASSERT_EQ(docx.events.size(), 6u);
  auto listing = test::run_command("unzip -Z1 '" + (dir / "report.pdf.docx").string() + "'");
  // The pages' numbers (at their foot) number the pages in a footer.
  EXPECT_EQ(listing.output,
            "[Content_Types].xml\n_rels/.rels\ndocProps/core.xml\nword/document.xml\nword/styles.xml\n"
            "word/_rels/document.xml.rels\nword/footer1.xml\n");
  Json read = read_docx(dir / "report.pdf.docx");
  EXPECT_EQ(read["pageField"], true);
  // The numbers now come from the footer's field, so none of them may also be left in the body as
  // a paragraph.
  for (const Json& p : read["paragraphs"]) EXPECT_FALSE(p == "1" || p == "2" || p == "3" || p == "4") << p;
  auto document = test::run_command("unzip -p '" + (dir / "report.pdf.docx").string() + "' word/document.xml");
  EXPECT_EQ(std::count(document.output.begin(), document.output.end(), '\n'), 1);
  size_t breaks = 0;
  for (size_t at = document.output.find("w:type=\"page\""); at != std::string::npos;
       at = document.output.find("w:type=\"page\"", at + 1)) {
    ++breaks;
  }
  // Breaks stand between pages, so four pages have three. One more would add an empty page at the
  // end.
  EXPECT_EQ(breaks, 3u);
  EXPECT_NE(document.output.find("Is there a difference between this text"), std::string::npos);

  auto html = export_run(h, doc, {{"kind", "html"}, {"pages", {3}}}, dir / "report.html");
  ASSERT_EQ(html.events.back()["type"], "done");
  std::string text = export_text(dir / "report.html");
  // The title is the output file's name without its extension.
  EXPECT_NE(text.find("<title>report</title>"), std::string::npos);
  EXPECT_NE(text.find("<p>"), std::string::npos);
  // The first and the last match are in the same place, so the one page asked for gives one
  // section.
  EXPECT_EQ(text.find("<section>\n"), text.rfind("<section>\n"));
  EXPECT_NE(text.find("</section>\n</body>\n</html>\n"), std::string::npos);

  // The export leaves the document as it was.
  auto state = h.call("pdf_state", {{"doc", doc}});
  // Both values are those of a freshly opened document, which shows that reading its pages did not
  // count as an edit.
  EXPECT_EQ(state.value["revision"], 1);
  EXPECT_EQ(state.value["dirty"], false);
}

// The blocks of an HTML export as Python's HTML parser reads them: each
// paragraph or heading's text, each table's cells (a superscript written
// "^x"), in order.
Json read_html_blocks(const std::filesystem::path& html) {
  test::TempDir scripts;
  const auto script = scripts / "read_html.py";
  // Text is collected only between a block's opening and closing tag, so the line feeds between
  // tags are ignored. A cell's text goes into the current table row, and the finished table takes
  // its place among the blocks as a nested list, which lets a caller tell it from a paragraph.
  test::write_file(script, std::string(R"PY(
import json, sys
from html.parser import HTMLParser
class Blocks(HTMLParser):
    def __init__(self):
        super().__init__(); self.blocks = []; self.text = None; self.table = None
    def handle_starttag(self, tag, attrs):
        if tag in ('p', 'h1', 'h2', 'h3', 'li', 'td'): self.text = ''
        if tag == 'table': self.table = []
        if tag == 'tr': self.table.append([])
        if tag == 'sup' and self.text is not None: self.text += '^'
    def handle_endtag(self, tag):
        if tag == 'td': self.table[-1].append(self.text); self.text = None
        elif tag in ('p', 'h1', 'h2', 'h3', 'li'): self.blocks.append(self.text); self.text = None
        if tag == 'table': self.blocks.append(self.table); self.table = None
    def handle_data(self, data):
        if self.text is not None: self.text += data
p = Blocks(); p.feed(open(sys.argv[1], encoding='utf-8').read())
print(json.dumps(p.blocks))
)PY"));
  auto run = test::run_command("python3 '" + script.string() + "' '" + html.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status == 0 ? Json::parse(run.output) : Json::array();
}

// The text of a file without its white space.
std::string without_white_space(const std::string& text) {
  std::string out;
  // The cast matters because isspace is undefined for negative values, and the bytes of non-ASCII
  // characters are negative where char is signed.
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

// A book's page: a running head carrying the page's number over a numbered
// heading, a displayed formula set in aligned pieces with its equation
// numbers, and a table whose header cell "Area (km2)" and figures carry
// raised marks (PDFium breaks its line at each). The exports make a table of
// the table only, keep each mark in its cell as a superscript, take the
// number out of the body (DOCX numbers its pages in a header) and keep the
// plain-text export's reading order.
TEST(ExportJob, RunningHeadsFormulasAndMarksOfABookPage) {
  // Draws one piece of text at an absolute position. The rise lifts it above the baseline without
  // changing its y, as raised marks are set. It is written out even when it is 0, since the text
  // rise carries over from one text object to the next.
  auto t = [](const char* font, double size, double x, double y, const std::string& text, double rise = 0) {
    return std::string("BT /") + font + " " + test::pdf_num(size) + " Tf " + test::pdf_num(rise) + " Ts " +
           test::pdf_num(x) + " " + test::pdf_num(y) + " Td " + test::pdf_string(text) + " Tj ET\n";
  };
  // The heading's number and its words are separate pieces with a gap between them, and so are the
  // page number and the running head, yet neither pair may be read as table cells.
  std::string c = t("F1", 9, 72, 750, "13") + t("F1", 9, 400, 750, "CHAPTER 1. SPACES") +
                  t("F2", 12, 72, 714, "1.2") + t("F2", 12, 101, 714, "Compact spaces") +
                  t("F1", 11, 72, 690, "A space is compact when every open cover of it has a finite subcover.") +
                  t("F1", 11, 72, 676, "For the maps below this gives the two bounds that follow.");
  // Two rows of pieces lined up at the same x positions look much like a small table. The check
  // for exactly one table fails if they are taken for one.
  c += t("F3", 11, 200, 645, "f(x)") + t("F1", 11, 240, 645, "=") + t("F3", 11, 260, 645, "x + 1") +
       t("F1", 11, 520, 645, "(1.1)") + t("F3", 11, 200, 627, "g(x)") + t("F1", 11, 240, 627, "=") +
       t("F3", 11, 260, 627, "2x") + t("F1", 11, 520, 627, "(1.2)");
  c += t("F1", 11, 72, 598, "which ends the proof. The areas of the lands are these:");
  // The pieces of the header cell touch: "Area (km" in bold at 10 points is 42.8 wide and ends at
  // 242.8, where the raised 2 begins, and the bracket follows at 246.2. They have to be joined
  // back into one cell.
  c += t("F2", 10, 72, 560, "Country") + t("F2", 10, 200, 560, "Area (km") + t("F2", 6, 242.8, 560, "2", 4) +
       t("F2", 10, 246.2, 560, ")") + t("F2", 10, 300, 560, "Population");
  c += t("F1", 10, 72, 546, "Oldland") + t("F1", 10, 200, 546, "357,022") + t("F1", 6, 236.7, 546, "1", 4) +
       t("F1", 10, 300, 546, "83,190,556");
  // This row has no raised mark, so the table mixes rows that are broken into pieces with one that
  // is not.
  c += t("F1", 10, 72, 532, "Newland") + t("F1", 10, 200, 532, "41,285") + t("F1", 10, 300, 532, "17,500,000");
  c += t("F1", 10, 72, 518, "Farland") + t("F1", 10, 200, 518, "9,251") + t("F1", 6, 225.2, 518, "2", 4) +
       t("F1", 10, 300, 518, "1,200,000");
  c += t("F1", 8, 72, 490, "1 Estimate.  2 Census of 2020.");
  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::styled_page_pdf(c), "book.pdf");
  for (const char* kind : {"html", "md", "docx", "txt"}) {
    // The path has no extension, so the four kinds write book.html, book.md, book.docx and
    // book.txt side by side.
    auto run = export_run(h, doc, {{"kind", kind}}, dir / "book");
    ASSERT_EQ(run.events.back()["type"], "done") << kind << run.events.back().dump();
  }
  const Json blocks = read_html_blocks(dir / "book.html");
  const Json table = Json::parse(R"J([["Country", "Area (km^2)", "Population"], ["Oldland", "357,022^1", "83,190,556"],
                                     ["Newland", "41,285", "17,500,000"], ["Farland", "9,251^2", "1,200,000"]])J");
  size_t tables = 0;
  std::string html_text;
  // Puts the HTML's text back together in block order, tables row by row and cell by cell, so that
  // it can be compared with the plain text as one string.
  for (const Json& b : blocks) {
    if (b.is_array()) {
      ++tables;
      EXPECT_EQ(b, table);
      for (const Json& row : b)
        for (const Json& cell : row) html_text += cell.get<std::string>();
    } else {
      html_text += b.get<std::string>();
    }
  }
  EXPECT_EQ(tables, 1u) << blocks.dump();
  EXPECT_EQ(blocks[0], "CHAPTER 1. SPACES") << "the running head without its number";
  // The plain text's characters in its order, the page's number aside.
  std::string plain = without_white_space(export_text(dir / "book.txt"));
  // The plain-text export keeps the page's number in front of the running head. It is checked
  // first and then cut off, because the other kinds leave it out.
  ASSERT_EQ(plain.rfind("13CHAPTER", 0), 0u) << plain;
  plain.erase(0, 2);
  // The carets were added by the HTML reader to show superscripts and are not in the page's own
  // text.
  html_text.erase(std::remove(html_text.begin(), html_text.end(), '^'), html_text.end());
  EXPECT_EQ(without_white_space(html_text), plain);

  const std::string md = export_text(dir / "book.md");
  // The header cells are bold because the page sets them in Helvetica-Bold, and the raised mark
  // stays inside the bold text.
  EXPECT_NE(md.find("| **Area (km<sup>2</sup>)** | **Population** |"), std::string::npos) << md;
  EXPECT_NE(md.find("| Oldland | 357,022<sup>1</sup> | 83,190,556 |"), std::string::npos) << md;
  // The digits 13 occur nowhere else on this page, so finding them would mean the page number was
  // left in.
  EXPECT_EQ(md.find("13"), std::string::npos) << md;

  const Json read = read_docx(dir / "book.docx");
  EXPECT_EQ(read["tables"].size(), 1u) << read.dump();
  // The number stood at the top of the page, so the section refers to a header, where the price
  // list above, numbered at the foot, has a footer.
  EXPECT_EQ(read["sect"], Json::array({"headerReference"}));
  EXPECT_NE(std::find(read["parts"].begin(), read["parts"].end(), Json("word/header1.xml")), read["parts"].end());
  EXPECT_EQ(read["paragraphs"][0], "CHAPTER 1. SPACES");
}

// The links of an export as readers that are not ours read them: Python's
// HTML parser (each <a>'s href and text), its zip and XML readers (each
// w:hyperlink's text, and its relationship's target and mode) and the
// Markdown links' text and address, with each paragraph's whole text.
Json read_links(const std::filesystem::path& html, const std::filesystem::path& md, const std::filesystem::path& docx) {
  test::TempDir scripts;
  const auto script = scripts / "read_links.py";
  // In the HTML and DOCX parts a link's words are also counted in the text of their paragraph, so
  // lost or doubled words show there. A DOCX link holds just an id, and its address is looked up
  // in the relationships part. Markdown lines that are only "---" are left out of the paragraphs.
  test::write_file(script, std::string(R"PY(
import json, re, sys, zipfile, xml.etree.ElementTree as ET
from html.parser import HTMLParser
class Links(HTMLParser):
    def __init__(self):
        super().__init__(); self.links = []; self.paragraphs = []; self.href = None; self.para = None
    def handle_starttag(self, tag, attrs):
        if tag == 'a': self.href = dict(attrs).get('href'); self.links.append([self.href, ''])
        if tag == 'p': self.para = ''
    def handle_endtag(self, tag):
        if tag == 'a': self.href = None
        if tag == 'p': self.paragraphs.append(self.para); self.para = None
    def handle_data(self, data):
        if self.href is not None: self.links[-1][1] += data
        if self.para is not None: self.para += data
p = Links(); p.feed(open(sys.argv[1], encoding='utf-8').read())
md = open(sys.argv[2], encoding='utf-8').read()
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
z = zipfile.ZipFile(sys.argv[3])
rels = {r.get('Id'): r for r in ET.fromstring(z.read('word/_rels/document.xml.rels'))}
body = ET.fromstring(z.read('word/document.xml')).find(W + 'body')
text = lambda el: ''.join(t.text or '' for t in el.iter(W + 't'))
docx = [[rels[h.get(R + 'id')].get('Target'), rels[h.get(R + 'id')].get('TargetMode'), text(h)] for h in body.iter(W + 'hyperlink')]
print(json.dumps({'html': p.links, 'htmlParagraphs': p.paragraphs,
                  'md': [list(m) for m in re.findall(r'\[([^\]]*)\]\(([^)]*)\)', md)],
                  'mdParagraphs': [l for l in md.split('\n') if l and l != '---'],
                  'docx': docx, 'docxParagraphs': [text(x) for x in body.findall(W + 'p') if text(x)]}))
)PY"));
  auto run = test::run_command("python3 '" + script.string() + "' '" + html.string() + "' '" + md.string() + "' '" +
                               docx.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status == 0 ? Json::parse(run.output) : Json::object();
}

// Web and mail links become links around the words their area covers, their
// addresses percent-encoded where a character would end or change the link;
// any other address ("javascript:") and links to a page of the document
// leave their words as plain text.
TEST(ExportJob, WebAndMailLinksBecomeLinks) {
  Harness h;
  test::TempDir dir;
  test::MiniPdf pdf;
  // Adds one link annotation to the file and returns a placeholder with its object number, so that
  // the results can be strung together as the page's list of annotations.
  auto link = [&](const std::string& rect, const std::string& target) {
    return "{obj:" + std::to_string(pdf.add("<< /Type /Annot /Subtype /Link /Rect [" + rect + "] /Border [0 0 0] " +
                                            target + " >>")) +
           "} ";
  };
  test::PageSpec page;
  // Helvetica 11: "Visit " is 23.8 points wide, "example site" 61.7; "Write " 28.7, "to us" 23.8.
  page.content = test::text_line(72, 700, 11, "Visit example site today.") +
                 test::text_line(72, 670, 11, "Write to us now.") + test::text_line(72, 640, 11, "Run the script here.") +
                 test::text_line(72, 610, 11, "See the second page.");
  // The areas follow from the widths above. "example site" runs from 72 + 23.8 = 95.8 to 157.5 and
  // the area from 96 to 157; "to us" runs from 100.7 to 124.5 and the area from 101 to 124. The
  // words before and after a link lie outside its area.
  page.annots = link("96 697 157 711", "/A << /S /URI /URI " + test::pdf_string("https://example.org/a b(c)\"d<e>") + " >>") +
                link("101 667 124 681", "/A << /S /URI /URI (mailto:us@example.org) >>") +
                link("72 637 200 651", "/A << /S /URI /URI (javascript:alert\\(1\\)) >>") +
                link("72 607 200 621", "/Dest [{page:1} /Fit]");
  pdf.add_page(page);
  // Exists as the target of the fourth link. The exports take page 0 alone, so its text must not
  // turn up in them.
  test::PageSpec second;
  second.content = test::text_line(72, 700, 11, "The second page.");
  pdf.add_page(second);
  uint32_t doc = open_bytes(h, dir, pdf.build(), "links.pdf");
  for (const char* kind : {"html", "md", "docx"}) {
    auto run = export_run(h, doc, {{"kind", kind}, {"pages", {0}}}, dir / "links");
    ASSERT_EQ(run.events.back()["type"], "done") << kind << run.events.back().dump();
  }
  const Json read = read_links(dir / "links.html", dir / "links.md", dir / "links.docx");
  // The space, brackets, quote and angle brackets are encoded, while the colon and slashes that
  // give the address its structure stay. The three kinds are expected to write the same address.
  const std::string web = "https://example.org/a%20b%28c%29%22d%3Ce%3E";
  EXPECT_EQ(read["html"], Json::array({Json::array({web, "example site"}), Json::array({"mailto:us@example.org", "to us"})}))
      << read.dump();
  EXPECT_EQ(read["md"], Json::array({Json::array({"example site", web}), Json::array({"to us", "mailto:us@example.org"})}))
      << read.dump();
  EXPECT_EQ(read["docx"], Json::array({Json::array({web, "External", "example site"}),
                                       Json::array({"mailto:us@example.org", "External", "to us"})}))
      << read.dump();
  // The words read as the page has them, the links' spaces outside them.
  const Json paragraphs = Json::array({"Visit example site today.", "Write to us now.", "Run the script here.", "See the second page."});
  EXPECT_EQ(read["htmlParagraphs"], paragraphs);
  EXPECT_EQ(read["docxParagraphs"], paragraphs);
  EXPECT_EQ(read["mdParagraphs"], Json::array({"Visit [example site](" + web + ") today.", "Write [to us](mailto:us@example.org) now.",
                                               "Run the script here.", "See the second page."}));
}

// Other projects' test files with Arabic and with vertical Japanese text
// (the peer-suite cache, QV_PEER_CACHE or ~/.cache/qv-peer; skipped where
// it is absent): each line the plain-text export reads is one paragraph of
// the HTML export as Python's parser reads it, and of the DOCX export as
// its XML reader does, never a table; Arabic paragraphs carry their
// direction (dir="rtl", w:bidi), Japanese ones none.
TEST(ExportJob, PeerSuiteRightToLeftAndVerticalFiles) {
  // The variable takes precedence over the folder below the home directory.
  const char* env = std::getenv("QV_PEER_CACHE");
  const char* home = std::getenv("HOME");
  const std::filesystem::path cache =
      env ? std::filesystem::path(env) : std::filesystem::path(home ? home : "/") / ".cache" / "qv-peer";
  const std::filesystem::path pdfs = cache / "pdf.js" / "test" / "pdfs";
  if (!std::filesystem::exists(pdfs / "ArabicCIDTrueType.pdf") || !std::filesystem::exists(pdfs / "vertical.pdf"))
    GTEST_SKIP() << "no peer-suite cache at " << cache;
  struct Case {
    const char* file;
    bool rtl;
  };
  Harness h;
  for (const Case& c : {Case{"ArabicCIDTrueType.pdf", true}, Case{"vertical.pdf", false}}) {
    SCOPED_TRACE(c.file);
    // A new folder for each file, because the outputs have the same name, "peer", both times.
    test::TempDir dir;
    uint32_t doc = h.open(pdfs / c.file);
    for (const char* kind : {"html", "docx", "txt"}) {
      auto run = export_run(h, doc, {{"kind", kind}}, dir / "peer");
      ASSERT_EQ(run.events.back()["type"], "done") << kind << run.events.back().dump();
    }
    Json lines = Json::array();
    std::istringstream txt(export_text(dir / "peer.txt"));
    // Blank lines are dropped and the rest trimmed, which leaves the lines that should each appear
    // as a paragraph.
    for (std::string line; std::getline(txt, line);) {
      const std::string kept = to_utf8(trim_white_space(model::decode_utf8(line)));
      if (!kept.empty()) lines.push_back(kept);
    }
    ASSERT_FALSE(lines.empty());
    // The lines are plain strings, so a table, which the reader returns as a nested list, would
    // make this comparison fail.
    EXPECT_EQ(read_html_blocks(dir / "peer.html"), lines);
    const Json docx = read_docx(dir / "peer.docx");
    EXPECT_EQ(docx["paragraphs"], lines);
    EXPECT_TRUE(docx["tables"].empty());
    const std::string html = export_text(dir / "peer.html");
    const auto document = test::run_command("unzip -p '" + (dir / "peer.docx").string() + "' word/document.xml");
    size_t bidi = 0;
    // Counts the direction marks. The number must equal that of the lines, one for each paragraph
    // of the Arabic file, and be 0 for the Japanese one.
    for (size_t at = document.output.find("<w:bidi/>"); at != std::string::npos; at = document.output.find("<w:bidi/>", at + 1))
      ++bidi;
    size_t rtl = 0;
    for (size_t at = html.find("dir=\"rtl\""); at != std::string::npos; at = html.find("dir=\"rtl\"", at + 1)) ++rtl;
    EXPECT_EQ(rtl, c.rtl ? lines.size() : 0u);
    EXPECT_EQ(bidi, c.rtl ? lines.size() : 0u);
  }
}

// Real files made by other software: the text of the HTML export as
// Python's HTML parser reads it, and of the DOCX export as its zip and XML
// readers do, is the plain-text export's, character for character in its
// order (white space aside), but for the pages' numbers, which are no body
// text in either.
TEST(ExportJob, RealFilesKeepThePlainTextsReadingOrder) {
  const char* files[] = {"pdflatex-4-pages.pdf", "pdflatex-outline.pdf", "habibi.pdf", "libre-office-link.pdf",
                         "crazyones-pdfa.pdf", "form_english.pdf"};
  Harness h;
  test::TempDir dir;
  // Collects the quoted output paths without extension, so that one Python run can read the
  // results of the whole list.
  std::string stems;
  for (const char* file : files) {
    SCOPED_TRACE(file);
    uint32_t doc = h.open(test::real_fixture(file));
    const std::string stem = std::filesystem::path(file).stem().string();
    for (const char* kind : {"html", "docx", "txt"}) {
      auto run = export_run(h, doc, {{"kind", kind}}, dir / stem);
      ASSERT_EQ(run.events.back()["type"], "done") << kind << run.events.back().dump();
    }
    stems += " '" + (dir / stem).string() + "'";
  }
  test::TempDir scripts;
  const auto script = scripts / "read_texts.py";
  // The contents of the title and style elements are skipped, as they are no text of the page.
  // Lines that hold only a number are taken out of the plain text, since the other two kinds drop
  // page numbers from the body.
  test::write_file(script, std::string(R"PY(
import json, re, sys, zipfile, xml.etree.ElementTree as ET
from html.parser import HTMLParser
class Text(HTMLParser):
    def __init__(self):
        super().__init__(); self.parts = []; self.skip = False
    def handle_starttag(self, tag, attrs): self.skip = self.skip or tag in ('style', 'title')
    def handle_endtag(self, tag): self.skip = self.skip and tag not in ('style', 'title')
    def handle_data(self, data):
        if not self.skip: self.parts.append(data)
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
squeeze = lambda text: re.sub(r'\s', '', text)
out = {}
for stem in sys.argv[1:]:
    p = Text(); p.feed(open(stem + '.html', encoding='utf-8').read())
    body = ET.fromstring(zipfile.ZipFile(stem + '.docx').read('word/document.xml'))
    # a line that is only a number is a page's number
    txt = [l for l in open(stem + '.txt', encoding='utf-8').read().splitlines() if not re.fullmatch(r'\s*\d+\s*', l)]
    out[stem] = {'html': squeeze(''.join(p.parts)), 'docx': squeeze(''.join(t.text or '' for t in body.iter(W + 't'))),
                 'txt': squeeze(''.join(txt))}
print(json.dumps(out))
)PY"));
  auto run = test::run_command("python3 '" + script.string() + "'" + stems);
  ASSERT_EQ(run.status, 0) << run.output;
  const Json read = Json::parse(run.output);
  for (const auto& [stem, texts] : read.items()) {
    SCOPED_TRACE(stem);
    EXPECT_FALSE(texts["txt"].get<std::string>().empty());
    EXPECT_EQ(texts["html"], texts["txt"]);
    EXPECT_EQ(texts["docx"], texts["txt"]);
  }
  // The results are keyed by path, so an equal count shows that no file was passed over and no two
  // shared a name.
  EXPECT_EQ(read.size(), std::size(files));
}

TEST(ExportJob, ArgumentsThatCannotBeRead) {
  Harness h;
  struct Case {
    Json options;
    std::string message;
  };
  // Options may be an object or an array of up to four elements in the order kind, dpi, quality,
  // pages. The cases cover an unknown and a missing kind, a value that is neither object nor
  // array, numbers just outside their type (256 for a u8, -1 for a u32), and arrays that are too
  // long or empty.
  std::vector<Case> cases = {
      {{{"kind", "gif"}}, "unknown variant `gif`, expected one of `png`, `jpg`, `webp`, `txt`, `docx`, `md`, `html`"},
      {Json::object(), "missing field `kind`"},
      {"png", "invalid type: string \"png\", expected struct ExportOptions"},
      {{{"kind", "jpg"}, {"quality", 256}}, "invalid value: integer `256`, expected u8"},
      {{{"kind", "png"}, {"dpi", -1}}, "invalid value: integer `-1`, expected u32"},
      {{{"kind", "png"}, {"dpi", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
      {{"png", 72, 90, {0}, 1}, "invalid length 5, expected fewer elements in array"},
      {Json::array(), "invalid length 0, expected struct ExportOptions with 4 elements"},
  };
  for (const auto& c : cases) {
    // No document has been opened here, yet the answer is about the options: arguments are read
    // before the document is looked up, and the call is rejected outright instead of sending a
    // "failed" event.
    auto answer = h.start("pdf_export_start", {{"doc", 1}, {"options", c.options}, {"path", "/tmp/x"}}, true)->wait();
    ASSERT_EQ(answer.kind, test::Answer::Kind::Rejected) << c.options.dump();
    EXPECT_EQ(answer.value, Json("invalid args `options` for command `pdf_export_start`: " + c.message));
  }
  auto no_path = h.start("pdf_export_start", {{"doc", 1}, {"options", {{"kind", "png"}}}}, true)->wait();
  EXPECT_EQ(no_path.kind, test::Answer::Kind::Rejected);
  // The arguments are complete this time, but the call is made without a channel, and that alone
  // gets it rejected.
  auto no_channel = h.call("pdf_export_start", {{"doc", 1}, {"options", {{"kind", "png"}}}, {"path", "/tmp/x"}});
  EXPECT_EQ(no_channel.kind, test::Answer::Kind::Rejected);
}

TEST(ExportJob, ArrayOptionsAndIgnoredKeys) {
  Harness h;
  test::TempDir dir;
  uint32_t doc = open_bytes(h, dir, test::make_pdf_bytes({.pages = 2, .width = 72, .height = 72}), "d.pdf");
  // The array form: null for the quality means not given, and {1} selects the second page. With
  // one page selected the name gets no number, though the document has two.
  auto run = export_run(h, doc, {"png", 72, nullptr, {1}}, dir / "arr");
  ASSERT_EQ(run.events.back()["type"], "done");
  auto png = test::read_file(dir / "arr.png");
  EXPECT_EQ(png[19], 72);
  // A null is treated like a missing key and an unknown key is passed over. Without a selection
  // both pages are exported, so their names are numbered.
  auto extra =
      export_run(h, doc, {{"kind", "png"}, {"dpi", nullptr}, {"colour", "ignored"}, {"pages", nullptr}}, dir / "extra");
  ASSERT_EQ(extra.events.back()["type"], "done");
  EXPECT_EQ(extra.events.back()["outputs"].size(), 2u);
  EXPECT_EQ(test::read_file(dir / "extra-01.png")[19], 150);  // default dpi: 72 points give 150 pixels
}

}  // namespace
}  // namespace qv::convert
