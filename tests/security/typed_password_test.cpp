// A protected file opened by the password as typed on every road a password
// comes in by: opening, inserting its pages into another document, and
// comparing it as the second document. The files are ours (protected through
// pdf_security_apply, which prepares the password) and qpdf's, which keeps
// revision-6 passwords as typed and converts older ones to PDFDocEncoding.

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

using test::Answer;

const std::string kFullwidth = "\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93";  // ｐａｓｓ
const std::string kNfd = "pa\xCC\x88ssw" "o\xCC\x88rd";                           // pässwörd, decomposed
const std::string kEuro = "\xC3\xA4\xE2\x82\xAC";                                  // ä€

class PasswordRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir_ / "plain.pdf", test::text_pdf({{"alpha beta"}, {"gamma delta"}}));
  }
  // The plain file protected through the command road with an open password.
  std::filesystem::path protected_by_us(const std::string& typed) {
    const std::filesystem::path out = dir_ / ("ours-" + std::to_string(made_++) + ".pdf");
    uint32_t id = h_.open(dir_ / "plain.pdf");
    Answer applied = h_.call("pdf_security_apply", {{"doc", id}, {"options", {{"openPassword", typed}}}});
    EXPECT_TRUE(applied.ok()) << applied.value.dump();
    EXPECT_TRUE(h_.call("pdf_save_as", {{"doc", id}, {"path", out.string()}}).ok());
    EXPECT_TRUE(h_.call("pdf_close", {{"doc", id}}).ok());
    return out;
  }
  // The plain file encrypted by qpdf with the user password as given.
  std::filesystem::path protected_by_qpdf(const std::string& user, const std::string& how) {
    const std::filesystem::path out = dir_ / ("qpdf-" + std::to_string(made_++) + ".pdf");
    auto r = test::run_command("qpdf --allow-weak-crypto --encrypt '" + user + "' 'owner' " + how + " -- '" +
                               (dir_ / "plain.pdf").string() + "' '" + out.string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }
  // Every protected file of the table, with the text that opens it.
  std::vector<std::pair<std::filesystem::path, std::string>> files() {
    return {{protected_by_us(kFullwidth), kFullwidth},
            {protected_by_us(kNfd), kNfd},
            // Revision 6 with the fullwidth bytes themselves: the prepared
            // form fails, the text as typed opens it.
            {protected_by_qpdf(kFullwidth, "256"), kFullwidth},
            // Revision 4: the password in PDFDocEncoding (€ is 0xA0 there,
            // which Latin-1 lacks).
            {protected_by_qpdf(kEuro, "128 --use-aes=y"), kEuro}};
  }

  test::TempDir dir_;
  test::Harness h_;
  int made_ = 0;
};

TEST_F(PasswordRoads, Opens) {
  for (const auto& [file, typed] : files()) {
    SCOPED_TRACE(file.filename().string());
    Answer wrong = h_.call("pdf_open", {{"path", file.string()}, {"password", "wrong"}});
    EXPECT_EQ(wrong.code(), "PASSWORD_INCORRECT");
    Answer opened = h_.call("pdf_open", {{"path", file.string()}, {"password", typed}});
    ASSERT_TRUE(opened.ok()) << opened.value.dump();
    EXPECT_EQ(opened.value["pageCount"], 2);
    const uint32_t id = opened.value["id"].get<uint32_t>();
    // An edit and a save read the bytes again with the password the
    // document keeps.
    ASSERT_TRUE(h_.call("pdf_pages_rotate", {{"doc", id}, {"pages", {0}}, {"degrees", 90}}).ok());
    const std::filesystem::path saved = dir_ / ("saved-" + file.filename().string());
    ASSERT_TRUE(h_.call("pdf_save_as", {{"doc", id}, {"path", saved.string()}}).ok());
    Answer again = h_.call("pdf_open", {{"path", saved.string()}, {"password", typed}});
    ASSERT_TRUE(again.ok()) << again.value.dump();
    EXPECT_EQ(again.value["encrypted"], true);
  }
}

TEST_F(PasswordRoads, InsertsTheFilesPages) {
  for (const auto& [file, typed] : files()) {
    SCOPED_TRACE(file.filename().string());
    uint32_t doc = h_.open(dir_ / "plain.pdf");
    Json args = {{"doc", doc}, {"at", 1}, {"paths", {file.string()}}, {"password", "wrong"}};
    EXPECT_EQ(h_.call("pdf_pages_insert_files", args).code(), "PASSWORD_INCORRECT");
    args["password"] = typed;
    Answer inserted = h_.call("pdf_pages_insert_files", args);
    ASSERT_TRUE(inserted.ok()) << inserted.value.dump();
    EXPECT_EQ(inserted.value["inserted"], 2);
    EXPECT_EQ(inserted.value["state"]["pageCount"], 4);
    EXPECT_TRUE(h_.call("pdf_close", {{"doc", doc}}).ok());
  }
}

TEST_F(PasswordRoads, ComparesWithTheFile) {
  for (const auto& [file, typed] : files()) {
    SCOPED_TRACE(file.filename().string());
    uint32_t a = h_.open(dir_ / "plain.pdf");
    uint32_t b = h_.open(file, typed);
    auto record = h_.start("pdf_compare_start", {{"a", a}, {"b", b}}, true);
    Answer started = record->wait();
    ASSERT_TRUE(started.ok()) << started.value.dump();
    std::vector<Json> events = record->wait_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "done") << events.back().dump();
    EXPECT_TRUE(events.back()["result"]["changes"].empty()) << events.back().dump();
    EXPECT_TRUE(h_.call("pdf_close", {{"doc", a}}).ok());
    EXPECT_TRUE(h_.call("pdf_close", {{"doc", b}}).ok());
  }
}

}  // namespace
}  // namespace qv
