// Form filling as a person does it: a document with a form says so when it
// opens, the fields are filled in through the "Fill in form" dialog, the
// engine's list shows the new values, then the form is flattened, the
// flattening undone, and the form reset.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "end_to_end.h"
#include "base/json.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace forms {

using qv::test::MiniPdf;
using qv::test::PageSpec;
using qv::test::text_line;

// Gives an indirect PDF reference with generation 0: ref(5) is "5 0 R". The numbers come from
// MiniPdf's add() and reserve().
std::string ref(int n) { return std::to_string(n) + " 0 R"; }

// The outline is page content, not part of the widget, so the frame shows even while a field has
// no appearance. The `re` operator takes a corner, a width and a height.
std::string box(double x, double y, double w, double h) {
  return "0.55 G 0.8 w " + qv::test::pdf_num(x) + " " + qv::test::pdf_num(y) + " " + qv::test::pdf_num(w) + " " +
         qv::test::pdf_num(h) + " re S\n";
}

// /Rect wants two opposite corners, not a size, so width and height are added to the origin:
// rect(160, 700, 260, 20) gives [160 700 420 720]. The arguments are those of box(), so passing
// the same four numbers to both lays a widget exactly over its drawn frame.
std::string rect(double x, double y, double w, double h) {
  return "/Rect [" + qv::test::pdf_num(x) + " " + qv::test::pdf_num(y) + " " + qv::test::pdf_num(x + w) + " " +
         qv::test::pdf_num(y + h) + "]";
}

// Two pages of an application form: a text field, a multi-line field, a check
// box, a radio group of three and a read-only field on the first; a drop-down
// list, a multi-select list and a signature field on the second.
std::vector<uint8_t> application_form() {
  MiniPdf pdf;
  // The bounding box has the size of the check box and radio widgets, 14 by 14, so their
  // appearances are drawn unscaled.
  const std::string form = " /Type /XObject /Subtype /Form /BBox [0 0 14 14]";
  // A filled square of 8 with a margin of 3 on each side (3 + 8 + 3 = 14). The check box and the
  // radio buttons share this mark and the empty one below.
  const int on = pdf.add(MiniPdf::stream("0.18 0.36 0.92 rg 3 3 8 8 re f", form));
  const int off = pdf.add(MiniPdf::stream("", form));
  // Appearance dictionary of a button with two states. The key given here is also the value the
  // field takes when it is chosen: "Yes" for the check box, "S", "M" or "L" for the sizes. /AS
  // /Off starts the widget unmarked, in step with the /V /Off of its field.
  auto states = [&](const std::string& name) {
    return "/AP << /N << /" + name + " " + ref(on) + " /Off " + ref(off) + " >> >> /AS /Off";
  };
  // /F 4 is the Print flag of an annotation.
  const std::string widget = "/Type /Annot /Subtype /Widget /F 4 ";
  PageSpec first, second;
  // These labels are plain page text. The dialog takes its labels from /TU instead, which is why
  // the page says "Newsletter" while the test looks for "Send me the newsletter".
  first.content = text_line(72, 750, 16, "Application form") + text_line(72, 706, 11, "Full name") + box(160, 700, 260, 20) +
                  text_line(72, 676, 11, "Address") + box(160, 630, 260, 60) + text_line(72, 604, 11, "Newsletter") +
                  box(160, 600, 14, 14) + text_line(72, 574, 11, "Size") + box(160, 570, 14, 14) +
                  text_line(178, 574, 11, "S") + box(220, 570, 14, 14) + text_line(238, 574, 11, "M") +
                  box(280, 570, 14, 14) + text_line(298, 574, 11, "L") + text_line(72, 536, 11, "Reference") +
                  box(160, 530, 260, 20);
  second.content = text_line(72, 706, 11, "Country") + box(160, 700, 260, 20) + text_line(72, 676, 11, "Colours") +
                   box(160, 620, 260, 70) + text_line(72, 590, 11, "Signature") + box(160, 540, 260, 60);

  // The pages are added after the widgets, so /P names its page by a placeholder with the page's
  // index instead of an object number.
  const int name = pdf.add("<< " + widget + "/P {page:0} /FT /Tx /T (name) /TU (Full name) /DA (/Helv 11 Tf 0 g) " +
                           rect(160, 700, 260, 20) + " >>");
  // /Ff 4096 is bit 13, multi-line text; the dialog shows such a field as a textarea, not an
  // input.
  const int address = pdf.add("<< " + widget + "/P {page:0} /FT /Tx /Ff 4096 /T (address) /TU (Address) " +
                              "/DA (/Helv 10 Tf 0 g) " + rect(160, 630, 260, 60) + " >>");
  const int news = pdf.add("<< " + widget + "/P {page:0} /FT /Btn /T (newsletter) /TU (Send me the newsletter) /V /Off " +
                           states("Yes") + " " + rect(160, 600, 14, 14) + " >>");
  // The group and its buttons refer to each other, /Parent one way and /Kids the other. The
  // group's number is therefore reserved first and its body set once the buttons have theirs.
  const int size = pdf.reserve();
  std::vector<int> sizes;
  const char* names[] = {"S", "M", "L"};
  // The buttons stand 60 points apart, at x 160, 220 and 280, where the first page's content draws
  // their frames. They carry no /T or /FT and take both from the group.
  for (int i = 0; i < 3; ++i)
    sizes.push_back(pdf.add("<< " + widget + "/P {page:0} /Parent " + ref(size) + " " + states(names[i]) + " " +
                            rect(160 + 60 * i, 570, 14, 14) + " >>"));
  // 49152 is 32768 (radio) plus 16384 (no toggle to off): one button of the group at a time, and
  // clicking the chosen one does not clear it.
  pdf.set(size, "<< /FT /Btn /Ff 49152 /T (size) /TU (Size) /V /Off /Kids [" + ref(sizes[0]) + " " + ref(sizes[1]) + " " +
                    ref(sizes[2]) + "] >>");
  // /Ff 1 makes the field read-only. Its default value /DV equals its value, so a reset leaves the
  // reference as it is while the fields without /DV become empty; the reset step relies on this.
  const int reference = pdf.add("<< " + widget + "/P {page:0} /FT /Tx /Ff 1 /T (reference) /TU (Reference) " +
                                "/V (QV-2026-001) /DV (QV-2026-001) " + rect(160, 530, 260, 20) + " >>");
  // 131072 is bit 18, a combo box. Each option is a pair of stored value and shown text: choosing
  // "Ireland" writes "ie", and the tests compare the stored half.
  const int country = pdf.add("<< " + widget + "/P {page:1} /FT /Ch /Ff 131072 /T (country) /TU (Country) " +
                              "/Opt [[(fr) (France)] [(de) (Germany)] [(ie) (Ireland)]] /DA (/Helv 11 Tf 0 g) " +
                              rect(160, 700, 260, 20) + " >>");
  // 2097152 is bit 22, multiple selection; without the combo bit the field is a list box. The
  // options are single strings, so the stored value and the shown text are the same.
  const int colours = pdf.add("<< " + widget + "/P {page:1} /FT /Ch /Ff 2097152 /T (colours) /TU (Colours) " +
                              "/Opt [(Red) (Green) (Blue)] /DA (/Helv 10 Tf 0 g) " + rect(160, 620, 260, 70) + " >>");
  const int signature = pdf.add("<< " + widget + "/P {page:1} /FT /Sig /T (signature) /TU (Signature) " +
                                rect(160, 540, 260, 60) + " >>");

  // Annotations are listed by widget, so the three size buttons appear here and not their group:
  // seven on this page, three on the next. The tests count outlines by these numbers.
  first.annots = ref(name) + " " + ref(address) + " " + ref(news) + " " + ref(sizes[0]) + " " + ref(sizes[1]) + " " +
                 ref(sizes[2]) + " " + ref(reference);
  second.annots = ref(country) + " " + ref(colours) + " " + ref(signature);
  // Pages are numbered in the order they are added, so this one must come first to be the {page:0}
  // of its widgets.
  pdf.add_page(first);
  pdf.add_page(second);
  // The form lists fields, not widgets: the size group stands for its three buttons, which makes
  // eight entries for ten widgets. The /DA here is the fallback for a text field without its own,
  // such as the reference; font size 0 means automatic.
  pdf.catalog_extra = " /AcroForm << /Fields [" + ref(name) + " " + ref(address) + " " + ref(news) + " " + ref(size) +
                      " " + ref(reference) + " " + ref(country) + " " + ref(colours) + " " + ref(signature) +
                      "] /DA (/Helv 0 Tf 0 g) >>";
  return pdf.build();
}

// Script helpers of these steps, put after the shared ones.
constexpr std::string_view kHelpers = R"JS(
const dialogNamed = (title) => $$("@modal").find((m) => m.getAttribute("aria-label") === title);
const buttonIn = (el, label) => el && [...el.querySelectorAll(testid("@modal-buttons button"))].find((b) => b.textContent === label);
const fillDialog = () => $("@ff-dialog");
const row = (name) => fillDialog()?.querySelector(testid(`@ff-row[data-field="${ids[name]}"]`));
const useTool = async (label) => {
  click($("@toolbar @tools-btn"), "Tools");
  await until(() => $$("@menu @menu-item").some((b) => b.textContent.trim() === label), 5000, "the Tools menu");
  click($$("@menu @menu-item").find((b) => b.textContent.trim() === label), label);
};
const idle = () => !$("@busy-layer") && !$("@modal");
// What the dialog's controls show, by field name.
const shown = () => {
  const out = {};
  for (const [name, id] of Object.entries(ids)) {
    const r = fillDialog().querySelector(testid(`@ff-row[data-field="${id}"]`));
    const c = r.querySelector(testid("@ff-control"));
    const input = c.querySelector("input[type=text], input[type=password], textarea, select");
    const box = c.querySelector("input[type=checkbox]");
    const radios = [...c.querySelectorAll("input[type=radio]")];
    out[name] = box ? box.checked : radios.length ? (radios.find((r) => r.checked)?.value ?? "") : input ? (input.multiple ? [...input.selectedOptions].map((o) => o.value) : input.value)
                : c.textContent;
  }
  return out;
};
)JS";

}  // namespace forms

// The steps share one running application and build on each other, so their order matters. Before
// an action the test notes the number of engine calls so far in `mark`; answered() and calls()
// then look from there on, and an earlier call of the same name cannot pass for the new one.
TEST_F(EndToEnd, FillFlattenUndoAndResetAForm) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "application form.pdf";
  qv::test::write_file(file, forms::application_form());
  // A fatal failure inside a helper returns from that helper alone; the macro stops the test as
  // well, so nothing runs against an application that failed to start.
  ASSERT_NO_FATAL_FAILURE(launch("forms", {file.string()}));
  ASSERT_EQ(page(R"JS(await until(() => window.__qvTest.firstPaint, 60000, "the first page"); return true;)JS"),
            Json(true));

  // ---- Opening lists the fields; the toast says there is a form.
  Json listed = answered("pdf_forms_list", 0);
  ASSERT_EQ(listed["answer"], "ok") << listed.dump();
  // Both listings read the whole document on the engine's one thread: they
  // are asked for only once the first page's image has come, never ahead of it.
  {
    Json notes = answered("pdf_annotate_list", 0);
    // -1 stands for "none found" and fails the assertion below. Renders of another priority and
    // those without an answer are passed over, and the loop stops at the first match in call
    // order.
    double first_image = -1;
    for (const Json& c : app_.calls(0, {"pdf_render"}))
      if (c["args"].value("priority", std::string()) == "visible" && !c["answer"].is_null()) {
        first_image = c["ended"].get<double>();
        break;
      }
    ASSERT_GE(first_image, 0) << "no visible page image was answered";
    EXPECT_GE(listed["started"].get<double>(), first_image) << "the fields were listed before the first page came";
    EXPECT_GE(notes["started"].get<double>(), first_image) << "the annotations were listed before the first page came";
  }
  const Json fields = listed["value"];
  // Eight fields although the pages carry ten widgets, as the three size buttons are one field.
  ASSERT_EQ(fields.size(), 8u) << fields.dump();
  std::map<std::string, std::string> ids;
  Json ids_json = Json::object();
  // The engine addresses a field by id, the test by name. The map serves the checks on call
  // arguments, the JSON object the script helpers, which find a dialog row by its id.
  for (const Json& f : fields) {
    ids[f["name"]] = f["id"];
    ids_json[f["name"].get<std::string>()] = f["id"];
  }
  // `ids` may come after the helpers that use it, because their bodies read it only when called,
  // and by then the constant is set.
  const std::string helpers = std::string(forms::kHelpers) + "const ids = " + ids_json.dump() + ";\n";
  auto run = [&](const std::string& body) { return page(helpers + body); };

  Json toast = run(R"JS(
    const t = () => $$("@toast").find((el) => el.textContent.includes("This document has form fields"));
    await until(t, 10000, "the form toast");
    return t().querySelector(testid("@toast-action"))?.textContent ?? null;)JS");
  EXPECT_EQ(toast, "Fill in");
  shot("opened");

  // ---- The toast's action opens the dialog: every field, by page, in reading order.
  size_t mark = app_.call_count();
  Json dialog = run(R"JS(
    click($$("@toast").find((el) => el.textContent.includes("form fields")).querySelector(testid("@toast-action")), "Fill in");
    await until(() => fillDialog() && fillDialog().querySelectorAll(testid("@ff-row")).length === 8, 10000, "the fill-in dialog");
    await until(() => viewer().querySelectorAll(testid("@ff-mark")).length >= 7, 5000, "the fields outlined");
    return {
      pages: $$("@ff-page h3").map((h) => h.textContent),
      rows: $$("@ff-row").map((r) => [r.querySelector(testid("@ff-label")).textContent, r.dataset.kind,
                                      !!r.querySelector(testid("@ff-control input:disabled, @ff-control select:disabled")),
                                      r.querySelector(testid("@ff-control")).children[0].tagName.toLowerCase()]),
      countryOptions: [...row("country").querySelectorAll("option")].map((o) => o.textContent),
      shown: shown(),
    };)JS");
  ASSERT_TRUE(dialog.is_object());
  EXPECT_EQ(answered("pdf_forms_list", mark)["answer"], "ok");
  EXPECT_EQ(dialog["pages"], Json::parse(R"(["Page 1", "Page 2"])"));
  // Each row holds the label, the kind, whether an input or select is disabled, and the tag of the
  // control's first element. "ReferenceRead-only" is the label and its badge run together, as
  // textContent puts no space between them.
  EXPECT_EQ(dialog["rows"], Json::parse(R"([
    ["Full name", "text", false, "input"],
    ["Address", "text", false, "textarea"],
    ["Send me the newsletter", "checkbox", false, "div"],
    ["Size", "radio", false, "div"],
    ["ReferenceRead-only", "text", true, "input"],
    ["Country", "combo", false, "select"],
    ["Colours", "list", false, "select"],
    ["Signature", "signature", false, "span"]])"))
      << dialog.dump();
  // The raw string needs its own delimiter J: the text contains `)"` after "none", which would end
  // a plain R"( literal.
  EXPECT_EQ(dialog["countryOptions"], Json::parse(R"J(["(none)", "France", "Germany", "Ireland"])J"));
  EXPECT_EQ(dialog["shown"]["reference"], "QV-2026-001");
  EXPECT_EQ(dialog["shown"]["newsletter"], false);
  // No button is chosen yet, which shown() reports as an empty string.
  EXPECT_EQ(dialog["shown"]["size"], "");

  // ---- Fill in a name, tick the check box, pick a size and a country; focus follows on the page.
  Json focused = run(R"JS(
    const name = row("name").querySelector("input");
    name.focus();
    name.value = "Grace Hopper";
    name.dispatchEvent(new Event("input", { bubbles: true }));
    const news = row("newsletter").querySelector("input[type=checkbox]");
    news.focus();
    click(news, "the newsletter box");
    click(row("size").querySelector('input[value="M"]'), "size M");
    const country = row("country").querySelector("select");
    country.focus();
    country.value = "ie";
    country.dispatchEvent(new Event("change", { bubbles: true }));
    const colours = row("colours").querySelector("select");
    for (const o of colours.options) o.selected = o.value !== "Red";
    colours.dispatchEvent(new Event("change", { bubbles: true }));
    await until(() => pageBox() === "2", 5000, "the view at the country field");
    name.focus();
    await until(() => pageBox() === "1" && drawn(0), 10000, "the view back at the name field");
    await frames(2);
    const marks = [...pageEl(0).querySelectorAll(testid("@ff-mark"))];
    const focusedMark = pageEl(0).querySelector(testid("@ff-mark.focused"));
    return { marks: marks.length, locked: pageEl(0).querySelectorAll(testid("@ff-mark.locked")).length,
             focused: focusedMark?.title ?? null };)JS");
  ASSERT_TRUE(focused.is_object());
  // Name, address, check box, three size buttons and reference make seven.
  EXPECT_EQ(focused["marks"], 7) << "each widget of page 1 outlined";
  EXPECT_EQ(focused["locked"], 1) << "the read-only field outlined apart";
  // The outline's title is the field's /TU text, not its name "name".
  EXPECT_EQ(focused["focused"], "Full name");
  shot("dialog-filled");

  // ---- Apply: one call per changed field, each answering the new state.
  mark = app_.call_count();
  // The toast alone is not enough: idle() also wants the busy layer and the dialogs gone, and
  // drawn(0) the new page image, so the outlines and the Undo title are read in their final state.
  Json applied = run(R"JS(
    click(buttonIn(fillDialog(), "Apply"), "Apply");
    const t = () => $$("@toast").find((el) => el.textContent.includes("Filled in 5 fields."));
    await until(() => t() && idle(), 30000, "the fields filled in");
    await until(() => drawn(0), 30000, "the page drawn again");
    return { undo: tool("Undo").title, marks: viewer().querySelectorAll(testid("@ff-mark")).length };)JS");
  ASSERT_TRUE(applied.is_object());
  EXPECT_EQ(applied["marks"], 0) << "the outlines go with the dialog";
  EXPECT_NE(applied["undo"].get<std::string>().find("Fill form"), std::string::npos) << applied.dump();
  Json sets = app_.calls(mark, {"pdf_forms_set"});
  // Fatal, because the loop below uses the same index into the five expected inputs. The address
  // was left alone and must cause no call.
  ASSERT_EQ(sets.size(), 5u) << sets.dump();
  // The key depends on the kind of field: "checked" for the check box, "values" with a list for
  // multiple selection, "value" for the others. The calls are expected in the order of the fields
  // in the document.
  const Json expected_inputs = Json::parse(R"([
    ["name", {"value": "Grace Hopper"}],
    ["newsletter", {"checked": true}],
    ["size", {"value": "M"}],
    ["country", {"value": "ie"}],
    ["colours", {"values": ["Green", "Blue"]}]])");
  // Each answer must carry a higher revision than the one before, starting above 0, which shows
  // that every call changed the document in its turn.
  int revision = 0;
  for (size_t i = 0; i < sets.size(); ++i) {
    const Json& call = sets[i];
    ASSERT_EQ(call["answer"], "ok") << call.dump();
    EXPECT_EQ(call["args"]["field"], ids[expected_inputs[i][0]]) << call.dump();
    EXPECT_EQ(call["args"]["input"], expected_inputs[i][1]) << call.dump();
    EXPECT_EQ(call["value"]["undoLabel"], "fill_form");
    EXPECT_EQ(call["value"]["dirty"], true);
    EXPECT_GT(call["value"]["revision"].get<int>(), revision);
    revision = call["value"]["revision"];
  }
  shot("filled-page");
  run(R"JS(press("End", {}, viewer()); await until(() => pageBox() === "2" && drawn(1), 30000, "page 2"); return true;)JS");
  shot("filled-page-2");
  // Back to the first page, because the steps that follow wait for drawn(0).
  run(R"JS(press("Home", {}, viewer()); await until(() => pageBox() === "1" && drawn(0), 30000, "page 1"); return true;)JS");

  // ---- The form opened again shows what the engine now lists.
  mark = app_.call_count();
  Json again = run(R"JS(
    await useTool("Fill in form…");
    await until(() => fillDialog() && fillDialog().querySelectorAll(testid("@ff-row")).length === 8, 10000, "the dialog again");
    const values = shown();
    return values;)JS");
  Json relisted = answered("pdf_forms_list", mark);
  ASSERT_EQ(relisted["answer"], "ok") << relisted.dump();
  std::map<std::string, Json> now;
  for (const Json& f : relisted["value"]) now[f["name"]] = f;
  EXPECT_EQ(now["name"]["value"], "Grace Hopper");
  // The engine reports the name of the check box's state, "Yes", where the dialog shows a plain
  // true.
  EXPECT_EQ(now["newsletter"]["value"], "Yes");
  EXPECT_EQ(now["size"]["value"], "M");
  EXPECT_EQ(now["country"]["value"], "ie");
  EXPECT_EQ(now["address"]["value"], "");
  EXPECT_EQ(again["name"], "Grace Hopper");
  EXPECT_EQ(again["newsletter"], true);
  EXPECT_EQ(again["size"], "M");
  EXPECT_EQ(again["country"], "ie");
  EXPECT_EQ(now["colours"]["values"], Json::parse(R"(["Green", "Blue"])"));
  EXPECT_EQ(again["colours"], Json::parse(R"(["Green", "Blue"])"));
  shot("dialog-again");
  // Cancel leaves the values as they are and adds no undo step. The wait matters as well: the next
  // step must not find this dialog still open.
  run(R"JS(click(buttonIn(fillDialog(), "Cancel"), "Cancel"); await until(idle, 5000, "the dialog closed"); return true;)JS");

  // ---- Flatten (confirmed): the fields become page content, the form is gone.
  mark = app_.call_count();
  Json flattened = run(R"JS(
    await useTool("Flatten form…");
    await until(() => dialogNamed("Flatten form"), 5000, "the flatten dialog");
    const text = dialogNamed("Flatten form").querySelector(testid("@modal-body")).textContent;
    click(buttonIn(dialogNamed("Flatten form"), "Flatten"), "Flatten");
    await until(() => $$("@toast").some((el) => el.textContent.includes("The form was flattened.")) && idle(), 30000,
                "the form flattened");
    await until(() => drawn(0), 30000, "the page drawn again");
    return { text, undo: tool("Undo").title };)JS");
  ASSERT_TRUE(flattened.is_object());
  EXPECT_NE(flattened["text"].get<std::string>().find("stop being editable"), std::string::npos) << flattened.dump();
  Json flatten = answered("pdf_forms_flatten", mark);
  ASSERT_EQ(flatten["answer"], "ok") << flatten.dump();
  // Flattening from this menu item concerns the form alone; other annotations are not asked for.
  EXPECT_EQ(flatten["args"]["annotations"], false);
  EXPECT_EQ(flatten["value"]["undoLabel"], "flatten_form");
  shot("flattened");

  mark = app_.call_count();
  // The message has the same title as the fill-in dialog, so the script also checks that the
  // dialog's own element is absent before it reads the text.
  Json none = run(R"JS(
    await useTool("Fill in form…");
    await until(() => dialogNamed("Fill in form") && !fillDialog(), 10000, "the message");
    const text = dialogNamed("Fill in form").querySelector(testid("@modal-body")).textContent;
    click(buttonIn(dialogNamed("Fill in form"), "OK"), "OK");
    await until(idle, 5000, "the message closed");
    return text;)JS");
  EXPECT_EQ(none, "This document has no form fields.");
  Json empty = answered("pdf_forms_list", mark);
  // Having no fields is a normal answer with an empty list, not an error.
  EXPECT_EQ(empty["value"], Json::array()) << empty.dump();

  // ---- Undo brings the fields back with their values.
  mark = app_.call_count();
  run(R"JS(click(tool("Undo"), "Undo"); await until(() => idle() && drawn(0), 30000, "the flattening undone"); return true;)JS");
  Json undo = answered("pdf_undo", mark);
  ASSERT_EQ(undo["answer"], "ok") << undo.dump();
  // With the flattening taken back, the last filling is again the next thing to undo, and the
  // flattening the next to redo.
  EXPECT_EQ(undo["value"]["undoLabel"], "fill_form");
  EXPECT_EQ(undo["value"]["redoLabel"], "flatten_form");
  mark = app_.call_count();
  Json back = run(R"JS(
    await useTool("Fill in form…");
    await until(() => fillDialog() && fillDialog().querySelectorAll(testid("@ff-row")).length === 8, 10000, "the dialog after undo");
    const values = shown();
    click(buttonIn(fillDialog(), "Cancel"), "Cancel");
    await until(idle, 5000, "the dialog closed");
    return values;)JS");
  EXPECT_EQ(answered("pdf_forms_list", mark)["value"].size(), 8u);
  EXPECT_EQ(back["name"], "Grace Hopper");
  EXPECT_EQ(back["newsletter"], true);
  shot("undone");

  // ---- Reset (confirmed): the fields go back to empty.
  mark = app_.call_count();
  run(R"JS(
    await useTool("Reset form");
    await until(() => dialogNamed("Reset form"), 5000, "the reset question");
    click(buttonIn(dialogNamed("Reset form"), "Reset"), "Reset");
    await until(() => $$("@toast").some((el) => el.textContent.includes("The form was reset.")) && idle(), 30000,
                "the form reset");
    return true;)JS");
  Json reset = answered("pdf_forms_reset", mark);
  ASSERT_EQ(reset["answer"], "ok") << reset.dump();
  EXPECT_EQ(reset["value"]["undoLabel"], "reset_form");
  mark = app_.call_count();
  Json cleared = run(R"JS(
    await useTool("Fill in form…");
    await until(() => fillDialog() && fillDialog().querySelectorAll(testid("@ff-row")).length === 8, 10000, "the dialog after reset");
    const values = shown();
    click(buttonIn(fillDialog(), "Cancel"), "Cancel");
    await until(idle, 5000, "the dialog closed");
    return values;)JS");
  EXPECT_EQ(cleared["name"], "");
  EXPECT_EQ(cleared["newsletter"], false);
  EXPECT_EQ(cleared["size"], "");
  // The field returns to its default value, which equals the value it had from the start.
  EXPECT_EQ(cleared["reference"], "QV-2026-001");
  shot("reset");
}


// The form filled on the page itself, with the mouse and keys through X: a
// click into a field edits it in place, Tab goes to the next field, Space
// ticks a check box, a click chooses a radio button; qpdf reads the saved values.
TEST_F(EndToEnd, FormFilledOnThePage) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "on the page.pdf";
  qv::test::write_file(file, forms::application_form());
  ASSERT_NO_FATAL_FAILURE(launch("forms-on-page", {file.string()}));
  // The keys and clicks below go through the X server's XTEST extension, not through script
  // events, so the test cannot go on without it.
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  // Six of the page's seven widgets can be filled in; the read-only reference is not counted on.
  ASSERT_EQ(page(R"JS(await until(() => window.__qvTest.firstPaint && drawn(0), 60000, "the first page");
                      await until(() => pageEl(0).querySelectorAll(testid("@ff-onpage")).length >= 6, 10000, "the fields tinted");
                      return true;)JS"),
            Json(true));
  Json listed = answered("pdf_forms_list", 0);
  std::map<std::string, Json> widgets;
  for (const Json& f : listed["value"]) widgets[f["name"]] = f["widgets"];
  // The middle of a widget of a field on the screen.
  auto point = [&](const std::string& name, size_t index = 0) {
    const Json& w = widgets[name].at(index);
    const std::string p = std::to_string(w["page"].get<int>());
    // Scales page points to the view, taking the page as 612 points wide: drawn 918 pixels wide, k
    // is 1.5, and the name field's middle (160 + 260 / 2 = 290) lies 435 pixels from the page's
    // left edge. The engine's y is added to the top edge, so it counts downwards, unlike /Rect in
    // the file. on_screen() then turns view coordinates into screen ones.
    Json at = page("await until(() => pageEl(" + p + "), 10000, 'the page'); const r = pageEl(" + p +
                   ").getBoundingClientRect(), k = r.width / 612;"
                   "return { x: r.left + (" + w["rect"]["x"].dump() + " + " + w["rect"]["w"].dump() + " / 2) * k,"
                   "         y: r.top + (" + w["rect"]["y"].dump() + " + " + w["rect"]["h"].dump() + " / 2) * k };");
    return on_screen(at["x"].get<double>(), at["y"].get<double>());
  };
  // Gives label and value as "label:value", or null while the keyboard is elsewhere. "Full name:"
  // thus means that the editor is open and still empty.
  const std::string editing = R"JS(
    const editing = () => { const a = document.activeElement;
      return a?.matches(testid("@ff-inplace")) ? (a.getAttribute("aria-label") + ":" + (a.value ?? "")) : null; };)JS";

  // Click into "Full name": its editor opens on the page, with the keyboard.
  size_t mark = app_.call_count();
  auto [nx, ny] = point("name");
  x_.click(nx, ny);
  EXPECT_EQ(page(editing + "return await until(editing, 5000, 'the editor');"), "Full name:");
  x_.type("Ada Lovelace");
  shot("typing");
  // Tab writes the name and goes to "Address".
  x_.key("Tab");
  EXPECT_EQ(page(editing + "await until(() => editing()?.startsWith('Address'), 10000, 'the next field'); return editing();"),
            "Address:");
  // Leaving the field is what writes it: typing alone has made no call that the test waits for.
  Json name_set = answered("pdf_forms_set", mark);
  EXPECT_EQ(name_set["args"]["input"]["value"], "Ada Lovelace") << name_set.dump();
  x_.type("London");
  // Tab again: the check box has the keyboard; Space ticks it.
  mark = app_.call_count();
  x_.key("Tab");
  // until() hands back the value its condition ends with, here the label of the focused element,
  // so the wait also delivers the text to compare.
  EXPECT_EQ(page("return (await until(() => document.activeElement?.matches(testid('@ff-ring')) && "
                 "document.activeElement.getAttribute('aria-label'), 10000, 'the check box')) || null;"),
            "Send me the newsletter");
  x_.key("space");
  // The edit must be over before the next click, which could otherwise land while the busy layer
  // is up.
  page(R"JS(await until(() => !$("@busy-layer"), 10000, "the edit"); return true;)JS");
  // The radio button "M", clicked on the page.
  auto [mx, my] = point("size", 1);
  x_.click(mx, my);
  // The frames give the click time to start its edit; without them the wait could pass before the
  // busy layer has appeared.
  page(R"JS(await frames(4); await until(() => !$("@busy-layer"), 10000, "the edit"); return true;)JS");
  std::vector<Json> inputs;
  // Looks up to 40 times, 100 ms apart, so about four seconds, until three calls are answered. The
  // list is emptied each round because calls() returns everything since the mark again.
  for (int i = 0; i < 40 && inputs.size() < 3; ++i) {
    inputs.clear();
    for (const Json& call : app_.calls(mark, {"pdf_forms_set"}))
      if (!call["answer"].is_null()) inputs.push_back(call["args"]["input"]);
    if (inputs.size() < 3) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(inputs.size(), 3u);
  // The mark was taken before the second Tab, so the address written by that Tab comes first, then
  // Space on the check box, then the click on "M".
  EXPECT_EQ(inputs[0]["value"], "London");
  EXPECT_EQ(inputs[1]["checked"], true);
  EXPECT_EQ(inputs[2]["value"], "M");
  shot("filled");

  // Saved with Ctrl+S through X; qpdf reads the values from the file.
  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  Json saved = answered("pdf_save", mark);
  ASSERT_EQ(saved["answer"], "ok") << saved.dump();
  // The quotes are needed for the spaces in the file name. qpdf exits with 0 when it finds neither
  // errors nor warnings.
  auto check = qv::test::run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  auto json = qv::test::run_command("qpdf --json=2 --json-key=acroform '" + file.string() + "'");
  auto parsed = parse_json(json.output);
  ASSERT_TRUE(parsed) << json.output;
  std::map<std::string, Json> values;
  for (const Json& f : (*parsed)["acroform"]["fields"]) values[f["fullname"]] = f["value"];
  // In this JSON format qpdf puts "u:" before text strings and writes names with their slash. Text
  // fields therefore read "u:London", while the buttons give the name of their chosen state,
  // "/Yes" or "/M".
  EXPECT_EQ(values["name"], "u:Ada Lovelace");
  EXPECT_EQ(values["address"], "u:London");
  EXPECT_EQ(values["newsletter"], "/Yes");
  EXPECT_EQ(values["size"], "/M");
}

}  // namespace qv::e2e
