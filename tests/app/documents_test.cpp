// Opening, editing, saving and closing real documents through the router.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/harness.h"
#include "support/pdf_builder.h"

namespace qv {
namespace {

TEST(Documents, RealMultiPageDocumentRoundTrip) {
  test::Harness h;
  test::TempDir out;
  uint32_t id = h.open(test::real_fixture("pdflatex-4-pages.pdf"));
  auto s = h.call("pdf_state", {{"doc", id}}).value;
  EXPECT_EQ(s["pageCount"], 4);
  EXPECT_EQ(s["revision"], 1);
  EXPECT_EQ(s["dirty"], false);
  EXPECT_EQ(s["undoLabel"], nullptr);
  auto r = h.call("pdf_pages_rotate", {{"doc", id}, {"pages", {1}}, {"degrees", 90}}).value;
  EXPECT_EQ(r["undoLabel"], "rotate_pages");
  // A quarter turn swaps the sides, so the new width is the old height. Pages are counted from 0.
  EXPECT_EQ(r["pageSizes"][1][0], s["pageSizes"][1][1]);
  EXPECT_EQ(h.call("pdf_undo", {{"doc", id}}).value["redoLabel"], "rotate_pages");
  // Undo and redo add revisions instead of going back to old numbers: open is 1, rotate 2, undo 3
  // and redo 4.
  EXPECT_EQ(h.call("pdf_redo", {{"doc", id}}).value["revision"], 4);
  // Saving under a new name moves the document to it: the plain save below writes to copy.pdf, not
  // back to the fixture.
  auto saved = h.call("pdf_save_as", {{"doc", id}, {"path", (out / "copy.pdf").string()}}).value;
  EXPECT_EQ(saved["name"], "copy.pdf");
  EXPECT_EQ(saved["dirty"], false);
  EXPECT_EQ(h.call("pdf_save", {{"doc", id}}).value["path"], (out / "copy.pdf").string());
  EXPECT_EQ(h.call("pdf_close", {{"doc", id}}).value, Json(true));
  // Closing an id that is no longer open is answered with false rather than an error code.
  EXPECT_EQ(h.call("pdf_close", {{"doc", id}}).value, Json(false));
  EXPECT_EQ(h.call("pdf_state", {{"doc", id}}).code(), "DOCUMENT_NOT_FOUND");
  uint32_t again = h.open(out / "copy.pdf");
  // Read back from disk, so the turn must be in the file and not just in the state of the open
  // document.
  EXPECT_EQ(h.call("pdf_state", {{"doc", again}}).value["pageSizes"][1], r["pageSizes"][1]);
}

TEST(Documents, OpeningBadFilesAnswersTheirCodes) {
  test::Harness h;
  test::TempDir dir;
  test::write_file(dir / "text.pdf", std::string("hello, not a pdf"));
  test::write_file(dir / "empty.pdf", std::string());
  // A well-formed PDF that is refused for its file name extension.
  test::write_file(dir / "doc.txt", test::make_pdf());
  std::filesystem::create_directories(dir / "folder.pdf");
  {
    // The length set below is 2^31 + 1 bytes. ftruncate extends the file without writing data, so
    // it takes almost no disk space.
    int fd = ::open((dir / "huge.pdf").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 2147483649LL), 0);  // sparse: one byte over the limit
    ::close(fd);
  }
  struct Case {
    std::filesystem::path path;
    const char* password;
    const char* code;
  };
  auto enc = test::real_fixture("libreoffice-writer-password.pdf");
  // An empty password counts as none given and answers PASSWORD_REQUIRED; a non-empty one that
  // does not fit answers PASSWORD_INCORRECT.
  const Case cases[] = {
      {dir / "text.pdf", nullptr, "NOT_A_PDF"},       {dir / "empty.pdf", nullptr, "NOT_A_PDF"},
      {dir / "doc.txt", nullptr, "NOT_A_PDF"},        {dir / "folder.pdf", nullptr, "FILE_NOT_FOUND"},
      {dir / "missing.pdf", nullptr, "FILE_NOT_FOUND"}, {dir / "huge.pdf", nullptr, "FILE_TOO_LARGE"},
      {enc, nullptr, "PASSWORD_REQUIRED"},            {enc, "", "PASSWORD_REQUIRED"},
      {enc, "wrong", "PASSWORD_INCORRECT"},
  };
  for (const auto& c : cases) {
    Json args = {{"path", c.path.string()}};
    // A null password leaves the argument out, which is a different request from sending an empty
    // string.
    if (c.password) args["password"] = c.password;
    EXPECT_EQ(h.call("pdf_open", args).code(), c.code) << c.path;
  }
  auto ok = h.call("pdf_open", {{"path", enc.string()}, {"password", "openpassword"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value["encrypted"], true);
  // All of these fail, the encrypted ones too because no password is sent, and none may use up an
  // id before the next good open.
  for (const auto& c : cases) h.call("pdf_open", {{"path", c.path.string()}});
  auto next = h.call("pdf_open", {{"path", enc.string()}, {"password", "openpassword"}});
  EXPECT_EQ(next.value["id"], ok.value["id"].get<uint32_t>() + 1);  // failed opens in between used no id
}

TEST(Documents, OwnerPasswordOnlyFilesOpenWithoutOneAndAreEncrypted) {
  test::TempDir dir;
  test::write_file(dir / "plain.pdf", test::make_pdf());
  // An empty user password beside an owner password gives a file that opens without asking. The
  // test needs qpdf on the PATH; a non-zero exit ends it.
  std::string cmd = "qpdf --encrypt '' owner 256 -- " + (dir / "plain.pdf").string() + " " +
                    (dir / "owner.pdf").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  test::Harness h;
  auto a = h.call("pdf_open", {{"path", (dir / "owner.pdf").string()}});
  ASSERT_TRUE(a.ok()) << a.value.dump();
  // It is encrypted all the same, and every answer says so.
  EXPECT_EQ(a.value["encrypted"], true);
  const uint32_t id = a.value["id"];
  EXPECT_EQ(h.call("pdf_info", {{"doc", id}}).value["encrypted"], true);
  EXPECT_EQ(h.call("pdf_security_info", {{"doc", id}}).value["encrypted"], true);
  auto plain = h.call("pdf_open", {{"path", (dir / "plain.pdf").string()}});
  EXPECT_EQ(plain.value["encrypted"], false);
  EXPECT_EQ(h.call("pdf_info", {{"doc", plain.value["id"]}}).value["encrypted"], false);
}

TEST(Documents, AnEncryptedDocumentStaysEncryptedThroughEditAndUndo) {
  test::Harness h;
  test::TempDir out;
  uint32_t id = h.open(test::real_fixture("Fpdf_SetProtection.pdf"), "123");
  ASSERT_TRUE(h.call("pdf_pages_rotate", {{"doc", id}, {"pages", {0}}, {"degrees", 180}}).ok());
  auto undone = h.call("pdf_undo", {{"doc", id}}).value;
  // Undo switches back to earlier content, and the encrypted state must not get lost in that
  // switch.
  EXPECT_EQ(undone["encrypted"], true);
  ASSERT_TRUE(h.call("pdf_save_as", {{"doc", id}, {"path", (out / "p.pdf").string()}}).ok());
  // The copy written after the edit and the undo still asks for a password, so saving keeps the
  // encryption.
  EXPECT_EQ(h.call("pdf_open", {{"path", (out / "p.pdf").string()}}).code(), "PASSWORD_REQUIRED");
}

}  // namespace
}  // namespace qv
