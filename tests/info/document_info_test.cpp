/*
 * Checks the record of facts about a document: its information texts, version, page count and
 * size, form flag and permissions. Small PDFs are built in memory, encrypted by qpdf where
 * permissions matter, and opened in a test engine, whose document id is then handed to the info
 * job. The pure steps, version text and permission bits, are also tested alone with tables. The
 * last test takes real files through the router and reads the JSON answer.
 */
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/json.h"
#include "pdf/info/document_info.h"
#include "support/engine_support.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/test_support.h"

namespace qv {
namespace {

// The info argument is the source text of the information dictionary, written as PDF syntax;
// without it the file has none.
std::vector<uint8_t> one_page_pdf(std::optional<std::string> info = std::nullopt, std::string version = "1.7") {
  test::MiniPdf pdf;
  pdf.add_page({});
  pdf.info = std::move(info);
  pdf.version = std::move(version);
  return pdf.build();
}

// The document encrypted by the object model with the given permissions.
std::vector<uint8_t> encrypted(const std::vector<uint8_t>& plain, const std::function<void(QPDFWriter&)>& set) {
  QPDF q;
  // qpdf reads from this memory without copying it, so plain must stay alive until the writer is
  // done.
  q.processMemoryFile("plain.pdf", reinterpret_cast<const char*>(plain.data()), plain.size());
  QPDFWriter w(q);
  w.setOutputMemory();
  // Gives the file a fixed identifier. Up to revision 4 the identifier enters the encryption key,
  // so it is settled before the callback chooses the encryption.
  w.setStaticID(true);
  set(w);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::vector<uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

TEST(VersionText, Table) {
  // The number is ten times the major version plus the minor one, so 17 reads 1.7. A number
  // outside the known versions is shown as it is: 18 gives Other(18), not 1.8.
  EXPECT_EQ(version_text(std::nullopt), "Unset");
  EXPECT_EQ(version_text(10), "1.0");
  EXPECT_EQ(version_text(17), "1.7");
  EXPECT_EQ(version_text(20), "2.0");
  EXPECT_EQ(version_text(18), "Other(18)");
  EXPECT_EQ(version_text(9), "Other(9)");
}

TEST(Permissions, EveryRevisionFromTwoUpReadsPrintModifyAndCopyBits) {
  const unsigned long none = static_cast<unsigned long>(-3904);  // bits 3, 4, 5, 10 and 12 clear
  // The expected values stand in the order print, copy, modify. Value 4 allows printing, 8
  // modifying and 16 copying, so none | 16 sets only the middle one. Revisions below 2 allow
  // everything, whatever the bits say.
  struct Case {
    unsigned long p;
    int r;
    Permissions expected;
  } cases[] = {
      {none, -1, {true, true, true}},
      {none, 0, {true, true, true}},
      {none, 1, {true, true, true}},
      {none, 2, {false, false, false}},
      {none, 3, {false, false, false}},
      {none | 4, 3, {true, false, false}},  // P = -3900: printing allowed by bit 3 alone
      {none | 512, 4, {false, false, false}},  // the accessibility bit does not allow copying
      {none | 16, 4, {false, true, false}},
      {none | 8, 5, {false, false, true}},
      {none, 6, {false, false, false}},
      {none | 4 | 8 | 16, 6, {true, true, true}},
      {none, 7, {false, false, false}},
      {0xFFFFFFFFul, 6, {true, true, true}},
  };
  for (const auto& c : cases) {
    Permissions got = permissions_from(c.p, c.r);
    EXPECT_EQ(got.can_print, c.expected.can_print) << c.p << " R" << c.r;
    EXPECT_EQ(got.can_copy, c.expected.can_copy) << c.p << " R" << c.r;
    EXPECT_EQ(got.can_modify, c.expected.can_modify) << c.p << " R" << c.r;
  }
}

TEST(PdfInfo, InformationEntriesAreTrimmedAndBlankOnesAreNull) {
  test::TestEngine e;
  uint32_t doc = e.open(one_page_pdf(
      "<< /Title (  A Title  ) /Author (   ) /Subject <FEFF00480069> /Keywords <FEFFD800> "
      "/Creator () /CreationDate (D:20200102030405+01'00') /ModDate ( D:2021 ) >>"));
  auto info = pdf_info_job(e.ctx, doc);
  ASSERT_TRUE(info);
  // The texts have fixed places: title, author, subject, keywords, creator, producer, created,
  // modified. Only the blanks around a text are removed, not those within it.
  EXPECT_EQ(info->texts[0], "A Title");
  EXPECT_EQ(info->texts[1], std::nullopt);
  // FEFF marks UTF-16 with the high byte first, so 0048 0069 reads as Hi.
  EXPECT_EQ(info->texts[2], "Hi");
  EXPECT_EQ(info->texts[3], std::nullopt);  // an unpaired surrogate
  EXPECT_EQ(info->texts[4], std::nullopt);
  EXPECT_EQ(info->texts[5], std::nullopt);  // no Producer
  EXPECT_EQ(info->texts[6], "D:20200102030405+01'00'");
  // Dates are trimmed like the other texts but not parsed, so this short form passes through.
  EXPECT_EQ(info->texts[7], "D:2021");
}

TEST(PdfInfo, WholeRecordOfAPlainDocument) {
  test::TestEngine e;
  uint32_t doc = e.open(one_page_pdf(), "", "/tmp/plain.pdf");
  auto info = pdf_info_job(e.ctx, doc);
  ASSERT_TRUE(info);
  // Comparing the whole text also fixes the order of the keys, the nulls for absent entries and
  // the decimal form of the page size. The file size is taken from the open document, as it
  // depends on the builder.
  EXPECT_EQ(dump_json(document_info_to_json(*info)),
            R"({"title":null,"author":null,"subject":null,"keywords":null,"creator":null,"producer":null,)"
            R"("created":null,"modified":null,"version":"1.7","pageCount":1,"fileSize":)" +
                std::to_string(e.ctx.documents.at(doc).file_size) +
                R"(,"path":"/tmp/plain.pdf","encrypted":false,"pageSize":[612.0,792.0],"hasForm":false,)"
                R"("canPrint":true,"canCopy":true,"canModify":true})");
  // One past the only open id names no document.
  EXPECT_EQ(pdf_info_job(e.ctx, doc + 1).error().code, "DOCUMENT_NOT_FOUND");
}

TEST(PdfInfo, VersionsPagesAndForms) {
  test::TestEngine e;
  // Each call opens another document in the same engine and expects the job to succeed, as the
  // result is read without a check.
  auto version_of = [&](std::string v) { return pdf_info_job(e.ctx, e.open(one_page_pdf(std::nullopt, v)))->version; };
  EXPECT_EQ(version_of("2.0"), "2.0");
  EXPECT_EQ(version_of("1.4"), "1.4");
  EXPECT_EQ(version_of("1.9"), "Other(19)");
  // A file without pages is still a valid answer: the count is 0 and the page size is null, as
  // there is no page to measure.
  test::MiniPdf empty;
  auto none = pdf_info_job(e.ctx, e.open(empty.build()));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->page_count, 0u);
  EXPECT_EQ(document_info_to_json(*none)["pageSize"], nullptr);
  EXPECT_TRUE(pdf_info_job(e.ctx, e.open_file(test::real_fixture("pdflatex-forms.pdf")))->has_form);
  EXPECT_FALSE(pdf_info_job(e.ctx, e.open_file(test::real_fixture("minimal-document.pdf")))->has_form);
}

TEST(PdfInfo, PermissionsOfEncryptedDocuments) {
  test::TestEngine e;
  auto plain = one_page_pdf();
  // Opens the file with the user password, which must match the one each callback sets, and
  // returns the permissions for comparison.
  auto info_of = [&](const std::function<void(QPDFWriter&)>& set) {
    auto info = pdf_info_job(e.ctx, e.open(encrypted(plain, set), "user"));
    EXPECT_TRUE(info);
    EXPECT_TRUE(info->encrypted);
    return info->permissions;
  };
  auto expect = [](Permissions p, bool print, bool copy, bool modify, const char* what) {
    EXPECT_EQ(p.can_print, print) << what;
    EXPECT_EQ(p.can_copy, copy) << what;
    EXPECT_EQ(p.can_modify, modify) << what;
  };
  // R3, P = -3904.
  expect(info_of([](QPDFWriter& w) {
           // The flags after the passwords are accessibility, extraction, assembly, annotation,
           // form filling and other changes, then the printing level. The first does not count as
           // copying; the second does.
           w.setR3EncryptionParametersInsecure("user", "owner", false, false, false, false, false, false, qpdf_r3p_none);
         }),
         false, false, false, "R3 nothing allowed");
  // R3, only accessibility extraction: copying stays refused.
  expect(info_of([](QPDFWriter& w) {
           // Low-resolution printing already counts as permission to print.
           w.setR3EncryptionParametersInsecure("user", "owner", true, false, false, false, false, false, qpdf_r3p_low);
         }),
         true, false, false, "R3 accessibility only, low-resolution printing");
  // R6 (AES-256): read like every other revision.
  expect(info_of([](QPDFWriter& w) {
           // The last argument says whether the metadata is encrypted too and has no part in the
           // permissions.
           w.setR6EncryptionParameters("user", "owner", true, false, false, false, false, false, qpdf_r3p_none, true);
         }),
         false, false, false, "R6 nothing allowed");
  expect(info_of([](QPDFWriter& w) {
           w.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
         }),
         true, true, true, "R6 everything allowed");
  expect(info_of([](QPDFWriter& w) {
           // With accessibility refused and extraction allowed, copying is still granted, so the
           // two are read apart.
           w.setR5EncryptionParameters("user", "owner", false, true, false, false, false, false, qpdf_r3p_none, true);
         }),
         false, true, false, "R5 copying only");
  // Revision 2 has only four flags, in another order: print, modify, extract, annotate.
  expect(info_of([](QPDFWriter& w) { w.setR2EncryptionParametersInsecure("user", "owner", true, false, false, false); }),
         true, false, false, "R2 printing only");
}

TEST(PdfInfo, RealEncryptedFixturesThroughTheRouter) {
  test::Harness h;
  uint32_t r3 = h.open(test::real_fixture("libreoffice-writer-password.pdf"), "openpassword");
  auto info = h.call("pdf_info", {{"doc", r3}});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value["encrypted"], true);
  EXPECT_EQ(info.value["pageCount"], 1);
  // Only the type is checked, so the test does not depend on what this file permits.
  EXPECT_TRUE(info.value["canPrint"].is_boolean());
  uint32_t r2 = h.open(test::real_fixture("Fpdf_SetProtection.pdf"), "123");
  EXPECT_TRUE(h.call("pdf_info", {{"doc", r2}}).ok());
  EXPECT_EQ(h.call("pdf_info", {{"doc", 77}}).code(), "DOCUMENT_NOT_FOUND");
}

}  // namespace
}  // namespace qv
