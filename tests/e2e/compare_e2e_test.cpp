// Comparing two versions of a document as a person does: open the first,
// Tools → "Compare with…", choose the second from disk, read the results
// window (the changed word outlined on both pages, the pixel differences laid
// over the revised page), save the report and open it.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "end_to_end.h"
#include "base/json.h"
#include "support/mini_pdf.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace compare {

// Two pages; the second page's line reads "The quick <colour> fox jumps over the lazy dog".
std::vector<uint8_t> version(const std::string& colour) {
  // The two calls of the first test differ in this one word, so the comparison has a single change
  // to find, and page one gives an equal pair that must stay out of the results list.
  return qv::test::text_pdf({{"Quarterly notes", "Nothing changes on this page."},
                             {"Second page", "The quick " + colour + " fox jumps over the lazy dog."}});
}

// The last event of a long job's call.
Json final_event(const Json& call) {
  // Called on a log entry that carries an "events" array; the entry is const, so the lookup cannot
  // add a missing key.
  const Json& events = call["events"];
  // With no events the caller gets null, and its check of "type" against "done" then fails with a
  // message, where back() on an empty array would be undefined.
  return events.empty() ? Json(nullptr) : events.back();
}

}  // namespace compare

TEST_F(EndToEnd, CompareTwoVersionsAndSaveTheReport) {
  // The bare file names come back in the pickers, the window title, the tabs and the toast, so
  // renaming a file here means changing those expected texts too. The report's path names a file
  // that does not exist yet.
  const auto original = app_.home() / "contract v1.pdf";
  const auto revised = app_.home() / "contract v2.pdf";
  const auto report = app_.home() / "changes.pdf";
  qv::test::write_file(original, compare::version("brown"));
  qv::test::write_file(revised, compare::version("red"));
  // A fatal assertion inside a helper returns from that helper alone. The macro makes it end the
  // test as well, before scripts run against a page that did not start.
  ASSERT_NO_FATAL_FAILURE(launch("compare-tools", {original.string()}));
  ASSERT_EQ(page(R"JS(await until(() => window.__qvTest.firstPaint, 60000, "the first page"); return true;)JS"),
            Json(true));
  // Searched from sequence number 0, since the file given on the command line is the first
  // document opened. Later searches start from a mark so that they pass over this entry.
  Json first = answered("pdf_open", 0);
  ASSERT_EQ(first["answer"], "ok") << first.dump();
  // The engine's calls name documents by id, not by path. This id is what shows further down that
  // the original was passed as side "a" and not as "b".
  const int doc_a = first["value"]["id"];

  // ---- Tools → Compare with…; the revised version chosen from disk.
  Json chooser = page(R"JS(
    click($("@tools-btn"), "Tools");
    await until(() => $$("@menu-item").some((b) => b.textContent.startsWith("Compare with")), 5000, "the Tools menu");
    click($$("@menu-item").find((b) => b.textContent.startsWith("Compare with")), "Compare with…");
    await until(() => $("@modal@cmp-choose"), 5000, "the compare dialog");
    const picks = $$("@modal@cmp-choose @cmp-pick");
    return { original: picks[0].selectedOptions[0]?.textContent, revised: picks[1].value };)JS");
  // The document in the open tab is already chosen as the original: the first picker is that of
  // the original, the second that of the revised version.
  EXPECT_EQ(chooser["original"], "contract v1.pdf") << chooser.dump();
  EXPECT_EQ(chooser["revised"], "") << "no other document is open";

  // The canned answer has to be in place before the click on "Choose file…" below; otherwise a
  // real file dialog would open and wait for a person.
  app_.answer_dialog("plugin:dialog|open", revised.string());
  // A value beginning with "file:" marks a choice from disk. The picker is looked up again at each
  // poll, so the wait still works if the dialog replaces the element while adding the new entry.
  Json picked = page(R"JS(
    click($$("@modal@cmp-choose @cmp-browse")[1], "Choose file… of the revised version");
    const pick = () => $$("@modal@cmp-choose @cmp-pick")[1];
    await until(() => pick().value.startsWith("file:"), 10000, "the chosen file");
    return pick().selectedOptions[0].textContent;)JS");
  EXPECT_EQ(picked, "contract v2.pdf (from disk)");
  shot("choose");

  // Taken before the click, so that searches from this number find the calls the comparison
  // causes. A search for "pdf_open" from 0 would return the original's opening again.
  size_t mark = app_.call_count();
  // The script waits first for the window and then for two drawn sheets, because marks and
  // positions mean little before the pages are laid out. Everything is read in one script, so the
  // values belong to the same state of the window. The heights are measured from the top of each
  // side's own pane, which makes them comparable between the two sides.
  Json shown = page(R"JS(
    click($$("@modal@cmp-choose @modal-buttons button").find((b) => b.textContent === "Compare"), "Compare");
    await until(() => $("@modal@cmp-results"), 60000, "the results window");
    await until(() => $$("@cmp-results @cmp-sheet.drawn").length === 2, 30000, "both pages drawn");
    return {
      title: $("@cmp-results @modal-title").textContent,
      summary: $("@cmp-summary").textContent,
      counter: $("@cmp-counter").textContent,
      pairs: $$("@cmp-pair").map((p) => p.querySelector(testid("@cmp-pair-title")).textContent),
      current: $("@cmp-pair.current @cmp-pair-title").textContent,
      change: $("@cmp-change.current")?.textContent,
      marksA: $$("@cmp-side-a @cmp-mark.current").length,
      marksB: $$("@cmp-side-b @cmp-mark.current").length,
      // How far down its pane each side shows the change, and whether the pane shows it at all.
      heights: ["a", "b"].map((side) => {
        const pane = $(`@cmp-side-${side} @cmp-scroll`).getBoundingClientRect();
        const mark = $(`@cmp-side-${side} @cmp-mark.current`).getBoundingClientRect();
        return { top: mark.top - pane.top, inside: mark.top >= pane.top && mark.bottom <= pane.bottom };
      }),
      tabs: $$("@tab @tab-name").map((t) => t.textContent),
    };)JS");
  // The checks below index this value by key, so a script that did not deliver its object stops
  // the test here.
  ASSERT_TRUE(shown.is_object());
  // The revised version was opened for the comparison alone (no tab: neither document changes), then both were compared.
  EXPECT_EQ(shown["tabs"], Json::parse(R"(["contract v1.pdf"])"));
  // The second opening happens when "Compare" is clicked, which is why it is found after the mark.
  Json second = answered("pdf_open", mark);
  ASSERT_EQ(second["answer"], "ok") << second.dump();
  EXPECT_EQ(second["args"]["path"], revised.string());
  const int doc_b = second["value"]["id"];
  Json job = answered("pdf_compare_start", mark);
  ASSERT_EQ(job["answer"], "ok") << job.dump();
  // Sides matter: with "a" and "b" exchanged the same change would read "red" to "brown".
  EXPECT_EQ(job["args"]["a"], doc_a);
  EXPECT_EQ(job["args"]["b"], doc_b);
  EXPECT_EQ(job["args"]["options"]["visual"], true);
  // The start call itself answers "ok"; the outcome arrives as the last of the events logged with
  // that call. The results window is already up at this point, so the job has delivered it.
  Json done = compare::final_event(app_.calls(mark, {"pdf_compare_start"}).at(0));
  ASSERT_EQ(done["type"], "done") << job.dump();
  // A reference into `done`, which has to stay unchanged until the report job's arguments are
  // compared with this result further down.
  const Json& result = done["result"];
  EXPECT_EQ(result["pagesA"], 2);
  EXPECT_EQ(result["pagesB"], 2);
  // Each pair holds zero-based page indices, original first. [1,1] is therefore the pair that the
  // window calls "Page 2".
  EXPECT_EQ(result["pairs"], Json::parse("[[0,0],[1,1]]"));
  // Fatal on any other count, because the next line takes element 0.
  ASSERT_EQ(result["changes"].size(), 1u) << result.dump();
  const Json& change = result["changes"][0];
  EXPECT_EQ(change["kind"], "changed");
  EXPECT_EQ(change["pageA"], 1);
  EXPECT_EQ(change["pageB"], 1);
  EXPECT_EQ(change["textA"], "brown");
  EXPECT_EQ(change["textB"], "red");
  // The window opened on that change: the second page pair, the word outlined on both sides.
  EXPECT_EQ(shown["title"], "Compare “contract v1.pdf” with “contract v2.pdf”");
  EXPECT_EQ(shown["summary"], "1 difference: 1 text change");
  EXPECT_EQ(shown["counter"], "1 of 1");
  EXPECT_EQ(shown["pairs"], Json::parse(R"(["Page 2"])")) << "only pages with differences are listed";
  EXPECT_EQ(shown["current"], "Page 2");
  // textContent joins the texts of nested elements without a space, hence "changed" directly
  // before the opening quotation mark.
  EXPECT_EQ(shown["change"], "Text changed“brown” → “red”");
  EXPECT_EQ(shown["marksA"], 1);
  EXPECT_EQ(shown["marksB"], 1);
  // Both panes show the change, at the same height.
  for (const Json& side : shown["heights"]) EXPECT_EQ(side["inside"], true) << shown["heights"].dump();
  // The offsets are in CSS pixels. Up to 4 of them may separate the two sides, while panes
  // scrolled independently to different places would fail.
  EXPECT_NEAR(shown["heights"][0]["top"].get<double>(), shown["heights"][1]["top"].get<double>(), 4.0)
      << shown["heights"].dump();
  // A page may be rendered more than once and in either order, so the loop collects one flag for
  // each document instead of expecting fixed positions in the log.
  bool drew_a = false, drew_b = false;
  for (const Json& call : app_.calls(mark, {"pdf_render"})) {
    // An answer of "bytes" means an image was delivered. Page 1 is the second page, counted from
    // zero; renderings of the first page prove nothing about the change.
    if (call["answer"] != "bytes" || call["args"]["page"] != 1) continue;
    drew_a = drew_a || call["args"]["doc"] == doc_a;
    drew_b = drew_b || call["args"]["doc"] == doc_b;
  }
  EXPECT_TRUE(drew_a && drew_b) << "the second page of each version was drawn";
  shot("results");

  // ---- The pixel differences over the revised page.
  mark = app_.call_count();
  // The canvas data has four bytes per pixel with alpha last, so the loop starts at 3 and steps by
  // 4: for two pixels it reads bytes 3 and 7. A pixel counts as marked as soon as it is not fully
  // transparent.
  Json overlaid = page(R"JS(
    click($$("@cmp-bar @check").find((l) => l.textContent.includes("pixel")).querySelector("input"), "pixel differences");
    await until(() => $("@cmp-side-b @cmp-sheet.overlaid"), 30000, "the difference image");
    const c = $("@cmp-side-b @cmp-overlay");
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let marked = 0;
    for (let i = 3; i < px.length; i += 4) if (px[i] > 0) marked++;
    return { hidden: c.hidden, width: c.width, base: $("@cmp-side-b @cmp-page").width, marked };)JS");
  // The mark was set after the results had been shown, so this finds the request caused by ticking
  // the box.
  Json overlay = answered("pdf_compare_overlay", mark);
  ASSERT_EQ(overlay["answer"], "bytes") << overlay.dump();
  EXPECT_EQ(overlay["args"]["a"], doc_a);
  EXPECT_EQ(overlay["args"]["b"], doc_b);
  EXPECT_EQ(overlay["args"]["pageA"], 1);
  EXPECT_EQ(overlay["args"]["pageB"], 1);
  EXPECT_EQ(overlaid["hidden"], false);
  // Both widths are canvas pixels, not layout sizes: equal widths mean that a pixel of the overlay
  // falls on the matching pixel of the page below.
  EXPECT_EQ(overlaid["width"], overlaid["base"]) << "the difference image lies on the page at its scale";
  EXPECT_GT(overlaid["marked"].get<int>(), 0) << "the changed word shows as marked pixels";
  shot("pixel-differences");

  // ---- Save report…: the save dialog, the report job, then open the report.
  app_.answer_dialog("plugin:dialog|save", report.string());
  mark = app_.call_count();
  // The toast is recognised by the report's file name, so another note on the screen cannot end
  // the wait. Its span is read alone because the toast also has a button whose text would be mixed
  // in.
  Json saved = page(R"JS(
    click($$("@cmp-results @modal-buttons button").find((b) => b.textContent === "Save report…"), "Save report…");
    const note = () => $$("@toast").find((t) => t.textContent.includes("changes.pdf"));
    await until(note, 60000, "the saved report's note");
    return note().querySelector("span").textContent;)JS");
  EXPECT_EQ(saved, "Saved the comparison report “changes.pdf”.");
  Json report_job = answered("pdf_compare_report_start", mark);
  ASSERT_EQ(report_job["answer"], "ok") << report_job.dump();
  EXPECT_EQ(report_job["args"]["path"], report.string());
  EXPECT_EQ(report_job["args"]["a"], doc_a);
  EXPECT_EQ(report_job["args"]["b"], doc_b);
  // Compares the whole JSON tree, so a field dropped or rounded on its way through the page would
  // show here.
  EXPECT_EQ(report_job["args"]["result"], result) << "the result goes back as the comparison answered it";
  EXPECT_EQ(report_job["args"]["labels"]["nameA"], "contract v1.pdf");
  Json report_done = compare::final_event(app_.calls(mark, {"pdf_compare_report_start"}).at(0));
  EXPECT_EQ(report_done["type"], "done") << report_done.dump();
  // This job's final event carries the path of the written file, where the comparison's carried an
  // object.
  EXPECT_EQ(report_done["result"], report.string());
  // Fatal, because file_size throws when the file is missing.
  ASSERT_TRUE(std::filesystem::exists(report));
  EXPECT_GT(std::filesystem::file_size(report), 1000u);
  shot("report-saved");

  mark = app_.call_count();
  // Four conditions are awaited together: the results window gone, the tab listed, a viewer
  // present and its first page drawn. Waiting for the tab alone would let the checks run before
  // the document is shown.
  Json reopened = page(R"JS(
    click($$("@toast button").find((b) => b.textContent === "Open"), "Open");
    const tabs = () => $$("@tab @tab-name").map((t) => t.textContent);
    await until(() => !$("@modal@cmp-results") && tabs().includes("changes.pdf") && viewer() && drawn(0), 30000,
                "the report open in a tab");
    return tabs();)JS");
  Json opened_report = answered("pdf_open", mark);
  ASSERT_EQ(opened_report["answer"], "ok") << opened_report.dump();
  EXPECT_EQ(opened_report["args"]["path"], report.string());
  // A summary page and the detail page of the changed pair.
  EXPECT_EQ(opened_report["value"]["pageCount"], 2);
  EXPECT_EQ(reopened, Json::parse(R"(["contract v1.pdf", "changes.pdf"])"));
  // The revised version, opened for the comparison alone, was closed with its results.
  bool closed_b = false;
  // The whole log is searched, since what counts is that this id was closed at some time, not at
  // which step.
  for (const Json& call : app_.calls(0, {"pdf_close"})) closed_b = closed_b || call["args"]["doc"] == doc_b;
  EXPECT_TRUE(closed_b);
  shot("report-opened");

  // ---- Compare with… again, from the report's tab: the revised version
  // offered is the file compared last, not the other tab that is open.
  Json again = page(R"JS(
    click($("@tools-btn"), "Tools");
    await until(() => $$("@menu-item").some((b) => b.textContent.startsWith("Compare with")), 5000, "the Tools menu");
    click($$("@menu-item").find((b) => b.textContent.startsWith("Compare with")), "Compare with…");
    await until(() => $("@modal@cmp-choose"), 5000, "the compare dialog");
    const picks = $$("@modal@cmp-choose @cmp-pick");
    const names = picks.map((p) => p.selectedOptions[0]?.textContent);
    click($$("@modal@cmp-choose @modal-buttons button").find((b) => b.textContent === "Cancel"), "Cancel");
    return names;)JS");
  // The raw string needs its own delimiter J: the text contains a parenthesis followed by a
  // quotation mark, which would end a plain raw string after "disk".
  EXPECT_EQ(again, Json::parse(R"J(["changes.pdf", "contract v2.pdf (from disk)"])J")) << again.dump();
}

}  // namespace qv::e2e

namespace qv::e2e {

// From the start screen: both versions chosen from disk in the wrong order and
// swapped, pixels left out; the revised version has a page more.
TEST_F(EndToEnd, CompareFilesFromTheStartScreen) {
  const auto draft = app_.home() / "draft.pdf";
  const auto final = app_.home() / "final.pdf";
  qv::test::write_file(draft, qv::test::text_pdf({{"Introduction"}, {"Body of the agreement"}}));
  // The first two pages equal the draft's, so the appendix is the one difference and has no
  // partner in the draft.
  qv::test::write_file(final, qv::test::text_pdf({{"Introduction"}, {"Body of the agreement"}, {"Appendix with new terms"}}));
  // Without a file argument the application stays on its start screen, where no document is open.
  ASSERT_NO_FATAL_FAILURE(launch("compare-start", {}));

  // Answers for the same dialog are used in the order given. "final.pdf" thus goes to the
  // original's field and "draft.pdf" to the revised one's, and the swap has something to put
  // right.
  app_.answer_dialog("plugin:dialog|open", final.string());
  app_.answer_dialog("plugin:dialog|open", draft.string());
  Json chosen = page(R"JS(
    const action = () => $$("@start-action").find((b) => b.textContent.includes("Compare files"));
    await until(action, 10000, "the start screen's Compare files…");
    click(action(), "Compare files…");
    await until(() => $("@modal@cmp-choose"), 5000, "the compare dialog");
    const picks = () => $$("@modal@cmp-choose @cmp-pick");
    const empty = picks().map((p) => p.value);
    click($$("@modal@cmp-choose @cmp-browse")[0], "Choose file… of the original");
    await until(() => picks()[0].value.startsWith("file:"), 10000, "the original chosen");
    click($$("@modal@cmp-choose @cmp-browse")[1], "Choose file… of the revised version");
    await until(() => picks()[1].value.startsWith("file:"), 10000, "the revised version chosen");
    click($("@modal@cmp-choose @cmp-swap"), "Swap");
    $("@modal@cmp-choose @check input").click();
    return { empty, names: picks().map((p) => p.selectedOptions[0].textContent),
             visual: $("@modal@cmp-choose @check input").checked };)JS");
  EXPECT_EQ(chosen["empty"], Json::parse(R"(["", ""])")) << "nothing is open to offer";
  EXPECT_EQ(chosen["names"], Json::parse(R"J(["draft.pdf (from disk)", "final.pdf (from disk)"])J")) << chosen.dump();
  // One click on the box leaves it unticked, so it was ticked when the dialog opened.
  EXPECT_EQ(chosen["visual"], false);
  shot("swapped");

  size_t mark = app_.call_count();
  // Only the revised side is awaited, because the inserted page has no sheet to draw on the other.
  // The second box of the bar is the one for pixel differences.
  Json shown = page(R"JS(
    click($$("@modal@cmp-choose @modal-buttons button").find((b) => b.textContent === "Compare"), "Compare");
    await until(() => $("@modal@cmp-results") && $("@cmp-side-b @cmp-sheet.drawn"), 60000, "the results");
    return {
      pairs: $$("@cmp-pair").map((p) => p.textContent),
      missing: $("@cmp-side-a @cmp-missing")?.textContent,
      inserted: $("@cmp-side-b @cmp-sheet").classList.contains("inserted"),
      pixels: $$("@cmp-bar @check input")[1].disabled,
      change: $("@cmp-change.current")?.textContent,
    };)JS");
  // Choosing the files opened neither of them: both openings come after the mark, in the order of
  // the fields as they stand after the swap.
  Json opens = app_.calls(mark, {"pdf_open"});
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0]["args"]["path"], draft.string());
  EXPECT_EQ(opens[1]["args"]["path"], final.string());
  Json job = answered("pdf_compare_start", mark);
  ASSERT_EQ(job["answer"], "ok") << job.dump();
  EXPECT_EQ(job["args"]["a"], opens[0]["value"]["id"]);
  EXPECT_EQ(job["args"]["b"], opens[1]["value"]["id"]);
  EXPECT_EQ(job["args"]["options"]["visual"], false);
  Json done = compare::final_event(app_.calls(mark, {"pdf_compare_start"}).at(0));
  ASSERT_EQ(done["type"], "done") << done.dump();
  // A page without a partner is paired with null, so [null,2] says that the third page exists in
  // the revised version alone.
  EXPECT_EQ(done["result"]["pairs"], Json::parse("[[0,0],[1,1],[null,2]]"));
  ASSERT_EQ(done["result"]["changes"].size(), 1u);
  EXPECT_EQ(done["result"]["changes"][0]["kind"], "pageAdded");
  EXPECT_EQ(done["result"]["changes"][0]["pageB"], 2);
  EXPECT_EQ(shown["pairs"], Json::parse(R"(["Page 3 insertedOnly in the revised version"])")) << shown.dump();
  EXPECT_EQ(shown["missing"], "Not in the original: this page was inserted.");
  EXPECT_EQ(shown["inserted"], true);
  EXPECT_EQ(shown["pixels"], true) << "no pixel differences for a page on one side only";
  EXPECT_EQ(shown["change"], "Page inserted“Appendix with new terms”");
  shot("inserted-page");

  // Closed, the results leave no tab behind: both files were opened for the comparison alone and are closed.
  mark = app_.call_count();
  Json after = page(R"JS(
    press("Escape");
    await until(() => !$("@modal@cmp-results"), 5000, "the results closed");
    await frames(3);
    return { tabs: $$("@tabs @tab").length };)JS");
  // Waits until a close has been answered; the entry itself is not needed. The log is read after
  // that.
  answered("pdf_close", mark);
  EXPECT_EQ(after["tabs"], 0) << after.dump();
  Json closes = app_.calls(0, {"pdf_close"});
  // Collected as a set of ids, so the test does not depend on which of the two documents is closed
  // first.
  std::set<int> closed;
  for (const Json& call : closes) closed.insert(call["args"]["doc"].get<int>());
  EXPECT_TRUE(closed.contains(opens[0]["value"]["id"].get<int>()) && closed.contains(opens[1]["value"]["id"].get<int>()))
      << closes.dump();
}

}  // namespace qv::e2e
