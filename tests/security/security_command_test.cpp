// pdf_security_info and pdf_security_apply: the engine jobs as plain
// functions, and the commands through the router.

#include <gtest/gtest.h>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/doc_state.h"
#include "pdf/model/model_io.h"
#include "pdf/security/apply_security.h"
#include "pdf/security/security_info.h"
#include "support/engine_support.h"
#include "support/harness.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

using test::Answer;

// The encryption qpdf reports for bytes opened with a password ("" for none).
std::string qpdf_show(const std::vector<uint8_t>& bytes, const std::string& password) {
  test::TempDir dir;
  test::write_file(dir / "f.pdf", bytes);
  // The shell sees the password inside single quotes, so spaces and most symbols pass unchanged,
  // but a password holding a single quote would end the quoting early. Error output is merged in
  // because a refusal such as "Incorrect password" is looked for in the same text, and the exit
  // status is dropped.
  return test::run_command("qpdf --show-encryption --password='" + password + "' '" + (dir / "f.pdf").string() +
                           "' 2>&1")
      .output;
}

// Calls the engine functions directly on one context. GoogleTest builds a new fixture for each
// test, so documents, revisions and undo history do not carry over from one test to the next.
class Security : public ::testing::Test {
 protected:
  uint32_t open_plain() { return engine_.open(test::pdf_with_text_pages(2)); }
  // Serializes the document as it stands now, so that qpdf and the object model can judge the
  // written bytes independently of what the engine reports. The lookup and the save are
  // dereferenced unchecked, so the id must belong to an open document.
  std::vector<uint8_t> bytes_of(uint32_t doc) { return *save_pdfium_bytes(**find_document(engine_.ctx, doc)); }
  Document& doc(uint32_t id) { return **find_document(engine_.ctx, id); }
  SecurityInfo info(uint32_t id) {
    auto i = read_security_info(engine_.ctx, id);
    // A fatal ASSERT cannot be used in a function that returns a value. A failed read is therefore
    // recorded here and the default value is returned, which lets the caller run on.
    EXPECT_TRUE(i) << (i ? "" : i.error().code);
    return i ? *i : SecurityInfo{};
  }
  test::TestEngine engine_;
};

TEST_F(Security, UnencryptedDocument) {
  uint32_t id = open_plain();
  // The whole JSON text is compared, so key names, their order and the null for a missing method
  // are all pinned. Renaming or reordering a field breaks this check.
  EXPECT_EQ(dump_json(security_info_to_json(info(id))),
            R"({"encrypted":false,"method":null,"hasOpenPassword":false,"canPrint":true,"canCopy":true,)"
            R"("canEdit":true,"fullAccess":true})");
  EXPECT_EQ(read_security_info(engine_.ctx, 99).error().code, "DOCUMENT_NOT_FOUND");
}

TEST_F(Security, RefusalsLeaveTheDocumentAlone) {
  uint32_t id = open_plain();
  // Taken before the first attempt and compared after the last one, so a change made by any
  // refused attempt in the table would show.
  const uint64_t revision = doc(id).revision;
  struct Case {
    SecurityOptions options;
    const char* code;
  };
  SecurityOptions empty_texts;
  empty_texts.open_password = "";
  empty_texts.permissions_password = "";
  SecurityOptions no_print;
  // Withholding a right needs a permissions password to guard it. An open password alone does not
  // satisfy that, which is why no_print and no_print_open expect the same code.
  no_print.allow_print = false;
  SecurityOptions no_print_open = no_print;
  no_print_open.open_password = "x";
  const Case cases[] = {{SecurityOptions{}, "NOT_ENCRYPTED"},
                        {empty_texts, "NOT_ENCRYPTED"},
                        {no_print, "PERMISSIONS_PASSWORD_REQUIRED"},
                        {no_print_open, "PERMISSIONS_PASSWORD_REQUIRED"}};
  for (const Case& c : cases) {
    auto r = apply_security(engine_.ctx, id, c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    // These refusals carry the code itself as their message, unlike ENCRYPT_FAILED further down,
    // whose message is searched for the offending character.
    EXPECT_EQ(r.error().message, c.code);
  }
  EXPECT_EQ(doc(id).revision, revision);
  EXPECT_TRUE(doc(id).history.undo.empty());
}

TEST_F(Security, OpenPasswordOnly) {
  uint32_t id = open_plain();
  SecurityOptions o;
  o.open_password = "sesame";
  auto state = apply_security(engine_.ctx, id, o);
  ASSERT_TRUE(state) << state.error().code << " " << state.error().message;
  EXPECT_TRUE(state->encrypted);
  // The change is recorded as an ordinary undo step under this label, which is what lets the
  // history steps at the end of the test take it back and repeat it.
  EXPECT_EQ(state->undo_label, "security");
  EXPECT_TRUE(state->dirty);
  EXPECT_EQ(state->page_count, 2u);
  auto i = info(id);
  EXPECT_EQ(i.method, "aes256");
  EXPECT_TRUE(i.has_open_password);
  EXPECT_TRUE(i.permissions.full());
  // The document now holds the new password, since its bytes can no longer be read without one. It
  // was opened with none, so the list of known passwords has just this entry.
  EXPECT_EQ(doc(id).password, "sesame");
  EXPECT_EQ(doc(id).passwords, std::vector<std::string>{"sesame"});

  auto shown = qpdf_show(bytes_of(id), "sesame");
  // Revision 6 is the AES-256 form of the standard security handler, the one reported as "aes256"
  // above.
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
  // P is a signed 32-bit set of permission flags whose two lowest bits must be zero. With every
  // right granted that gives -1 - 3 = -4.
  EXPECT_NE(shown.find("P = -4"), std::string::npos) << shown;
  EXPECT_NE(shown.find("owner password"), std::string::npos) << shown;  // the same password for both
  EXPECT_NE(qpdf_show(bytes_of(id), "").find("Incorrect password"), std::string::npos);

  // Undo brings the unencrypted document back; redo the protected one.
  ASSERT_TRUE(apply_history_step(engine_.ctx, id, false));
  // Document state and security info are separate answers, so both are checked after the undo:
  // each must follow the restored bytes.
  EXPECT_FALSE(document_state(engine_.ctx, id)->encrypted);
  EXPECT_FALSE(info(id).encrypted);
  ASSERT_TRUE(apply_history_step(engine_.ctx, id, true));
  EXPECT_TRUE(info(id).encrypted);
}

TEST_F(Security, PermissionsPasswordOnly) {
  uint32_t id = open_plain();
  SecurityOptions o;
  o.permissions_password = "boss";
  o.allow_copy = false;
  auto state = apply_security(engine_.ctx, id, o);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(state->encrypted);
  // With no open password given, the permissions password becomes the held one, so the session
  // keeps full rights over the document it has just restricted.
  EXPECT_EQ(doc(id).password, "boss");
  auto shown = qpdf_show(bytes_of(id), "");
  // Copying is the flag worth 16. Clearing it from the unrestricted value gives -4 - 16 = -20.
  EXPECT_NE(shown.find("P = -20"), std::string::npos) << shown;
  EXPECT_NE(shown.find("user password"), std::string::npos) << shown;  // opens without a password
  auto i = info(id);
  EXPECT_TRUE(i.has_open_password);
  // Copying is withheld in the file, yet the rights reported here are those of the held password,
  // and the owner is not bound by the flags.
  EXPECT_TRUE(i.permissions.full());  // the held password is the owner password
}

TEST_F(Security, OwnerPasswordIsNeededWhenTheHeldOneIsRestricted) {
  // Revision 2, user "123" (print only), owner "abc".
  uint32_t id = engine_.open_file(test::real_fixture("Fpdf_SetProtection.pdf"), "123");
  auto i = info(id);
  EXPECT_EQ(i.method, "40bit");
  EXPECT_TRUE(i.permissions.print);
  EXPECT_FALSE(i.permissions.copy);
  // Lacking full rights is what makes the attempts below need proof of ownership. Opening the file
  // with a valid password is not enough to change its protection.
  EXPECT_FALSE(i.permissions.full());

  SecurityOptions o;
  o.open_password = "new";
  // The same options are tried four times with only current_password changing. Leaving it out
  // gives its own code, so a caller can tell a missing owner password from a wrong one.
  EXPECT_EQ(apply_security(engine_.ctx, id, o).error().code, "OWNER_PASSWORD_REQUIRED");
  o.current_password = "123";
  // "123" does open this file, but as the user password. It proves no ownership and is refused
  // with the same code as a password that matches nothing.
  EXPECT_EQ(apply_security(engine_.ctx, id, o).error().code, "PASSWORD_INCORRECT");
  o.current_password = "wrong";
  EXPECT_EQ(apply_security(engine_.ctx, id, o).error().code, "PASSWORD_INCORRECT");
  o.current_password = "abc";
  auto state = apply_security(engine_.ctx, id, o);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(info(id).method, "aes256");  // never the old revision
  EXPECT_TRUE(info(id).permissions.full());
  EXPECT_EQ(doc(id).password, "new");
  // The password used at opening stays in the list and the new one is appended after it. "abc"
  // served to authorize the change and is not kept.
  EXPECT_EQ(doc(id).passwords, (std::vector<std::string>{"123", "new"}));  // never the proof
}

TEST_F(Security, RemovingEncryption) {
  uint32_t id = engine_.open_file(test::real_fixture("libreoffice-writer-password.pdf"), "openpassword");
  EXPECT_EQ(info(id).method, "128bit");
  // Default options ask for no protection. On an encrypted document that means removal, while on a
  // plain one the same options are refused as NOT_ENCRYPTED. No current password is passed here,
  // so the held one suffices.
  auto state = apply_security(engine_.ctx, id, SecurityOptions{});
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_FALSE(state->encrypted);
  EXPECT_FALSE(doc(id).password);
  // Loading with no password at all shows that the saved bytes are readable as they are, not
  // merely that the engine has forgotten its password.
  auto model = model::load_object_model(bytes_of(id), std::nullopt);
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->security);
  EXPECT_NE(qpdf_show(bytes_of(id), "").find("File is not encrypted"), std::string::npos);
  // Undo has to restore the encrypted document even though its password was dropped from the
  // current state by the removal.
  ASSERT_TRUE(apply_history_step(engine_.ctx, id, false));
  EXPECT_TRUE(info(id).encrypted);
  EXPECT_TRUE(document_state(engine_.ctx, id)->encrypted);
}

TEST_F(Security, FileIdentifierSurvives) {
  // The file is built by hand so that its trailer has a known /ID pair to compare with after
  // encryption and saving.
  uint32_t id = engine_.open(test::pdf_from_objects(
      {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}},
      "/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <FFEEDDCCBBAA99887766554433221100>]"));
  SecurityOptions o;
  o.open_password = "pw";
  ASSERT_TRUE(apply_security(engine_.ctx, id, o));
  auto model = model::load_object_model(bytes_of(id), "pw");
  ASSERT_TRUE(model);
  const model::Object* file_id = model->trailer.get("ID");
  // Fatal, because the next check dereferences the array. A missing /ID would otherwise crash the
  // test instead of failing it.
  ASSERT_TRUE(file_id && file_id->as_array());
  // PDFium renews the second string whenever it saves; the first one stays.
  EXPECT_EQ(file_id->as_array()->items[0].as_string()->bytes,
            std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
}

TEST(SecurityCommands, ThroughTheRouter) {
  test::TempDir dir;
  test::write_file(dir / "a.pdf", test::pdf_with_text_pages(1));
  test::Harness h;
  uint32_t id = h.open(dir / "a.pdf");
  Answer info = h.call("pdf_security_info", {{"doc", id}});
  EXPECT_EQ(info.value["fullAccess"], true);
  EXPECT_EQ(h.call("pdf_security_apply", {{"doc", id}, {"options", Json::object()}}).code(), "NOT_ENCRYPTED");
  // Options may also come as an array read by position. The false in fourth place is the copy
  // permission, which the reopened file shows as canCopy false while canPrint stays true.
  Answer applied = h.call("pdf_security_apply",
                          {{"doc", id}, {"options", Json::parse(R"(["open", "owner", true, false, true, null])")}});
  ASSERT_TRUE(applied.ok()) << applied.value.dump();
  EXPECT_EQ(applied.value["encrypted"], true);
  EXPECT_EQ(applied.value["undoLabel"], "security");
  Answer after = h.call("pdf_security_info", {{"doc", id}});
  EXPECT_EQ(after.value["method"], "aes256");
  EXPECT_EQ(after.value["canCopy"], true);  // the held password is the owner password
  // Saved and opened again with the user password: copying is withheld.
  ASSERT_TRUE(h.call("pdf_save_as", {{"doc", id}, {"path", (dir / "b.pdf").string()}}).ok());
  // The saved file becomes a second document with its own id, so the restricted view is read
  // beside the first document, which still holds the owner password.
  uint32_t reopened = h.open(dir / "b.pdf", "open");
  Answer user_view = h.call("pdf_security_info", {{"doc", reopened}});
  EXPECT_EQ(user_view.value["canCopy"], false);
  EXPECT_EQ(user_view.value["canPrint"], true);
  EXPECT_EQ(user_view.value["fullAccess"], false);

  // Arguments of the wrong type are rejected before any security rule applies. The answer is then
  // of the Rejected kind and its value a plain string, not an error with a code.
  Answer bad = h.call("pdf_security_apply", {{"doc", id}, {"options", Json::parse(R"({"allowPrint": "yes"})")}});
  EXPECT_EQ(bad.kind, Answer::Kind::Rejected);
  EXPECT_TRUE(bad.value.is_string());
  // Seven entries where the array form above has six: surplus positions are rejected rather than
  // ignored.
  EXPECT_EQ(h.call("pdf_security_apply",
                   {{"doc", id}, {"options", Json::parse(R"([null, null, true, true, true, null, 1])")}})
                .kind,
            Answer::Kind::Rejected);
  EXPECT_EQ(h.call("pdf_security_info", {{"doc", 99}}).code(), "DOCUMENT_NOT_FOUND");
}

// Passwords count up to 127 bytes, as the standard security handler reads
// them: a longer one encrypts, and it opens what it encrypted.
TEST(SecurityCommands, LongPasswordsAreCutAt127Bytes) {
  test::TempDir dir;
  test::write_file(dir / "a.pdf", test::pdf_with_text_pages(1));
  // The long password is 73 bytes over the limit, and cut is exactly the part that counts. Both
  // are plain ASCII, so bytes and characters agree here.
  const std::string long_password(200, 'p');
  const std::string cut(127, 'p');
  test::Harness h;
  uint32_t id = h.open(dir / "a.pdf");
  Answer applied = h.call("pdf_security_apply", {{"doc", id}, {"options", {{"openPassword", long_password}}}});
  ASSERT_TRUE(applied.ok()) << applied.value.dump();
  ASSERT_TRUE(h.call("pdf_save_as", {{"doc", id}, {"path", (dir / "ours.pdf").string()}}).ok());
  // qpdf, which cuts the same way, opens it with the long password and with its first 127 bytes.
  for (const std::string& password : {long_password, cut}) {
    // The password goes to the shell unquoted, which works because it is nothing but the letter p.
    // The output is discarded, as the exit status alone decides.
    EXPECT_EQ(test::run_command("qpdf --check --password=" + password + " " + (dir / "ours.pdf").string() +
                                " >/dev/null 2>&1")
                  .status,
              0);
  }
  for (const std::string& password : {long_password, cut}) {
    Answer opened = h.call("pdf_open", {{"path", (dir / "ours.pdf").string()}, {"password", password}});
    EXPECT_TRUE(opened.ok()) << password.size() << ": " << opened.value.dump();
  }
  // One byte short of the limit, 126 in all, must fail. This shows that the full 127 bytes count
  // and that the cut is not made earlier.
  EXPECT_EQ(h.call("pdf_open", {{"path", (dir / "ours.pdf").string()}, {"password", cut.substr(1)}}).code(),
            "PASSWORD_INCORRECT");
}

// What the person types, and the bytes revision 6 hashes for it.
struct TypedPassword {
  const char* what;
  std::string typed, prepared;
};

std::vector<TypedPassword> typed_passwords() {
  std::string a_umlaut_64, a_umlaut_63;
  // Each a-umlaut takes two bytes in UTF-8, so 64 of them make 128 bytes, one more than the limit.
  for (int i = 0; i < 64; ++i) a_umlaut_64 += "\xC3\xA4";
  // A cut at 127 would split the last character. The expected form stops at the character boundary
  // before it: 126 bytes, or 63 whole characters.
  a_umlaut_63 = a_umlaut_64.substr(0, 126);
  // The rows cover what preparation does: compatibility forms become plain letters, a no-break
  // space becomes a space, a soft hyphen vanishes, and a letter followed by a combining mark is
  // composed into one character. The last row tests the length limit.
  return {
      {"fullwidth", "\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93", "pass"},
      {"no-break space", "pa\xC2\xA0ss", "pa ss"},
      {"soft hyphen", "pa\xC2\xADss", "pass"},
      {"NFD", "pa\xCC\x88ssw" "o\xCC\x88rd", "p\xC3\xA4ssw\xC3\xB6rd"},
      {"64 x a-umlaut", a_umlaut_64, a_umlaut_63},
  };
}

// qpdf run on the file with the password bytes exactly (through a file, so
// that no shell reads them).
test::CommandResult qpdf_with(const std::filesystem::path& file, const std::string& password,
                              const std::string& what) {
  // The password file sits beside the PDF and is rewritten on each call, so calls on the same PDF
  // must not overlap.
  const std::filesystem::path password_file = file.string() + ".pw";
  test::write_file(password_file, password);
  return test::run_command("qpdf " + what + " --password-file='" + password_file.string() + "' '" + file.string() +
                           "' 2>&1");
}

// Protected with a typed password, saved, and opened again with the same
// text: the file holds the password SASLprep makes of it (qpdf, which does
// not prepare passwords, opens it with those bytes), and what is typed
// opens it, as the open and as the permissions password alike.
TEST(SecurityCommands, TypedPasswordsOpenWhatTheyProtect) {
  test::TempDir dir;
  test::write_file(dir / "a.pdf", test::pdf_with_text_pages(1));
  test::Harness h;
  // Numbers the saved files, so that each pairing of password and role writes its own file and
  // none is overwritten.
  int n = 0;
  for (const TypedPassword& c : typed_passwords()) {
    for (const bool permissions : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (permissions ? " as the permissions password" : " as the open password"));
      uint32_t id = h.open(dir / "a.pdf");
      // The permissions variant also withholds copying, which makes the restriction visible both
      // in qpdf's P value and in canCopy when the file is opened without a password.
      Json options = permissions ? Json{{"permissionsPassword", c.typed}, {"allowCopy", false}}
                                 : Json{{"openPassword", c.typed}};
      Answer applied = h.call("pdf_security_apply", {{"doc", id}, {"options", options}});
      ASSERT_TRUE(applied.ok()) << applied.value.dump();
      const std::filesystem::path saved = dir / ("protected-" + std::to_string(n++) + ".pdf");
      ASSERT_TRUE(h.call("pdf_save_as", {{"doc", id}, {"path", saved.string()}}).ok());
      // Closed before the file is read back, so what follows works on a document opened afresh
      // with the typed text and not on the session that set the password.
      EXPECT_TRUE(h.call("pdf_close", {{"doc", id}}).ok());

      // The second run of qpdf happens only when the check fails, since GoogleTest evaluates the
      // streamed message just for failures.
      EXPECT_EQ(qpdf_with(saved, c.prepared, "--check").status, 0) << qpdf_with(saved, c.prepared, "--check").output;
      const std::string shown = qpdf_with(saved, c.prepared, "--show-encryption").output;
      EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
      EXPECT_NE(shown.find(permissions ? "P = -20" : "P = -4"), std::string::npos) << shown;

      Answer opened = h.call("pdf_open", {{"path", saved.string()}, {"password", c.typed}});
      ASSERT_TRUE(opened.ok()) << opened.value.dump();
      const uint32_t reopened = opened.value["id"].get<uint32_t>();
      EXPECT_EQ(opened.value["encrypted"], true);
      // Full access is expected in both roles: a lone open password also serves as the owner
      // password, and the permissions password is the owner's by definition.
      EXPECT_EQ(h.call("pdf_security_info", {{"doc", reopened}}).value["fullAccess"], true);
      EXPECT_TRUE(h.call("pdf_close", {{"doc", reopened}}).ok());
      if (!permissions) {
        // An open password leaves no way in without it, so this variant ends here.
        // PASSWORD_REQUIRED is distinct from PASSWORD_INCORRECT, which answers a wrong password.
        EXPECT_EQ(h.call("pdf_open", {{"path", saved.string()}}).code(), "PASSWORD_REQUIRED");
        continue;
      }
      // Opened without a password, copying is withheld; the typed
      // permissions password proves the owner, and protection comes off.
      uint32_t restricted = h.open(saved);
      EXPECT_EQ(h.call("pdf_security_info", {{"doc", restricted}}).value["canCopy"], false);
      // Only the proof is given and no new password, so the request means removal. It succeeds
      // although this session was opened with restricted rights.
      Answer removed =
          h.call("pdf_security_apply", {{"doc", restricted}, {"options", {{"currentPassword", c.typed}}}});
      ASSERT_TRUE(removed.ok()) << removed.value.dump();
      EXPECT_EQ(removed.value["encrypted"], false);
      EXPECT_TRUE(h.call("pdf_close", {{"doc", restricted}}).ok());
    }
  }
}

// A password SASLprep forbids is refused before anything is written, with a
// sentence that names the character; the document stays as it was.
TEST(SecurityCommands, ForbiddenPasswordsAreRefusedNamingTheCharacter) {
  test::TempDir dir;
  test::write_file(dir / "a.pdf", test::pdf_with_text_pages(1));
  test::Harness h;
  uint32_t id = h.open(dir / "a.pdf");
  // The complete state is kept and compared after all refusals, so a changed revision, label or
  // dirty mark that it reports would be noticed.
  const Json before = h.call("pdf_state", {{"doc", id}}).value;
  struct Case {
    Json options;
    const char* named;
  };
  // In order: a control character, an unassigned code point, Hebrew mixed with Latin letters, and
  // a soft hyphen that leaves nothing once removed. The third shows that an acceptable open
  // password does not excuse a bad permissions password. Its literal is split because "\x91ab"
  // would be read as one hex escape.
  const Case cases[] = {
      {{{"openPassword", "ab\x07"}}, "U+0007"},
      {{{"permissionsPassword", "x\xCD\xB8y"}, {"allowPrint", false}}, "U+0378"},
      {{{"openPassword", "fine"}, {"permissionsPassword", "\xD7\x90\xD7\x91" "ab"}}, "U+05D0"},
      {{{"openPassword", "\xC2\xAD"}}, "U+00AD"},
  };
  for (const Case& c : cases) {
    Answer refused = h.call("pdf_security_apply", {{"doc", id}, {"options", c.options}});
    EXPECT_EQ(refused.code(), "ENCRYPT_FAILED") << refused.value.dump();
    // Only the code point is searched for, so the sentence around it can be reworded without
    // breaking the test.
    EXPECT_NE(refused.value["message"].get<std::string>().find(c.named), std::string::npos) << refused.value.dump();
  }
  EXPECT_EQ(h.call("pdf_state", {{"doc", id}}).value, before);
}

}  // namespace
}  // namespace qv
