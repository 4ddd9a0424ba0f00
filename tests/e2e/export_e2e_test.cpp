// Export, images to PDF and text recognition as a person uses them: two pages
// of a real PDF exported to PNG into a folder, those two images made into a
// new PDF from the start screen (in the opposite order), and the text of its
// first page, now only a picture, recognised again and found by a search.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "end_to_end.h"
#include "base/json.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace export_tool {

// The final event of a long job's call, once the page has shown its outcome.
Json final_event(const Json& call) {
  // Takes the first event that is not a progress report, so events must be in the order they
  // arrived. For progress, progress, done it gives the done event; a failure would be returned the
  // same way, which is why callers check its type.
  for (const Json& event : call["events"])
    if (event["type"] != "progress") return event;
  // Without a final event the caller gets null, whose type is not "done", so the caller's
  // assertion stops the test.
  return Json(nullptr);
}

// The shell answers non-zero when the program cannot be found as well as when it fails, so both
// count as not installed. The output is discarded to keep the test log readable.
bool tesseract_installed() { return std::system("tesseract --version >/dev/null 2>&1") == 0; }

}  // namespace export_tool

// Each stage feeds the next: the exported PNGs become the new PDF, and that PDF is what gets
// recognised and searched. Values that later stages rely on are therefore asserted, while the
// others are only expected, so one wrong detail does not hide the rest.
TEST_F(EndToEnd, ExportImagesToPdfAndRecogniseText) {
  using namespace export_tool;
  qv::test::TempDir out;
  const std::string file = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  // If the launch fails this is an empty object, so the check of its answer below ends the test
  // before the id is read.
  Json open = open_document("export", file);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const int doc = open["value"]["id"];
  // These helpers call click, until and $$ from the prelude, which page() puts in front of
  // whatever it is given, so they must lead the body of each script that uses them.
  const std::string helpers(kToolHelpers);

  // ---- Export pages 1 and 2 as PNG at 120 dpi into a folder.
  Json form = page(helpers + R"JS(
    await toolsItem("Export");
    await until(() => dialog("Export"), 5000, "the export dialog");
    const d = dialog("Export");
    // From the Tools menu the whole document is offered first.
    const offered = d.querySelector("input[type=radio]:checked")?.value;
    const format = d.querySelector("select");
    format.value = "png";
    format.dispatchEvent(new Event("change", { bubbles: true }));
    const dpi = d.querySelector("#export-dpi");
    dpi.value = "120";
    click(d.querySelector('input[type=radio][value="custom"]'), "Pages:");
    const range = d.querySelector(testid("@range-input"));
    range.value = "1-2";
    range.dispatchEvent(new Event("input", { bubbles: true }));
    await until(() => d.querySelector(testid("@export-where")).textContent.includes("-02.png"), 5000, "the names of the images");
    return { offered, where: d.querySelector(testid("@export-where")).textContent, qualityHidden: d.querySelector("#export-quality").closest(testid("@field")).hidden };)JS");
  // page() records a script exception as a non-fatal failure and answers null. Stopping here keeps
  // the string conversion below from throwing on a missing value.
  ASSERT_TRUE(form.is_object());
  EXPECT_EQ(form["offered"], "all") << "the whole document, not the current page";
  EXPECT_NE(form["where"].get<std::string>().find("pdflatex-4-pages-01.png"), std::string::npos) << form.dump();
  EXPECT_EQ(form["qualityHidden"], true) << "PNG has no quality";
  shot("export-dialog");

  // The chooser's answer has to be queued before the button is pressed: the next page() call
  // returns only when the export has finished, leaving no moment to answer in between.
  app_.answer_dialog("plugin:dialog|open", out.path().string());
  // Calls are looked up from this position in the log on, so the entry found belongs to this step
  // and not to an earlier one. The mark is taken again before each later action.
  size_t mark = app_.call_count();
  Json finished = page(helpers + R"JS(
    pressButton("Export", "Export…");
    await until(() => dialog("Export finished"), 60000, "the export to finish");
    return $$("@export-outputs li").map((li) => li.textContent);)JS");
  Json exported = answered("pdf_export_start", mark);
  ASSERT_EQ(exported["answer"], "ok") << exported.dump();
  EXPECT_EQ(exported["args"]["doc"], doc);
  // The range typed as "1-2" counts from one, while the command counts from zero, hence [0, 1].
  // The whole object is compared, so a stray key such as a quality for PNG would fail as well.
  EXPECT_EQ(exported["args"]["options"], Json::parse(R"({"kind": "png", "dpi": 120, "pages": [0, 1]})"));
  // The command gets one path, the chosen folder plus the document's name; the page numbers appear
  // only in the outputs, as -01 and -02.
  EXPECT_EQ(exported["args"]["path"], (out.path() / "pdflatex-4-pages.png").string());
  // The entry is read from the log again now that the page has shown the outcome, so that its
  // events include the final one.
  Json done = final_event(app_.calls(mark, {"pdf_export_start"}).at(0));
  ASSERT_EQ(done["type"], "done") << exported.dump();
  const std::filesystem::path png1 = out.path() / "pdflatex-4-pages-01.png", png2 = out.path() / "pdflatex-4-pages-02.png";
  EXPECT_EQ(done["outputs"], Json::array({png1.string(), png2.string()}));
  for (const Json& path : done["outputs"]) {
    // Asserted first because file_size throws when the file is missing.
    ASSERT_TRUE(std::filesystem::exists(path.get<std::string>())) << path;
    EXPECT_GT(std::filesystem::file_size(path.get<std::string>()), 10000u);
  }
  EXPECT_EQ(finished, Json::array({"pdflatex-4-pages-01.png", "pdflatex-4-pages-02.png"}));

  // ---- Export… again offers the last choice of pages.
  Json again = page(helpers + R"JS(
    pressButton("Export finished", "OK");
    await until(() => !dialog("Export finished"), 5000, "the message closed");
    await toolsItem("Export");
    await until(() => dialog("Export"), 5000, "the export dialog");
    const d = dialog("Export");
    const chosen = { scope: d.querySelector("input[type=radio]:checked")?.value, pages: d.querySelector(testid("@range-input")).value };
    pressButton("Export", "Cancel");
    await until(() => !dialog("Export"), 5000, "the dialog closed");
    return chosen;)JS");
  // The first time the dialog offered "all"; now it must come back with the custom range, even
  // though it was closed in between.
  EXPECT_EQ(again["scope"], "custom") << again.dump();
  EXPECT_EQ(again["pages"], "1-2") << again.dump();
  shot("export-finished");

  // ---- Images to PDF from the start screen: both images, the second first, on A4 pages.
  app_.answer_dialog("plugin:dialog|open", Json::array({png1.string(), png2.string()}));
  // The names are read again straight after the click without waiting, so the list has to be
  // reordered within the click itself: moving row 0 down turns 01, 02 into 02, 01.
  Json listed = page(helpers + R"JS(
    click($("@tab-home"), "Start");
    const action = () => $$("@start-action").find((b) => b.textContent.includes("Images to PDF"));
    await until(() => action() && !$("@docview:not([hidden])"), 5000, "the start screen");
    click(action(), "Images to PDF");
    await until(() => dialog("Images to PDF"), 10000, "the images dialog");
    const names = () => $$("@images-list @merge-name").map((n) => n.textContent);
    const before = names();
    click($$("@images-list li")[0].querySelector('button[title="Move down"]'), "Move down");
    return { before, after: names(), size: dialog("Images to PDF").querySelector("select").value };)JS");
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["before"], Json::array({"pdflatex-4-pages-01.png", "pdflatex-4-pages-02.png"}));
  EXPECT_EQ(listed["after"], Json::array({"pdflatex-4-pages-02.png", "pdflatex-4-pages-01.png"}));
  EXPECT_EQ(listed["size"], "a4");
  shot("images-dialog");

  // Deliberately without an extension: the application is expected to add ".pdf" to the name from
  // the save dialog, as the checks of the path and the outputs below require.
  const std::filesystem::path made = out.path() / "scanned";
  app_.answer_dialog("plugin:dialog|save", made.string());
  mark = app_.call_count();
  page(helpers + R"JS(
    pressButton("Images to PDF", "Create PDF…");
    await until(() => dialog("PDF created"), 60000, "the new PDF");
    return true;)JS");
  Json built = answered("pdf_images_to_pdf_start", mark);
  ASSERT_EQ(built["answer"], "ok") << built.dump();
  // The images must be sent in the order of the list after the move, not in the order in which
  // they were picked.
  EXPECT_EQ(built["args"]["images"], Json::array({png2.string(), png1.string()}));
  EXPECT_EQ(built["args"]["path"], made.string() + ".pdf");
  EXPECT_EQ(built["args"]["pageSize"], "a4");
  done = final_event(app_.calls(mark, {"pdf_images_to_pdf_start"}).at(0));
  ASSERT_EQ(done["type"], "done") << done.dump();
  EXPECT_EQ(done["outputs"], Json::array({made.string() + ".pdf"}));
  ASSERT_TRUE(std::filesystem::exists(made.string() + ".pdf"));
  shot("pdf-created");

  mark = app_.call_count();
  // A drawn first page alone proves nothing, since the earlier document has one too; the title
  // tells that the new PDF is the one in view.
  page(helpers + R"JS(
    pressButton("PDF created", "Open");
    await until(() => viewer() && document.title.includes("scanned.pdf") && drawn(0), 30000, "the new PDF shown");
    return true;)JS");
  // The log already holds the pdf_open of the first document, so the search has to start at the
  // mark.
  Json reopened = answered("pdf_open", mark);
  ASSERT_EQ(reopened["answer"], "ok") << reopened.dump();
  EXPECT_EQ(reopened["args"]["path"], made.string() + ".pdf");
  const Json scanned = reopened["value"];
  EXPECT_EQ(scanned["pageCount"], 2);
  // Each image went onto an A4 page (portrait, as the pages were).
  EXPECT_NEAR(scanned["pageSizes"][0][0].get<double>(), 595.28, 0.01);
  // A4 is 297 mm high: 297 / 25.4 * 72 = 841.89 points. The tolerance allows for rounding.
  EXPECT_NEAR(scanned["pageSizes"][0][1].get<double>(), 841.89, 0.01);
  // The first document is never closed here, so the checks below use this id to make sure that
  // recognition and search act on the new one.
  const int scan_doc = scanned["id"];
  Json before_text = page("return await window.qv.invoke('pdf_page_plain_text', { doc: " + std::to_string(scan_doc) +
                          ", page: 0 });");
  // This is the baseline: any text found on the page later can only have come from recognition.
  EXPECT_EQ(before_text, "") << "the new page is only a picture";
  shot("pdf-opened");

  // A plain return keeps the results of the export and image stages; GTEST_SKIP would report the
  // whole test as skipped.
  if (!tesseract_installed()) {
    std::printf("[  SKIPPED ] text recognition: tesseract is not installed\n");
    return;
  }

  // ---- Recognise the text of the first page with Tesseract, then find a word on it.
  Json ocr_form = page(helpers + R"JS(
    await toolsItem("Recognise text");
    await until(() => dialog("Recognise text (OCR)"), 30000, "the recognition dialog");
    const d = dialog("Recognise text (OCR)");
    click(d.querySelector('input[type=radio][value="current"]'), "Current page");
    return { language: d.querySelector("select").value,
             languages: [...d.querySelector("select").options].map((o) => o.textContent),
             skip: d.querySelector('input[type=checkbox]').checked };)JS");
  ASSERT_TRUE(ocr_form.is_object());
  // Searched from the start of the log, because it does not matter when the page first asked about
  // the engine.
  Json info = answered("pdf_ocr_info", 0);
  ASSERT_EQ(info["answer"], "ok") << info.dump();
  EXPECT_EQ(info["value"]["engine"], "tesseract");
  EXPECT_EQ(ocr_form["language"], "eng");
  EXPECT_EQ(ocr_form["languages"][0], "English (eng)") << ocr_form.dump();
  EXPECT_EQ(ocr_form["skip"], true);
  shot("ocr-dialog");

  mark = app_.call_count();
  // The limit of 180 s is longer than the script's own wait of 120 s, so a slow recognition fails
  // with the message naming what was awaited. The default of 60 s would cut it off earlier.
  Json recognised = page(helpers + R"JS(
    pressButton("Recognise text (OCR)", "Recognise");
    await until(() => $$("@toast").some((t) => t.textContent.includes("can now be searched")), 120000, "the recognised text");
    return { toast: $$("@toast").map((t) => t.textContent).join(" | "), undo: tool("Undo").title };)JS",
                         180s);
  Json ocr = answered("pdf_ocr_start", mark);
  ASSERT_EQ(ocr["answer"], "ok") << ocr.dump();
  EXPECT_EQ(ocr["args"]["doc"], scan_doc);
  EXPECT_EQ(ocr["args"]["options"], Json::parse(R"({"language": "eng", "skipText": true, "pages": [0]})"));
  done = final_event(app_.calls(mark, {"pdf_ocr_start"}).at(0));
  ASSERT_EQ(done["type"], "done") << done.dump();
  // Pages that already have text are to be skipped, but this one had none, so it must have been
  // read.
  EXPECT_EQ(done["skipped"], 0);
  EXPECT_EQ(done["state"]["canUndo"], true);
  EXPECT_EQ(done["state"]["dirty"], true);
  // Recognition counts as an edit: the revision has to move past the one reported on opening,
  // besides the document becoming dirty and undoable.
  EXPECT_GT(done["state"]["revision"].get<int>(), scanned["revision"].get<int>());
  EXPECT_NE(recognised["toast"].get<std::string>().find("Read one page"), std::string::npos) << recognised.dump();
  EXPECT_NE(recognised["undo"].get<std::string>().find("Undo Recognise text"), std::string::npos) << recognised.dump();
  shot("ocr-done");

  Json after_text = page("return await window.qv.invoke('pdf_page_plain_text', { doc: " + std::to_string(scan_doc) +
                         ", page: 0 });");
  ASSERT_TRUE(after_text.is_string());
  // Single words are looked for instead of the full text, as recognition need not reproduce every
  // character or line break.
  EXPECT_NE(after_text.get<std::string>().find("alphabet"), std::string::npos) << after_text;
  EXPECT_NE(after_text.get<std::string>().find("information"), std::string::npos) << after_text;

  mark = app_.call_count();
  // The count must read "1 of" some number, which is left open because it depends on what was
  // recognised. The current hit is then traced to the page element around it.
  Json found = page(R"JS(
    press("f", { ctrlKey: true }, viewer());
    const input = $("@docview:not([hidden]) @search-input");
    await until(() => document.activeElement === input, 5000, "the search field");
    input.value = "alphabet";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const count = () => $("@docview:not([hidden]) @search-count").textContent;
    await until(() => /^1 of \d+$/.test(count()), 30000, "the search to finish");
    await until(() => viewer().querySelector(testid("@hit.current")), 5000, "the hit drawn");
    return { count: count(), page: Number(viewer().querySelector(testid("@hit.current")).closest(testid("@page")).dataset.page) };)JS");
  ASSERT_TRUE(found.is_object());
  // Only page 0 was recognised, so a hit anywhere else would be wrong.
  EXPECT_EQ(found["page"], 0) << found.dump();
  Json search = answered("pdf_search_start", mark);
  EXPECT_EQ(search["args"]["doc"], scan_doc);
  EXPECT_EQ(search["args"]["query"], "alphabet");
  shot("ocr-search-hit");
}

}  // namespace qv::e2e
