// Printing as a person starts it: Tools → Print… on a real PDF, two pages
// chosen in the dialog, the pages rendered for paper into the print layer; and
// a long document printed whole, cancelled while its pages are prepared.
// The system print dialog is modal and cannot be answered from a test, so the
// page is told to stop before the print operation (window.__qvPrintDryRun) and
// the test looks at what would have been printed, drawn with the print rules.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "end_to_end.h"
#include "base/json.h"
#include "support/test_support.h"

namespace qv::e2e {

TEST_F(EndToEnd, PrintTwoPagesFromTheToolsMenu) {
  const std::string file = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  Json open = open_document("print-pages", file);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const int doc = open["value"]["id"];
  const Json sizes = open["value"]["pageSizes"];
  const std::string helpers(kToolHelpers);

  // ---- Ctrl+P opens the dialog too; it is closed again with Escape.
  Json shortcut = page(helpers + R"JS(
    press("p", { ctrlKey: true }, viewer());
    await until(() => dialog("Print"), 5000, "the print dialog from Ctrl+P");
    press("Escape");
    await until(() => !dialog("Print"), 5000, "the dialog closed");
    return true;)JS");
  EXPECT_EQ(shortcut, Json(true));

  // ---- Tools → Print…, pages 2 and 3.
  Json form = page(helpers + R"JS(
    window.__qvPrintDryRun = true;
    await toolsItem("Print");
    await until(() => dialog("Print"), 5000, "the print dialog");
    const d = dialog("Print");
    const initial = d.querySelector("input[type=radio]:checked").value;
    click(d.querySelector('input[type=radio][value="custom"]'), "Pages:");
    const range = d.querySelector(".range-input");
    range.value = "2-3";
    range.dispatchEvent(new Event("input", { bubbles: true }));
    return { initial, summary: d.querySelector(".print-summary").textContent };)JS");
  ASSERT_TRUE(form.is_object());
  EXPECT_EQ(form["initial"], "all") << "a print covers the whole document unless pages are selected";
  EXPECT_EQ(form["summary"], "2 pages, printed at 200 dpi.");
  shot("dialog");

  size_t mark = app_.call_count();
  Json prepared = page(helpers + R"JS(
    pressButton("Print", "Print…");
    await until(() => $(".print-layer")?.dataset.state === "ready", 60000, "the pages prepared for printing");
    const layer = $(".print-layer");
    return {
      parent: layer.parentElement === document.body,
      hiddenOnScreen: getComputedStyle(layer).display === "none",
      progressGone: !$(".progress-modal"),
      sheets: $$(".print-layer .print-sheet").map((s) => {
        const img = s.querySelector("img");
        return { page: Number(s.dataset.page), drawn: img.complete && img.naturalWidth > 0,
                 width: img.naturalWidth, height: img.naturalHeight };
      }),
    };)JS");
  ASSERT_TRUE(prepared.is_object());
  EXPECT_EQ(prepared["parent"], true);
  EXPECT_EQ(prepared["hiddenOnScreen"], true);
  EXPECT_EQ(prepared["progressGone"], true);
  ASSERT_EQ(prepared["sheets"].size(), 2u) << prepared.dump();

  // The engine rendered exactly those pages, at 200 dpi on a sheet of A4 or Letter.
  Json renders = Json::array();
  for (const Json& call : app_.calls(mark, {"pdf_render"}))
    if (call["args"]["scale"].get<double>() > 2.0) renders.push_back(call);
  ASSERT_EQ(renders.size(), 2u) << renders.dump();
  for (size_t i = 0; i < 2; ++i) {
    const Json& call = renders[i];
    const int page_index = static_cast<int>(i) + 1;
    EXPECT_EQ(call["answer"], "bytes") << call.dump();
    EXPECT_EQ(call["args"]["doc"], doc);
    EXPECT_EQ(call["args"]["page"], page_index);
    EXPECT_EQ(call["args"]["tile"], Json(nullptr));
    EXPECT_EQ(call["args"]["format"], "rgba");
    const double w = sizes[page_index][0], h = sizes[page_index][1];
    const double fit = std::min(612.0 / w, 842.0 / h);
    EXPECT_NEAR(call["args"]["scale"].get<double>(), fit * 200.0 / 72.0, 1e-3);

    const Json& sheet = prepared["sheets"][i];
    EXPECT_EQ(sheet["page"], page_index);
    EXPECT_EQ(sheet["drawn"], true) << sheet.dump();
    EXPECT_NEAR(sheet["width"].get<double>(), std::round(w * fit * 200.0 / 72.0), 1.0);
    EXPECT_NEAR(sheet["height"].get<double>(), std::round(h * fit * 200.0 / 72.0), 1.0);
  }
  EXPECT_TRUE(app_.calls(mark, {"print_window"}).empty()) << "a dry run stops before the print operation";

  // ---- What the printer would get: the print rules applied to the screen.
  Json paper = page(R"JS(
    const rules = [];
    for (const sheet of document.styleSheets)
      for (const rule of sheet.cssRules)
        if (rule instanceof CSSMediaRule && rule.media.mediaText === "print")
          rules.push(...[...rule.cssRules].map((r) => r.cssText));
    const style = document.createElement("style");
    style.id = "as-printed";
    style.textContent = rules.join("\n");
    document.head.append(style);
    await frames(3);
    const first = $(".print-layer .print-sheet img").getBoundingClientRect();
    const app = $("#app");
    return { rules: rules.length, appShown: getComputedStyle(app).display !== "none",
             imgHeight: Math.round(first.height), viewHeight: innerHeight };)JS");
  ASSERT_TRUE(paper.is_object());
  EXPECT_GT(paper["rules"].get<int>(), 3) << paper.dump();
  EXPECT_EQ(paper["appShown"], false);
  // The page fills the sheet (here the window) along its limiting side.
  EXPECT_NEAR(paper["imgHeight"].get<double>(), paper["viewHeight"].get<double>(), 2.0) << paper.dump();
  shot("as-printed");
  page(R"JS($("#as-printed").remove(); await frames(2); return true;)JS");
}

// A long document printed whole is prepared at a lower resolution; Cancel
// while its pages are rendered stops the engine's work and prints nothing.
TEST_F(EndToEnd, PrintLongDocumentCancelled) {
  const std::string file = qv::test::real_fixture("reportlab-userguide.pdf").string();
  ASSERT_NO_FATAL_FAILURE(launch("print-cancel", {file}));
  ASSERT_EQ(page(R"JS(await until(() => window.__qvTest.firstPaint, 60000, "the first page"); return true;)JS"),
            Json(true));
  const std::string helpers(kToolHelpers);

  Json form = page(helpers + R"JS(
    window.__qvPrintDryRun = true;
    await toolsItem("Print");
    await until(() => dialog("Print"), 5000, "the print dialog");
    return dialog("Print").querySelector(".print-summary").textContent;)JS");
  ASSERT_TRUE(form.is_string());
  const std::string summary = form;
  ASSERT_TRUE(summary.starts_with("134 pages, printed at ")) << summary;
  EXPECT_NE(summary.find("within memory"), std::string::npos) << summary;
  const int dpi = std::stoi(summary.substr(std::string("134 pages, printed at ").size()));
  EXPECT_GE(dpi, 150);
  EXPECT_LT(dpi, 200);

  size_t mark = app_.call_count();
  Json progress = page(helpers + R"JS(
    pressButton("Print", "Print…");
    const text = () => $(".progress-modal .progress-text")?.textContent ?? "";
    const at = () => Number(text().match(/^Preparing page (\d+) of 134…$/)?.[1] ?? 0);
    await until(() => at() >= 3, 60000, "the third page being prepared");
    return at();)JS");
  EXPECT_GE(progress.get<int>(), 3) << progress.dump();
  shot("progress");

  Json cancelled = page(R"JS(
    const at = Number($(".progress-modal .progress-text").textContent.match(/page (\d+) of/)[1]);
    click([...$(".progress-modal").querySelectorAll("button")].find((b) => b.textContent === "Cancel"), "Cancel");
    await until(() => !$(".progress-modal"), 30000, "the progress panel closed");
    await frames(3);
    return { at, layer: !!$(".print-layer"), dialogs: $$(".modal").length };)JS");
  ASSERT_TRUE(cancelled.is_object());
  EXPECT_EQ(cancelled["layer"], false);
  EXPECT_EQ(cancelled["dialogs"], 0) << "a cancelled print is no error";
  size_t print_renders = 0;
  for (const Json& call : app_.calls(mark, {"pdf_render"}))
    if (call["args"]["scale"].get<double>() > 2.0) ++print_renders;
  // The page being prepared and at most the next one had been asked for (the
  // engine is often done with the next one before this one is encoded, so
  // there is not always a render left to withdraw).
  const size_t at = cancelled["at"].get<size_t>();
  EXPECT_GE(print_renders, at);
  EXPECT_LE(print_renders, at + 1) << "the rendering stopped at Cancel";
  EXPECT_TRUE(app_.calls(mark, {"print_window"}).empty());
  shot("cancelled");
}

}  // namespace qv::e2e
