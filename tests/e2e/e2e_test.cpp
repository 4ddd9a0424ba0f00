// The application as a person uses it: build/quorvane-pdf with its embedded
// front end, started as its own process on a virtual display and driven
// through the page (keys, clicks and drags dispatched to the front end's own
// elements). Every step is checked against the engine's answers in the call
// log and leaves a screenshot in build/e2e-screenshots/. The figures of
// speed and memory are printed and written to <test>-figures.txt there; none
// of them is asserted.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "end_to_end.h"
#include "base/json.h"
#include "support/pdf_builder.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace {

// Page sizes as the engine answers them: [width, height] in points.
std::pair<double, double> size_of(const Json& state, size_t page) {
  const Json& size = state["pageSizes"][page];
  return {size[0].get<double>(), size[1].get<double>()};
}

TEST_F(EndToEnd, ReadSearchOrganiseSaveAndReopen) {
  const std::string file = qv::test::real_fixture("reportlab-userguide.pdf").string();
  ASSERT_NO_FATAL_FAILURE(launch("reader", {file}));

  // ---- Open: the file named on the command line, first page painted.
  ASSERT_EQ(page(R"JS(await until(() => window.__qvTest.firstPaint, 60000, "the first page"); return true;)JS"),
            Json(true));
  Json open = answered("pdf_open", 0);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const Json state0 = open["value"];
  EXPECT_EQ(open["args"]["path"], file);
  EXPECT_EQ(state0["name"], "reportlab-userguide.pdf");
  EXPECT_EQ(state0["pageCount"], 134);
  EXPECT_EQ(state0["dirty"], false);
  EXPECT_EQ(state0["canUndo"], false);
  const int doc = state0["id"];
  const int last = 133;
  Json opened = page(R"JS(return { box: pageBox(), count: $("@page-count").textContent,
                                     firstDrawn: window.__qvTest.firstDrawn, firstPaint: window.__qvTest.firstPaint };)JS");
  ASSERT_TRUE(opened.is_object());
  EXPECT_EQ(opened["box"], "1");
  EXPECT_EQ(opened["count"], "of 134");
  // The first page image the page view asked for (the thumbnails ask at "prefetch" priority).
  Json first_render;
  for (const Json& call : app_.calls(0, {"pdf_render"}))
    if (call["args"]["priority"] == "visible" && first_render.is_null()) first_render = call;
  ASSERT_TRUE(first_render.is_object());
  EXPECT_EQ(first_render["args"]["page"], 0);
  EXPECT_EQ(first_render["args"]["doc"], doc);
  EXPECT_EQ(first_render["answer"], "bytes");
  EXPECT_GT(first_render["bytes"].get<size_t>(), 8u);
  double paint = opened["firstPaint"].get<double>();
  const double open_at = open["started"].get<double>();
  report("reportlab-userguide.pdf (134 pages): launch -> first page painted " + ms(paint - app_.started_at()) +
         "; pdf_open called -> first page painted " + ms(paint - open_at) + " (pdf_open answered after " +
         ms(open["ended"].get<double>() - open_at) + ", first page image answered after " +
         ms(first_render["ended"].get<double>() - open_at) + ", on its canvas after " +
         ms(opened["firstDrawn"].get<double>() - open_at) + ")");
  report("start-up phases after launch: " + startup_phases());
  shot("opened");

  // The first image is the band of page 1 the window shows, from the page's
  // top and across its width; the whole page follows and takes its place on
  // the page's canvas (a band leaves the rows below it empty: see-through).
  const Json& band = first_render["args"]["tile"];
  ASSERT_TRUE(band.is_object()) << first_render.dump();
  EXPECT_EQ(band["x"], 0);
  EXPECT_EQ(band["y"], 0);
  // Its rows are those the window shows of the page (and 64 more below): the
  // view was laid out with the toolbar already in its row, not taller.
  Json shown_rows = page(R"JS(
    const v = viewer();
    return Math.ceil((v.scrollTop + v.clientHeight - pageEl(0).offsetTop) * devicePixelRatio) + 64;)JS");
  EXPECT_EQ(band["h"], shown_rows);
  // The pages not yet drawn show their numbers once the first page is painted
  // (a page in sight that is still waiting for its image, 250 ms after).
  EXPECT_EQ(page(R"JS(await until(() => !document.querySelector(".viewer .page.quiet"), 5000, "the page numbers");
                     return true;)JS"),
            Json(true));
  Json whole_drawn = page(R"JS(
    const foot = () => {
      const c = pageEl(0)?.querySelector("canvas.base");
      const row = c?.getContext("2d").getImageData(0, c.height - 1, c.width, 1).data;
      return !!row && row.every((v, i) => i % 4 !== 3 || v === 255);
    };
    await until(foot, 30000, "page 1 drawn whole");
    return true;)JS");
  EXPECT_EQ(whole_drawn, Json(true));
  bool whole_asked = false;
  for (const Json& call : app_.calls(0, {"pdf_render"}))
    if (call["args"]["page"] == 0 && call["args"]["tile"].is_null() &&
        call["args"]["scale"] == first_render["args"]["scale"] && call["answer"] == "bytes")
      whole_asked = true;
  EXPECT_TRUE(whole_asked) << "page 1 was asked for whole after its band";

  // ---- Scroll to the end of the document with the keyboard.
  size_t mark = app_.call_count();
  Json at_end = page(R"JS(
    viewer().focus();
    press("End", {}, viewer());
    await until(() => pageBox() === "134" && drawn(133), 30000, "the last page drawn");
    await frames(2);
    const box = viewer().getBoundingClientRect(), last = pageEl(133).getBoundingClientRect();
    return { lastOnScreen: last.bottom <= box.bottom + 1 && last.bottom > box.top };)JS");
  EXPECT_EQ(at_end["lastOnScreen"], true) << "End shows the end of the document: the bottom of the last page";
  bool last_rendered = false;
  for (const Json& call : app_.calls(mark, {"pdf_render"}))
    if (call["args"]["page"] == last && call["answer"] == "bytes") last_rendered = true;
  EXPECT_TRUE(last_rendered) << "the engine drew the last page";
  shot("last-page");

  // ---- Zoom in with the toolbar: the visible page is drawn again, larger.
  mark = app_.call_count();
  Json zoom = page(R"JS(
    const before = { zoom: $("@zoom-box").value, width: baseWidth(133) };
    click(tool("Zoom in"), "Zoom in");
    await until(() => $("@zoom-box").value !== before.zoom && baseWidth(133) > before.width, 30000, "the zoomed page");
    return { before, after: { zoom: $("@zoom-box").value, width: baseWidth(133) } };)JS");
  ASSERT_TRUE(zoom.is_object());
  EXPECT_NE(zoom["before"]["zoom"], zoom["after"]["zoom"]) << zoom.dump();
  double old_scale = first_render["args"]["scale"].get<double>(), new_scale = 0;
  for (const Json& call : app_.calls(mark, {"pdf_render"}))
    if (call["args"]["page"] == last && call["answer"] == "bytes") new_scale = call["args"]["scale"].get<double>();
  EXPECT_GT(new_scale, old_scale) << "the last page was rendered at the larger scale";
  shot("zoomed");

  // ---- Search: Ctrl+F, a query, the first hit, then the next one with Enter.
  mark = app_.call_count();
  Json found = page(R"JS(
    press("f", { ctrlKey: true }, viewer());
    const input = $("@docview:not([hidden]) @search-input");
    await until(() => document.activeElement === input, 5000, "the search field");
    // No frame is drawn from the query to the first Enter, as on a busy
    // machine: stepping on must go from the hit shown, not from where the
    // view was before it (the last page).
    const requestFrame = window.requestAnimationFrame;
    const held = [];
    window.requestAnimationFrame = (fn) => -held.push(fn);
    input.value = "ellipse";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const count = () => $("@docview:not([hidden]) @search-count").textContent;
    try {
      await until(() => /^1 of \d+$/.test(count()), 30000, "the search to finish");
    } finally {
      window.requestAnimationFrame = requestFrame;
    }
    const first = { count: count(), box: pageBox() };
    press("Enter", {}, input);
    for (const fn of held) requestFrame(fn);
    await until(() => count().startsWith("2 of"), 5000, "the second hit");
    await until(() => viewer().querySelector(testid("@hit.current")), 5000, "the current hit drawn");
    const hitPage = Number(viewer().querySelector(testid("@hit.current")).closest(testid("@page")).dataset.page);
    await until(() => drawn(hitPage), 30000, "the page of the hit drawn");
    return { first, second: { count: count(), box: pageBox(), hitPage } };)JS");
  ASSERT_TRUE(found.is_object());
  Json search = answered("pdf_search_start", mark);
  ASSERT_EQ(search["answer"], "ok") << search.dump();
  EXPECT_EQ(search["args"]["query"], "ellipse");
  EXPECT_EQ(search["args"]["doc"], doc);
  std::set<int> hit_pages;
  int total_hits = -1;
  for (const Json& event : search["events"]) {
    if (event["type"] == "hits")
      for (const Json& hit : event["hits"]) hit_pages.insert(hit["page"].get<int>());
    if (event["type"] == "done") total_hits = event["totalHits"];
  }
  EXPECT_GT(total_hits, 1);
  EXPECT_EQ(found["second"]["count"], "2 of " + std::to_string(total_hits)) << found.dump();
  int hit_page = found["second"]["hitPage"];
  EXPECT_TRUE(hit_pages.contains(hit_page)) << "the hit shown is one the engine found: page " << hit_page;
  EXPECT_EQ(found["second"]["box"], std::to_string(hit_page + 1)) << "the view went to the hit";
  report("search for \"ellipse\": " + std::to_string(total_hits) + " hits on " + std::to_string(hit_pages.size()) +
         " pages, the whole document searched in " +
         ms(search["eventTimes"].back().get<double>() - search["started"].get<double>()));
  shot("search-hit");

  // ---- Rotate the first page right, undo, redo: each answered by the engine.
  mark = app_.call_count();
  Json rotated = page(R"JS(
    press("Escape", {}, $("@docview:not([hidden]) @search-input"));
    press("Home", { ctrlKey: true }, viewer());
    await until(() => pageBox() === "1" && drawn(0), 30000, "the first page");
    click(tool("Rotate right"), "Rotate right");
    await until(() => upright(0) === false && drawn(0) && !tool("Undo").disabled, 30000, "the page turned");
    return { undoTitle: tool("Undo").title, saveEnabled: !tool("Save").disabled };)JS");
  ASSERT_TRUE(rotated.is_object());
  Json rotate = answered("pdf_pages_rotate", mark);
  ASSERT_EQ(rotate["answer"], "ok") << rotate.dump();
  EXPECT_EQ(rotate["args"]["pages"], Json::parse("[0]"));
  EXPECT_EQ(rotate["args"]["degrees"], 90);
  const Json state1 = rotate["value"];
  auto [w0, h0] = size_of(state0, 0);
  auto [w1, h1] = size_of(state1, 0);
  EXPECT_EQ(w1, h0);
  EXPECT_EQ(h1, w0);
  EXPECT_EQ(state1["canUndo"], true);
  EXPECT_EQ(state1["dirty"], true);
  EXPECT_GT(state1["revision"].get<int>(), state0["revision"].get<int>());
  EXPECT_NE(rotated["undoTitle"].get<std::string>().find("Undo"), std::string::npos);
  EXPECT_EQ(rotated["saveEnabled"], true);
  shot("rotated");

  mark = app_.call_count();
  page(R"JS(
    click(tool("Undo"), "Undo");
    await until(() => upright(0) === true && drawn(0), 30000, "the page upright again");
    return true;)JS");
  Json undo = answered("pdf_undo", mark);
  ASSERT_EQ(undo["answer"], "ok") << undo.dump();
  EXPECT_EQ(size_of(undo["value"], 0), size_of(state0, 0));
  EXPECT_EQ(undo["value"]["canUndo"], false);
  EXPECT_EQ(undo["value"]["canRedo"], true);
  EXPECT_EQ(undo["value"]["redoLabel"], state1["undoLabel"]);
  shot("undone");

  // The turn is done again, to be carried through saving and reopening.
  mark = app_.call_count();
  page(R"JS(
    click(tool("Redo"), "Redo");
    await until(() => upright(0) === false && drawn(0), 30000, "the page turned again");
    return true;)JS");
  Json redo = answered("pdf_redo", mark);
  ASSERT_EQ(redo["answer"], "ok") << redo.dump();
  EXPECT_EQ(size_of(redo["value"], 0), size_of(state1, 0));

  // ---- Reorder: drag the first thumbnail below the second one, as the UI does.
  mark = app_.call_count();
  Json dragged = page(R"JS(
    const thumbs = () => $$("@docview:not([hidden]) @thumb");
    await until(() => thumbs().length >= 3, 10000, "the thumbnails");
    const first = thumbs().find((t) => t.dataset.page === "0");
    const second = thumbs().find((t) => t.dataset.page === "1");
    const itemHeight = parseFloat(second.style.top) - parseFloat(first.style.top);
    const content = first.parentElement.getBoundingClientRect();
    const from = first.getBoundingClientRect();
    const x = from.left + from.width / 2;
    const y = from.top + from.height / 2;
    const mouse = (type, target, clientX, clientY) =>
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX, clientY }));
    mouse("mousedown", first, x, y);
    mouse("mousemove", document, x, y + 20);
    await frames();
    // The drop line between the second and the third page: after page 2.
    const dropY = content.top + 2 * itemHeight;
    mouse("mousemove", document, x, dropY);
    await frames();
    mouse("mouseup", document, x, dropY);
    return { itemHeight };)JS");
  ASSERT_TRUE(dragged.is_object());
  Json reorder = answered("pdf_pages_reorder", mark);
  std::vector<int> order(134);
  for (int i = 0; i < 134; ++i) order[i] = i;
  std::swap(order[0], order[1]);
  EXPECT_EQ(reorder["args"]["doc"], doc);
  EXPECT_EQ(reorder["args"]["order"], Json(order)) << "the order the drag sends";
  ASSERT_EQ(reorder["answer"], "ok") << reorder.dump();
  const Json state2 = reorder["value"];
  EXPECT_EQ(state2["pageCount"], 134);
  EXPECT_EQ(state2["canUndo"], true);
  EXPECT_GT(state2["revision"].get<int>(), redo["value"]["revision"].get<int>());
  // The turned page moved to the second place, and the selection went with it.
  EXPECT_EQ(size_of(state2, 1), size_of(state1, 0));
  EXPECT_EQ(size_of(state2, 0), size_of(state0, 1));
  Json moved = page(R"JS(
    await until(() => upright(0) === true && upright(1) === false && drawn(0) && drawn(1), 30000,
                "the pages in their new order");
    return $$("@docview:not([hidden]) @thumb.selected").map((t) => Number(t.dataset.page));)JS");
  EXPECT_EQ(moved, Json::parse("[1]"));
  shot("reordered");

  // ---- Save as: Ctrl+Shift+S, the save dialog answered with a new file.
  const std::filesystem::path copy = app_.home() / "saved copy.pdf";
  app_.answer_dialog("plugin:dialog|save", copy.string());
  mark = app_.call_count();
  page(R"JS(press("S", { ctrlKey: true, shiftKey: true }, viewer()); return true;)JS");
  Json saved = answered("pdf_save_as", mark);
  ASSERT_EQ(saved["answer"], "ok") << saved.dump();
  EXPECT_EQ(saved["args"]["path"], copy.string());
  EXPECT_EQ(saved["value"]["path"], copy.string());
  EXPECT_EQ(saved["value"]["name"], "saved copy.pdf");
  EXPECT_EQ(saved["value"]["dirty"], false);
  ASSERT_TRUE(std::filesystem::exists(copy));
  Json titled = page(R"JS(
    await until(() => document.title.includes("saved copy.pdf") && tool("Save").disabled, 10000, "the new name");
    return document.title;)JS");
  ASSERT_TRUE(titled.is_string());
  EXPECT_NE(titled.get<std::string>().find("saved copy.pdf"), std::string::npos);
  shot("saved-as");

  // ---- Reopen: close the tab, then open the copy from the recent files.
  mark = app_.call_count();
  Json start = page(R"JS(
    press("w", { ctrlKey: true }, viewer());
    const item = () => $$("@recent-item @recent-open").find((b) => b.textContent.includes("saved copy.pdf"));
    await until(() => !$("@docview:not([hidden])") && item(), 10000, "the start screen with the copy");
    return { recent: $$("@recent-item @recent-name").map((n) => n.textContent) };)JS");
  ASSERT_TRUE(start.is_object());
  Json closed = answered("pdf_close", mark);
  EXPECT_EQ(closed["answer"], "ok") << closed.dump();
  EXPECT_NE(std::find(start["recent"].begin(), start["recent"].end(), Json("saved copy.pdf")), start["recent"].end());
  shot("start-screen");

  mark = app_.call_count();
  page(R"JS(
    click($$("@recent-item @recent-open").find((b) => b.textContent.includes("saved copy.pdf")), "the recent file");
    await until(() => viewer() && drawn(Number(pageBox()) - 1), 30000, "the reopened document");
    return true;)JS");
  Json reopen = answered("pdf_open", mark);
  ASSERT_EQ(reopen["answer"], "ok") << reopen.dump();
  EXPECT_EQ(reopen["args"]["path"], copy.string());
  const Json state3 = reopen["value"];
  EXPECT_EQ(state3["pageCount"], 134);
  EXPECT_EQ(state3["dirty"], false);
  EXPECT_EQ(state3["canUndo"], false);
  // Saved in the new order: the turned page second, upright pages around it.
  EXPECT_EQ(size_of(state3, 0), size_of(state0, 1));
  EXPECT_EQ(size_of(state3, 1), size_of(state1, 0));
  EXPECT_EQ(size_of(state3, 5), size_of(state0, 5));
  page(R"JS(press("Home", { ctrlKey: true }, viewer()); await until(() => pageBox() === "1" && drawn(0), 30000, "page 1");
            return true;)JS");
  shot("reopened");

  // ---- Closing the window ends the application.
  page(R"JS(setTimeout(() => click($("@window-close"), "Close"), 0); return true;)JS");
  auto status = app_.wait_exit(30s);
  ASSERT_TRUE(status) << "the application did not end";
  EXPECT_EQ(*status, 0);
}

// A save that cannot write its folder (gone since the file was opened) says
// so in words, without the system's raw text, and offers Save as… in the
// same message: chosen, the document is saved elsewhere.
TEST_F(EndToEnd, SaveThatCannotWriteOffersSaveAs) {
  qv::test::TempDir home;
  const std::filesystem::path folder = home / "usb stick";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "minutes.pdf";
  qv::test::write_file(file, qv::test::make_pdf({.pages = 2, .text = "Minutes, page {n}"}));
  Json open = open_document("save-error", file.string(), true);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  size_t mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("r", {"Control_L"}));
  ASSERT_EQ(answered("pdf_pages_rotate", mark)["answer"], "ok");
  std::filesystem::remove_all(folder);

  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  Json failed = answered("pdf_save", mark);
  EXPECT_EQ(failed["answer"], "err") << failed.dump();
  Json message = page(R"JS(
    const m = await until(() => $("@modal@save-failed"), 10000, "the message");
    return { title: m.querySelector(testid("@modal-title")).textContent, text: m.querySelector(testid("@modal-body")).textContent,
             buttons: [...m.querySelectorAll(testid("@modal-buttons button"))].map((b) => b.textContent) };)JS");
  ASSERT_TRUE(message.is_object());
  const std::string text = message["text"];
  EXPECT_EQ(message["title"], "Could not save “minutes.pdf”");
  EXPECT_NE(text.find("“" + folder.string() + "” no longer exists"), std::string::npos) << text;
  EXPECT_EQ(text.find("os error"), std::string::npos) << "no raw system text: " << text;
  EXPECT_EQ(message["buttons"], Json::parse(R"(["Cancel", "Save as…"])"));
  shot("save-failed");

  const std::filesystem::path elsewhere = home / "minutes.pdf";
  app_.answer_dialog("plugin:dialog|save", elsewhere.string());
  mark = app_.call_count();
  page(R"JS(click([...$("@modal@save-failed").querySelectorAll(testid("@modal-buttons button"))].find((b) => b.textContent === "Save as…"),
                  "Save as…"); return true;)JS");
  Json saved = answered("pdf_save_as", mark);
  ASSERT_EQ(saved["answer"], "ok") << saved.dump();
  EXPECT_EQ(saved["args"]["path"], elsewhere.string());
  EXPECT_EQ(saved["value"]["dirty"], false);
  auto check = qv::test::run_command("qpdf --check '" + elsewhere.string() + "'");
  EXPECT_EQ(check.status, 0) << check.output;
}

// A long document scrolled from top to bottom in jumps: only the pages that
// came into view (and the few fetched ahead) are rendered, and what scrolled
// away is dropped.
TEST_F(EndToEnd, LongDocumentRendersOnlyWhatIsVisible) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "five hundred pages.pdf";
  qv::test::write_file(file, qv::test::make_pdf({.pages = 500, .text = "Page {n} of the long document"}));
  ASSERT_NO_FATAL_FAILURE(launch("long", {file.string()}));
  ASSERT_EQ(page(R"JS(await until(() => window.__qvTest.firstPaint, 60000, "the first page"); return true;)JS"),
            Json(true));
  Json open = answered("pdf_open", 0);
  ASSERT_EQ(open["answer"], "ok");
  ASSERT_EQ(open["value"]["pageCount"], 500);
  Json times = page("return [window.__qvTest.firstDrawn, window.__qvTest.firstPaint];");
  ASSERT_TRUE(times.is_array());
  const double open_at = open["started"].get<double>(), paint = times[1].get<double>();
  report("generated 500-page document: launch -> first page painted " + ms(paint - app_.started_at()) +
         "; pdf_open called -> first page painted " + ms(paint - open_at) + " (on its canvas after " +
         ms(times[0].get<double>() - open_at) + ")");
  report_memory("500 pages, opened");

  // Without the side panel, every render call is the page view's.
  page(R"JS(press("F9", {}, viewer()); await until(() => $("@docview.no-side"), 5000, "the panel hidden");
            await frames(3); return true;)JS");
  size_t mark = app_.call_count();
  Json scrolled = page(R"JS(
    const v = viewer();
    const seen = new Set();
    const t0 = performance.now();
    const stride = v.scrollHeight / 50;
    let steps = 0;
    // Ten pages a jump, one frame each, like a fling: the pages between are
    // never on screen, and what was wanted a frame ago may be withdrawn.
    for (let top = 0; top < v.scrollHeight - v.clientHeight; top += stride) {
      await moveTo(v, top);
      for (const p of onScreen(v)) seen.add(p);
      steps++;
    }
    await moveTo(v, v.scrollHeight - v.clientHeight);
    for (const p of onScreen(v)) seen.add(p);
    await until(() => pageBox() === "500" && drawn(499), 30000, "the last page drawn");
    const scrollMs = performance.now() - t0;
    return { seen: [...seen], steps, scrollMs, pageElements: v.querySelectorAll(testid("@page")).length,
             canvases: v.querySelectorAll("canvas").length };)JS",
                       120s);
  ASSERT_TRUE(scrolled.is_object());
  std::set<int> seen;
  for (const Json& p : scrolled["seen"]) seen.insert(p.get<int>());

  // The pages near what was seen: the view fetches one before and two after.
  std::set<int> allowed;
  for (int p : seen)
    for (int d = -1; d <= 2; ++d) allowed.insert(p + d);
  size_t calls = 0, drawn = 0, withdrawn = 0;
  std::set<int> rendered;
  for (const Json& call : app_.calls(mark, {"pdf_render"})) {
    ++calls;
    int p = call["args"]["page"];
    rendered.insert(p);
    EXPECT_TRUE(allowed.contains(p)) << "page " << p + 1 << " was rendered but never came near the view";
    if (call["answer"] == "bytes") ++drawn;
    else if (call["answer"] == "err" && call["value"].is_object() && call["value"]["code"] == "CANCELLED") ++withdrawn;
  }
  size_t cancels = app_.calls(mark, {"pdf_render_cancel"}).size();
  EXPECT_TRUE(rendered.contains(499));
  // Only the pages around the view keep elements and canvases.
  EXPECT_LE(scrolled["pageElements"].get<int>(), 12);
  EXPECT_LE(scrolled["canvases"].get<int>(), 24);
  report("500 pages scrolled top to bottom in " + std::to_string(scrolled["steps"].get<int>()) + " jumps (" +
         ms(scrolled["scrollMs"].get<double>()) + "): " + std::to_string(seen.size()) + " pages on screen, " +
         std::to_string(calls) + " pdf_render calls for " + std::to_string(rendered.size()) + " pages, " +
         std::to_string(drawn) + " drawn, " + std::to_string(withdrawn) + " withdrawn (" + std::to_string(cancels) +
         " pdf_render_cancel calls); " + std::to_string(scrolled["pageElements"].get<int>()) + " page elements and " +
         std::to_string(scrolled["canvases"].get<int>()) + " canvases left");
  report_memory("500 pages, scrolled to the end");

  // Back to the top and down again: what the first pass held is given back,
  // so memory stays where the first pass left it.
  page(R"JS(
    const v = viewer();
    const end = v.scrollHeight - v.clientHeight;
    for (const down of [false, true])
      for (let k = 0; k <= 12; k++) await moveTo(v, down ? (k * end) / 12 : end - (k * end) / 12);
    press("End", {}, v);
    await until(() => pageBox() === "500" && drawn(499), 30000, "the last page drawn");
    return true;)JS",
       120s);
  report_memory("500 pages, up and down again");
  shot("last-page");
}

// The page's waits stretch as the test's own do on a busy machine: the
// test hands the page its load factor before each script, and a wait whose
// limit the factor stretches past the moment its condition holds ends well.
TEST_F(EndToEnd, PageWaitsStretchWithTheMachinesLoad) {
  ASSERT_NO_FATAL_FAILURE(launch("load-factor", {}));
  const Json told = page("return window.__qvTest.loadFactor;");
  ASSERT_TRUE(told.is_number()) << told.dump();
  EXPECT_GE(told.get<double>(), 1.0);
  // A limit of 50 ms stretched 100 times: the condition holds after 200 ms,
  // which the bare limit would not wait for.
  EXPECT_EQ(page(R"JS(window.__qvTest.loadFactor = 100;
    const start = Date.now();
    await until(() => Date.now() > start + 200, 50, "the stretched wait");
    return true;)JS"),
            Json(true));
}

}  // namespace
}  // namespace qv::e2e
