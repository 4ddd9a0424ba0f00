// Stamps as a person adds them from the Tools menu: page numbers and a text
// watermark on a real four-page document, the list of stamps that the
// Remove dialog shows, removing the watermark and undoing the removal. Each
// step is checked against the engine's answers in the call log.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "end_to_end.h"
#include "base/json.h"
#include "support/image_files.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace stamps {

// Script: opens the Tools menu and picks an item; resolves when its dialog is shown.
std::string open_tool(const std::string& item, const std::string& title) {
  // Item and title are pasted into quoted script text as they are, so neither may contain a quote.
  // The item must equal the whole menu text, ending included, as in "Page numbers…", while the
  // title is the dialog's label without it. Text appended by the caller runs in the same script
  // and can use dialog, set, inputNear, button and previewDrawn, but must not declare them again;
  // a later script has to look the dialog up itself.
  return R"JS(
    click($(".tools-btn"), "the Tools button");
    await until(() => $$(".menu .menu-item").length, 5000, "the Tools menu");
    click($$(".menu .menu-item").find((b) => b.textContent.trim() === ")JS" +
         item + R"JS("), "the menu item )JS" + item + R"JS(");
    await until(() => $(".modal[aria-label=')JS" + title + R"JS(']"), 10000, "the dialog )JS" + title + R"JS(");
    const dialog = $(".modal[aria-label=')JS" + title + R"JS(']");
    const set = (el, value) => {
      el.value = value;
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
    };
    const inputNear = (label) => [...dialog.querySelectorAll(".field.inline")]
      .find((f) => f.querySelector("label")?.textContent === label)?.querySelector("input, select");
    const button = (label) => [...dialog.querySelectorAll(".modal-buttons button")].find((b) => b.textContent === label);
    const previewDrawn = () => until(() => {
      const c = dialog.querySelector(".stamp-preview-canvas");
      return c && c.width > 0 && dialog.querySelector(".stamp-preview-caption").textContent.startsWith("Preview of page");
    }, 10000, "the preview");
  )JS";
}

// Script: closes the notes about finished steps so that they hide nothing of the page.
constexpr std::string_view kDismissToasts = R"JS(
  for (const b of $$(".toast .icon-btn")) b.click();
  await until(() => !$(".toast"), 5000, "the notes closed");
)JS";

// Script: the page's own text as the engine reads it now.
std::string page_text(int doc, int page) {
  // The page is counted from 0. The text comes straight from the engine, so it can be checked
  // without waiting for the page to be drawn.
  return "return await window.qv.invoke('pdf_page_plain_text', { doc: " + std::to_string(doc) +
         ", page: " + std::to_string(page) + " });";
}

}  // namespace stamps

// The order of the steps matters: the removal needs both kinds of stamp in place, and the undo at
// the end takes back the removal alone, because that is the newest step.
TEST_F(EndToEnd, StampsPageNumbersWatermarkRemoveAndUndo) {
  const std::string file = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  ASSERT_NO_FATAL_FAILURE(launch("stamps", {file}));
  // The first paint shows that the document is open; fitting the page then draws it again at a
  // size where the whole page is visible in the pictures. Comparing with true stops the test if
  // one of the waits fails.
  ASSERT_EQ(page(R"JS(await until(() => window.__qvTest.firstPaint, 60000, "the first page");
                     click(tool("Fit page"), "Fit page");
                     await until(() => drawn(0), 30000, "the page fitted"); return true;)JS"),
            Json(true));
  // The launch itself opened the file, so the log is searched from its very start.
  Json open = answered("pdf_open", 0);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  const int doc = open["value"]["id"];
  // Fatal, because the texts expected below, such as "Page 3 of 4", depend on this number.
  ASSERT_EQ(open["value"]["pageCount"], 4);

  // ---- Page numbers: the dialog's ready-made format, at the bottom centre, a larger size.
  size_t mark = app_.call_count();
  // The size 200 lies outside the range from 4 to 144, so Add must fail. The message is read
  // straight after the click with no wait, which means the dialog has to refuse at once. The size
  // goes back to 14 at the end so that the next script can add the numbers.
  Json dialog = page(stamps::open_tool("Page numbers…", "Page numbers") + R"JS(
    await previewDrawn();
    const size = dialog.querySelector(".stamp-size");
    set(size, "14");
    // A size the engine would only clamp is refused in the dialog first.
    set(size, "200");
    click(button("Add"), "Add");
    const refused = dialog.querySelector(".form-error").textContent;
    set(size, "14");
    return { refused, format: dialog.querySelector(".stamp-format").value,
             position: inputNear("Position").value, open: !!dialog.isConnected };)JS");
  ASSERT_TRUE(dialog.is_object());
  EXPECT_EQ(dialog["refused"], "The font size must be from 4 to 144.");
  EXPECT_EQ(dialog["format"], "Page {n} of {total}");
  EXPECT_EQ(dialog["position"], "bottomCenter");
  EXPECT_EQ(dialog["open"], true);
  // The counterpart of the message: a refused value must not lead to a call either.
  EXPECT_TRUE(app_.calls(mark, {"pdf_stamp_text"}).empty()) << "nothing is sent while the dialog refuses";
  shot("page-numbers-dialog");

  // Counted anew, so that the call looked up below can only come from the accepted Add.
  mark = app_.call_count();
  // Three things show that the step is finished: the dialog is gone, the Undo button names the new
  // step, and the page has been drawn again.
  page(R"JS(
    const dialog = $(".modal[aria-label='Page numbers']");
    click([...dialog.querySelectorAll(".modal-buttons button")].find((b) => b.textContent === "Add"), "Add");
    await until(() => !$(".modal[aria-label='Page numbers']") && tool("Undo").title.includes("page numbers") && drawn(0),
                30000, "the numbered page");
    return true;)JS");
  Json numbered = answered("pdf_stamp_text", mark);
  ASSERT_EQ(numbered["answer"], "ok") << numbered.dump();
  EXPECT_EQ(numbered["args"]["doc"], doc);
  // A reference into numbered, which has to outlive the checks that use it.
  const Json& numbers = numbered["args"]["options"];
  EXPECT_EQ(numbers["kind"], "pageNumber");
  // The placeholders go to the engine unfilled. It puts in the numbers for each page, as the page
  // text read below shows.
  EXPECT_EQ(numbers["items"], Json::parse(R"([{"slot":"bottomCenter","text":"Page {n} of {total}"}])"));
  EXPECT_EQ(numbers["size"], 14);
  EXPECT_EQ(numbers["color"], "#000000");
  EXPECT_EQ(numbers["start"], 1);
  EXPECT_TRUE(numbers["pages"].is_null()) << "every page";
  EXPECT_EQ(numbered["value"]["undoLabel"], "add_page_numbers");
  EXPECT_EQ(numbered["value"]["dirty"], true);
  // Page index 2 with a start of 1 gives 1 + 2 = 3, and the total is the four pages of the
  // document.
  Json third = page(stamps::page_text(doc, 2));
  EXPECT_NE(third.get<std::string>().find("Page 3 of 4"), std::string::npos) << third.dump();
  // The appended return gives the script a result, since the dismissing part has none of its own.
  page(std::string(stamps::kDismissToasts) + "return true;");
  shot("page-numbers-added");

  // ---- Watermark: a text turned 45 degrees; a colour written wrongly is caught in the dialog.
  mark = app_.call_count();
  // "navy" is a colour name and not # with six digits, so Add is refused. The corrected value is
  // typed in capitals to show that the swatch follows the text field and holds the colour in small
  // letters.
  Json watermark_dialog = page(stamps::open_tool("Watermark…", "Watermark") + R"JS(
    await previewDrawn();
    set(dialog.querySelector(".stamp-watermark-text"), "CONFIDENTIAL");
    set(dialog.querySelector(".stamp-color-text"), "navy");
    set(dialog.querySelector(".stamp-opacity"), "25");
    click(button("Add"), "Add");
    const refused = dialog.querySelector(".form-error").textContent;
    set(dialog.querySelector(".stamp-color-text"), "#1F4E9C");
    return { refused, swatch: dialog.querySelector(".stamp-color-swatch").value };)JS");
  ASSERT_TRUE(watermark_dialog.is_object());
  EXPECT_EQ(watermark_dialog["refused"], "Enter the colour as # and six hexadecimal digits, such as #1f4e9c.");
  EXPECT_EQ(watermark_dialog["swatch"], "#1f4e9c");
  // Checked before the second Add, while a call could only come from the refused one.
  EXPECT_TRUE(app_.calls(mark, {"pdf_stamp_watermark"}).empty());
  shot("watermark-dialog");

  mark = app_.call_count();
  page(R"JS(
    const dialog = $(".modal[aria-label='Watermark']");
    click([...dialog.querySelectorAll(".modal-buttons button")].find((b) => b.textContent === "Add"), "Add");
    await until(() => !$(".modal[aria-label='Watermark']") && tool("Undo").title.includes("watermark") && drawn(0),
                30000, "the watermarked page");
    return true;)JS");
  Json marked = answered("pdf_stamp_watermark", mark);
  ASSERT_EQ(marked["answer"], "ok") << marked.dump();
  // The options mix what was typed with what the dialog supplied: the rotation of 45, the size of
  // 72 and the layer in front were never set by the script.
  const Json& wm = marked["args"]["options"];
  EXPECT_EQ(wm["text"], "CONFIDENTIAL");
  EXPECT_EQ(wm["color"], "#1f4e9c");
  // The dialog takes percent and the engine a fraction: 25 becomes 0.25.
  EXPECT_DOUBLE_EQ(wm["opacity"].get<double>(), 0.25);
  EXPECT_EQ(wm["rotation"], 45);
  EXPECT_EQ(wm["size"], 72);
  EXPECT_EQ(wm["behind"], false);
  EXPECT_TRUE(wm["pages"].is_null());
  // A text watermark leaves the image key out altogether, rather than sending it empty.
  EXPECT_FALSE(wm.contains("image"));
  EXPECT_EQ(marked["value"]["undoLabel"], "add_watermark");
  Json first = page(stamps::page_text(doc, 0));
  EXPECT_NE(first.get<std::string>().find("CONFIDENTIAL"), std::string::npos) << first.dump();
  page(std::string(stamps::kDismissToasts) + "return true;");
  shot("watermark-added");

  // ---- Remove stamps: the dialog lists both kinds; only the watermark goes.
  mark = app_.call_count();
  // The wait is for the list inside the dialog, not just for the dialog, because the list depends
  // on the engine's answer to pdf_stamp_list.
  Json listed = page(R"JS(
    click($(".tools-btn"), "the Tools button");
    await until(() => $$(".menu .menu-item").length, 5000, "the Tools menu");
    click($$(".menu .menu-item").find((b) => b.textContent.trim() === "Remove stamps…"), "Remove stamps…");
    await until(() => $(".modal[aria-label='Remove stamps'] .stamp-kinds"), 10000, "the list of stamps");
    const boxes = $$(".modal[aria-label='Remove stamps'] .stamp-kinds label");
    return boxes.map((l) => l.textContent + (l.querySelector("input").checked ? " (ticked)" : ""));)JS");
  Json list = answered("pdf_stamp_list", mark);
  ASSERT_EQ(list["answer"], "ok") << list.dump();
  EXPECT_EQ(list["value"], Json::parse(R"(["pageNumber","watermark"])"));
  // The literal has a delimiter of its own because its text contains a closing bracket followed by
  // a quote, which would end a plain raw string too early.
  EXPECT_EQ(listed, Json::parse(R"J(["Page numbers (ticked)","Watermarks (ticked)"])J"));
  page(std::string(stamps::kDismissToasts) + "return true;");
  shot("remove-dialog");

  mark = app_.call_count();
  // Both kinds start ticked, so one click on the page numbers unticks them and leaves the
  // watermark as the sole kind to remove.
  page(R"JS(
    const dialog = $(".modal[aria-label='Remove stamps']");
    dialog.querySelector("input[value=pageNumber]").click();
    click([...dialog.querySelectorAll(".modal-buttons button")].find((b) => b.textContent === "Remove"), "Remove");
    await until(() => !$(".modal[aria-label='Remove stamps']") && tool("Undo").title.includes("stamps") && drawn(0),
                30000, "the page without its watermark");
    return true;)JS");
  Json removed = answered("pdf_stamp_remove", mark);
  ASSERT_EQ(removed["answer"], "ok") << removed.dump();
  EXPECT_EQ(removed["args"]["kinds"], Json::parse(R"(["watermark"])"));
  EXPECT_EQ(removed["value"]["undoLabel"], "remove_stamps");
  // Both sides are checked on the same page: the watermark's text is gone, and the page number,
  // which shares the page with it, is still there.
  first = page(stamps::page_text(doc, 0));
  EXPECT_EQ(first.get<std::string>().find("CONFIDENTIAL"), std::string::npos) << first.dump();
  EXPECT_NE(first.get<std::string>().find("Page 1 of 4"), std::string::npos) << first.dump();
  // The engine is asked directly, so the answer does not depend on what the Remove dialog would
  // show.
  Json after = page("return await window.qv.invoke('pdf_stamp_list', { doc: " + std::to_string(doc) + " });");
  EXPECT_EQ(after, Json::parse(R"(["pageNumber"])"));
  page(std::string(stamps::kDismissToasts) + "return true;");
  shot("watermark-removed");

  // ---- Undo brings the watermark back.
  mark = app_.call_count();
  // The title of the Undo button names the step it would take back next. It spoke of the stamps
  // after the removal, so it turns to the watermark once the removal is undone, and the wait
  // cannot pass too early.
  page(R"JS(
    click(tool("Undo"), "Undo");
    await until(() => tool("Undo").title.includes("watermark") && drawn(0), 30000, "the watermark back");
    return true;)JS");
  Json undo = answered("pdf_undo", mark);
  ASSERT_EQ(undo["answer"], "ok") << undo.dump();
  EXPECT_EQ(undo["value"]["undoLabel"], "add_watermark");
  // The removal has moved to the redo side, which shows that it was undone and not replaced by a
  // new watermark step.
  EXPECT_EQ(undo["value"]["redoLabel"], "remove_stamps");
  Json back = page("return await window.qv.invoke('pdf_stamp_list', { doc: " + std::to_string(doc) + " });");
  // The same list as before the removal, in the same order.
  EXPECT_EQ(back, Json::parse(R"(["pageNumber","watermark"])"));
  page(std::string(stamps::kDismissToasts) + "return true;");
  shot("removal-undone");
}

// Runs in a launch of its own, so the stamps of the other test are not in the document. Each step
// leaves its stamp in place, as the list at the end needs all four kinds.
TEST_F(EndToEnd, StampsHeaderBatesBackgroundAndImage) {
  const std::string file = qv::test::real_fixture("pdflatex-4-pages.pdf").string();
  // Declared for the whole test, because the image in it is first used several steps later by the
  // watermark.
  qv::test::TempDir dir;
  const std::string logo = (dir / "logo.png").string();
  // A small picture made on the spot, so the test needs no image file of its own among the
  // fixtures.
  qv::test::write_file(logo, qv::test::make_png(40, 30, qv::test::PngKind::Rgb));
  ASSERT_NO_FATAL_FAILURE(launch("stamp-extras", {file}));
  ASSERT_EQ(page(R"JS(await until(() => window.__qvTest.firstPaint, 60000, "the first page");
                     click(tool("Fit page"), "Fit page");
                     await until(() => drawn(0), 30000, "the page fitted"); return true;)JS"),
            Json(true));
  const int doc = answered("pdf_open", 0)["value"]["id"];

  // ---- Header and footer on pages 2 and 3, typed as a range.
  size_t mark = app_.call_count();
  // Three slots are filled and the others left alone. The range is typed as a reader would write
  // it, counted from 1, and the script stops before Add so that the picture shows the dialog
  // filled in.
  page(stamps::open_tool("Header and footer…", "Header and footer") + R"JS(
    await previewDrawn();
    set(dialog.querySelector("input[data-slot=topLeft]"), "Quarterly report");
    set(dialog.querySelector("input[data-slot=topRight]"), "Draft");
    set(dialog.querySelector("input[data-slot=bottomLeft]"), "{n} / {total}");
    set(inputNear("Font"), "serif");
    set(dialog.querySelector(".stamp-color-text"), "#7a1f1f");
    const range = dialog.querySelector("fieldset.scope .range-input");
    range.focus();
    set(range, "2-3");
    return true;)JS");
  shot("header-dialog");
  page(R"JS(
    const dialog = $(".modal[aria-label='Header and footer']");
    click([...dialog.querySelectorAll(".modal-buttons button")].find((b) => b.textContent === "Add"), "Add");
    await until(() => !$(".modal[aria-label='Header and footer']") && tool("Undo").title.includes("header"), 30000, "the header");
    return true;)JS");
  Json header = answered("pdf_stamp_text", mark);
  ASSERT_EQ(header["answer"], "ok") << header.dump();
  const Json& h = header["args"]["options"];
  EXPECT_EQ(h["kind"], "header");
  // The list holds just the filled slots, with header and footer texts together in one call of
  // kind "header".
  EXPECT_EQ(h["items"], Json::parse(R"([{"slot":"topLeft","text":"Quarterly report"},{"slot":"topRight","text":"Draft"},
                                        {"slot":"bottomLeft","text":"{n} / {total}"}])"));
  EXPECT_EQ(h["font"], "serif");
  EXPECT_EQ(h["color"], "#7a1f1f");
  // The typed range 2-3 reaches the engine as the indexes 1 and 2, counted from 0.
  EXPECT_EQ(h["pages"], Json::parse("[1,2]"));
  EXPECT_EQ(header["value"]["undoLabel"], "add_header_footer");
  // The numbering counts within the chosen range and not within the document: page index 1 is the
  // first of two stamped pages, so "{n} / {total}" becomes "1 / 2" and not "2 / 4".
  Json second = page(stamps::page_text(doc, 1));
  EXPECT_NE(second.get<std::string>().find("1 / 2"), std::string::npos) << second.dump();

  // ---- Bates numbers on every page.
  mark = app_.call_count();
  // The sample line is read before Add, so it is the dialog's own reckoning of the numbers.
  Json bates = page(stamps::open_tool("Bates numbering…", "Bates numbering") + R"JS(
    await previewDrawn();
    set(dialog.querySelector(".stamp-prefix"), "ABC-");
    set(inputNear("Start at"), "100");
    return dialog.querySelector(".stamp-sample").textContent;)JS");
  // Four pages from 100 on run to 100 + 3 = 103, each filled up with zeros to six digits.
  EXPECT_EQ(bates, "Numbers: ABC-000100 to ABC-000103");
  shot("bates-dialog");
  page(R"JS(
    const dialog = $(".modal[aria-label='Bates numbering']");
    click([...dialog.querySelectorAll(".modal-buttons button")].find((b) => b.textContent === "Add"), "Add");
    await until(() => !$(".modal[aria-label='Bates numbering']") && tool("Undo").title.includes("Bates"), 30000, "the numbers");
    return true;)JS");
  Json numbered = answered("pdf_stamp_text", mark);
  ASSERT_EQ(numbered["answer"], "ok") << numbered.dump();
  EXPECT_EQ(numbered["args"]["options"]["kind"], "bates");
  // The prefix is already joined to the placeholder when the call is made, while the padding
  // travels separately as the number of digits.
  EXPECT_EQ(numbered["args"]["options"]["items"], Json::parse(R"([{"slot":"bottomRight","text":"ABC-{n}"}])"));
  EXPECT_EQ(numbered["args"]["options"]["start"], 100);
  EXPECT_EQ(numbered["args"]["options"]["digits"], 6);
  // Page index 2 carries 100 + 2 = 102, which shows that the engine numbers the pages as the
  // sample promised.
  Json third = page(stamps::page_text(doc, 2));
  EXPECT_NE(third.get<std::string>().find("ABC-000102"), std::string::npos) << third.dump();

  // ---- A background colour on the page being read.
  mark = app_.call_count();
  // Filled in and added in one script, as no picture of the dialog is taken in between. The
  // current page is still the first one, since nothing has turned the page since the launch.
  page(stamps::open_tool("Background…", "Background") + R"JS(
    await previewDrawn();
    set(dialog.querySelector(".stamp-color-text"), "#fff4d6");
    dialog.querySelector("fieldset.scope input[value=current]").click();
    click(button("Add"), "Add");
    await until(() => !$(".modal[aria-label='Background']") && tool("Undo").title.includes("background") && drawn(0),
                30000, "the background");
    return true;)JS");
  Json background = answered("pdf_stamp_background", mark);
  ASSERT_EQ(background["answer"], "ok") << background.dump();
  // In this call the colour and the pages stand directly among the arguments, not under options as
  // with the other stamps.
  EXPECT_EQ(background["args"]["color"], "#fff4d6");
  EXPECT_EQ(background["args"]["pages"], Json::parse("[0]"));

  // ---- An image watermark behind the content, the file chosen in the system's dialog.
  mark = app_.call_count();
  // The reply has to be in place before the script runs, because the click on the button asks for
  // the file straight away and a script in the page cannot work the system's dialog.
  app_.answer_dialog("plugin:dialog|open", logo);
  // The choice of an image comes first, and the script waits for the file's name to appear before
  // it sets the rest, since the file arrives some time after the click.
  page(stamps::open_tool("Watermark…", "Watermark") + R"JS(
    await previewDrawn();
    dialog.querySelector(".stamp-mode input[value=image]").click();
    click(dialog.querySelector(".stamp-choose-image"), "Choose image");
    await until(() => dialog.querySelector(".stamp-file-name").textContent === "logo.png", 10000, "the chosen image");
    set(inputNear("Width"), "30");
    set(dialog.querySelector(".stamp-opacity"), "60");
    set(dialog.querySelector(".stamp-rotation"), "0");
    set(inputNear("Layer"), "behind");
    return true;)JS");
  shot("image-watermark-dialog");
  page(R"JS(
    const dialog = $(".modal[aria-label='Watermark']");
    click([...dialog.querySelectorAll(".modal-buttons button")].find((b) => b.textContent === "Add"), "Add");
    await until(() => !$(".modal[aria-label='Watermark']") && tool("Undo").title.includes("watermark") && drawn(0),
                30000, "the image watermark");
    return true;)JS");
  Json image = answered("pdf_stamp_watermark", mark);
  ASSERT_EQ(image["answer"], "ok") << image.dump();
  // The dialog shows just the name "logo.png", but the engine is given the full path.
  EXPECT_EQ(image["args"]["options"]["image"], logo);
  // Width and opacity are typed in percent and sent as fractions: 30 becomes 0.3 and 60 becomes
  // 0.6.
  EXPECT_DOUBLE_EQ(image["args"]["options"]["scale"].get<double>(), 0.3);
  EXPECT_DOUBLE_EQ(image["args"]["options"]["opacity"].get<double>(), 0.6);
  EXPECT_EQ(image["args"]["options"]["behind"], true);
  // The mirror image of the text watermark: here the text key is left out.
  EXPECT_FALSE(image["args"]["options"].contains("text"));
  page(std::string(stamps::kDismissToasts) + "return true;");
  shot("page-one");

  // ---- The Remove dialog lists the four kinds; nothing is removed on Cancel.
  mark = app_.call_count();
  // The labels are collected before Cancel is clicked, because the dialog and its list are gone
  // afterwards.
  Json listed = page(R"JS(
    click($(".tools-btn"), "the Tools button");
    await until(() => $$(".menu .menu-item").length, 5000, "the Tools menu");
    click($$(".menu .menu-item").find((b) => b.textContent.trim() === "Remove stamps…"), "Remove stamps…");
    await until(() => $(".modal[aria-label='Remove stamps'] .stamp-kinds"), 10000, "the list of stamps");
    const labels = $$(".modal[aria-label='Remove stamps'] .stamp-kinds label").map((l) => l.textContent);
    click($$(".modal[aria-label='Remove stamps'] .modal-buttons button").find((b) => b.textContent === "Cancel"), "Cancel");
    await until(() => !$(".modal[aria-label='Remove stamps']"), 5000, "the dialog closed");
    return labels;)JS");
  // The engine's order is not the order of adding: the background was added before the watermark
  // but is listed after it.
  EXPECT_EQ(answered("pdf_stamp_list", mark)["value"], Json::parse(R"(["header","bates","watermark","background"])"));
  EXPECT_EQ(listed, Json::parse(R"(["Headers and footers","Bates numbers","Watermarks","Backgrounds"])"));
  // The call count dates from before the dialog was opened, so this covers everything that
  // happened up to its closing.
  EXPECT_TRUE(app_.calls(mark, {"pdf_stamp_remove"}).empty());

  // Page 2 carries the header, the footer and its Bates number.
  page(R"JS(
    click(tool("Next page"), "Next page");
    await until(() => pageBox() === "2" && drawn(1), 30000, "the second page");
    return true;)JS");
  // Taken once the page box shows 2 and page index 1 is drawn, so the picture cannot still show
  // the first page.
  shot("page-two");
}

}  // namespace qv::e2e
