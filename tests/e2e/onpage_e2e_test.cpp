// Typing and filling on the page as people do it, keys and clicks through
// the X server: every key typed after Tab lands in the next field and in the
// saved file however busy the engine is, the view stays where it is when a
// value is written; notes open from the icon as drawn, at the first click
// after they were added or changed, and keep what was typed when closed; the
// comments beside the page follow it and name new notes as the person chose.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "end_to_end.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace {

// Script helpers: a widget's middle on the page view, the field editor that has the keyboard.
constexpr std::string_view kFillHelpers = R"JS(
const widgetMiddle = (w, pageWidth) => {
  const r = pageEl(w.page).getBoundingClientRect(), k = r.width / pageWidth;
  return { x: r.left + (w.rect.x + w.rect.w / 2) * k, y: r.top + (w.rect.y + w.rect.h / 2) * k };
};
const editing = () => { const a = document.activeElement;
  return a?.matches(testid("@ff-inplace")) ? a.getAttribute("aria-label") : null; };
// Heavy renders of the page (new scales each time, so none is in the engine's
// cache) keep the engine busy while keys are typed.
const keepEngineBusy = (doc, n) => {
  for (let i = 0; i < n; i++)
    window.qv.invoke("pdf_render", { doc, page: 0, scale: 4.5 + Math.random(), tile: null, format: "png", ticket: 900000 + i,
                                     priority: "visible" }).catch(() => null);
};
)JS";

class OnPageEndToEnd : public EndToEnd {
 protected:
  Json fill(const std::string& body) { return page(std::string(kFillHelpers) + body); }
  // A point of page 0 given in page points, on the screen.
  std::pair<int, int> page_point(double page_width, double x, double y) {
    Json at = page("const r = pageEl(0).getBoundingClientRect(), k = r.width / " + std::to_string(page_width) +
                   "; return { x: r.left + " + std::to_string(x) + " * k, y: r.top + " + std::to_string(y) + " * k };");
    return on_screen(at["x"].get<double>(), at["y"].get<double>());
  }
};

// Three fields typed in one burst, Tab between them, then Ctrl+S, all while
// renders keep the engine busy: the saved file holds every character. A
// value written with Enter leaves the page where it was on the screen.
TEST_F(OnPageEndToEnd, KeysTypedAfterTabAreKept) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "form.pdf";
  std::filesystem::copy_file(qv::test::real_fixture("form_english.pdf"), file);
  Json open = open_document("onpage-tab", file.string(), true);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  const int doc = open["value"]["id"];
  const double width = open["value"]["pageSizes"][0][0].get<double>();
  Json listed = answered("pdf_forms_list", 0);
  ASSERT_EQ(listed["answer"], "ok") << listed.dump();
  const Json& fields = listed["value"];
  ASSERT_GE(fields.size(), 4u);
  fill("await until(() => pageEl(0).querySelectorAll(testid('@ff-onpage')).length >= 4, 10000, 'the fields tinted'); return 1;");
  auto middle = [&](const Json& field) {
    Json at = fill("return widgetMiddle(" + field["widgets"][0].dump() + ", " + std::to_string(width) + ");");
    return on_screen(at["x"].get<double>(), at["y"].get<double>());
  };
  const std::string doc_text = std::to_string(doc);

  // The fourth field, filled and written with Enter: the page stays put.
  auto [fx, fy] = middle(fields[3]);
  x_.click(fx, fy);
  ASSERT_NE(fill("return await until(editing, 5000, 'the editor');"), Json(nullptr));
  const Json before = fill("return { top: viewer().scrollTop, page: pageEl(0).getBoundingClientRect().top };");
  size_t mark = app_.call_count();
  x_.burst(XInput::key_names("delta"));
  // Keys come through the input method, which may still hand on the last
  // one when a click arrives: the click waits until they are in.
  fill("return await until(() => document.activeElement.value === 'delta', 5000, 'the keys typed');");
  // A click on the page beside the field, where there is none, writes it.
  auto [bx, by] = on_screen(fill("return pageEl(0).getBoundingClientRect().left + 6;").get<double>(), 0);
  x_.click(bx, fy);
  ASSERT_EQ(answered("pdf_forms_set", mark)["answer"], "ok");
  const Json after = fill(R"JS(await until(() => !$("@busy-layer") && drawn(0), 20000, "the page drawn again"); await frames(3);
                              return { top: viewer().scrollTop, page: pageEl(0).getBoundingClientRect().top };)JS");
  EXPECT_EQ(after["top"], before["top"]) << "the view did not move when the value was written";
  EXPECT_EQ(after["page"], before["page"]) << "the page did not move on the screen";

  // The first field, then a burst across two Tabs with the engine busy, then Ctrl+S at once.
  auto [x0, y0] = middle(fields[0]);
  x_.click(x0, y0);
  ASSERT_NE(fill("return await until(editing, 5000, 'the editor');"), Json(nullptr));
  mark = app_.call_count();
  fill("keepEngineBusy(" + doc_text + ", 4); return 1;");
  x_.burst(XInput::key_names("alpha\tbeta\tgamma"));
  x_.key("s", {"Control_L"});
  Json saved = answered("pdf_save", mark);
  ASSERT_EQ(saved["answer"], "ok") << saved.dump();
  shot("typed");

  auto json = qv::test::run_command("qpdf --json=2 --json-key=acroform '" + file.string() + "'");
  auto parsed = parse_json(json.output);
  ASSERT_TRUE(parsed) << json.output;
  std::map<std::string, Json> values;
  for (const Json& f : (*parsed)["acroform"]["fields"]) values[f["fullname"]] = f["value"];
  EXPECT_EQ(values[fields[0]["name"]], "u:alpha");
  EXPECT_EQ(values[fields[1]["name"]], "u:beta");
  EXPECT_EQ(values[fields[2]["name"]], "u:gamma");
  EXPECT_EQ(values[fields[3]["name"]], "u:delta");
  EXPECT_EQ(qv::test::run_command("qpdf --check '" + file.string() + "'").status, 0);
}

// Notes another program wrote into /Annots itself (annotated_pdf.pdf: a /Rect
// under 3 points, an icon of 20 drawn up and right of it), as a reader meets
// them: a click on the icon opens the note; what is typed is kept when the
// popup is closed; the note just changed, and a note just added, open at the
// first click.
TEST_F(OnPageEndToEnd, NotesOpenFromTheirIconAndKeepWhatWasTyped) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "notes.pdf";
  std::filesystem::copy_file(qv::test::real_fixture("annotated_pdf.pdf"), file);
  Json open = open_document("onpage-notes", file.string(), true);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  const double width = open["value"]["pageSizes"][0][0].get<double>();
  const double height = open["value"]["pageSizes"][0][1].get<double>();
  answered("pdf_annotate_list", 0);
  const std::string popup = R"JS(
    const popupText = async () => (await until(() => $("@qa-note-popup"), 5000, "the note's popup")).querySelector("textarea").value;
    const popupButton = (label) => { const b = [...$("@qa-note-popup @qa-note-buttons").querySelectorAll("button")].find((x) => x.textContent === label);
                                     const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };)JS";

  // The middle of the icon: /Rect [170.08 785.2 172.91 782.36], the icon 20 points up and right from its lower left corner.
  auto [ix, iy] = page_point(width, 170.08 + 10, height - 782.36 - 10);
  x_.click(ix, iy);
  EXPECT_EQ(page(popup + "return await popupText();"), "This is a text annotation.");

  // Typed at the end, then Close (through X): the text is kept.
  x_.key("End", {"Control_L"});
  x_.type(" Seen");
  Json close = page(popup + R"JS(await until(() => $("@qa-note-popup textarea").value.endsWith(" Seen"), 5000, "the typed text");
                                 return popupButton("Close");)JS");
  size_t mark = app_.call_count();
  auto [cx, cy] = on_screen(close["x"].get<double>(), close["y"].get<double>());
  x_.click(cx, cy);
  Json update = answered("pdf_annotate_update", mark);
  ASSERT_EQ(update["answer"], "ok") << update.dump();
  EXPECT_EQ(update["args"]["spec"]["contents"], "This is a text annotation. Seen");

  // The note just changed opens at the first click, once the page shows it.
  page(R"JS(await until(() => !$("@busy-layer") && drawn(0), 20000, "the page drawn again"); return 1;)JS");
  x_.click(ix, iy);
  EXPECT_EQ(page(popup + "return await popupText();"), "This is a text annotation. Seen");
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));
  page(R"JS(await until(() => !$("@qa-note-popup"), 5000, "the popup closed"); return 1;)JS");

  // A note added where the page was right-clicked opens at the first click too.
  auto [ax, ay] = page_point(width, 300, 300);
  x_.click(ax, ay, 3);
  mark = app_.call_count();
  page(R"JS(const item = await until(() => $$("@menu @menu-item").find((b) => b.textContent.startsWith("Add note here")), 5000, "the page menu");
            click(item, "Add note here");
            const text = await until(() => $$("@modal textarea")[0], 5000, "the note dialog");
            text.value = "Added just now";
            click([...$("@modal").querySelectorAll(testid("@modal-buttons button"))].find((b) => b.textContent === "Add note"), "Add note");
            return 1;)JS");
  ASSERT_EQ(answered("pdf_annotate_add", mark)["answer"], "ok");
  page(R"JS(await until(() => !$("@modal") && !$("@busy-layer") && drawn(0), 20000, "the note drawn"); return 1;)JS");
  auto [nx, ny] = page_point(width, 312, 312);
  x_.click(nx, ny);
  EXPECT_EQ(page(popup + "return await popupText();"), "Added just now");
  shot("added-note-open");

  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  ASSERT_EQ(answered("pdf_save", mark)["answer"], "ok");
  auto json = qv::test::run_command("qpdf --json=2 --json-key=qpdf '" + file.string() + "'");
  EXPECT_NE(json.output.find("This is a text annotation. Seen"), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("Added just now"), std::string::npos);
  EXPECT_EQ(qv::test::run_command("qpdf --check '" + file.string() + "'").status, 0);
}


// The comments beside the page (annotated_pdf.pdf: a note, a highlight and a
// drawing), as a reader uses them: the name typed in the pane (through X) is
// the author of the note added next, in the list and in the saved file; a
// row chosen in the list chooses its annotation on the page and brings it into
// view; a note clicked on the page chooses its row in the list.
TEST_F(OnPageEndToEnd, CommentsPaneFollowsThePageAndNamesNewNotes) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "comments.pdf";
  std::filesystem::copy_file(qv::test::real_fixture("annotated_pdf.pdf"), file);
  Json open = open_document("onpage-comments", file.string(), true);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  const double width = open["value"]["pageSizes"][0][0].get<double>();
  const double height = open["value"]["pageSizes"][0][1].get<double>();
  const std::string pane = R"JS(
    const rows = () => $$("@comments-body @qa-row").filter((r) => r.offsetParent);
    const row = (type) => rows().find((r) => r.querySelector(testid("@qa-type")).textContent === type);
    const middle = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };)JS";

  // Tools › Comments shows the pane beside the page, with the document's three annotations.
  Json name_field = page(pane + R"JS(
    click(tool("Editing tools"), "Tools");
    const item = await until(() => $$("@menu @menu-item").find((b) => b.textContent.startsWith("Comments")), 5000, "the Tools menu");
    click(item, "Comments");
    await until(() => rows().length === 3, 10000, "three comments listed");
    return middle($("@qa-author-name"));)JS");
  EXPECT_FALSE(page("return !!$('@modal');").get<bool>()) << "the comments are a pane, not a dialog";
  shot("pane");

  // The name, typed into the pane's field; Tab leaves the field and keeps it.
  auto [fx, fy] = on_screen(name_field["x"].get<double>(), name_field["y"].get<double>());
  x_.click(fx, fy);
  x_.type("Ada Lovelace");
  x_.key("Tab");
  page(R"JS(await until(() => localStorage.getItem("qv.author") === "Ada Lovelace", 5000, "the name kept"); return 1;)JS");

  // A note added where the page was right-clicked carries the name.
  const auto at = [&](double x, double y) {
    Json p = page("const r = pageEl(0).getBoundingClientRect(), k = r.width / " + std::to_string(width) +
                  "; return { x: r.left + " + std::to_string(x) + " * k, y: r.top + " + std::to_string(y) + " * k };");
    return on_screen(p["x"].get<double>(), p["y"].get<double>());
  };
  auto [ax, ay] = at(300, 300);
  x_.click(ax, ay, 3);
  size_t mark = app_.call_count();
  page(R"JS(const item = await until(() => $$("@menu @menu-item").find((b) => b.textContent.startsWith("Add note here")), 5000, "the page menu");
            click(item, "Add note here");
            const text = await until(() => $$("@modal textarea")[0], 5000, "the note dialog");
            text.value = "Named";
            click([...$("@modal").querySelectorAll(testid("@modal-buttons button"))].find((b) => b.textContent === "Add note"), "Add note");
            return 1;)JS");
  Json added = answered("pdf_annotate_add", mark);
  ASSERT_EQ(added["answer"], "ok") << added.dump();
  EXPECT_EQ(added["args"]["spec"]["author"], "Ada Lovelace");
  Json listed = page(pane + R"JS(
    await until(() => !$("@modal") && !$("@busy-layer") && drawn(0) && rows().length === 4, 20000, "the new note listed");
    return rows().map((r) => r.querySelector(testid("@qa-author"))?.textContent ?? "");)JS");
  EXPECT_NE(listed.dump().find("Ada Lovelace"), std::string::npos) << listed.dump();

  // The drawing's row: chosen on the page too, and in view.
  Json ink_row = page(pane + "return middle(row('Drawing'));");
  auto [rx, ry] = on_screen(ink_row["x"].get<double>(), ink_row["y"].get<double>());
  x_.click(rx, ry);
  Json chosen = page(pane + R"JS(
    const mark = await until(() => viewer().querySelector(testid("@page-marks @qa-chosen")), 5000, "the drawing chosen on the page");
    const v = viewer().getBoundingClientRect(), m = mark.getBoundingClientRect();
    return { selected: row("Drawing").classList.contains("selected"), inView: m.top >= v.top && m.bottom <= v.bottom };)JS");
  EXPECT_EQ(chosen["selected"], true);
  EXPECT_EQ(chosen["inView"], true);
  shot("row-chosen");

  // The note another program wrote, clicked on the page: its row is chosen in the list.
  auto [ix, iy] = at(170.08 + 10, height - 782.36 - 10);
  x_.click(ix, iy);
  Json followed = page(pane + R"JS(
    await until(() => rows().some((r) => r.classList.contains("selected") && r.textContent.includes("This is a text annotation")),
                5000, "the note's row chosen");
    return rows().filter((r) => r.classList.contains("selected")).length;)JS");
  EXPECT_EQ(followed, 1);
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));

  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  ASSERT_EQ(answered("pdf_save", mark)["answer"], "ok");
  auto json = qv::test::run_command("qpdf --json=2 --json-key=qpdf '" + file.string() + "'");
  EXPECT_NE(json.output.find("\"/T\": \"u:Ada Lovelace\""), std::string::npos) << json.output.substr(0, 2000);
}

}  // namespace
}  // namespace qv::e2e
