// Files whose attachments alone are encrypted: strings and streams stand in
// the clear (/StmF and /StrF Identity) and the embedded file is encrypted by a
// crypt filter of its own, which only the password opens. Such a file is
// edited without the password, and opened with it, and what the password
// opens stays as it was; qpdf judges the files written.

#include <gtest/gtest.h>

#include <algorithm>

#include "pdf/model/file_id.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/security_handler.h"
#include "pdf/model/stream_compress.h"
#include "support/harness.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

using model::Array;
using model::Dictionary;
using model::Object;

constexpr char kAttachment[] = "The attachment's own text, which only the password reads.\n";
constexpr char kPassword[] = "attachment";

// The attachment as qpdf shows it with `password` (its output, errors too).
test::CommandResult shown_attachment(const std::filesystem::path& pdf, const std::string& password) {
  return test::run_command("qpdf --password='" + password + "' --show-attachment=note.txt '" + pdf.string() +
                           "' 2>&1");
}

// Two text pages and one attached file, "note.txt", encrypted with AES-256
// by the crypt filter its own /Crypt filter stage names; the encrypted
// embedded file is `embedded_filter` (false: by the dictionary's /EFF alone).
std::vector<uint8_t> attachment_encrypted_pdf(bool embedded_filter = true) {
  auto model = model::load_object_model(test::pdf_with_text_pages(2), std::nullopt);
  EXPECT_TRUE(model);
  if (!model) return {};
  model::Stream file;
  file.dict.set("Type", Object::name("EmbeddedFile"));
  if (embedded_filter) {
    file.dict.set("Filter", Object(Array{{Object::name("Crypt"), Object::name("FlateDecode")}}));
    file.dict.set("DecodeParms", Object(Array{{Object(Dictionary{{"Name", Object::name("StdCF")}}), Object()}}));
  } else {
    file.dict.set("Filter", Object::name("FlateDecode"));
  }
  const std::string text = kAttachment;
  file.content = *model::deflate_smallest(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  const model::ObjectId file_id = model->add_object(Object(std::move(file)));
  const model::ObjectId spec = model->add_object(Object(Dictionary{
      {"Type", Object::name("Filespec")},
      {"F", Object::string("note.txt")},
      {"UF", Object::string("note.txt")},
      {"EF", Object(Dictionary{{"F", Object::reference(file_id)}})}}));
  Dictionary* catalog = model->get_mut(*model->trailer.get("Root")->as_reference())->as_dict();
  // The first page shows the same file as an attachment annotation.
  const model::ObjectId annotation = model->add_object(Object(Dictionary{
      {"Type", Object::name("Annot")},
      {"Subtype", Object::name("FileAttachment")},
      {"Rect", Object(Array{{Object::integer(20), Object::integer(20), Object::integer(40), Object::integer(40)}})},
      {"FS", Object::reference(spec)}}));
  model->get_mut(model::page_ids(*model)[0])->as_dict()->set("Annots", Object(Array{{Object::reference(annotation)}}));
  Dictionary tree{{"Names", Object(Array{{Object::string("note.txt"), Object::reference(spec)}})}};
  catalog->set("Names", Object(Dictionary{{"EmbeddedFiles", Object(std::move(tree))}}));
  ensure_file_id(*model);
  auto state = model::build_r6_security_state(kPassword, "owner of it", -4, std::string(32, 'k'));
  EXPECT_TRUE(state);
  if (!state) return {};
  state->stream_method = state->string_method = model::CryptMethod::identity;
  Dictionary& dict = state->encrypt_dictionary;
  dict.set("StmF", Object::name("Identity"));
  dict.set("StrF", Object::name("Identity"));
  dict.set("EFF", Object::name("StdCF"));
  dict.get_mut("CF")->as_dict()->get_mut("StdCF")->as_dict()->set("AuthEvent", Object::name("EFOpen"));
  model->security = std::move(*state);
  auto written = model::write_pdf(*model);
  EXPECT_TRUE(written);
  return written ? std::move(*written) : std::vector<uint8_t>();
}

class AttachmentCrypt : public ::testing::Test {
 protected:
  // Opens the fixture, written to `name`, with `password`.
  uint32_t open(const std::string& name, const std::string& password = "", bool embedded_filter = true) {
    test::write_file(dir_ / name, attachment_encrypted_pdf(embedded_filter));
    return h_.open(dir_ / name, password);
  }
  void ok(const std::string& cmd, Json args) {
    test::Answer a = h_.call(cmd, std::move(args));
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
  }
  void add_note(uint32_t doc) {
    ok("pdf_annotate_add", {{"doc", doc},
                            {"page", 0},
                            {"spec", {{"kind", "note"}, {"rect", {{"x", 20}, {"y", 20}, {"w", 20}, {"h", 20}}}}}});
  }
  std::filesystem::path save(uint32_t doc, const std::string& name) {
    ok("pdf_save_as", {{"doc", doc}, {"path", (dir_ / name).string()}});
    return dir_ / name;
  }
  // The file stands for qpdf with `password`, and the attachment reads as written.
  static void expect_attachment_kept(const std::filesystem::path& pdf, const std::string& password = kPassword) {
    auto check = test::run_command("qpdf --password='" + password + "' --check '" + pdf.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << pdf << "\n" << check.output;
    auto shown = shown_attachment(pdf, password);
    EXPECT_EQ(shown.status, 0) << pdf;
    EXPECT_EQ(shown.output, kAttachment) << pdf;
  }
  // How many annotations the first page's /Annots holds (the attachment's
  // own and the notes added), as qpdf reads the file with the password (-1
  // where it does not read).
  static int annotations_on_first_page(const std::filesystem::path& pdf) {
    const std::string options = "qpdf --password='" + std::string(kPassword) + "' ";
    auto pages = test::run_command(options + "--json --json-key=pages '" + pdf.string() + "'");
    Json json = Json::parse(pages.output, nullptr, false);
    if (json.is_discarded() || json["pages"].empty()) return -1;
    const std::string page = json["pages"][0]["object"];
    auto shown = test::run_command(options + "--show-object='" + page + "' '" + pdf.string() + "'");
    const size_t annots = shown.output.find("/Annots [");
    if (annots == std::string::npos) return 0;
    const std::string items = shown.output.substr(annots, shown.output.find(']', annots) - annots);
    return static_cast<int>(std::count(items.begin(), items.end(), 'R'));
  }

  test::TempDir dir_;
  test::Harness h_;
};

TEST_F(AttachmentCrypt, TheWriterEncryptsAStreamAsItsOwnCryptFilterSays) {
  for (const bool embedded_filter : {true, false}) {
    const auto path = dir_ / (embedded_filter ? "own.pdf" : "default.pdf");
    test::write_file(path, attachment_encrypted_pdf(embedded_filter));
    expect_attachment_kept(path);
    // Without the password qpdf refuses the file, as it refuses any other.
    EXPECT_NE(shown_attachment(path, "").status, 0);
  }
}

TEST_F(AttachmentCrypt, EditsWithoutThePasswordKeepTheAttachmentEncrypted) {
  const uint32_t doc = open("a.pdf");
  add_note(doc);
  ok("pdf_pages_rotate", {{"doc", doc}, {"pages", {1}}, {"degrees", 90}});
  const auto optimised = dir_ / "optimised.pdf";
  auto job = h_.start("pdf_optimize_start", {{"doc", doc}, {"options", {{"path", optimised.string()}}}}, true);
  ASSERT_TRUE(job->wait().ok());
  auto events = job->wait_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "done") << events.back().dump();
  const auto saved = save(doc, "saved.pdf");
  for (const auto& pdf : {saved, optimised}) {
    expect_attachment_kept(pdf);
    EXPECT_EQ(annotations_on_first_page(pdf), 2) << pdf;
  }
}

TEST_F(AttachmentCrypt, EditsWithThePasswordKeepTheAttachment) {
  const uint32_t doc = open("a.pdf", kPassword);
  add_note(doc);
  const auto saved = save(doc, "saved.pdf");
  expect_attachment_kept(saved);
  EXPECT_EQ(annotations_on_first_page(saved), 2);
}

// Encrypting anew needs the key the attachment is encrypted with: the
// current password gives it.
TEST_F(AttachmentCrypt, NewPasswordsNeedTheCurrentOne) {
  const uint32_t doc = open("a.pdf");
  auto apply = [&](Json options) {
    return h_.call("pdf_security_apply", {{"doc", doc}, {"options", std::move(options)}});
  };
  EXPECT_EQ(apply({{"openPassword", "new"}}).code(), "OWNER_PASSWORD_REQUIRED");
  EXPECT_EQ(apply({{"openPassword", "new"}, {"currentPassword", "wrong"}}).code(), "PASSWORD_INCORRECT");
  ASSERT_TRUE(apply({{"openPassword", "new"}, {"currentPassword", kPassword}}).ok());
  expect_attachment_kept(save(doc, "saved.pdf"), "new");
}

// Taking the encryption away decrypts the attachment and takes out the
// crypt filter stage that named the key: another reader (poppler) reads it
// without a complaint.
TEST_F(AttachmentCrypt, RemovingTheEncryptionTakesOutTheCryptFilters) {
  const uint32_t doc = open("a.pdf", kPassword);
  ok("pdf_security_apply", {{"doc", doc}, {"options", {{"currentPassword", kPassword}}}});
  const auto saved = save(doc, "saved.pdf");
  expect_attachment_kept(saved, "");
  const auto bytes = test::read_file(saved);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("/Crypt"), std::string::npos);
  auto detached = test::run_command("pdfdetach -save 1 -o '" + (dir_ / "note.txt").string() + "' '" +
                                    saved.string() + "' 2>&1");
  EXPECT_EQ(detached.status, 0);
  EXPECT_EQ(detached.output, "");
  const auto note = test::read_file(dir_ / "note.txt");
  EXPECT_EQ(std::string(note.begin(), note.end()), kAttachment);
}

// Pages taken into another file carry the attachment their annotation
// shows decrypted, read by poppler; without the password that decrypts it
// nothing could carry it, and taking them is refused. A page that does not
// reach it is taken as it is.
TEST_F(AttachmentCrypt, PagesTakenElsewhereCarryTheAttachmentDecrypted) {
  auto detached = [&](const std::filesystem::path& pdf) {
    const auto out = dir_ / "detached.txt";
    std::filesystem::remove(out);
    auto r = test::run_command("pdfdetach -save 1 -o '" + out.string() + "' '" + pdf.string() + "' 2>&1");
    EXPECT_EQ(r.output, "") << pdf;
    const auto bytes = test::read_file(out);
    return std::string(bytes.begin(), bytes.end());
  };
  auto expect_clean = [](const std::filesystem::path& pdf) {
    auto check = test::run_command("qpdf --check '" + pdf.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << pdf << "\n" << check.output;
  };
  const uint32_t keyed = open("a.pdf", kPassword);
  const auto extracted = dir_ / "extracted.pdf";
  ok("pdf_pages_extract", {{"doc", keyed}, {"pages", {0}}, {"path", extracted.string()}});
  expect_clean(extracted);
  EXPECT_EQ(detached(extracted), kAttachment);

  const auto plain = dir_ / "plain.pdf";
  test::write_file(plain, test::pdf_with_text_pages(1));
  const uint32_t receiving = h_.open(plain);
  ok("pdf_pages_insert_files", {{"doc", receiving}, {"at", 1}, {"paths", {(dir_ / "a.pdf").string()}},
                                {"password", kPassword}});
  const auto inserted = save(receiving, "inserted.pdf");
  expect_clean(inserted);
  EXPECT_EQ(detached(inserted), kAttachment);

  const uint32_t unkeyed = open("b.pdf");
  auto code = [&](const std::string& cmd, Json args) { return h_.call(cmd, std::move(args)).code(); };
  EXPECT_EQ(code("pdf_pages_extract", {{"doc", unkeyed}, {"pages", {0}}, {"path", (dir_ / "x.pdf").string()}}),
            "PASSWORD_REQUIRED");
  EXPECT_EQ(code("pdf_merge_files", {{"paths", {(dir_ / "b.pdf").string(), plain.string()}},
                                     {"path", (dir_ / "merged.pdf").string()}}),
            "PASSWORD_REQUIRED");
  EXPECT_EQ(code("pdf_pages_insert_files",
                 {{"doc", receiving}, {"at", 0}, {"paths", {(dir_ / "b.pdf").string()}}}),
            "PASSWORD_REQUIRED");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.pdf"));
  const auto second = dir_ / "second.pdf";
  ok("pdf_pages_extract", {{"doc", unkeyed}, {"pages", {1}}, {"path", second.string()}});
  expect_clean(second);
}

// An embedded file without a crypt filter of its own is decrypted by the
// default for streams (qpdf and other readers ignore /EFF there), and
// readers that follow /EFF would not read it as plain data: without the
// password an edit through the objects is refused rather than risk it.
TEST_F(AttachmentCrypt, AnAttachmentWithoutItsOwnFilterIsEditedOnlyWithThePassword) {
  const uint32_t doc = open("a.pdf", "", false);
  test::Answer a = h_.call("pdf_annotate_add", {{"doc", doc}, {"page", 0}, {"spec", {{"kind", "note"}}}});
  EXPECT_FALSE(a.ok());
  const uint32_t keyed = open("b.pdf", kPassword, false);
  add_note(keyed);
  const auto saved = save(keyed, "saved.pdf");
  expect_attachment_kept(saved);
  EXPECT_EQ(annotations_on_first_page(saved), 2);
}

}  // namespace
}  // namespace qv
