// Security and file size through the Tools menu: a real document made smaller
// in place (a long job whose "done" event carries the new state), then given
// an open password, saved under a new name, and opened again, which asks for
// the password.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "end_to_end.h"
#include "base/json.h"
#include "support/test_support.h"

namespace qv::e2e {
namespace protect {

// Script that opens the Tools menu and picks an item by the start of its label.
std::string pick_tool(const std::string& label) {
  // The label is spliced unescaped into a double-quoted JavaScript string, so it must hold no
  // double quote, backslash or line break. The fragment has no return of its own: callers append
  // the rest of their script, which runs once the menu item has been clicked.
  return R"JS(
    click($("@toolbar @tools-btn"), "the Tools button");
    await until(() => $("@menu"), 5000, "the Tools menu");
    click($$("@menu @menu-item").find((b) => b.textContent.startsWith(")JS" +
         label + R"JS(")), "the menu item");
  )JS";
}

// The output of a shell command and whether it succeeded.
std::pair<std::string, bool> run(const std::string& command) {
  // Error text is folded into the output because the qpdf checks below look for a refusal message
  // as well as for normal output. The redirection is added at the end of the string, so in a list
  // or pipeline it covers only the last command.
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // A shell that cannot be started looks to the caller like a command that failed without a word.
  if (!pipe) return {"", false};
  // The buffer is not null-terminated, so exactly the n bytes read are appended; a read of 0
  // bytes, at the end of the output or on an error, ends the loop.
  std::array<char, 512> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  // Closing waits for the command and gives its wait status. Only 0 counts as success, so a
  // non-zero exit, a death by signal and a failed close (-1) all return false. The pipe is read to
  // its end first, so the command is not cut off while still writing.
  int status = ::pclose(pipe);
  return {out, status == 0};
}

// One document goes through all the stages in order, and each stage builds on the state the last
// one left: the revision after the reduction is the baseline for the protection, and the saved
// copy is the file that is reopened. The mark is taken anew before a stage whose calls must be
// told apart from earlier ones.
TEST_F(EndToEnd, ReduceFileSizeThenProtectWithPassword) {
  const std::string file = qv::test::real_fixture("reportlab-userguide.pdf").string();
  Json open = open_document("protect", file, true);
  ASSERT_EQ(open["answer"], "ok") << open.dump();
  // The id and the revision at opening are the baselines: an edit in place must keep the id and
  // raise the revision.
  const int doc = open["value"]["id"];
  const int revision0 = open["value"]["revision"];

  // ---- Reduce file size: the dialog with its levels, then the job.
  size_t mark = app_.call_count();
  Json dialog = page(pick_tool("Reduce file size") + R"JS(
    await until(() => $("@protect-optimize"), 5000, "the Reduce file size dialog");
    const d = $("@protect-optimize");
    return { levels: $$("@protect-optimize @opt-level input").map((r) => r.value),
             chosen: d.querySelector(testid("@opt-level input:checked")).value,
             customHidden: d.querySelector(testid("@opt-custom")).hidden };)JS");
  // The arrays are compared in order, so this fixes the sequence of the choices in the dialog as
  // well as their set.
  EXPECT_EQ(dialog["levels"], Json::parse(R"(["small","balanced","high","custom"])"));
  EXPECT_EQ(dialog["chosen"], "balanced");
  EXPECT_EQ(dialog["customHidden"], true);
  // Custom shows its resolution and quality; an impossible resolution is refused in the dialog.
  Json refused = page(R"JS(
    const d = $("@protect-optimize");
    click(d.querySelector(testid("@opt-level input[value=custom]")), "Custom");
    const dpi = d.querySelector(testid("@opt-custom input"));
    dpi.value = "5000";
    click(d.querySelector(testid("@modal-buttons @primary")), "Reduce");
    await until(() => !d.querySelector(testid("@form-error")).hidden, 5000, "the error line");
    return { hidden: d.querySelector(testid("@opt-custom")).hidden, text: d.querySelector(testid("@form-error")).textContent };)JS");
  EXPECT_EQ(refused["hidden"], false);
  // The 5000 typed above lies beyond the upper bound of 1200, and the message has to name the
  // range that is accepted.
  EXPECT_NE(refused["text"].get<std::string>().find("36 to 1200"), std::string::npos) << refused.dump();
  shot("reduce-dialog");
  // Back to Balanced, and run it.
  page(R"JS(
    const d = $("@protect-optimize");
    click(d.querySelector(testid("@opt-level input[value=balanced]")), "Balanced");
    click(d.querySelector(testid("@modal-buttons @primary")), "Reduce");
    return true;)JS");
  // The job may take up to two minutes here. The sizes and the toolbar are read in the same
  // script, so they describe the window at the moment the result is on show.
  Json summary = page(R"JS(
    await until(() => $("@protect-optimize-done"), 120000, "the result of reducing the size");
    return { before: $("@opt-before").textContent, after: $("@opt-after").textContent,
             saving: $("@opt-saving").textContent, save: !tool("Save").disabled, undo: tool("Undo").title };)JS");
  // The mark dates from before the dialog opened, so the calls looked at include anything the
  // refused Custom attempt might have sent; the options must be those of the Balanced run.
  Json started = answered("pdf_optimize_start", mark);
  ASSERT_EQ(started["answer"], "ok") << started.dump();
  EXPECT_EQ(started["args"]["doc"], doc);
  // A null path asks for the reduction in place. The restricted document's test below passes a
  // file name here instead and gets a new file.
  EXPECT_EQ(started["args"]["options"],
            Json::parse(R"({"level":"balanced","images":true,"fonts":true,"dedupe":true,"objectStreams":true,"path":null})"));
  // These are references into the answer, not copies, so `started` has to stay alive and unchanged
  // as long as `reduced` is used, which is as far down as the revision check after the protection.
  // The emptiness check comes first because back() on an empty array is undefined.
  const Json& events = started["events"];
  ASSERT_FALSE(events.empty());
  const Json& done = events.back();
  ASSERT_EQ(done["type"], "done") << done.dump();
  const Json& result = done["result"];
  // The comparison is strict: a result of equal size would fail, and so would a run that counted
  // no images.
  EXPECT_LT(result["after"].get<long>(), result["before"].get<long>());
  EXPECT_GT(result["images"].get<int>(), 0);
  EXPECT_TRUE(result["path"].is_null());
  const Json& reduced = result["state"];
  EXPECT_EQ(reduced["id"], doc);
  EXPECT_EQ(reduced["undoLabel"], "optimize");
  EXPECT_EQ(reduced["dirty"], true);
  // Making the file smaller must not lose pages; the protected copy is checked for the same 134
  // after it is reopened.
  EXPECT_EQ(reduced["pageCount"], 134);
  EXPECT_GT(reduced["revision"].get<int>(), revision0);
  for (const Json& ev : events) {
    if (ev["type"] == "progress") {
      // A step may report done equal to total, as the last one would, but never more. A run
      // without progress events passes, since only the closing event is required.
      EXPECT_LE(ev["done"].get<int>(), ev["total"].get<int>());
    }
  }
  // The window took the new state: Save and Undo are offered, and the sizes are the job's.
  EXPECT_EQ(summary["save"], true);
  // The state carries the short key "optimize", while the window shows a readable name for it in
  // the tooltip of Undo; the two checks together cover that translation.
  EXPECT_NE(summary["undo"].get<std::string>().find("Reduce file size"), std::string::npos) << summary.dump();
  EXPECT_NE(summary["saving"].get<std::string>().find("% smaller"), std::string::npos) << summary.dump();
  shot("reduced");
  // The wait lets the result box disappear before the next stage opens the Tools menu.
  page(R"JS(click($("@protect-optimize-done @modal-buttons @primary"), "OK");
            await until(() => !$("@protect-optimize-done"), 5000, "the result closed"); return true;)JS");

  // ---- Security: the document is not protected; set an open password.
  mark = app_.call_count();
  Json before = page(pick_tool("Security") + R"JS(
    await until(() => $("@protect-security"), 10000, "the Security dialog");
    const d = $("@protect-security");
    return { line: d.querySelector(testid("@sec-line")).textContent, method: d.querySelector(testid("@sec-method")).textContent,
             buttons: $$("@protect-security @modal-buttons @modal-button").map((b) => b.textContent) };)JS");
  Json info = answered("pdf_security_info", mark);
  ASSERT_EQ(info["answer"], "ok") << info.dump();
  EXPECT_EQ(info["value"]["encrypted"], false);
  EXPECT_NE(before["line"].get<std::string>().find("not protected"), std::string::npos) << before.dump();
  EXPECT_EQ(before["method"], "None");
  // An unprotected document gets no button for removing security; the reopened copy further down
  // has it between these two.
  EXPECT_EQ(before["buttons"], Json::parse(R"(["Cancel","Apply"])"));
  // A confirmation that does not match is refused before anything is sent.
  Json mismatch = page(R"JS(
    const d = $("@protect-security");
    const type = (name, text) => {
      const i = d.querySelector(`input[name=${name}]`);
      i.value = text;
      i.dispatchEvent(new Event("input", { bubbles: true }));
    };
    click(d.querySelector("input[name=require-open]"), "Require a password");
    type("open-password", "Tr0ub4dor&3");
    type("open-confirm", "Tr0ub4dor&4");
    click(d.querySelector(testid("@modal-buttons @primary")), "Apply");
    await until(() => !d.querySelector(testid("@form-error")).hidden, 5000, "the error line");
    const text = d.querySelector(testid("@form-error")).textContent;
    type("open-confirm", "Tr0ub4dor&3");
    click(d.querySelector("input[name=show-passwords]"), "Show passwords");
    return { text, shown: d.querySelector("input[name=open-password]").type };)JS");
  // The script reads the message before it corrects the confirmation, so this is the text of the
  // refusal. It leaves both fields equal, which is what lets the next Apply go through.
  EXPECT_NE(mismatch["text"].get<std::string>().find("do not match"), std::string::npos) << mismatch.dump();
  // Ticking the box turns the password field into a plain text field, so its type is the evidence
  // that the characters are visible.
  EXPECT_EQ(mismatch["shown"], "text");
  // This has to run before the Apply below, which does send the command; until then an empty list
  // proves that the mismatch was caught in the dialog.
  EXPECT_TRUE(app_.calls(mark, {"pdf_security_apply"}).empty());
  shot("security-dialog");
  page(R"JS(click($("@protect-security @modal-buttons @primary"), "Apply");
            await until(() => !$("@protect-security"), 30000, "the Security dialog to close"); return true;)JS");
  Json applied = answered("pdf_security_apply", mark);
  ASSERT_EQ(applied["answer"], "ok") << applied.dump();
  EXPECT_EQ(applied["args"]["doc"], doc);
  // Only the open password is sent: the confirmation stays in the dialog, and no restrictions are
  // listed because none were chosen.
  EXPECT_EQ(applied["args"]["options"], Json::parse(R"({"openPassword":"Tr0ub4dor&3"})"));
  EXPECT_EQ(applied["value"]["encrypted"], true);
  EXPECT_EQ(applied["value"]["undoLabel"], "security");
  // The baseline is the reduced state and not the opening one, so the protection must count as an
  // edit of its own on top of the reduction.
  EXPECT_GT(applied["value"]["revision"].get<int>(), reduced["revision"].get<int>());
  // Several toasts can be up at once, so the wait looks for one with the reminder and the texts
  // are then joined for the check.
  Json toast = page(R"JS(await until(() => $$("@toast").some((t) => t.textContent.includes("Save the document")), 5000, "the toast");
                       return $$("@toast").map((t) => t.textContent).join(" | ");)JS");
  EXPECT_NE(toast.get<std::string>().find("password is needed to open it"), std::string::npos) << toast.dump();
  shot("protected");

  // ---- Save as a new file: it is encrypted and asks for the password.
  const std::filesystem::path copy = app_.home() / "protected copy.pdf";
  // The answer to the save dialog is laid ready before the shortcut is pressed, because the dialog
  // is asked for while the shortcut is being handled. The space in the file name is why the shell
  // commands below quote the path.
  app_.answer_dialog("plugin:dialog|save", copy.string());
  mark = app_.call_count();
  page(R"JS(press("S", { ctrlKey: true, shiftKey: true }, viewer()); return true;)JS");
  Json saved = answered("pdf_save_as", mark);
  ASSERT_EQ(saved["answer"], "ok") << saved.dump();
  EXPECT_EQ(saved["value"]["path"], copy.string());
  EXPECT_EQ(saved["value"]["encrypted"], true);
  ASSERT_TRUE(std::filesystem::exists(copy));
  // qpdf is optional on the machine: without it these checks are skipped, and the ones made
  // through the application still run.
  if (run("command -v qpdf").second) {
    // qpdf reads the encryption dictionary either way, but only the password unlocks the file.
    const std::string without = run("qpdf --show-encryption '" + copy.string() + "'").first;
    EXPECT_NE(without.find("Incorrect password supplied"), std::string::npos) << without;
    // The password holds a character that is special to the shell, so the single quotes are needed
    // to pass it whole. Here success matters too, whereas the run without a password keeps only
    // its text.
    auto [with, ok] = run("qpdf --show-encryption --password='Tr0ub4dor&3' '" + copy.string() + "'");
    EXPECT_TRUE(ok) << with;
    EXPECT_NE(with.find("Supplied password is user password"), std::string::npos) << with;
    // Revision 6 with AESv3 is the 256-bit AES encryption of PDF 2.0, the same method the
    // application later reports as "aes256".
    EXPECT_NE(with.find("R = 6"), std::string::npos) << with;
    EXPECT_NE(with.find("AESv3"), std::string::npos) << with;
  }

  // Closed and opened again from the recent files: the application asks for the password.
  mark = app_.call_count();
  // Ctrl+W is pressed only once Save is disabled, that is, once the window has taken in the saved
  // state. The recent item is looked up by a function, so each poll searches the list afresh and
  // does not hold on to an element from before the start screen appeared.
  page(R"JS(
    await until(() => tool("Save").disabled, 10000, "the saved state");
    press("w", { ctrlKey: true }, viewer());
    const item = () => $$("@recent-item @recent-open").find((b) => b.textContent.includes("protected copy.pdf"));
    await until(() => !$("@docview:not([hidden])") && item(), 10000, "the start screen with the copy");
    click(item(), "the recent file");
    await until(() => $$("@modal-title").some((t) => t.textContent === "Password required"), 30000, "the password prompt");
    return true;)JS");
  Json asked = answered("pdf_open", mark);
  // The first attempt goes to the engine and fails with a code of its own, while the window
  // answers with a prompt for the password.
  ASSERT_EQ(asked["answer"], "err") << asked.dump();
  EXPECT_EQ(asked["value"]["code"], "PASSWORD_REQUIRED");
  shot("asks-password");
  // A fresh mark keeps the refused pdf_open out of the search, so the next lookup finds the
  // attempt made with the password.
  mark = app_.call_count();
  page(R"JS(
    const input = $("@modal input[type=password]");
    input.value = "Tr0ub4dor&3";
    click($$("@modal @modal-buttons @modal-button").find((b) => b.textContent === "Open"), "Open");
    await until(() => viewer() && drawn(0), 30000, "the protected copy");
    return true;)JS");
  Json reopened = answered("pdf_open", mark);
  ASSERT_EQ(reopened["answer"], "ok") << reopened.dump();
  EXPECT_EQ(reopened["args"]["password"], "Tr0ub4dor&3");
  EXPECT_EQ(reopened["value"]["encrypted"], true);
  EXPECT_EQ(reopened["value"]["pageCount"], 134);
  // The copy is a newly opened document, so its own id is kept for the check below rather than
  // assuming the one from before.
  const int doc2 = reopened["value"]["id"];

  // The Security dialog now shows the protection and offers to remove it.
  mark = app_.call_count();
  Json after = page(pick_tool("Security") + R"JS(
    await until(() => $("@protect-security"), 10000, "the Security dialog");
    const d = $("@protect-security");
    return { method: d.querySelector(testid("@sec-method")).textContent,
             requireOpen: d.querySelector("input[name=require-open]").checked,
             buttons: $$("@protect-security @modal-buttons @modal-button").map((b) => b.textContent) };)JS");
  Json info2 = answered("pdf_security_info", mark);
  ASSERT_EQ(info2["answer"], "ok") << info2.dump();
  EXPECT_EQ(info2["args"]["doc"], doc2);
  EXPECT_EQ(info2["value"]["method"], "aes256");
  EXPECT_EQ(info2["value"]["hasOpenPassword"], true);
  // The copy was opened with its user password, yet full access is granted, because no
  // restrictions were set with it. The restricted document in the next test reports false.
  EXPECT_EQ(info2["value"]["fullAccess"], true);
  EXPECT_EQ(after["method"], "AES 256-bit");
  EXPECT_EQ(after["requireOpen"], true);
  EXPECT_EQ(after["buttons"], Json::parse(R"(["Cancel","Remove security","Apply"])"));
  shot("security-of-copy");
  page(R"JS(click($$("@protect-security @modal-buttons @modal-button").find((b) => b.textContent === "Cancel"), "Cancel");
            await until(() => !$("@protect-security"), 5000, "the dialog closed"); return true;)JS");
  // Looking at the protection and cancelling must leave the document alone, so no apply call may
  // follow the mark.
  EXPECT_TRUE(app_.calls(mark, {"pdf_security_apply"}).empty());
}

// A document opened with its user password that withholds copying and editing:
// its security changes only with the permissions password.
TEST_F(EndToEnd, RemoveRestrictionsWithPermissionsPassword) {
  const std::string file = qv::test::real_fixture("Fpdf_SetProtection.pdf").string();
  // A fatal assertion inside launch() would return only from launch() itself; the wrapper stops
  // this test too, instead of letting it run on without a window.
  ASSERT_NO_FATAL_FAILURE(launch("restricted", {file}));
  // The file is given at launch, so the first wait also covers the start of the application and is
  // longer than the others.
  page(R"JS(
    await until(() => $$("@modal-title").some((t) => t.textContent === "Password required"), 60000, "the password prompt");
    $("@modal input[type=password]").value = "123";
    click($$("@modal @modal-buttons @modal-button").find((b) => b.textContent === "Open"), "Open");
    await until(() => viewer() && drawn(0), 30000, "the document");
    return true;)JS");
  size_t mark = app_.call_count();
  Json shown = page(pick_tool("Security") + R"JS(
    await until(() => $("@protect-security"), 10000, "the Security dialog");
    const d = $("@protect-security");
    return { line: d.querySelector(testid("@sec-line")).textContent,
             denied: $$("@protect-security @sec-no").map((e) => e.parentElement.dataset.perm),
             current: !!d.querySelector("input[name=current-password]"),
             restrict: d.querySelector("input[name=restrict]").checked,
             allowed: ["print", "copy", "edit"].map((p) => d.querySelector(`input[name=allow-${p}]`).checked) };)JS");
  Json info = answered("pdf_security_info", mark);
  ASSERT_EQ(info["answer"], "ok") << info.dump();
  EXPECT_EQ(info["value"]["method"], "40bit");
  EXPECT_EQ(info["value"]["fullAccess"], false);
  // Each refused permission is read from the element around its mark, in the order shown. The
  // check boxes below are the mirror image: print is allowed, copy and edit are not.
  EXPECT_EQ(shown["denied"], Json::parse(R"(["copy","edit"])"));
  // Without full access the dialog needs a field for the current password, because a change has to
  // be authorised first.
  EXPECT_EQ(shown["current"], true);
  EXPECT_EQ(shown["restrict"], true);
  EXPECT_EQ(shown["allowed"], Json::parse("[true,false,false]"));
  EXPECT_NE(shown["line"].get<std::string>().find("does not allow you to copy text and images or edit"), std::string::npos)
      << shown.dump();

  // The open password is not the permissions password: the engine refuses, the dialog stays.
  Json wrong = page(R"JS(
    const d = $("@protect-security");
    d.querySelector("input[name=current-password]").value = "123";
    click($$("@protect-security @modal-buttons @modal-button").find((b) => b.textContent === "Remove security"), "Remove security");
    const box = () => $$("@modal").find((m) => m.querySelector(testid("@modal-title")).textContent === "Could not change the security");
    await until(box, 30000, "the error");
    return box().querySelector(testid("@modal-body")).textContent;)JS");
  // The error box lies over the Security dialog, so two modals are open at once and the script
  // picks the right one by its title.
  EXPECT_NE(wrong.get<std::string>().find("The password is not correct."), std::string::npos) << wrong.dump();
  Json refused = answered("pdf_security_apply", mark);
  EXPECT_EQ(refused["answer"], "err");
  EXPECT_EQ(refused["value"]["code"], "PASSWORD_INCORRECT");
  shot("wrong-password");

  // The new mark separates this second attempt, made with the permissions password, from the
  // refused one; otherwise the lookup below could meet the earlier error.
  mark = app_.call_count();
  page(R"JS(
    const box = $$("@modal").find((m) => m.querySelector(testid("@modal-title")).textContent === "Could not change the security");
    click(box.querySelector(testid("@primary")), "OK");
    // The dialog takes clicks again once the failed attempt has finished.
    await frames(2);
    const d = $("@protect-security");
    d.querySelector("input[name=current-password]").value = "abc";
    click($$("@protect-security @modal-buttons @modal-button").find((b) => b.textContent === "Remove security"), "Remove security");
    await until(() => !$("@protect-security"), 30000, "the dialog to close");
    await until(() => $$("@toast").some((t) => t.textContent.includes("Security removed")), 5000, "the toast");
    return true;)JS");
  Json removed = answered("pdf_security_apply", mark);
  ASSERT_EQ(removed["answer"], "ok") << removed.dump();
  // Removal is expressed by what is absent: the options hold only the password that authorises the
  // change, with no open password and no restrictions to put in place.
  EXPECT_EQ(removed["args"]["options"], Json::parse(R"({"currentPassword":"abc"})"));
  EXPECT_EQ(removed["value"]["encrypted"], false);
  EXPECT_EQ(removed["value"]["undoLabel"], "security");
  shot("removed");

  // The unprotected version made smaller into a new file, which then opens in a tab of its own.
  const std::filesystem::path smaller = app_.home() / "smaller";
  // The chosen name has no extension on purpose of the checks below: "smaller" goes in, and
  // "smaller.pdf" must appear in the job's options, in its result and on disk.
  app_.answer_dialog("plugin:dialog|save", smaller.string());
  mark = app_.call_count();
  // The level is left as the dialog offers it; only the destination changes. The selector skips
  // the group of levels and takes the "file" choice from another group.
  Json written = page(pick_tool("Reduce file size") + R"JS(
    await until(() => $("@protect-optimize"), 5000, "the Reduce file size dialog");
    const d = $("@protect-optimize");
    click(d.querySelector(testid("fieldset:not(@opt-levels) input[value=file]")), "Save as a new file");
    click(d.querySelector(testid("@modal-buttons @primary")), "Reduce");
    await until(() => $("@protect-optimize-done"), 60000, "the result");
    return $("@protect-optimize-done @modal-body").textContent;)JS");
  shot("smaller-file");
  page(R"JS(click($$("@protect-optimize-done @modal-buttons @modal-button").find((b) => b.textContent === "Open"), "Open");
            await until(() => $$("@tabs @tab").length === 2 && viewer() && drawn(0), 30000, "the new file in a tab");
            return true;)JS");
  // Both the job and the opening of its result happened after the same mark, so the two lookups by
  // name share it.
  Json job = answered("pdf_optimize_start", mark);
  ASSERT_EQ(job["answer"], "ok") << job.dump();
  EXPECT_EQ(job["args"]["options"]["path"], smaller.string() + ".pdf");
  ASSERT_FALSE(job["events"].empty());
  const Json& end = job["events"].back();
  ASSERT_EQ(end["type"], "done") << end.dump();
  EXPECT_EQ(end["result"]["path"], smaller.string() + ".pdf");
  // A job that writes a new file leaves the open document as it was, so it has a path and no
  // state. The reduction in place in the first test is the reverse: a state and a null path.
  EXPECT_TRUE(end["result"]["state"].is_null());
  EXPECT_TRUE(std::filesystem::exists(smaller.string() + ".pdf"));
  EXPECT_NE(written.get<std::string>().find("smaller.pdf"), std::string::npos) << written.dump();
  Json opened = answered("pdf_open", mark);
  EXPECT_EQ(opened["args"]["path"], smaller.string() + ".pdf");
  EXPECT_EQ(opened["answer"], "ok") << opened.dump();
  // Back to the first tab for the undo below.
  page(R"JS($$("@tabs @tab")[0].dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true }));
            await until(() => !tool("Undo").disabled, 5000, "the first tab"); return true;)JS");

  // Undo brings the protection back.
  mark = app_.call_count();
  // Writing the smaller file was no edit of this document, so the latest step to undo is still the
  // removal of its security.
  page(R"JS(click(tool("Undo"), "Undo"); return true;)JS");
  Json undone = answered("pdf_undo", mark);
  ASSERT_EQ(undone["answer"], "ok") << undone.dump();
  EXPECT_EQ(undone["value"]["encrypted"], true);
}

}  // namespace protect
}  // namespace qv::e2e
