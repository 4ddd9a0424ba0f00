// Pages imported from another document go on reading that document's
// objects and bytes: duplicating, inserting files and merging keep every
// source open until the receiving document no longer needs it. The files
// are checked with qpdf and poppler after the save.

#include "page_fixture.h"
#include "support/pdf_fixture.h"

namespace qv::test {
namespace {

class ImportSourcesTest : public PageCommandTest {
 protected:
  // A copy of the form file: its pages carry fields, appearances and fonts
  // that the imported pages keep referring to.
  std::filesystem::path form_copy(const std::string& name) {
    auto path = dir_ / name;
    write_file(path, read_file(real_fixture("libreoffice-form.pdf")));
    return path;
  }
  // qpdf finds no damage, poppler counts the pages and finds the form's text.
  void expect_readable(const std::filesystem::path& path, int pages) {
    std::string quoted = "'" + path.string() + "'";
    EXPECT_EQ(run_command("qpdf --check " + quoted + " >/dev/null 2>&1; echo $?").output, "0\n") << path;
    EXPECT_EQ(run_command("pdfinfo " + quoted + " | awk '/^Pages:/ {print $2}'").output, std::to_string(pages) + "\n");
    EXPECT_NE(run_command("pdftotext " + quoted + " -").output.find("Example for a Form"), std::string::npos);
  }
};

TEST_F(ImportSourcesTest, EditedDocumentStaysUsableAndSaves) {
  struct Case {
    const char* cmd;
    bool open_form;  // the edited document is the form file itself
    std::function<Json(uint32_t doc)> args;
    int pages;
  };
  const std::vector<Case> cases = {
      {"pdf_pages_duplicate", true, [](uint32_t doc) { return Json{{"doc", doc}, {"pages", {0}}}; }, 2},
      {"pdf_pages_insert_files", false,
       [this](uint32_t doc) {
         return Json{{"doc", doc}, {"at", 1}, {"paths", {form_copy("inserted.pdf").string()}}};
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    std::string name = c.cmd;
    auto path = c.open_form ? form_copy(name + ".pdf") : write_pdf(name + ".pdf", numbered_pages(2));
    uint32_t doc = h().open(path);
    ok(c.cmd, c.args(doc));
    for (uint32_t page = 0; page < 2; ++page) {
      EXPECT_TRUE(h().call("pdf_render", {{"doc", doc}, {"page", page}, {"scale", 0.5}}).ok()) << page;
      EXPECT_TRUE(h().call("pdf_page_text", {{"doc", doc}, {"page", page}}).ok()) << page;
    }
    ok("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", 90}});
    auto out = dir_ / (name + "-saved.pdf");
    ok("pdf_save_as", {{"doc", doc}, {"path", out.string()}});
    expect_readable(out, c.pages);
    ok("pdf_close", {{"doc", doc}});
  }
}

TEST_F(ImportSourcesTest, MergedFormFilesSave) {
  auto out = dir_ / "merged.pdf";
  Json merged = ok("pdf_merge_files", {{"paths", {form_copy("a.pdf").string(), form_copy("b.pdf").string()}},
                                       {"path", out.string()}});
  expect_readable(out, 2);
  uint32_t doc = merged["id"].get<uint32_t>();
  EXPECT_TRUE(h().call("pdf_render", {{"doc", doc}, {"page", 1}, {"scale", 0.5}}).ok());
}

}  // namespace
}  // namespace qv::test
