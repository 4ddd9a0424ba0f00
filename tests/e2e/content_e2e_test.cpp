// Editing page content as a person does it: right click on a page, add text
// there, find it again under the pointer, edit it, delete it and undo; a
// picture, a link and a white-out added at points of the page; and the edit
// mode that moves an object with the arrow keys. Every step is checked
// against the engine's answers in the call log.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "end_to_end.h"
#include "base/json.h"
#include "support/image_files.h"
#include "support/mini_pdf.h"
#include "support/pdf_builder.h"
#include "support/pdf_fixture.h"

namespace qv::e2e {
namespace content {

// Page helpers of these scripts: points of page 0 (as wide as `pageWidth`
// points) as window pixels, the right click on the page's own element under a point,
// and the menu and dialog the click opens.
constexpr std::string_view kHelpers = R"JS(
var pageWidth = 612;
const clientAt = (x, y, i = 0) => {
  const r = pageEl(i).getBoundingClientRect();
  const k = r.width / pageWidth;
  return { clientX: r.left + x * k, clientY: r.top + y * k };
};
const mouse = (type, x, y, extra = {}) => {
  const p = clientAt(x, y);
  const target = document.elementFromPoint(p.clientX, p.clientY);
  if (!target || !viewer().contains(target)) throw new Error("the page is not under " + x + "," + y);
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...p, ...extra }));
};
const rightClick = (x, y) => {
  mouse("mousemove", x, y);
  mouse("mousedown", x, y, { button: 2 });
  mouse("contextmenu", x, y, { button: 2 });
};
const menuItem = (label) => $$("@menu @menu-item").find((b) => b.textContent.startsWith(label));
// The menu of the object under a point: straight away once the page's
// objects are known, else through the item that looks them up.
const objectMenu = async (x, y, label) => {
  rightClick(x, y);
  const lookUp = menuItem("Edit the text or image here");
  if (lookUp) click(lookUp, "the look-up item");
  return until(() => menuItem(label), 10000, "the menu item " + label);
};
const dialog = () => $("@modal@content-dialog");
const put = (name, value) => {
  const el = dialog().querySelector(`[name="${name}"]`);
  if (!el) throw new Error("no field " + name);
  el.value = value;
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.dispatchEvent(new Event("change", { bubbles: true }));
};
// An edit redraws the page: in the same element when the page keeps its size
// (its last image stays until the new one is drawn, and it is not marked
// drawn meanwhile), else in a new one. The page on screen before the edit is
// noted; the edit has shown once the page is drawn again after that.
const stamp = () => {
  const el = pageEl(0);
  if (!el) return;
  const before = window.__beforeEdit = { el, undrawn: !el.classList.contains("drawn") };
  new MutationObserver((_, o) => { if (!el.classList.contains("drawn")) { before.undrawn = true; o.disconnect(); } })
    .observe(el, { attributes: true, attributeFilter: ["class"] });
};
const confirm = () => {
  stamp();
  click(dialog().querySelector(testid("@modal-buttons @primary")), "the dialog's button");
};
const marks = (cls) => viewer().querySelectorAll(testid(`@page[data-page="0"] @page-marks @${cls}`)).length;
const revisionDrawn = () => { const b = window.__beforeEdit;
  return !!pageEl(0) && (!b || pageEl(0) !== b.el || b.undrawn) && drawn(0) && !$("@busy-layer"); };
)JS";

// The text objects of a listing whose text is `text`.
Json with_text(const Json& listing, const std::string& text) {
  // The result is an array in every case, so callers can use size() and empty() even on a listing
  // that came back as null.
  Json out = Json::array();
  if (!listing.is_array()) return out;
  // The match is by substring: "Quorvane" finds both the added and the edited text. The is_string
  // check comes before get, which throws on any other type.
  for (const Json& o : listing)
    if (o["kind"] == "text" && o["text"].is_string() && o["text"].get<std::string>().find(text) != std::string::npos)
      out.push_back(o);
  return out;
}

}  // namespace content

TEST_F(EndToEnd, ContentAddEditDeleteUndo) {
  // Holds the document and the pictures, and is declared first so that the folder lasts as long as
  // the steps that read them.
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "content.pdf";
  // Two pages, because the link added later leads to page 2.
  qv::test::write_file(file, qv::test::make_pdf({.pages = 2, .text = "Page {n} of the content test"}));
  const std::filesystem::path picture = folder / "wide picture.png";
  {
    // Twice as wide as high, so a width of 144 points must give a height of 72 when the dialog
    // keeps the proportions.
    auto png = qv::test::make_png(200, 100, qv::test::PngKind::Rgb);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the application is told to read it.
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  ASSERT_NO_FATAL_FAILURE(launch("content", {file.string()}));
  // Each script is the body of a function of its own, so the helpers are put in front every time
  // and their variables do not last from one call to the next. What `stamp` notes survives because
  // it is kept on `window`.
  auto run = [&](const std::string& body) { return page(std::string(content::kHelpers) + body); };
  ASSERT_EQ(run(R"JS(await until(() => window.__qvTest.firstPaint && drawn(0), 60000, "the first page"); return true;)JS"),
            Json(true));
  Json open = answered("pdf_open", 0);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const int doc = open["value"]["id"];

  // ---- Add text here…: a right click at (200, 250), the dialog filled in.
  size_t mark = app_.call_count();
  // This script ends with the dialog still open so that the screenshot can show it; the next one
  // picks up from there and confirms.
  Json added = run(R"JS(
    rightClick(200, 250);
    click(await until(() => menuItem("Add text here"), 5000, "Add text here"), "Add text here");
    await until(() => dialog(), 5000, "the Add text dialog");
    put("text", "Quorvane was here");
    put("size", "20");
    put("color", "#cc0000");
    return true;)JS");
  shot("text-dialog");
  // The mark on the page is counted before confirming, since it belongs to the open dialog.
  // `confirm` notes the page on screen before it clicks; without that note `revisionDrawn` would
  // accept the old drawing and the script would go on too early.
  added = run(R"JS(
    const caret = marks("content-area");
    confirm();
    await until(() => !dialog() && revisionDrawn() && !tool("Undo").disabled, 30000, "the text added");
    return { caret, undo: tool("Undo").title };)JS");
  ASSERT_TRUE(added.is_object());
  EXPECT_EQ(added["caret"], 1) << "the place of the new text is shown while the dialog is open";
  Json add = answered("pdf_content_add_text", mark);
  ASSERT_EQ(add["answer"], "ok") << add.dump();
  EXPECT_EQ(add["args"]["doc"], doc);
  EXPECT_EQ(add["args"]["page"], 0);
  const Json spec = add["args"]["spec"];
  // The point went from page points to window pixels and back, so it is compared within half a
  // point and not exactly.
  EXPECT_NEAR(spec["x"].get<double>(), 200, 0.5);
  EXPECT_NEAR(spec["y"].get<double>(), 250, 0.5);
  EXPECT_EQ(spec["text"], "Quorvane was here");
  // Typed as the string "20" but sent as a number.
  EXPECT_EQ(spec["size"], 20);
  EXPECT_EQ(spec["color"], "#cc0000");
  // The font was not touched in the script, so this is the dialog's own default.
  EXPECT_EQ(spec["font"], "sans");
  // The engine names a step by a fixed key such as "add_text"; the toolbar's title is wording for
  // people, so the scripts look for parts of words there.
  EXPECT_EQ(add["value"]["undoLabel"], "add_text");
  EXPECT_EQ(add["value"]["dirty"], true);
  EXPECT_NE(added["undo"].get<std::string>().find("Undo"), std::string::npos);
  shot("text-added");

  // ---- The text is found under the pointer: its menu, its outline, Edit text….
  mark = app_.call_count();
  // (210, 260) lies ten points right of and below the place where the text was added, which is
  // inside its first letters at size 20.
  Json menu = run(R"JS(
    await objectMenu(210, 260, "Edit text");
    const items = $$("@menu @menu-item").map((b) => b.textContent);
    return { items, outlined: marks("content-focus") };)JS");
  ASSERT_TRUE(menu.is_object());
  EXPECT_EQ(menu["outlined"], 1) << "the object under the pointer is outlined";
  std::vector<std::string> items = menu["items"];
  for (const char* label : {"Edit text…", "Move / resize…", "Delete object", "Add text here…", "White out…"})
    EXPECT_NE(std::find(items.begin(), items.end(), label), items.end()) << label;
  // The listing that found it, from this revision (the pointer rested on the page or the look-up asked).
  Json listing;
  // Starts at the call that added the text, so a listing of the page before the addition is not
  // considered. Of several matching listings the last one stays.
  for (const Json& call : app_.calls(add["seq"].get<size_t>(), {"pdf_content_objects"}))
    if (call["answer"] == "ok" && !content::with_text(call["value"], "Quorvane was here").empty()) listing = call["value"];
  Json found = content::with_text(listing, "Quorvane was here");
  ASSERT_EQ(found.size(), 1u) << listing.dump();
  // The engine finds an object by its index on the page. The edit below has to send the same
  // number, or it would change some other object.
  const int index = found[0]["index"];
  const Json rect = found[0]["rect"];
  EXPECT_NEAR(rect["x"].get<double>(), 200, 3);
  // y is counted downwards from the top of the page. The box may begin up to 12 points below the
  // clicked height of 250, but not noticeably above it.
  EXPECT_GT(rect["y"].get<double>(), 249);
  EXPECT_LT(rect["y"].get<double>(), 262);
  EXPECT_EQ(found[0]["color"], "#cc0000");
  EXPECT_NEAR(found[0]["fontSize"].get<double>(), 20, 0.01);
  shot("text-menu");

  mark = app_.call_count();
  // The fields are read before anything is put in, to show that they start with the object's own
  // values. Only the text is then changed; the size field keeps its value, which the check of the
  // sent change relies on.
  Json edited = run(R"JS(
    click(menuItem("Edit text"), "Edit text");
    await until(() => dialog(), 5000, "the Edit text dialog");
    const shown = { text: dialog().querySelector('[name="text"]').value, size: dialog().querySelector('[name="size"]').value,
                    outlined: marks("content-focus") };
    put("text", "Quorvane edited this");
    await frames(2);
    return shown;)JS");
  ASSERT_TRUE(edited.is_object());
  EXPECT_EQ(edited["text"], "Quorvane was here");
  EXPECT_EQ(edited["size"], "20");
  EXPECT_EQ(edited["outlined"], 1) << "the object being edited is outlined";
  shot("edit-dialog");
  // The title is searched for "dit" so that both "Edit" and "edit" match. Undo was already enabled
  // by the earlier step, so its being enabled would not show that the edit was done.
  run(R"JS(confirm();
           await until(() => !dialog() && revisionDrawn() && tool("Undo").title.includes("dit"), 30000, "the text changed");
           return true;)JS");
  Json edit = answered("pdf_content_edit_text", mark);
  ASSERT_EQ(edit["answer"], "ok") << edit.dump();
  EXPECT_EQ(edit["args"]["index"], index);
  EXPECT_EQ(edit["args"]["page"], 0);
  EXPECT_EQ(edit["args"]["change"], Json::parse(R"({"text": "Quorvane edited this"})")) << "only what changed is sent";
  // This answer keeps the document's state under "state", next to "method"; adding text answered
  // with the state's fields at the top level.
  EXPECT_EQ(edit["value"]["state"]["undoLabel"], "edit_text");
  const std::string method = edit["value"]["method"];
  // The engine may rewrite the object or put a new one in its place, and the test accepts either
  // way.
  EXPECT_TRUE(method == "inPlace" || method == "replaced") << method;
  shot("text-edited");

  // ---- Delete object, then Undo from the toolbar brings it back.
  mark = app_.call_count();
  // Deleting has no dialog, so `confirm` cannot note the page; `stamp` is called by hand just
  // before the click. Moving the pointer afterwards makes the page ask for the objects of the new
  // revision, and that listing is checked below.
  run(R"JS(
    const item = await objectMenu(210, 260, "Delete object");
    stamp();
    click(item, "Delete object");
    await until(() => revisionDrawn() && tool("Undo").title.toLowerCase().includes("delete"), 30000, "the object deleted");
    mouse("mousemove", 230, 262);
    return true;)JS");
  Json removed = answered("pdf_content_delete", mark);
  ASSERT_EQ(removed["answer"], "ok") << removed.dump();
  EXPECT_EQ(removed["args"]["page"], 0);
  // The first listing after the mark was made for this menu, while the edited text was still
  // there.
  const Json edited_listing = answered("pdf_content_objects", mark)["value"];
  ASSERT_EQ(content::with_text(edited_listing, "Quorvane edited this").size(), 1u) << edited_listing.dump();
  // The index is taken from that fresh listing and not from before the edit, as an object that was
  // replaced need not have kept its number.
  EXPECT_EQ(removed["args"]["index"], content::with_text(edited_listing, "Quorvane edited this")[0]["index"]);
  EXPECT_EQ(removed["value"]["undoLabel"], "delete_object");
  // Searching from the deletion's own sequence number leaves out the listing that still contained
  // the text.
  Json after_delete = answered("pdf_content_objects", removed["seq"].get<size_t>());
  ASSERT_EQ(after_delete["answer"], "ok");
  EXPECT_TRUE(content::with_text(after_delete["value"], "Quorvane").empty()) << after_delete.dump();
  shot("deleted");

  mark = app_.call_count();
  // Undo redraws the page like an edit does, so it is stamped too. Afterwards the title has to
  // name the edit again, the step now on top.
  run(R"JS(
    stamp();
    click(tool("Undo"), "Undo");
    await until(() => revisionDrawn() && tool("Undo").title.toLowerCase().includes("edit"), 30000, "the deletion undone");
    mouse("mousemove", 230, 262);
    return true;)JS");
  Json undo = answered("pdf_undo", mark);
  ASSERT_EQ(undo["answer"], "ok") << undo.dump();
  EXPECT_EQ(undo["value"]["undoLabel"], "edit_text");
  // The undone deletion moves to the redo side and is not lost.
  EXPECT_EQ(undo["value"]["redoLabel"], "delete_object");
  Json after_undo = answered("pdf_content_objects", undo["seq"].get<size_t>());
  ASSERT_EQ(after_undo["answer"], "ok");
  // The edited wording must come back, not the first one: undo takes back one step.
  EXPECT_EQ(content::with_text(after_undo["value"], "Quorvane edited this").size(), 1u) << after_undo.dump();
  shot("undone");

  // ---- Add image here…: a 2:1 picture placed at (400, 300), 144 points wide, in its own proportions.
  app_.answer_dialog("plugin:dialog|open", picture.string());
  mark = app_.call_count();
  // The unit is switched to points before the width is entered, so that 144 is read as points.
  // Only the width is given; the height follows from the picture's proportions.
  run(R"JS(
    rightClick(400, 300);
    click(await until(() => menuItem("Add image here"), 5000, "Add image here"), "Add image here");
    await until(() => dialog(), 10000, "the Add image dialog");
    const unit = dialog().querySelector("select");
    unit.value = "pt";
    unit.dispatchEvent(new Event("change", { bubbles: true }));
    put("width", "144");
    await until(() => marks("content-area") === 1, 5000, "the place of the picture");
    return true;)JS");
  shot("picture-dialog");
  run(R"JS(
    confirm();
    await until(() => !dialog() && revisionDrawn() && tool("Undo").title.toLowerCase().includes("image"), 30000, "the picture added");
    return true;)JS");
  // Both calls are looked at one by one here, which `answered` would not do, as it returns a
  // single entry.
  std::vector<Json> image_adds;
  for (const Json& call : app_.calls(mark, {"pdf_content_add_image"})) image_adds.push_back(call);
  ASSERT_EQ(image_adds.size(), 2u) << "the picture is measured, then placed";
  // The first call has no area, which tells it apart from the one that places the picture.
  EXPECT_FALSE(image_adds[0]["args"].contains("rect"));
  const Json placed = image_adds[1];
  ASSERT_EQ(placed["answer"], "ok") << placed.dump();
  EXPECT_EQ(placed["args"]["path"], picture.string());
  EXPECT_NEAR(placed["args"]["rect"]["x"].get<double>(), 400, 0.5);
  EXPECT_NEAR(placed["args"]["rect"]["y"].get<double>(), 300, 0.5);
  EXPECT_NEAR(placed["args"]["rect"]["w"].get<double>(), 144, 0.5);
  // Half of 144, from the picture's 200 by 100 pixels.
  EXPECT_NEAR(placed["args"]["rect"]["h"].get<double>(), 72, 0.5);
  EXPECT_EQ(placed["value"]["undoLabel"], "add_image");
  EXPECT_EQ(placed["value"]["canRedo"], false) << "the measuring left nothing to redo";
  shot("picture-added");

  // ---- Add link here… to page 2, and White out… over the page's own line.
  mark = app_.call_count();
  // The radio button is set directly and fires no event, while `put` sends both input and change
  // for the page number. The script also waits for the link element, since links are laid over the
  // page separately from its drawing.
  run(R"JS(
    rightClick(72, 380);
    click(await until(() => menuItem("Add link here"), 5000, "Add link here"), "Add link here");
    await until(() => dialog(), 5000, "the Add link dialog");
    dialog().querySelector('input[type=radio][value=page]').checked = true;
    put("page", "2");
    confirm();
    await until(() => !dialog() && revisionDrawn() && tool("Undo").title.toLowerCase().includes("link"), 30000, "the link added");
    // The page view shows the new link as one to follow.
    await until(() => pageEl(0).querySelectorAll(testid("@page-links @link")).length === 1, 10000, "the link on the page");
    return true;)JS");
  Json link = answered("pdf_content_add_link", mark);
  ASSERT_EQ(link["answer"], "ok") << link.dump();
  // The dialog takes page numbers as people count them; the engine counts from zero, so 2 becomes
  // 1.
  EXPECT_EQ(link["args"]["link"]["targetPage"], 1);
  EXPECT_FALSE(link["args"]["link"].contains("uri"));
  EXPECT_NEAR(link["args"]["link"]["rect"]["x"].get<double>(), 72, 0.5);
  EXPECT_NEAR(link["args"]["link"]["rect"]["y"].get<double>(), 380, 0.5);

  mark = app_.call_count();
  // The number of marks is returned while the dialog is open, because confirming takes the area
  // away.
  Json area = run(R"JS(
    rightClick(60, 75);
    click(await until(() => menuItem("White out"), 5000, "White out"), "White out");
    await until(() => dialog(), 5000, "the White out dialog");
    return marks("content-area");)JS");
  shot("whiteout-dialog");
  EXPECT_EQ(area, 1) << "the area to cover is shown while the dialog is open";
  run(R"JS(
    confirm();
    await until(() => !dialog() && revisionDrawn() && tool("Undo").title.toLowerCase().includes("white"), 30000, "the white-out");
    return true;)JS");
  Json whiteout = answered("pdf_content_whiteout", mark);
  ASSERT_EQ(whiteout["answer"], "ok") << whiteout.dump();
  EXPECT_EQ(whiteout["args"]["color"], "#ffffff");
  EXPECT_NEAR(whiteout["args"]["rect"]["x"].get<double>(), 60, 0.5);
  // No size was entered, so the check asks just for an area that covers something instead of a
  // certain width.
  EXPECT_GT(whiteout["args"]["rect"]["w"].get<double>(), 0.5);
  EXPECT_EQ(whiteout["value"]["undoLabel"], "whiteout");
  shot("link-and-whiteout");

  // ---- Tools → Edit content: a click selects the text, three presses of → move it by three points.
  mark = app_.call_count();
  // The three presses are sent without waiting in between, so they arrive before the move is
  // handed to the engine. The wait for the selection afterwards covers the redraw, which has to
  // bring the mark back at the new place.
  Json moved = run(R"JS(
    click($("@tools-btn"), "Tools");
    click(await until(() => menuItem("Edit content"), 5000, "Edit content"), "Edit content");
    await until(() => viewer().classList.contains("content-editing"), 5000, "the edit mode");
    mouse("mousemove", 210, 260);
    mouse("mousedown", 210, 260, { button: 0, detail: 1 });
    mouse("mouseup", 210, 260, { button: 0 });
    await until(() => marks("content-selected") === 1, 10000, "the text selected");
    stamp();
    for (let i = 0; i < 3; i++) press("ArrowRight", {}, viewer());
    await until(() => tool("Undo").title.toLowerCase().includes("move") && revisionDrawn(), 30000, "the text moved");
    await until(() => marks("content-selected") === 1, 10000, "the text still selected");
    return { selection: $$("@page-marks @sel").length };)JS");
  ASSERT_TRUE(moved.is_object());
  std::vector<Json> transforms;
  for (const Json& call : app_.calls(mark, {"pdf_content_transform"})) transforms.push_back(call);
  // With a wait between the presses there could be three calls, and three steps to undo.
  ASSERT_EQ(transforms.size(), 1u) << "three quick moves make one step";
  EXPECT_EQ(transforms[0]["answer"], "ok") << transforms[0].dump();
  EXPECT_EQ(transforms[0]["value"]["undoLabel"], "move_object");
  EXPECT_EQ(moved["selection"], 0) << "the click selected no text";
  Json before_move = Json();
  // Looks for the last listing that still has the text at its old place: after the undo, but with
  // a lower sequence number than the move. A listing made after the move would already contain the
  // shift and spoil the comparison below.
  for (const Json& call : app_.calls(undo["seq"].get<size_t>(), {"pdf_content_objects"}))
    if (call["seq"] < transforms[0]["seq"] && call["answer"] == "ok" &&
        !content::with_text(call["value"], "Quorvane edited this").empty())
      before_move = call["value"];
  Json original = content::with_text(before_move, "Quorvane edited this");
  ASSERT_EQ(original.size(), 1u);
  EXPECT_EQ(transforms[0]["args"]["index"], original[0]["index"]);
  // One point for each press: three to the right and none down.
  EXPECT_NEAR(transforms[0]["args"]["rect"]["x"].get<double>(), original[0]["rect"]["x"].get<double>() + 3, 0.01);
  EXPECT_NEAR(transforms[0]["args"]["rect"]["y"].get<double>(), original[0]["rect"]["y"].get<double>(), 0.01);
  shot("moved-in-edit-mode");

  // ---- Esc lets go of the text, then leaves the mode; the picture is halved with Move / resize…
  // and its pixels replaced with another file's.
  mark = app_.call_count();
  // The right click comes after the edit mode has been left. (420, 320) lies inside the picture,
  // which covers 400 to 544 across and 300 to 372 down.
  Json halved = run(R"JS(
    press("Escape", {}, viewer());
    await until(() => marks("content-selected") === 0, 5000, "the text let go of");
    press("Escape", {}, viewer());
    await until(() => !viewer().classList.contains("content-editing"), 5000, "the edit mode left");
    click(await objectMenu(420, 320, "Move / resize"), "Move / resize");
    await until(() => dialog(), 5000, "the Move dialog");
    put("scale", "50");
    await frames(2);
    return { outlined: marks("content-focus") };)JS");
  ASSERT_TRUE(halved.is_object());
  EXPECT_EQ(halved["outlined"], 1) << "the new place of the picture is shown";
  shot("resize-dialog");
  run(R"JS(confirm();
           await until(() => !dialog() && revisionDrawn() && tool("Undo").title.toLowerCase().includes("move"), 30000, "the picture resized");
           return true;)JS");
  Json resize = answered("pdf_content_transform", mark);
  ASSERT_EQ(resize["answer"], "ok") << resize.dump();
  // The first listing after the picture was placed, so it has the full size that the halved one is
  // measured against.
  const Json picture_listing = answered("pdf_content_objects", placed["seq"].get<size_t>())["value"];
  Json picture_object;
  // The picture is the one image on this page, so its kind is enough to find it.
  for (const Json& o : picture_listing)
    if (o["kind"] == "image") picture_object = o;
  ASSERT_TRUE(picture_object.is_object()) << picture_listing.dump();
  EXPECT_EQ(resize["args"]["index"], picture_object["index"]);
  EXPECT_NEAR(resize["args"]["rect"]["x"].get<double>(), picture_object["rect"]["x"].get<double>(), 0.01);
  // A scale of 50 halves both sides, about 144 to 72 and 72 to 36, with the left edge kept.
  EXPECT_NEAR(resize["args"]["rect"]["w"].get<double>(), picture_object["rect"]["w"].get<double>() / 2, 0.01);
  EXPECT_NEAR(resize["args"]["rect"]["h"].get<double>(), picture_object["rect"]["h"].get<double>() / 2, 0.01);

  const std::filesystem::path other = folder / "other.jpg";
  {
    auto jpeg = qv::test::make_jpeg(40, 20);
    std::ofstream(other, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  }
  app_.answer_dialog("plugin:dialog|open", other.string());
  mark = app_.call_count();
  // After the halving the picture reaches from 400 to about 472 across and from 300 to about 336
  // down, so the point of the click still has to lie close to its top-left corner.
  run(R"JS(
    const item = await objectMenu(410, 310, "Replace image");
    stamp();
    click(item, "Replace image");
    await until(() => revisionDrawn() && tool("Undo").title.toLowerCase().includes("replace"), 30000, "the picture replaced");
    return true;)JS");
  Json replaced = answered("pdf_content_replace_image", mark);
  ASSERT_EQ(replaced["answer"], "ok") << replaced.dump();
  // Neither the move nor the resize changed the picture's index.
  EXPECT_EQ(replaced["args"]["index"], picture_object["index"]);
  EXPECT_EQ(replaced["args"]["path"], other.string());
  EXPECT_EQ(replaced["value"]["undoLabel"], "replace_image");
  shot("picture-replaced");
}

// On a page shown turned by a quarter (its /Rotate is 90), the point of the
// right click is the point of the engine's answers: the text added there is
// listed there, upright, and a picture fills the area drawn for it.
TEST_F(EndToEnd, ContentOnTurnedPage) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "turned.pdf";
  // A quarter turn exchanges the sides: the page is shown 792 points wide and 612 high.
  qv::test::write_file(file, qv::test::make_pdf({.pages = 1, .text = "A turned page", .rotate = 90}));
  const std::filesystem::path picture = folder / "square.jpg";
  {
    auto jpeg = qv::test::make_jpeg(60, 60);
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  }
  ASSERT_NO_FATAL_FAILURE(launch("content-turned", {file.string()}));
  // The helpers assume a page 612 points wide and are told otherwise before the body runs. Left at
  // 612, a click meant for x = 300 would land at 300 × 792 / 612, about 388.
  auto run = [&](const std::string& body) { return page(std::string(content::kHelpers) + "pageWidth = 792;\n" + body); };
  ASSERT_EQ(run(R"JS(await until(() => window.__qvTest.firstPaint && drawn(0), 60000, "the first page"); return true;)JS"),
            Json(true));
  Json open = answered("pdf_open", 0);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  // Fatal, because every point used below is converted with this width.
  ASSERT_EQ(open["value"]["pageSizes"][0], Json::parse("[792, 612]"));

  size_t mark = app_.call_count();
  run(R"JS(
    rightClick(300, 150);
    click(await until(() => menuItem("Add text here"), 5000, "Add text here"), "Add text here");
    await until(() => dialog(), 5000, "the Add text dialog");
    put("text", "Upright on a turned page");
    confirm();
    await until(() => !dialog() && revisionDrawn() && !tool("Undo").disabled, 30000, "the text added");
    mouse("mousemove", 310, 160);
    return true;)JS");
  Json add = answered("pdf_content_add_text", mark);
  ASSERT_EQ(add["answer"], "ok") << add.dump();
  // The sent point is that of the page as shown. Coordinates of the unturned page would have the
  // axes exchanged.
  EXPECT_NEAR(add["args"]["spec"]["x"].get<double>(), 300, 0.5);
  EXPECT_NEAR(add["args"]["spec"]["y"].get<double>(), 150, 0.5);
  // The pointer was moved onto the new text after the page had been redrawn, which brought about a
  // listing of the new revision.
  Json listing = answered("pdf_content_objects", add["seq"].get<size_t>());
  Json found = content::with_text(listing["value"], "Upright on a turned page");
  ASSERT_EQ(found.size(), 1u) << listing.dump();
  const Json rect = found[0]["rect"];
  EXPECT_NEAR(rect["x"].get<double>(), 300, 3);
  EXPECT_GT(rect["y"].get<double>(), 149);
  EXPECT_LT(rect["y"].get<double>(), 165);
  // Text turned along with the page would have a box higher than it is wide.
  EXPECT_GT(rect["w"].get<double>(), rect["h"].get<double>() * 4) << "the line runs across the page as shown";

  // A picture drawn 100 x 50 points at (500, 300), its proportions not kept.
  app_.answer_dialog("plugin:dialog|open", picture.string());
  mark = app_.call_count();
  // Keeping the proportions is switched off before the sizes are put in; otherwise the height
  // would follow the width, and a square picture could not become 100 by 50.
  run(R"JS(
    rightClick(500, 300);
    click(await until(() => menuItem("Add image here"), 5000, "Add image here"), "Add image here");
    await until(() => dialog(), 10000, "the Add image dialog");
    const unit = dialog().querySelector("select");
    unit.value = "pt";
    unit.dispatchEvent(new Event("change", { bubbles: true }));
    const keep = dialog().querySelector('[name="keep"]');
    keep.checked = false;
    keep.dispatchEvent(new Event("change", { bubbles: true }));
    put("width", "100");
    put("height", "50");
    confirm();
    await until(() => !dialog() && revisionDrawn() && tool("Undo").title.toLowerCase().includes("image"), 30000, "the picture added");
    mouse("mousemove", 520, 320);
    return true;)JS");
  std::vector<Json> image_adds;
  for (const Json& call : app_.calls(mark, {"pdf_content_add_image"})) image_adds.push_back(call);
  ASSERT_EQ(image_adds.size(), 1u) << "nothing to measure when the proportions are not kept";
  ASSERT_EQ(image_adds[0]["answer"], "ok") << image_adds[0].dump();
  const Json drawn = image_adds[0]["args"]["rect"];
  EXPECT_NEAR(drawn["x"].get<double>(), 500, 0.5);
  EXPECT_NEAR(drawn["y"].get<double>(), 300, 0.5);
  // Width and height are compared exactly, as they were typed; the corner comes from the pointer
  // and gets a tolerance.
  EXPECT_EQ(drawn["w"], 100);
  EXPECT_EQ(drawn["h"], 50);
  Json images = answered("pdf_content_objects", image_adds[0]["seq"].get<size_t>());
  Json image;
  for (const Json& o : images["value"])
    if (o["kind"] == "image") image = o;
  ASSERT_TRUE(image.is_object()) << images.dump();
  // The engine's listing must agree with the area asked for. A picture placed in the unturned
  // page's coordinates would have its sides or its corner exchanged.
  EXPECT_NEAR(image["rect"]["x"].get<double>(), drawn["x"].get<double>(), 0.1);
  EXPECT_NEAR(image["rect"]["y"].get<double>(), drawn["y"].get<double>(), 0.1);
  EXPECT_NEAR(image["rect"]["w"].get<double>(), 100, 0.5);
  EXPECT_NEAR(image["rect"]["h"].get<double>(), 50, 0.5);
  shot("text-and-picture");
}


// Edit content with the mouse through X: the mode shows a bar with Done; the
// text is dragged to a new place and dragged by its corner handle to a
// larger size; pdftotext reads where and how large it is in the saved file.
TEST_F(EndToEnd, ContentDraggedAndResizedWithTheMouse) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "drag.pdf";
  {
    // Built by hand because the test needs an exact start: a left edge at 72 points, a baseline at
    // 700 and a size of 14, to compare with pdftotext's numbers at the end.
    qv::test::MiniPdf pdf;
    qv::test::PageSpec p;
    p.content = qv::test::text_line(72, 700, 14, "Movable words");
    pdf.add_page(p);
    qv::test::write_file(file, pdf.build());
  }
  ASSERT_NO_FATAL_FAILURE(launch("content-drag", {file.string()}));
  // The drags below are real pointer events on the display, so without the extension there is
  // nothing to test.
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  auto run = [&](const std::string& body) { return page(std::string(content::kHelpers) + body); };
  run(R"JS(await until(() => window.__qvTest.firstPaint && drawn(0), 60000, "the first page"); return true;)JS");

  // A right click on the line (through X) outlines it for its menu and
  // leaves its words to be seen: the X screen shows as much ink there as before.
  // The menu opens at the pointer, right of and under it: the words to its left are measured.
  Json words = run(R"JS(await frames(3); const a = clientAt(72, 80), b = clientAt(120, 94), at = clientAt(130, 87);
    return { left: a.clientX, top: a.clientY, right: b.clientX, bottom: b.clientY, x: at.clientX, y: at.clientY };)JS");
  ASSERT_TRUE(words.is_object());
  // The measured area reaches from (72, 80) to (120, 94) in page points, around the beginning of
  // the line, whose baseline is 92 points from the top.
  const double ink_before = ink(shot("line-before-menu"), words);
  {
    // The script's positions are relative to the web view, while the X pointer needs positions on
    // the whole screen.
    auto [rx, ry] = on_screen(words["x"].get<double>(), words["y"].get<double>());
    x_.move(rx, ry);
    run("await until(() => menuItem, 1); await new Promise((r) => setTimeout(r, 300)); return true;");
    // Button 3 is the right button in X.
    x_.click(rx, ry, 3);
  }
  run(R"JS(await until(() => $("@menu") && marks("content-focus") === 1, 10000, "the line outlined for its menu"); return true;)JS");
  const double ink_menu = ink(shot("line-with-menu"), words);
  // Makes sure that there is something to compare: on a blank area the two ratios below would say
  // nothing about the words.
  EXPECT_GT(ink_before, 0.05) << "the words are on the screen";
  // For an ink share of 0.10 before the menu, this and the next line allow 0.08 to 0.16: room for
  // the outline's own pixels, but not for words that vanish or a filled box.
  EXPECT_GT(ink_menu, ink_before * 0.8) << "the words stay visible under the outline";
  EXPECT_LT(ink_menu, ink_before * 1.6) << "and are not covered by a fill";
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));
  run(R"JS(await until(() => !$("@menu"), 5000, "the menu closed"); return true;)JS");

  // The view is searched for without the hidden attribute, so a bar in a document view that is not
  // on the screen does not count.
  Json banner = run(R"JS(
    click($("@tools-btn"), "Tools");
    click(await until(() => menuItem("Edit content"), 5000, "Edit content"), "Edit content");
    const bar = await until(() => $("@docview:not([hidden]) @content-banner"), 5000, "the mode's bar");
    const done = [...bar.querySelectorAll("button")].find((b) => b.textContent === "Done");
    const r = done.getBoundingClientRect();
    return { text: bar.textContent, done: { x: r.left + r.width / 2, y: r.top + r.height / 2 } };)JS");
  ASSERT_TRUE(banner.is_object());
  EXPECT_NE(banner["text"].get<std::string>().find("Editing content"), std::string::npos);
  shot("mode-on");

  // A click on the words selects them (the baseline is at 700 points, 92 from the top).
  auto point = [&](double x, double y) {
    // The position is worked out anew for each call, because the mode's bar can shift the page
    // within the window.
    Json at = run("const p = clientAt(" + std::to_string(x) + ", " + std::to_string(y) + "); return { x: p.clientX, y: p.clientY };");
    return on_screen(at["x"].get<double>(), at["y"].get<double>());
  };
  // Five points above the baseline and 28 right of the line's start, so the click falls on
  // letters.
  auto [wx, wy] = point(100, 87);
  x_.click(wx, wy);
  Json k = run(R"JS(await until(() => marks("content-selected") === 1, 10000, "the words selected");
                    return pageEl(0).getBoundingClientRect().width / 612;)JS");
  // Window pixels for one page point at the current zoom. The drags multiply by it to turn
  // distances on the page into pointer distances.
  const double css_per_pt = k.get<double>();

  // Dragged 100 points right and 50 down (a moment later: a second press at once would be a double click, which edits).
  std::this_thread::sleep_for(700ms);
  // Taken after the selecting click, so the transform found next is the one from the drag.
  size_t mark = app_.call_count();
  // The distances are cut to whole pixels. At 1.5 pixels a point the pointer moves 150 to the
  // right and 75 down.
  x_.drag(wx, wy, wx + static_cast<int>(100 * css_per_pt), wy + static_cast<int>(50 * css_per_pt));
  Json moved = answered("pdf_content_transform", mark);
  ASSERT_EQ(moved["answer"], "ok") << moved.dump();
  const double x_after = moved["args"]["rect"]["x"].get<double>();
  // The width before the resize decides both how far the handle is dragged and what the result is
  // checked against.
  const double w_after = moved["args"]["rect"]["w"].get<double>();
  EXPECT_NEAR(x_after, 72 + 100, 2.0) << moved.dump();

  // The bottom-right handle dragged outwards: the words grow, their top-left corner stays.
  Json handle = run(R"JS(
    await until(() => revisionDrawn() || (drawn(0) && !$("@busy-layer")), 30000, "the move drawn");
    const hd = await until(() => viewer().querySelector(testid('@page[data-page="0"] @page-marks @content-handle-se')), 10000, "the handle");
    const r = hd.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };)JS");
  ASSERT_TRUE(handle.is_object());
  // The handle was located after the move had been drawn; its place from before the drag would be
  // off by the whole distance.
  auto [hx, hy] = on_screen(handle["x"].get<double>(), handle["y"].get<double>());
  std::this_thread::sleep_for(700ms);
  mark = app_.call_count();
  // Dragged by half the width to the right with the height of the pointer unchanged, so the box
  // should become 1.5 times as wide.
  x_.drag(hx, hy, hx + static_cast<int>(w_after * css_per_pt * 0.5), hy);
  Json resized = answered("pdf_content_transform", mark);
  ASSERT_EQ(resized["answer"], "ok") << resized.dump();
  EXPECT_NEAR(resized["args"]["rect"]["w"].get<double>(), w_after * 1.5, 3.0) << resized.dump();
  // The left edge has to stay, as the bottom-right handle is pulled away from the top-left corner.
  EXPECT_NEAR(resized["args"]["rect"]["x"].get<double>(), x_after, 0.5);
  // The new drawing has to be there before the screenshot, and before the next key meets the page.
  run(R"JS(await until(() => drawn(0) && !$("@busy-layer"), 30000, "the resized words drawn"); return true;)JS");
  shot("resized");

  // Esc leaves the mode at once, as its bar says, though the words are still selected.
  EXPECT_EQ(run("return marks('content-selected');"), Json(1));
  ASSERT_NO_FATAL_FAILURE(keys("Escape"));
  // A timeout is caught and turned into a plain value, so the script still answers with whether
  // the bar is gone and the comparison fails with that answer instead of a script error.
  EXPECT_EQ(run("await until(() => !$('@content-banner') && !viewer().classList.contains('content-editing'), 5000,"
                "'the mode left').catch(() => 0); return !$('@content-banner');"),
            Json(true));

  // Done leaves the mode too.
  banner = run(R"JS(
    click($("@tools-btn"), "Tools");
    click(await until(() => menuItem("Edit content"), 5000, "Edit content"), "Edit content");
    const bar = await until(() => $("@docview:not([hidden]) @content-banner"), 5000, "the mode's bar");
    const r = bar.querySelector(testid("@mode-done")).getBoundingClientRect();
    return { done: { x: r.left + r.width / 2, y: r.top + r.height / 2 } };)JS");
  ASSERT_TRUE(banner.is_object());
  // The mode was entered again, so the button's place is taken from the new bar and clicked with
  // the real pointer.
  auto [dx, dy] = on_screen(banner["done"]["x"].get<double>(), banner["done"]["y"].get<double>());
  x_.click(dx, dy);
  EXPECT_EQ(run("await until(() => !$('@content-banner') && !viewer().classList.contains('content-editing'), 5000,"
                "'the mode left').catch(() => 0); return !$('@content-banner');"),
            Json(true));

  // Saved (Ctrl+S through X): pdftotext finds the words moved and larger.
  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  // The save must be answered before pdftotext starts, or it could read the file as it was before.
  ASSERT_EQ(answered("pdf_save", mark)["answer"], "ok");
  // The path is quoted for the shell, and the final dash sends the listing to standard output.
  // Each word there is an element with its box as attributes, in points from the top left of the
  // page.
  auto bbox = qv::test::run_command("pdftotext -bbox '" + file.string() + "' -");
  ASSERT_EQ(bbox.status, 0);
  const std::string& out = bbox.output;
  // Finds the word by its text between the tags; its element starts further back, so the next
  // search runs backwards from here to the nearest opening tag.
  size_t word = out.find(">Movable<");
  ASSERT_NE(word, std::string::npos) << out;
  size_t line_start = out.rfind("<word", word);
  // Just the opening tag, so that the attributes read below cannot be those of the neighbouring
  // word.
  std::string tag = out.substr(line_start, word - line_start);
  // Skips the name and the two characters after it, so for xMin reading starts 6 characters on;
  // stod then stops at the closing quotation mark. A missing attribute gives -1, which fails the
  // position checks instead of throwing.
  auto attr = [&](const std::string& name) {
    size_t at = tag.find(name + "=\"");
    return at == std::string::npos ? -1.0 : std::stod(tag.substr(at + name.size() + 2));
  };
  // The start at 72 plus the 100 points of the drag. The resize kept the left edge, so it adds
  // nothing.
  EXPECT_NEAR(attr("xMin"), 172, 3.0) << tag;
  // 14-point words stand about 14 points high; half as large again, about 21.
  EXPECT_GT(attr("yMax") - attr("yMin"), 18.0) << tag;
  // The old baseline of 92 moved down by 50 is 142, and 20 points are left for the height of the
  // letters. The words' top must lie below 122, which words left at their old place would not
  // reach.
  EXPECT_GT(attr("yMin"), 92 + 50 - 20) << tag;
}

}  // namespace qv::e2e
