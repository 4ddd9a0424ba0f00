// Typing on a busy machine, keys and clicks through the X server at full
// speed while processes beside the window burn every core: the keys typed
// into the comments pane before a click on Save are all in the saved
// comment, the keys typed into a form field before a click on the next one
// are all in the first, and Esc leaves a form field with its value kept.
// The time from the last key to the text shown is reported as a figure.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "busy_processes.h"
#include "end_to_end.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace {

// A few: half as many as there are cores, on top of whatever else the machine runs.
int busy_count() { return static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2)); }

constexpr std::string_view kPaneHelpers = R"JS(
const rows = () => $$("@comments-body @qa-row").filter((r) => r.offsetParent);
const row = (type) => rows().find((r) => r.querySelector(testid("@qa-type")).textContent === type);
const middle = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
const commentBox = () => $("@qa-editor textarea");
)JS";

constexpr std::string_view kFieldHelpers = R"JS(
const widgetMiddle = (w, pageWidth) => {
  const r = pageEl(w.page).getBoundingClientRect(), k = r.width / pageWidth;
  return { x: r.left + (w.rect.x + w.rect.w / 2) * k, y: r.top + (w.rect.y + w.rect.h / 2) * k };
};
const editing = () => { const a = document.activeElement;
  return a?.matches(testid("@ff-inplace")) ? a.getAttribute("aria-label") : null; };
)JS";

class TypingEndToEnd : public EndToEnd {
 protected:
  Json pane(const std::string& body) { return page(std::string(kPaneHelpers) + body); }
  Json fields(const std::string& body) { return page(std::string(kFieldHelpers) + body); }
  std::pair<int, int> at(const Json& point) { return on_screen(point["x"].get<double>(), point["y"].get<double>()); }
};

// The comments pane's text box: thirty keys at a typist's pace under load,
// timed from the last key to the text shown (a figure, not judged); then a
// comment typed at full speed with Save clicked at once: the comment written,
// and saved in the file, is every key typed, in order.
TEST_F(TypingEndToEnd, CommentTypedThenSavedAtOnceKeepsEveryKey) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "comments.pdf";
  std::filesystem::copy_file(qv::test::real_fixture("annotated_pdf.pdf"), file);
  Json open = open_document("typing-comment", file.string(), true);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";

  Json places = pane(R"JS(
    click(tool("Editing tools"), "Tools");
    const item = await until(() => $$("@menu @menu-item").find((b) => b.textContent.startsWith("Comments")), 5000, "the Tools menu");
    click(item, "Comments");
    await until(() => rows().length === 3, 10000, "three comments listed");
    click(row("Note"), "the note's row");
    await until(() => !$("@qa-editor").hidden && !commentBox().disabled && !$("@qa-save").disabled, 5000, "the note's editor");
    await until(() => !$("@busy-layer") && drawn(0), 20000, "the page drawn");
    return { text: middle(commentBox()), save: middle($("@qa-save")) };)JS");
  ASSERT_TRUE(places.is_object()) << places.dump();
  auto [tx, ty] = at(places["text"]);
  auto [sx, sy] = at(places["save"]);
  x_.click(tx, ty);
  pane(R"JS(await until(() => document.activeElement === commentBox(), 5000, "the text box focused");
            const t = commentBox(); t.value = "";
            // When each change of the text is on the screen: the frame after it.
            window.__shown = [];
            t.addEventListener("input", () => { const n = t.value.length; requestAnimationFrame(() => window.__shown.push([n, Date.now()])); });
            return 1;)JS");
  const std::string paced = "the quick brown fox jumps over";
  BusyProcesses busy(busy_count());

  // A first word, so that what the first keys into a text box set up once is not in the figure.
  x_.burst(XInput::key_names("warm"));
  pane(R"JS(await until(() => commentBox().value === "warm", 60000, "the first keys"); await frames(2);
            commentBox().value = ""; window.__shown = []; return 1;)JS");
  x_.paced(XInput::key_names(paced), 40);
  const double last_key = epoch_ms();
  Json shown = pane("await until(() => commentBox().value.length === " + std::to_string(paced.size()) +
                    ", 120000, 'the paced keys'); await frames(2); "
                    "return window.__shown.filter(([n]) => n === " + std::to_string(paced.size()) + ")[0]?.[1] ?? null;");
  if (shown.is_number()) {
    report("comments text box, " + std::to_string(paced.size()) + " keys at 40 ms each beside " + std::to_string(busy_count()) +
           " busy processes: last key to text shown " + ms(shown.get<double>() - last_key));
  }
  EXPECT_EQ(pane("return commentBox().value;"), paced);

  // At full speed, Save clicked right after the last key.
  pane(R"JS(commentBox().value = ""; return 1;)JS");
  const std::string typed = "panel comment";
  size_t mark = app_.call_count();
  x_.burst(XInput::key_names(typed));
  x_.click(sx, sy);
  Json update = answered("pdf_annotate_update", mark);
  ASSERT_EQ(update["answer"], "ok") << update.dump();
  EXPECT_EQ(update["args"]["spec"]["contents"], typed);
  Json after = pane(R"JS(await until(() => !$("@busy-layer") && rows().some((r) => r.textContent.includes("panel")), 60000, "the list again");
                         await frames(3);
                         return { box: commentBox().value, row: row("Note").querySelector(".qa-excerpt").textContent };)JS");
  EXPECT_EQ(after["box"], typed);
  EXPECT_EQ(after["row"], typed);
  EXPECT_EQ(app_.calls(mark, {"pdf_annotate_update"}).size(), 1u) << app_.calls(mark, {"pdf_annotate_update"}).dump();

  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  ASSERT_EQ(answered("pdf_save", mark)["answer"], "ok");
  auto json = qv::test::run_command("qpdf --json=2 --json-key=qpdf '" + file.string() + "'");
  EXPECT_NE(json.output.find("\"/Contents\": \"u:" + typed + "\""), std::string::npos) << json.output.substr(0, 3000);
  EXPECT_EQ(qv::test::run_command("qpdf --check '" + file.string() + "'").status, 0);
}

// Form fields on the page: each typed at full speed and the next one clicked
// at once, under load; the last left with Esc. Every field holds exactly what
// was typed into it, the one left with Esc too, in the saved file.
TEST_F(TypingEndToEnd, FormFieldTypedThenNextClickedKeepsEveryKey) {
  qv::test::TempDir folder;
  const std::filesystem::path file = folder / "form.pdf";
  std::filesystem::copy_file(qv::test::real_fixture("form_english.pdf"), file);
  Json open = open_document("typing-form", file.string(), true);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
  const double width = open["value"]["pageSizes"][0][0].get<double>();
  Json listed = answered("pdf_forms_list", 0);
  ASSERT_EQ(listed["answer"], "ok") << listed.dump();
  const Json& list = listed["value"];
  ASSERT_GE(list.size(), 4u);
  fields("await until(() => pageEl(0).querySelectorAll(testid('@ff-onpage')).length >= 4, 10000, 'the fields tinted'); return 1;");
  std::vector<std::pair<int, int>> middles;
  for (int i = 0; i < 4; ++i)
    middles.push_back(at(fields("return widgetMiddle(" + list[i]["widgets"][0].dump() + ", " + std::to_string(width) + ");")));

  const std::vector<std::string> words = {"alpha", "bravo", "charlie"};
  x_.click(middles[0].first, middles[0].second);
  ASSERT_NE(fields("return await until(editing, 5000, 'the first editor');"), Json(nullptr));
  size_t mark = app_.call_count();
  {
    BusyProcesses busy(busy_count());
    for (size_t i = 0; i < words.size(); ++i) {
      x_.burst(XInput::key_names(words[i]));
      x_.click(middles[i + 1].first, middles[i + 1].second);
    }
    // The fourth field: typed, then Esc leaves it; what was typed stays.
    x_.burst(XInput::key_names("delta"));
    x_.key("Escape");
    Json left = fields(R"JS(await until(() => !editing() && !$("@ff-inplace"), 60000, "the field left with Esc");
                            return document.activeElement === viewer();)JS");
    EXPECT_EQ(left, true) << "Esc gives the keyboard back to the page";
  }
  // Four values written, one per field, in the order they were left.
  for (int i = 0; i < 4; ++i) answered("pdf_forms_set", mark);
  fields(R"JS(await until(() => !$("@busy-layer"), 60000, "the values written"); return 1;)JS");

  mark = app_.call_count();
  ASSERT_NO_FATAL_FAILURE(keys("s", {"Control_L"}));
  ASSERT_EQ(answered("pdf_save", mark)["answer"], "ok");
  auto json = qv::test::run_command("qpdf --json=2 --json-key=acroform '" + file.string() + "'");
  auto parsed = parse_json(json.output);
  ASSERT_TRUE(parsed) << json.output;
  std::map<std::string, Json> values;
  for (const Json& f : (*parsed)["acroform"]["fields"]) values[f["fullname"]] = f["value"];
  EXPECT_EQ(values[list[0]["name"]], "u:alpha");
  EXPECT_EQ(values[list[1]["name"]], "u:bravo");
  EXPECT_EQ(values[list[2]["name"]], "u:charlie");
  EXPECT_EQ(values[list[3]["name"]], "u:delta");
  EXPECT_EQ(qv::test::run_command("qpdf --check '" + file.string() + "'").status, 0);
}

}  // namespace
}  // namespace qv::e2e
