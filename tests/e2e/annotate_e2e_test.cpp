// Comments and signatures as a person uses them: select text and highlight it
// from the page's menu, add a note where the page was right-clicked, change
// and delete annotations in the Comments pane, undo the deletion, and make a
// signature from a typed name and place it on the page. Each step is checked
// against the engine's answers in the call log.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "end_to_end.h"
#include "base/json.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace annotate {

// Helpers for the page: the mouse on a page at page points, and menu items by label.
constexpr std::string_view kHelpers = R"JS(
const pageRect = (i) => pageEl(i).getBoundingClientRect();
// Client coordinates of a point of page i given in page points (width w points).
const client = (i, w, x, y) => { const r = pageRect(i), k = r.width / w; return { x: r.left + x * k, y: r.top + y * k }; };
const mouse = (type, target, p, button = 0) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button, clientX: p.x, clientY: p.y }));
const menuItem = (label) => $$("@menu @menu-item").find((b) => b.textContent.startsWith(label));
const modal = () => $$("@modal").pop();
const modalButton = (label) => [...(modal()?.querySelectorAll(testid("@modal-buttons button")) ?? [])].find((b) => b.textContent === label);
// The rows of the Comments pane of the document shown.
const rows = () => $$("@qa-list @qa-row").filter((r) => r.offsetParent);
// Rows are drawn anew on every change: look them up each time.
const row = (type) => rows().find((r) => r.querySelector(testid("@qa-type")).textContent === type);
const openTool = async (label) => {
  click(tool("Editing tools"), "Tools");
  await until(() => menuItem(label), 5000, "the Tools menu");
  click(menuItem(label), label);
};
)JS";

std::string script(const std::string& body) { return std::string(kHelpers) + body; }

// A page of text with a polygon drawn by another program (a kind this
// application lists but does not edit) and a note it can edit.
std::vector<uint8_t> review_pdf() {
  qv::test::MiniPdf pdf;
  int polygon = pdf.add(
      "<< /Type /Annot /Subtype /Polygon /Rect [60 560 220 680] /Vertices [70 570 210 580 140 670] "
      "/C [0 0.4 1] /Contents (Area to check) /T (Reviewer) >>");
  int note = pdf.add("<< /Type /Annot /Subtype /Text /Rect [400 700 424 724] /C [1 0.8 0] /Contents (Looks good) >>");
  qv::test::PageSpec page;
  page.content = qv::test::text_line(72, 740, 14, "Quarterly review") +
                 qv::test::text_line(72, 716, 11, "Figures for the third quarter are below.");
  page.annots = "{obj:" + std::to_string(polygon) + "} {obj:" + std::to_string(note) + "}";
  pdf.add_page(page);
  return pdf.build();
}

}  // namespace annotate

TEST_F(EndToEnd, AnnotateHighlightNoteCommentsUndoAndSignature) {
  const std::string file = qv::test::real_fixture("002-trivial-libre-office-writer.pdf").string();
  Json open = open_document("annotate", file);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const int doc = open["value"]["id"];
  const double width = open["value"]["pageSizes"][0][0].get<double>();
  const std::string setup = "const D = " + std::to_string(doc) + ", W = " + std::to_string(width) + ";\n";

  // ---- Select part of the first line with the mouse, right-click it, Highlight.
  size_t mark = app_.call_count();
  Json selected = page(annotate::script(setup + R"JS(
    await until(() => drawn(0), 30000, "the page drawn");
    const text = await window.qv.invoke("pdf_page_text", { doc: D, page: 0 });
    const seg = text.segments.find((s) => s.text.trim().length > 20);
    const y = seg.y + seg.h / 2;
    const from = client(0, W, seg.x + 1, y), to = client(0, W, seg.x + seg.w * 0.6, y);
    mouse("mousedown", pageEl(0), from);
    await frames();
    mouse("mousemove", document, to);
    await until(() => viewer().querySelectorAll(testid("@page-marks @sel")).length > 0, 10000, "the selection drawn");
    mouse("mouseup", document, to);
    mouse("contextmenu", pageEl(0), { x: (from.x + to.x) / 2, y: from.y }, 2);
    await until(() => menuItem("Highlight"), 5000, "the page menu");
    click(menuItem("Highlight"), "Highlight");
    return { seg: { x: seg.x, y: seg.y, w: seg.w, h: seg.h } };)JS"));
  ASSERT_TRUE(selected.is_object());
  Json highlight = answered("pdf_annotate_add", mark);
  ASSERT_EQ(highlight["answer"], "ok") << highlight.dump();
  EXPECT_EQ(highlight["args"]["doc"], doc);
  EXPECT_EQ(highlight["args"]["page"], 0);
  EXPECT_EQ(highlight["args"]["spec"]["kind"], "highlight");
  EXPECT_EQ(highlight["args"]["spec"]["color"], "#ffd400");
  ASSERT_EQ(highlight["args"]["spec"]["quads"].size(), 1u) << highlight["args"].dump();
  {
    const Json& q = highlight["args"]["spec"]["quads"][0];
    const Json& seg = selected["seg"];
    // The band lies on the selected line and covers the left part of it.
    EXPECT_NEAR(q["x"].get<double>(), seg["x"].get<double>(), 3.0) << q.dump();
    EXPECT_LT(q["w"].get<double>(), seg["w"].get<double>());
    EXPECT_GT(q["w"].get<double>(), seg["w"].get<double>() * 0.4);
    EXPECT_NEAR(q["y"].get<double>() + q["h"].get<double>() / 2, seg["y"].get<double>() + seg["h"].get<double>() / 2,
                3.0);
  }
  const std::string highlight_id = highlight["value"]["id"];
  EXPECT_FALSE(highlight_id.empty());
  EXPECT_EQ(highlight["value"]["state"]["canUndo"], true);
  EXPECT_EQ(highlight["value"]["state"]["undoLabel"], "add_highlight");
  page(R"JS(await until(() => drawn(0) && !tool("Undo").disabled, 30000, "the page drawn again"); return true;)JS");
  shot("highlighted");

  // ---- Right-click an empty place, Add note here…, write it, add it.
  mark = app_.call_count();
  page(annotate::script(setup + R"JS(
    mouse("contextmenu", pageEl(0), client(0, W, 420, 380), 2);
    await until(() => menuItem("Add note here"), 5000, "the page menu");
    click(menuItem("Add note here"), "Add note here");
    await until(() => modal()?.querySelector("textarea"), 5000, "the note dialog");
    modal().querySelector("textarea").value = "Check the Latin here.";
    return true;)JS"));
  shot("note-dialog");
  page(annotate::script(R"JS(click(modalButton("Add note"), "Add note"); return true;)JS"));
  Json note = answered("pdf_annotate_add", mark);
  ASSERT_EQ(note["answer"], "ok") << note.dump();
  EXPECT_EQ(note["args"]["page"], 0);
  EXPECT_EQ(note["args"]["spec"]["kind"], "note");
  EXPECT_EQ(note["args"]["spec"]["contents"], "Check the Latin here.");
  EXPECT_NEAR(note["args"]["spec"]["rect"]["x"].get<double>(), 420.0, 2.0);
  EXPECT_NEAR(note["args"]["spec"]["rect"]["y"].get<double>(), 380.0, 2.0);
  const std::string note_id = note["value"]["id"];
  EXPECT_NE(note_id, highlight_id);
  page(R"JS(await until(() => drawn(0), 30000, "the page drawn again"); return true;)JS");

  // ---- Tools › Comments: both listed beside the page; recolour the note, delete the highlight.
  mark = app_.call_count();
  Json listed = page(annotate::script(R"JS(
    await openTool("Comments");
    await until(() => rows().length === 2, 10000, "two comments listed");
    return rows().map((r) => ({ id: r.dataset.id, text: r.textContent }));)JS"));
  // The pane reads the listing the page asked for after the note was added.
  Json list = answered_after("pdf_annotate_list", note);
  ASSERT_EQ(list["answer"], "ok") << list.dump();
  ASSERT_EQ(list["value"].size(), 2u) << list["value"].dump();
  EXPECT_EQ(list["value"][0]["id"], highlight_id);
  EXPECT_EQ(list["value"][0]["kind"], "highlight");
  EXPECT_EQ(list["value"][1]["id"], note_id);
  EXPECT_EQ(list["value"][1]["kind"], "note");
  EXPECT_EQ(list["value"][1]["contents"], "Check the Latin here.");
  EXPECT_EQ(list["value"][1]["editable"], true);
  ASSERT_TRUE(listed.is_array());
  shot("comments");

  mark = app_.call_count();
  page(annotate::script(R"JS(
    click(row("Note"), "the note's row");
    await until(() => row("Note").classList.contains("selected"), 5000, "the note selected");
    click($("@qa-editor @qa-swatch[data-color='#4cc3ff']"), "the blue swatch");
    click($("@qa-editor @qa-save"), "Save changes");
    return true;)JS"));
  Json update = answered("pdf_annotate_update", mark);
  ASSERT_EQ(update["answer"], "ok") << update.dump();
  EXPECT_EQ(update["args"]["id"], note_id);
  EXPECT_EQ(update["args"]["spec"], Json::parse(R"({"color":"#4cc3ff"})"));
  EXPECT_EQ(update["value"]["undoLabel"], "edit_annotation");
  Json relisted = answered_after("pdf_annotate_list", update);
  ASSERT_EQ(relisted["answer"], "ok");
  EXPECT_EQ(relisted["value"][1]["color"], "#4cc3ff");

  mark = app_.call_count();
  page(annotate::script(R"JS(
    await until(() => !$("@busy-layer"), 5000);
    click(row("Highlight"), "the highlight's row");
    await until(() => row("Highlight").classList.contains("selected"), 5000, "the highlight selected");
    click($("@qa-editor @qa-delete"), "Delete");
    await until(() => rows().length === 1, 10000, "one comment left");
    return true;)JS"));
  Json removed = answered("pdf_annotate_delete", mark);
  ASSERT_EQ(removed["answer"], "ok") << removed.dump();
  EXPECT_EQ(removed["args"]["ids"], Json::array({highlight_id}));
  EXPECT_EQ(removed["value"]["undoLabel"], "delete_annotation");
  Json after_delete = answered_after("pdf_annotate_list", removed);
  ASSERT_EQ(after_delete["value"].size(), 1u);
  EXPECT_EQ(after_delete["value"][0]["id"], note_id);
  shot("deleted");

  // ---- Undo the deletion with the toolbar: the pane lists the highlight again.
  mark = app_.call_count();
  page(annotate::script(R"JS(
    click(tool("Undo"), "Undo");
    await until(() => !tool("Redo").disabled, 10000, "the undo");
    await until(() => rows().length === 2, 10000, "two comments again");
    return true;)JS"));
  Json undo = answered("pdf_undo", mark);
  ASSERT_EQ(undo["answer"], "ok") << undo.dump();
  EXPECT_EQ(undo["value"]["redoLabel"], "delete_annotation");
  Json restored = answered_after("pdf_annotate_list", undo);
  ASSERT_EQ(restored["value"].size(), 2u) << restored["value"].dump();
  EXPECT_EQ(restored["value"][0]["id"], highlight_id);
  EXPECT_EQ(restored["value"][0]["kind"], "highlight");
  shot("undone");

  // ---- The note's row chosen: the note is chosen on its page.
  page(annotate::script(R"JS(
    click(row("Note"), "the note's row");
    await until(() => viewer().querySelector(testid("@page-marks @qa-chosen")), 5000, "the note chosen on the page");
    return true;)JS"));
  shot("gone-to-note");

  // ---- Tools › Signatures…: a typed name saved, then placed where the page was right-clicked.
  mark = app_.call_count();
  page(annotate::script(R"JS(
    await openTool("Signatures");
    await until(() => $("@qa-signatures"), 5000, "the signatures dialog");
    const name = $("@qa-name");
    name.value = "Ada Lovelace";
    name.dispatchEvent(new Event("input", { bubbles: true }));
    click($("@qa-save-sig"), "Save signature");
    await until(() => $$("@qa-sig").length === 1, 10000, "the signature stored");
    return true;)JS"));
  Json added = answered("signatures_add", mark);
  ASSERT_EQ(added["answer"], "ok") << added.dump().substr(0, 400);
  EXPECT_EQ(added["args"]["kind"], "signature");
  EXPECT_TRUE(added["args"]["png"].get<std::string>().starts_with("data:image/png;base64,"));
  ASSERT_EQ(added["value"].size(), 1u);
  EXPECT_GT(added["value"][0]["width"].get<int>(), added["value"][0]["height"].get<int>());
  shot("signature-saved");

  mark = app_.call_count();
  page(annotate::script(setup + R"JS(
    click(modalButton("Close"), "Close");
    await until(() => !$("@modal"), 5000, "the dialog closed");
    mouse("contextmenu", pageEl(0), client(0, W, 120, 300), 2);
    await until(() => menuItem("Place signature here"), 5000, "the page menu");
    click(menuItem("Place signature here"), "Place signature here");
    await until(() => $("@qa-place"), 10000, "the signature to place");
    click($("@qa-place"), "Place");
    return true;)JS"));
  Json placed = answered("pdf_annotate_add", mark);
  ASSERT_EQ(placed["answer"], "ok") << placed.dump().substr(0, 400);
  EXPECT_EQ(placed["args"]["spec"]["kind"], "stamp");
  EXPECT_EQ(placed["args"]["spec"]["image"]["base64"], added["value"][0]["dataUrl"]);
  EXPECT_NEAR(placed["args"]["spec"]["rect"]["x"].get<double>(), 120.0, 2.0);
  EXPECT_NEAR(placed["args"]["spec"]["rect"]["y"].get<double>(), 300.0, 2.0);
  EXPECT_EQ(placed["value"]["state"]["undoLabel"], "add_stamp");
  mark = app_.call_count();
  page(annotate::script(R"JS(
    await until(() => drawn(0), 30000, "the page drawn again");
    await openTool("Comments");
    await until(() => rows().length === 3, 10000, "three comments listed");
    return true;)JS"));
  Json last = answered_after("pdf_annotate_list", placed);
  ASSERT_EQ(last["answer"], "ok");
  ASSERT_EQ(last["value"].size(), 3u);
  bool stamp_listed = false;
  for (const Json& a : last["value"])
    if (a["kind"] == "stamp" && a["image"] == true) stamp_listed = true;
  EXPECT_TRUE(stamp_listed) << last["value"].dump();
  shot("signature-placed");
}

// Annotations of a kind this application does not write are shown but cannot
// be changed; new text boxes and rectangles join the list.
TEST_F(EndToEnd, AnnotateReadOnlyListedAndTextBoxAdded) {
  const std::string file = (app_.home() / "review.pdf").string();
  qv::test::write_file(file, annotate::review_pdf());
  Json open = open_document("annotate-readonly", file);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const double width = open["value"]["pageSizes"][0][0].get<double>();
  const std::string setup = "const W = " + std::to_string(width) + ";\n";

  size_t mark = app_.call_count();
  Json shown = page(annotate::script(R"JS(
    await openTool("Comments");
    await until(() => rows().length === 2, 10000, "two comments listed");
    click(row("Polygon"), "the polygon's row");
    await until(() => row("Polygon").classList.contains("selected"), 5000, "the polygon selected");
    return { readOnly: rows().filter((r) => r.classList.contains("read-only")).length,
             textDisabled: $("@qa-editor textarea").disabled, saveDisabled: $("@qa-editor @qa-save").disabled,
             deleteDisabled: $("@qa-editor @qa-delete").disabled, note: !$("@qa-readonly").hidden };)JS"));
  // The document is as it was opened: any listing of it is the one the pane shows.
  Json list = answered("pdf_annotate_list", 0);
  ASSERT_EQ(list["answer"], "ok") << list.dump();
  ASSERT_EQ(list["value"].size(), 2u);
  EXPECT_EQ(list["value"][0]["kind"], "other");
  EXPECT_EQ(list["value"][0]["subtype"], "Polygon");
  EXPECT_EQ(list["value"][0]["editable"], false);
  EXPECT_EQ(list["value"][1]["kind"], "note");
  EXPECT_EQ(list["value"][1]["editable"], true);
  EXPECT_EQ(shown["readOnly"], 1);
  EXPECT_EQ(shown["textDisabled"], true);
  EXPECT_EQ(shown["saveDisabled"], true);
  // The engine deletes any listed annotation that has an id, whatever its kind.
  EXPECT_EQ(shown["deleteDisabled"], false);
  EXPECT_EQ(shown["note"], true);
  shot("read-only");

  mark = app_.call_count();
  page(annotate::script(setup + R"JS(
    mouse("contextmenu", pageEl(0), client(0, W, 300, 500), 2);
    await until(() => menuItem("Add text box here"), 5000, "the page menu");
    click(menuItem("Add text box here"), "Add text box here");
    await until(() => modal()?.querySelector("textarea"), 5000, "the text box dialog");
    modal().querySelector("textarea").value = "Approved for print";
    click(modal().querySelector(testid("@qa-swatch[data-color='#e11d48']")), "the red swatch");
    click(modalButton("Add text box"), "Add text box");
    return true;)JS"));
  Json box = answered("pdf_annotate_add", mark);
  ASSERT_EQ(box["answer"], "ok") << box.dump();
  EXPECT_EQ(box["args"]["spec"]["kind"], "freetext");
  EXPECT_EQ(box["args"]["spec"]["contents"], "Approved for print");
  EXPECT_EQ(box["args"]["spec"]["fontSize"], 12);
  EXPECT_EQ(box["args"]["spec"]["color"], "#e11d48");
  EXPECT_NEAR(box["args"]["spec"]["rect"]["x"].get<double>(), 300.0, 2.0);

  mark = app_.call_count();
  page(annotate::script(setup + R"JS(
    await until(() => drawn(0) && !$("@busy-layer"), 30000, "the page drawn again");
    mouse("contextmenu", pageEl(0), client(0, W, 300, 560), 2);
    await until(() => menuItem("Draw a rectangle"), 5000, "the page menu");
    click(menuItem("Draw a rectangle"), "Draw a rectangle");
    await until(() => $("@qa-draw-banner"), 5000, "the drawing bar");
    // The place in view: a press below the view is the scroll bar's.
    const v = viewer(), vr = v.getBoundingClientRect();
    await moveTo(v, v.scrollTop + client(0, W, 300, 590).y - (vr.top + vr.height / 2));
    mouse("mousedown", pageEl(0), client(0, W, 300, 560));
    mouse("mousemove", document, client(0, W, 360, 600));
    mouse("mouseup", document, client(0, W, 420, 620));
    return true;)JS"));
  Json rect = answered("pdf_annotate_add", mark);
  ASSERT_EQ(rect["answer"], "ok") << rect.dump();
  EXPECT_EQ(rect["args"]["spec"]["kind"], "square");
  // The rectangle is the one dragged out, not a box of a fixed size.
  EXPECT_NEAR(rect["args"]["spec"]["rect"]["x"].get<double>(), 300.0, 1.0);
  EXPECT_NEAR(rect["args"]["spec"]["rect"]["w"].get<double>(), 120.0, 1.0);
  EXPECT_NEAR(rect["args"]["spec"]["rect"]["h"].get<double>(), 60.0, 1.0);
  page(R"JS(press("Escape"); await until(() => !$("@qa-draw-banner"), 5000, "the drawing bar gone"); return true;)JS");

  mark = app_.call_count();
  page(annotate::script(R"JS(
    await until(() => drawn(0) && !$("@busy-layer"), 30000, "the page drawn again");
    await openTool("Comments");
    await until(() => rows().length === 4, 10000, "four comments listed");
    return true;)JS"));
  Json after = answered_after("pdf_annotate_list", rect);
  ASSERT_EQ(after["value"].size(), 4u);
  EXPECT_EQ(after["value"][2]["kind"], "freetext");
  EXPECT_EQ(after["value"][2]["contents"], "Approved for print");
  EXPECT_EQ(after["value"][2]["editable"], true);
  EXPECT_EQ(after["value"][3]["kind"], "square");
  Json gone = page(annotate::script(R"JS(
    await until(() => !$("@toast"), 10000, "the message gone");
    click(row("Text box"), "the text box's row");
    await until(() => viewer().querySelector(testid("@page-marks @qa-chosen")), 5000, "the text box chosen");
    await until(() => drawn(0), 30000, "the page drawn");
    const v = viewer().getBoundingClientRect(), o = viewer().querySelector(testid("@qa-chosen")).getBoundingClientRect();
    return o.top >= v.top && o.bottom <= v.bottom;)JS"));
  EXPECT_EQ(gone, Json(true)) << "the text box is in view";
  shot("text-box-and-rectangle");

  // ---- A signature drawn with the mouse on the pad.
  page(annotate::script(R"JS(
    await openTool("Signatures");
    await until(() => $("@qa-signatures"), 5000, "the signatures dialog");
    click($("@qa-tab[data-tab='Draw']"), "Draw");
    const pad = $("@qa-pad"), r = pad.getBoundingClientRect();
    const pointer = (type, fx, fy) => pad.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1,
      clientX: r.left + fx * r.width, clientY: r.top + fy * r.height }));
    pointer("pointerdown", 0.1, 0.6);
    for (let i = 1; i <= 40; i++) pointer("pointermove", 0.1 + i * 0.015, 0.6 - 0.25 * Math.sin(i / 4));
    pointer("pointerup", 0.7, 0.5);
    return true;)JS"));
  shot("signature-drawn");
  mark = app_.call_count();
  page(annotate::script(R"JS(
    click($("@qa-save-sig"), "Save signature");
    await until(() => $$("@qa-sig").length === 1, 10000, "the drawing stored");
    return true;)JS"));
  Json drawn = answered("signatures_add", mark);
  ASSERT_EQ(drawn["answer"], "ok") << drawn.dump().substr(0, 400);
  ASSERT_EQ(drawn["value"].size(), 1u);
  EXPECT_GT(drawn["value"][0]["width"].get<int>(), drawn["value"][0]["height"].get<int>());

  // ---- Initials from a picture file: the file input gets a PNG as a chooser would hand it.
  mark = app_.call_count();
  page(annotate::script(R"JS(
    click($("@qa-tab[data-tab='Picture']"), "Picture");
    const c = document.createElement("canvas");
    c.width = 90; c.height = 60;
    const g = c.getContext("2d");
    g.fillStyle = "#ffffff"; g.fillRect(0, 0, 90, 60);
    g.fillStyle = "#1b2a6b"; g.font = "bold 40px serif"; g.fillText("AL", 10, 45);
    const blob = await new Promise((resolve) => c.toBlob(resolve, "image/png"));
    const files = new DataTransfer();
    files.items.add(new File([blob], "initials.png", { type: "image/png" }));
    const input = $("@qa-file");
    input.files = files.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
    await until(() => !$("@qa-picture").hidden && $("@qa-picture").complete, 5000, "the picture shown");
    $("@qa-signatures select").value = "initials";
    click($("@qa-save-sig"), "Save signature");
    await until(() => $$("@qa-sig").length === 2, 10000, "the initials stored");
    return true;)JS"));
  Json initials = answered("signatures_add", mark);
  ASSERT_EQ(initials["answer"], "ok") << initials.dump().substr(0, 400);
  EXPECT_EQ(initials["args"]["kind"], "initials");
  ASSERT_EQ(initials["value"].size(), 2u);
  EXPECT_EQ(initials["value"][0]["kind"], "initials");
  // The white paper is left out: the stored picture is cut to the letters.
  EXPECT_LT(initials["value"][0]["width"].get<int>(), 90);
  EXPECT_GT(initials["value"][0]["width"].get<int>(), 30);
  EXPECT_LT(initials["value"][0]["height"].get<int>(), 60);
  shot("initials-from-picture");

  mark = app_.call_count();
  page(annotate::script(R"JS(
    click($("@qa-sig[data-id='" + $$("@qa-sig").find((c) => c.textContent.includes("Initials")).dataset.id + "'] @qa-remove"), "Remove");
    await until(() => $$("@qa-sig").length === 1, 10000, "the initials removed");
    click(modalButton("Close"), "Close");
    return true;)JS"));
  Json removed = answered("signatures_remove", mark);
  ASSERT_EQ(removed["answer"], "ok") << removed.dump();
  EXPECT_EQ(removed["args"]["id"], initials["value"][0]["id"]);
  ASSERT_EQ(removed["value"].size(), 1u);
  EXPECT_EQ(removed["value"][0]["id"], drawn["value"][0]["id"]);
}


// A sticky note read on the page: a click on its icon (through X) opens a
// popup by it with its text, author and date; the text changed there and
// saved is what qpdf reads from the file.
TEST_F(EndToEnd, NoteReadAndChangedOnThePage) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "note.pdf";
  {
    qv::test::MiniPdf pdf;
    int note = pdf.add("<< /Type /Annot /Subtype /Text /Rect [400 700 424 724] /C [1 0.8 0] /T (Ada Lovelace) "
                       "/M (D:20260102120000Z) /Contents (Remember the milk) >>");
    qv::test::PageSpec p;
    p.content = qv::test::text_line(72, 740, 14, "Shopping list");
    p.annots = "{obj:" + std::to_string(note) + "}";
    pdf.add_page(p);
    qv::test::write_file(file, pdf.build());
  }
  ASSERT_NO_FATAL_FAILURE(launch("note-popup", {file.string()}));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  page(R"JS(await until(() => window.__qvTest.firstPaint && drawn(0), 60000, "the first page"); return true;)JS");
  answered("pdf_annotate_list", 0);
  // The middle of the icon: [400 700 424 724] is x 412, y 792 - 712 = 80 from the top.
  Json at = page(annotate::script(R"JS(await frames(3); return client(0, 612, 412, 80);)JS"));
  ASSERT_TRUE(at.is_object());
  auto [ix, iy] = on_screen(at["x"].get<double>(), at["y"].get<double>());
  x_.click(ix, iy);
  Json shown = page(R"JS(
    const p = await until(() => $("@qa-note-popup"), 5000, "the note's popup");
    return { author: p.querySelector(testid("@qa-note-author")).textContent, date: p.querySelector(testid("@qa-note-date"))?.textContent,
             text: p.querySelector("textarea").value, focused: document.activeElement === p.querySelector("textarea") };)JS");
  EXPECT_EQ(shown["author"], "Ada Lovelace") << shown.dump();
  EXPECT_EQ(shown["date"], "2 January 2026, 12:00");
  EXPECT_EQ(shown["text"], "Remember the milk");
  EXPECT_EQ(shown["focused"], true);
  shot("popup");

  // Typed on through X at the end of the text, then Save (clicked through X).
  x_.key("End", {"Control_L"});
  x_.type(" and eggs");
  // Keys reach the page through the input method, which may still be
  // handing the last one on when the click arrives: Save once they are in.
  Json save = page(R"JS(await until(() => $("@qa-note-popup textarea").value.endsWith(" and eggs"), 5000, "the typed text");
                        const b = [...$("@qa-note-popup @qa-note-buttons").querySelectorAll("button")].find((x) => x.textContent === "Save");
                        const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };)JS");
  size_t mark = app_.call_count();
  auto [sx, sy] = on_screen(save["x"].get<double>(), save["y"].get<double>());
  x_.click(sx, sy);
  Json update = answered("pdf_annotate_update", mark);
  ASSERT_EQ(update["answer"], "ok") << update.dump();
  EXPECT_EQ(update["args"]["spec"]["contents"], "Remember the milk and eggs");

  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  ASSERT_EQ(answered("pdf_save", mark)["answer"], "ok");
  auto check = qv::test::run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  auto json = qv::test::run_command("qpdf --json=2 --json-key=qpdf '" + file.string() + "'");
  EXPECT_NE(json.output.find("\"/Contents\": \"u:Remember the milk and eggs\""), std::string::npos) << json.output;
}

}  // namespace qv::e2e

namespace qv::e2e {

// Shapes drawn, moved and resized as a person does it, with the mouse and the
// keys through X: a rectangle dragged out, a pen stroke and an arrow drawn in
// Draw on the page; the rectangle dragged by its border, resized by a handle
// and nudged with the arrow keys (one step for the run of keys), an arrow's
// end dragged, the rectangle deleted with Delete and brought back with undo.
// Each change is one step; qpdf reads the rectangle where it was left.
TEST_F(EndToEnd, AnnotationsDrawnMovedAndResizedWithTheMouse) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "shapes.pdf";
  {
    qv::test::MiniPdf pdf;
    qv::test::PageSpec p;
    p.content = qv::test::text_line(72, 740, 14, "Shapes on a page");
    pdf.add_page(p);
    qv::test::write_file(file, pdf.build());
  }
  ASSERT_NO_FATAL_FAILURE(launch("annotate-mouse", {file.string()}));
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  page(R"JS(await until(() => window.__qvTest.firstPaint && drawn(0), 60000, "the first page"); return true;)JS");
  auto at = [&](double x, double y) {
    Json p = page(annotate::script("await frames(2); return client(0, 612, " + std::to_string(x) + ", " + std::to_string(y) + ");"));
    return on_screen(p["x"].get<double>(), p["y"].get<double>());
  };
  // The page drawn again after an edit, and the annotations listed afresh
  // (a press finds them only then): a listing started after the edit's answer.
  auto settled = [&](const Json& edit) {
    page(R"JS(await until(() => !$("@busy-layer") && drawn(0), 30000, "the page drawn again"); await frames(3); return true;)JS");
    const double after = edit.value("ended", 0.0);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);;) {
      bool fresh = false;
      for (const Json& c : app_.calls(0, {"pdf_annotate_list"}))
        fresh = fresh || (c["started"].get<double>() >= after && !c["answer"].is_null());
      if (fresh) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no listing after the edit";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    page("await frames(2); return true;");
  };
  auto drag = [&](double x0, double y0, double x1, double y1) {
    auto [ax, ay] = at(x0, y0);
    auto [bx, by] = at(x1, y1);
    x_.drag(ax, ay, bx, by, 16);
  };
  auto near = [](const Json& v, double expected, double tolerance = 1.5) {
    return v.is_number() && std::abs(v.get<double>() - expected) <= tolerance;
  };

  // ---- Tools › Draw on the page: the rectangle dragged out from (100, 100) to (250, 180).
  page(annotate::script(R"JS(
    await openTool("Draw on the page");
    await until(() => $("@docview:not([hidden]) @qa-draw-banner"), 5000, "the drawing bar");
    return true;)JS"));
  size_t mark = app_.call_count();
  drag(100, 100, 250, 180);
  Json square = answered("pdf_annotate_add", mark);
  ASSERT_EQ(square["answer"], "ok") << square.dump();
  EXPECT_EQ(square["args"]["spec"]["kind"], "square");
  const Json& sr = square["args"]["spec"]["rect"];
  EXPECT_TRUE(near(sr["x"], 100) && near(sr["y"], 100) && near(sr["w"], 150) && near(sr["h"], 80)) << sr.dump();
  EXPECT_EQ(square["value"]["state"]["undoLabel"], "add_square");
  const std::string square_id = square["value"]["id"];
  settled(square);

  // ---- The pen: a stroke of many points; then the arrow.
  page(annotate::script(R"JS(click($("@qa-draw-ink"), "Pen"); return true;)JS"));
  mark = app_.call_count();
  {
    // A V: down to (370, 320) and up again.
    auto a = at(320, 270);
    auto b = at(370, 320);
    auto c = at(420, 270);
    x_.stroke({a, b, c}, 8);
  }
  Json ink = answered("pdf_annotate_add", mark);
  ASSERT_EQ(ink["answer"], "ok") << ink.dump();
  EXPECT_EQ(ink["args"]["spec"]["kind"], "ink");
  ASSERT_EQ(ink["args"]["spec"]["ink"].size(), 1u);
  {
    const Json& stroke = ink["args"]["spec"]["ink"][0];
    ASSERT_GE(stroke.size(), 3u) << stroke.dump();
    double lowest = 0;
    for (const Json& p : stroke) lowest = std::max(lowest, p[1].get<double>());
    EXPECT_NEAR(lowest, 320, 2) << "the stroke follows the mouse down to the V's point: " << stroke.dump();
    EXPECT_NEAR(stroke.front()[0].get<double>(), 320, 2);
    EXPECT_NEAR(stroke.back()[0].get<double>(), 420, 2);
  }
  settled(ink);
  page(annotate::script(R"JS(click($("@qa-draw-arrow"), "Arrow"); return true;)JS"));
  mark = app_.call_count();
  drag(100, 340, 300, 340);
  Json arrow = answered("pdf_annotate_add", mark);
  ASSERT_EQ(arrow["answer"], "ok") << arrow.dump();
  EXPECT_EQ(arrow["args"]["spec"]["kind"], "arrow");
  const std::string arrow_id = arrow["value"]["id"];
  settled(arrow);
  shot("drawn");

  // ---- Esc leaves drawing: a press on the page no longer draws.
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));
  EXPECT_EQ(page("await until(() => !$('@qa-draw-banner'), 5000, 'the bar gone').catch(() => 0); return !$('@qa-draw-banner');"),
            Json(true));

  // ---- The rectangle dragged by its left border 50 points right and 30 down.
  mark = app_.call_count();
  drag(100, 140, 150, 170);
  Json moved = answered("pdf_annotate_update", mark);
  ASSERT_EQ(moved["answer"], "ok") << moved.dump();
  EXPECT_EQ(moved["args"]["id"], square_id);
  const Json& mr = moved["args"]["spec"]["rect"];
  EXPECT_TRUE(near(mr["x"], 150) && near(mr["y"], 130) && near(mr["w"], sr["w"].get<double>(), 0.01) &&
              near(mr["h"], sr["h"].get<double>(), 0.01))
      << "moved, not resized: " << mr.dump();
  EXPECT_EQ(moved["value"]["undoLabel"], "edit_annotation");
  settled(moved);

  // ---- Its bottom-right handle dragged 40 points right and 20 down.
  Json handle = page(R"JS(
    const hd = await until(() => viewer().querySelector(testid('@page[data-page="0"] @qa-handle-se')), 10000, "the handle");
    const r = hd.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, k: pageEl(0).getBoundingClientRect().width / 612 };)JS");
  ASSERT_TRUE(handle.is_object());
  const double k = handle["k"].get<double>();
  auto [hx, hy] = on_screen(handle["x"].get<double>(), handle["y"].get<double>());
  mark = app_.call_count();
  x_.drag(hx, hy, hx + static_cast<int>(40 * k), hy + static_cast<int>(20 * k), 16);
  Json resized = answered("pdf_annotate_update", mark);
  ASSERT_EQ(resized["answer"], "ok") << resized.dump();
  const Json& rr = resized["args"]["spec"]["rect"];
  EXPECT_TRUE(near(rr["x"], mr["x"].get<double>(), 0.01) && near(rr["y"], mr["y"].get<double>(), 0.01) &&
              near(rr["w"], mr["w"].get<double>() + 40) && near(rr["h"], mr["h"].get<double>() + 20))
      << "the top-left corner stays: " << rr.dump();
  settled(resized);

  // ---- Three presses of the right arrow: one step that moves it three points.
  mark = app_.call_count();
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(keys("Right"));
  Json nudged = answered("pdf_annotate_update", mark);
  ASSERT_EQ(nudged["answer"], "ok") << nudged.dump();
  EXPECT_TRUE(near(nudged["args"]["spec"]["rect"]["x"], rr["x"].get<double>() + 3, 0.01)) << nudged.dump();
  settled(nudged);
  EXPECT_EQ(app_.calls(mark, {"pdf_annotate_update"}).size(), 1u) << "the run of keys is one step";
  shot("moved-and-resized");

  // ---- The arrow chosen by a click on it, then its end dragged down.
  auto [lx, ly] = at(200, 340);
  x_.click(lx, ly);
  Json end = page(R"JS(
    const hd = await until(() => viewer().querySelector(testid('@page[data-page="0"] @qa-handle-end1')), 10000, "the arrow's end");
    const r = hd.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };)JS");
  ASSERT_TRUE(end.is_object());
  auto [ex, ey] = on_screen(end["x"].get<double>(), end["y"].get<double>());
  mark = app_.call_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // not a double click
  x_.drag(ex, ey, ex, ey + static_cast<int>(40 * k), 16);
  Json bent = answered("pdf_annotate_update", mark);
  ASSERT_EQ(bent["answer"], "ok") << bent.dump();
  EXPECT_EQ(bent["args"]["id"], arrow_id);
  const Json& line = bent["args"]["spec"]["line"];
  ASSERT_TRUE(line.is_array()) << bent.dump();
  EXPECT_TRUE(near(line[0], 100) && near(line[1], 340) && near(line[2], 300) && near(line[3], 380)) << line.dump();
  settled(bent);

  // ---- The rectangle chosen again and deleted with Delete; Ctrl+Z brings it back.
  auto [sx, sy] = at(153, 180);
  x_.click(sx, sy);
  page(R"JS(await until(() => viewer().querySelector(testid('@page[data-page="0"] @qa-handle-se')), 10000, "the rectangle chosen"); return true;)JS");
  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("Delete"));
  Json deleted = answered("pdf_annotate_delete", mark);
  ASSERT_EQ(deleted["answer"], "ok") << deleted.dump();
  EXPECT_EQ(deleted["args"]["ids"], Json::array({square_id}));
  settled(deleted);
  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("z", {"Control_L"}));
  Json undone = answered("pdf_undo", mark);
  ASSERT_EQ(undone["answer"], "ok");
  settled(undone);

  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  ASSERT_EQ(answered("pdf_save", mark)["answer"], "ok");
  auto json = qv::test::run_command("qpdf --json=2 --json-key=qpdf '" + file.string() + "'");
  ASSERT_EQ(json.status, 0) << json.output;
  Json objects = Json::parse(json.output)["qpdf"][1];
  int squares = 0;
  for (auto& [key, object] : objects.items()) {
    const Json& v = object.contains("value") ? object["value"] : Json(nullptr);
    if (!v.is_object() || v.value("/Subtype", "") != "/Square") continue;
    ++squares;
    // x 153..343, y 130..230 from the top of a 792-point page.
    const Json& r = v["/Rect"];
    EXPECT_TRUE(near(r[0], 153, 2) && near(r[1], 562, 2) && near(r[2], 343, 2) && near(r[3], 662, 2)) << r.dump();
  }
  EXPECT_EQ(squares, 1);
}

}  // namespace qv::e2e
