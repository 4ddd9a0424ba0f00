// Redaction as a person does it: text marked from the selection and by Find
// and redact, an area marked by hand and taken back in the list of marks, the
// marks applied, and the hidden information removed. Every step is checked
// against the engine's answers in the call log, and the redacted word must be
// gone from the document's text.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "end_to_end.h"
#include "base/json.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace redact {

// Script helpers of this test: menu items by their text, the open dialog, and
// mouse events at a point of a page given in page points.
inline constexpr std::string_view kHelpers = R"JS(
const menuItem = (label) => $$("@menu @menu-item").find((b) => b.textContent.startsWith(label));
const dialog = (title) => $$("@modal").find((m) => m.querySelector(testid("@modal-title"))?.textContent === title);
const dialogButton = (d, label) => [...d.querySelectorAll(testid("@modal-buttons button"))].find((b) => b.textContent === label);
const openTools = async (label) => {
  click(tool("Editing tools"), "the Tools button");
  await until(() => menuItem(label), 5000, "the menu item " + label);
  click(menuItem(label), label);
};
const marksOn = (i) => pageEl(i)?.querySelectorAll(testid("@redact-mark")).length ?? 0;
const pointOf = (i, x, y) => {
  const r = pageEl(i).getBoundingClientRect();
  const k = r.width / 595.276;
  return { clientX: r.left + x * k, clientY: r.top + y * k };
};
const mouse = (type, i, x, y, extra = {}) =>
  pageEl(i).dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: type === "contextmenu" ? 2 : 0,
                                                 ...pointOf(i, x, y), ...extra }));
const setValue = (input, value) => {
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new Event("change", { bubbles: true }));
};
)JS";

// A script with a word of it replaced by a value known only at run time.
inline std::string with(std::string script, const std::string& word, const std::string& value) {
  // Each search resumes behind the text just put in, so a value that holds the word itself is not
  // replaced again and the loop ends. With "ON_FIRST" and "4", the script text "ON_FIRST + 2"
  // becomes "4 + 2". The word must not be empty, and since every occurrence is replaced, it must
  // appear nowhere else in the script; the match is case-sensitive, so "DOC" leaves "document"
  // alone.
  for (size_t at = script.find(word); at != std::string::npos; at = script.find(word, at + value.size()))
    script.replace(at, word.size(), value);
  return script;
}

// Puts the shared script helpers within reach of each script of the test. The scripts declare
// names such as d again and again and look their dialog up anew, because nothing declared in one
// run carries over to the next.
class RedactEndToEnd : public EndToEnd {
 protected:
  // The helpers go in front of the body, so the body may call them but must not declare a name
  // they already use, such as dialog or mouse. The timeout covers the whole script, while the
  // waits inside it have limits of their own.
  Json run(const std::string& body, std::chrono::milliseconds timeout = 60s) {
    return page(std::string(kHelpers) + body, timeout);
  }
};

// The steps build on one another and cannot be reordered. Page 1 holds one mark after the word,
// two after the area from the dialog, three after the dragged one, then the hits of the search on
// top, and one fewer once an area is taken back.
TEST_F(RedactEndToEnd, MarkFindApplyAndRemoveHiddenInformation) {
  const std::string file = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  Json open = open_document("redact", file, true);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const int doc = open["value"]["id"];
  // Kept from before any change, so that the revision after applying can be shown to have moved
  // on.
  const int revision0 = open["value"]["revision"];

  // ---- The first word selected with a double click, marked from the page's menu.
  size_t mark = app_.call_count();
  // The points are in page points from the top left corner and are scaled by the drawn width over
  // 595.276: on a page drawn 1190.552 pixels wide the factor is 2, so x = 112 lands 224 pixels
  // from the page's left edge. A detail of 2 is what makes a mousedown the second press of a
  // double click. The context menu is opened at the same point, so that it falls on the selected
  // word.
  Json selected = run(R"JS(
    await until(() => pageEl(0)?.querySelector(testid("@page-marks")), 10000, "the page's layers");
    mouse("mousedown", 0, 112, 92, { detail: 2 });
    await until(() => pageEl(0).querySelector(testid("@page-marks @sel")), 10000, "the word selected");
    mouse("contextmenu", 0, 112, 92);
    await until(() => menuItem("Mark for redaction"), 5000, "the page menu");
    click(menuItem("Mark for redaction"), "Mark for redaction");
    await until(() => marksOn(0) === 1, 10000, "the word marked");
    return { marks: marksOn(0), selection: pageEl(0).querySelectorAll(testid("@page-marks @sel")).length };)JS");
  ASSERT_TRUE(selected.is_object());
  EXPECT_EQ(selected["marks"], 1);
  EXPECT_EQ(selected["selection"], 0) << "the selection gave way to the mark";
  // The call count taken before the step keeps the lookup to calls made since then, so an answer
  // from an earlier step cannot satisfy the check.
  Json rects = answered("pdf_redact_rects", mark);
  ASSERT_EQ(rects["answer"], "ok") << rects.dump();
  EXPECT_EQ(rects["args"]["doc"], doc);
  EXPECT_EQ(rects["args"]["page"], 0);
  // Characters are counted from 0 in the page's text, and the five letters of the word give the 5.
  EXPECT_EQ(rects["args"]["ranges"], Json::parse("[[0, 5]]")) << "the characters of \"Hello\"";
  ASSERT_EQ(rects["value"].size(), 1u);
  // The left edge may lie between 99.2 and 101.2 points. The double click at x = 112 was therefore
  // inside the word, not at its start.
  EXPECT_NEAR(rects["value"][0]["x"].get<double>(), 100.2, 1.0);

  // ---- An area marked by hand at a point of the page (taken back below).
  Json area = run(R"JS(
    mouse("contextmenu", 0, 300, 700);
    await until(() => menuItem("Mark area for redaction"), 5000, "the page menu");
    click(menuItem("Mark area for redaction"), "Mark area for redaction…");
    await until(() => dialog("Mark area for redaction"), 5000, "the area dialog");
    const d = dialog("Mark area for redaction");
    const inputs = [...d.querySelectorAll(testid("input@num"))];
    return { fields: inputs.length, unit: d.querySelector("select").value };)JS");
  ASSERT_TRUE(area.is_object());
  // Nothing is typed into the four number fields: the next script accepts the area as the dialog
  // proposes it for the clicked point.
  EXPECT_EQ(area["fields"], 4);
  shot("area-dialog");
  // Waiting for the second mark as well as for the closed dialog matters, as the later counts take
  // this mark for granted.
  run(R"JS(
    click(dialogButton(dialog("Mark area for redaction"), "Mark area"), "Mark area");
    await until(() => !dialog("Mark area for redaction") && marksOn(0) === 2, 5000, "the area marked");
    return true;)JS");

  // ---- An area dragged out with the mouse through X (Tools › Mark areas by
  // dragging), in the empty foot of the page; Esc then ends the marking.
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  // The foot of the page is scrolled to the middle of the viewer first, since a real pointer can
  // reach only what is on the screen. With scrollTop 100, the point at 900 and the viewer's centre
  // at 350, the new offset is 100 + 900 - 350 = 650. The corners are worked out after the scroll
  // because it changes their window coordinates; they span 90 by 30 points.
  Json corners = run(R"JS(
    await openTools("Mark areas by dragging");
    await until(() => $("@docview:not([hidden]) @redact-banner"), 5000, "the marking bar");
    const v = viewer(), vr = v.getBoundingClientRect();
    await moveTo(v, v.scrollTop + pointOf(0, 500, 780).clientY - (vr.top + vr.height / 2));
    const a = pointOf(0, 450, 770), b = pointOf(0, 540, 800);
    return { x0: a.clientX, y0: a.clientY, x1: b.clientX, y1: b.clientY };)JS");
  ASSERT_TRUE(corners.is_object());
  {
    // The script gives coordinates within the window, whereas the X pointer needs those of the
    // screen, so both corners are converted before the drag.
    auto [ax, ay] = on_screen(corners["x0"].get<double>(), corners["y0"].get<double>());
    auto [bx, by] = on_screen(corners["x1"].get<double>(), corners["y1"].get<double>());
    x_.drag(ax, ay, bx, by, 16);
  }
  // The catch turns a timeout into an ordinary return, so a failure shows the number of marks
  // actually found instead of an aborted script.
  EXPECT_EQ(run("await until(() => marksOn(0) === 3, 5000, 'the dragged area marked').catch(() => 0); return marksOn(0);"), Json(3));
  // A fatal assertion inside a helper returns from that helper alone; this wrapper makes it end
  // the test as well. Escape leaves the marking mode but keeps the marks, which the later counts
  // of three rely on.
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));
  EXPECT_EQ(run("await until(() => !$('@redact-banner'), 5000, 'the bar gone').catch(() => 0); return !$('@redact-banner');"),
            Json(true));
  shot("area-dragged");

  // ---- Find and redact: a word, whole words only, on every page.
  mark = app_.call_count();
  // The search is filled in here and started by the next script, so that the picture shows the
  // dialog complete. The menu label is given without its ending because menuItem compares
  // beginnings, while dialog needs the exact title.
  run(R"JS(
    await openTools("Find and redact");
    await until(() => dialog("Find and redact"), 5000, "the find dialog");
    const d = dialog("Find and redact");
    setValue(d.querySelector("input[type=text]"), "Huardest");
    const whole = [...d.querySelectorAll(testid("label@check"))].find((l) => l.textContent.startsWith("Whole words"));
    click(whole.querySelector("input"), "Whole words only");
    return true;)JS");
  shot("find-dialog");
  Json found = run(R"JS(
    click(dialogButton(dialog("Find and redact"), "Find and mark"), "Find and mark");
    await until(() => !dialog("Find and redact") && $$("@toast").some((t) => t.textContent.startsWith("Found and marked")),
                30000, "the matches marked");
    await until(() => drawn(0) && marksOn(0) > 2, 10000, "the marks drawn");
    return { toast: $$("@toast").map((t) => t.textContent).find((t) => t.startsWith("Found")), page0: marksOn(0) };)JS");
  ASSERT_TRUE(found.is_object());
  // The answer "ok" belongs to the start of the job. The matches come later, in the events
  // recorded with the same call.
  Json find = answered("pdf_redact_find_start", mark);
  ASSERT_EQ(find["answer"], "ok") << find.dump();
  EXPECT_EQ(find["args"]["doc"], doc);
  EXPECT_EQ(find["args"]["query"]["text"], "Huardest");
  EXPECT_EQ(find["args"]["query"]["wholeWord"], true);
  // The script never touches this choice, so false is what the dialog sends by itself; the same
  // goes for the empty presets.
  EXPECT_EQ(find["args"]["query"]["matchCase"], false);
  EXPECT_EQ(find["args"]["query"]["presets"], Json::array());
  EXPECT_TRUE(find["args"]["query"]["pages"].is_null()) << "every page";
  // A reference into find, which therefore has to stay alive and unchanged while the events are
  // read.
  const Json& events = find["events"];
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["type"], "progress");
  EXPECT_EQ(events.back()["type"], "done");
  // The full list of hits travels with the closing "done" event, which is why the order of the
  // events is checked before this is read.
  const Json hits = events.back()["result"];
  ASSERT_GT(hits.size(), 3u);
  // Two tallies for later: the hits on page index 0 predict the marks drawn there, and the set
  // gathers each page once, however many hits it has, to predict the units of the apply job.
  int hits_on_first = 0;
  std::set<int> pages;
  for (const Json& hit : hits) {
    EXPECT_EQ(hit["text"], "Huardest");
    EXPECT_EQ(hit["source"], "search");
    if (hit["page"] == 0) ++hits_on_first;
    pages.insert(hit["page"].get<int>());
  }
  // The marks made by hand are on this page, so it counts as marked even if the search had found
  // nothing there. If it is in the set already, nothing changes.
  pages.insert(0);
  // With 4 hits on the first page, 7 marks must be drawn: 4 + 3.
  EXPECT_EQ(found["page0"], hits_on_first + 3) << "the hits of page 1 beside the word and the two areas";
  EXPECT_NE(found["toast"].get<std::string>().find(std::to_string(hits.size()) + " matches"), std::string::npos)
      << found.dump();
  shot("found-marks");

  // ---- The marks reviewed from the message's Review (clicked through X): the
  // area taken back, then on to applying.
  const size_t marks_total = hits.size() + 3;
  // The centre of the button is taken in window coordinates and clicked with the real pointer,
  // which shows that the button can be reached and is not covered by something else.
  Json review_at = run(R"JS(const b = $$("@toast-action").find((x) => x.textContent === "Review");
    const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };)JS");
  ASSERT_TRUE(review_at.is_object());
  {
    auto [rx, ry] = on_screen(review_at["x"].get<double>(), review_at["y"].get<double>());
    x_.click(rx, ry);
  }
  // The first three cells of a row are the page, the text and the kind of the mark.
  Json review = run(R"JS(
    await until(() => dialog("Redaction marks"), 5000, "the list of marks");
    const d = dialog("Redaction marks");
    const rows = () => [...d.querySelectorAll("tbody tr")];
    const before = rows().map((r) => [...r.cells].slice(0, 3).map((c) => c.textContent));
    return { before };)JS");
  ASSERT_TRUE(review.is_object());
  // Fatal, because the next check reads the first row.
  ASSERT_EQ(review["before"].size(), marks_total) << review.dump();
  // The list counts pages from 1 for the reader, whereas the engine's calls count them from 0.
  EXPECT_EQ(review["before"][0], Json::parse(R"(["1", "Hello", "Selected text"])"));
  shot("marks-list");
  // The first row of kind "Area" is removed, whichever of the two areas it is. With 4 hits on the
  // page the script waits for 4 + 2 = 6 marks. The rows are read again after the wait, as the ones
  // found before would still include the removed mark.
  Json removed = run(with(R"JS(
    const d = dialog("Redaction marks");
    const row = [...d.querySelectorAll("tbody tr")].find((r) => r.cells[2].textContent === "Area");
    click(row.querySelector(testid("@redact-remove")), "Remove this mark");
    await until(() => marksOn(0) === ON_FIRST + 2, 5000, "the area gone from the page");
    const rows = [...d.querySelectorAll("tbody tr")];
    return { rows: rows.length, kinds: [...new Set(rows.map((r) => r.cells[2].textContent))].sort() };)JS",
                                     "ON_FIRST", std::to_string(hits_on_first)));
  ASSERT_TRUE(removed.is_object());
  EXPECT_EQ(removed["rows"], marks_total - 1);
  // "Area" is still among the kinds because one of the two areas remains. The script drops
  // duplicates and sorts, so the order of the rows plays no part.
  EXPECT_EQ(removed["kinds"], Json::parse(R"(["Area", "Found text", "Selected text"])"));

  // ---- Apply: the analysis first, then the options and the job.
  mark = app_.call_count();
  // The apply dialog appears only after the analysis has answered, hence the long wait. The text
  // typed here is the overlay text expected in the options of the job.
  Json confirm = run(R"JS(
    click(dialogButton(dialog("Redaction marks"), "Apply redactions…"), "Apply redactions…");
    await until(() => dialog("Apply redactions"), 30000, "the apply dialog");
    const d = dialog("Apply redactions");
    setValue([...d.querySelectorAll("input[type=text]")][0], "REDACTED");
    return { text: d.querySelector(testid("@modal-body")).textContent };)JS");
  ASSERT_TRUE(confirm.is_object());
  Json analyze = answered("pdf_redact_analyze", mark);
  ASSERT_EQ(analyze["answer"], "ok") << analyze.dump();
  EXPECT_EQ(analyze["args"]["doc"], doc);
  // One mark fewer than before: the area that was taken back must not reach the engine.
  EXPECT_EQ(analyze["args"]["marks"].size(), marks_total - 1);
  EXPECT_EQ(analyze["value"], Json::array()) << "text in an embedded font: nothing beyond the marks";
  const std::string text = confirm["text"];
  EXPECT_NE(text.find(std::to_string(marks_total - 1) + " marks on"), std::string::npos) << text;
  EXPECT_NE(text.find("cannot be recovered"), std::string::npos) << text;
  shot("apply-dialog");

  // The wait goes past the message to a redrawn page without marks, so that the picture taken
  // afterwards shows the redacted page and not the one before it.
  Json applied = run(R"JS(
    click(dialogButton(dialog("Apply redactions"), "Apply redactions"), "Apply redactions");
    await until(() => !tool("Undo").disabled && $$("@toast").some((t) => t.textContent.startsWith("Redacted")), 60000,
                "the redactions applied");
    await until(() => drawn(0) && marksOn(0) === 0, 30000, "the page drawn again without marks");
    return { toast: $$("@toast").map((t) => t.textContent).find((t) => t.startsWith("Redacted")),
             undo: tool("Undo").title, save: !tool("Save").disabled };)JS");
  ASSERT_TRUE(applied.is_object());
  // The call count was not taken anew, so it still covers both the analysis and this job.
  Json apply = answered("pdf_redact_apply_start", mark);
  ASSERT_EQ(apply["answer"], "ok") << apply.dump();
  EXPECT_EQ(apply["args"]["doc"], doc);
  EXPECT_EQ(apply["args"]["marks"], analyze["args"]["marks"]) << "the marks that were analysed";
  EXPECT_EQ(apply["args"]["options"], Json::parse(R"({"fill": "#000000", "overlayText": "REDACTED"})"));
  const Json& steps = apply["events"];
  ASSERT_FALSE(steps.empty());
  // Progress counts one unit for each marked page and one for the commit. With marks on 4 pages
  // the total is 5: the job starts at 0 of 5, and the event before "done" stands at 4, all pages
  // worked through.
  const int units = static_cast<int>(pages.size()) + 1;
  EXPECT_EQ(steps.front()["type"], "progress");
  EXPECT_EQ(steps.front()["done"], 0);
  EXPECT_EQ(steps.front()["total"], units) << "the marked pages and the commit";
  EXPECT_EQ(steps[steps.size() - 2]["done"], units - 1) << steps.dump();
  ASSERT_EQ(steps.back()["type"], "done") << steps.dump();
  const Json result = steps.back()["result"];
  const Json state = result["state"];
  EXPECT_GT(state["revision"].get<int>(), revision0);
  EXPECT_EQ(state["undoLabel"], "redact");
  EXPECT_EQ(state["dirty"], true);
  EXPECT_EQ(state["pageCount"], 4);
  // A lower bound: "Huardest" has 8 letters and "Hello" has 5, so 10 hits need at least 85 glyphs
  // removed. More is allowed, as other marks may cover glyphs too.
  EXPECT_GE(result["stats"]["glyphs"].get<int>(), static_cast<int>(hits.size() * 8 + 5));
  EXPECT_EQ(result["rasterized"], Json::array());
  EXPECT_EQ(applied["save"], true);
  EXPECT_NE(applied["undo"].get<std::string>().find("Undo"), std::string::npos);
  // The time runs from the start of the call to its last event, so it leaves out the dialog and
  // the redrawing.
  report("redacted " + std::to_string(marks_total - 1) + " marks on " + std::to_string(pages.size()) + " pages in " +
         ms(apply["eventTimes"].back().get<double>() - apply["started"].get<double>()));
  shot("applied");

  // ---- The word is gone: the search finds nothing, and no page's text holds it.
  Json gone = run(with(R"JS(
    press("f", { ctrlKey: true }, viewer());
    const input = $("@docview:not([hidden]) @search-input");
    await until(() => document.activeElement === input, 5000, "the search field");
    setValue(input, "Huardest");
    const count = () => $("@docview:not([hidden]) @search-count").textContent;
    await until(() => count() === "No matches", 30000, "the search to finish");
    const texts = [];
    for (let p = 0; p < 4; p++) texts.push(await window.qv.invoke("pdf_page_plain_text", { doc: DOC, page: p }));
    const shown = count();
    press("Escape", {}, input);
    return { count: shown, texts };)JS",
                                  "DOC", std::to_string(doc)));
  ASSERT_TRUE(gone.is_object());
  EXPECT_EQ(gone["count"], "No matches");
  // The texts were asked from the engine directly, page by page, so this check does not depend on
  // the search that has just reported no matches. The size is fatal because the first text is read
  // below.
  ASSERT_EQ(gone["texts"].size(), 4u);
  for (const Json& t : gone["texts"]) EXPECT_EQ(t.get<std::string>().find("Huardest"), std::string::npos) << t;
  const std::string first = gone["texts"][0];
  // With a start position of 0, rfind can match at the very beginning and nowhere else, so "Hello"
  // further on in the text would not fail this.
  EXPECT_EQ(first.rfind("Hello", 0), std::string::npos) << "the marked first word is gone: " << first.substr(0, 40);
  EXPECT_NE(first.find("here is some text"), std::string::npos) << "the rest of the line stays";
  EXPECT_NE(first.find("gefburn"), std::string::npos) << "the word after the redacted one stays";

  // ---- Hidden information: the report, then the metadata removed as one undoable step.
  mark = app_.call_count();
  // The rows are read before anything is ticked or removed, so they show the dialog's own choice.
  // The name is taken from the first child node alone, which leaves out whatever else the name
  // element holds.
  Json hidden = run(R"JS(
    await openTools("Remove hidden information");
    await until(() => dialog("Remove hidden information"), 30000, "the hidden information dialog");
    const d = dialog("Remove hidden information");
    return [...d.querySelectorAll(testid("@redact-hidden"))].map((r) => ({
      name: r.querySelector(testid("@redact-hidden-name")).firstChild.textContent,
      count: r.querySelector(testid("@redact-hidden-count")).textContent,
      checked: r.querySelector("input").checked, disabled: r.querySelector("input").disabled }));)JS");
  ASSERT_TRUE(hidden.is_array());
  Json info = answered("pdf_redact_hidden_info", mark);
  ASSERT_EQ(info["answer"], "ok") << info.dump();
  EXPECT_EQ(info["args"]["doc"], doc);
  EXPECT_EQ(info["value"]["metadata"], true);
  // Fatal, since the rows are read by index from here on.
  ASSERT_EQ(hidden.size(), 5u);
  EXPECT_EQ(hidden[0]["name"], "Metadata");
  EXPECT_EQ(hidden[0]["count"], "present");
  EXPECT_EQ(hidden[0]["checked"], true) << "what was found is ticked";
  // The order must follow the dialog's rows after "Metadata", as name i is compared with row i +
  // 1. Metadata is left out because the engine reports it as true or false, not as a number.
  const char* counted[] = {"attachments", "scripts", "annotationAuthors", "hiddenLayers"};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(hidden[i + 1]["disabled"], info["value"][counted[i]] == 0) << "nothing to tick where nothing was found";
  shot("hidden-info");

  // The ticks are left as the dialog set them, so the options checked below show its defaults.
  Json cleaned = run(R"JS(
    click(dialogButton(dialog("Remove hidden information"), "Remove"), "Remove");
    await until(() => $$("@toast").some((t) => t.textContent.startsWith("Removed the metadata")), 30000, "the metadata removed");
    return { undo: tool("Undo").title };)JS");
  ASSERT_TRUE(cleaned.is_object());
  Json sanitize = answered("pdf_redact_sanitize", mark);
  ASSERT_EQ(sanitize["answer"], "ok") << sanitize.dump();
  EXPECT_EQ(sanitize["args"]["options"]["metadata"], true);
  EXPECT_EQ(sanitize["args"]["options"]["scripts"], false);
  EXPECT_EQ(sanitize["value"]["removed"]["metadata"], true);
  EXPECT_EQ(sanitize["value"]["state"]["undoLabel"], "sanitize");
  // Compared with the revision after the redaction, not the one at opening, so that the removal
  // must count as a change of its own.
  EXPECT_GT(sanitize["value"]["state"]["revision"].get<int>(), state["revision"].get<int>());
  shot("hidden-removed");
}

}  // namespace redact
}  // namespace qv::e2e
