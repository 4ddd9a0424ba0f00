// Load -> write -> load of real documents keeps every object (number,
// generation and value), the pages, their text and their pixels; encrypted
// documents stay encrypted with the same security state.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/serialize.h"
#include "support/pdf_fixture.h"
#include "support/pdfium_probe.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

using test::run_command;

// Wraps a path in single quotes so the shell takes it as one word, spaces included. The path
// itself must hold no single quote, which would end the word early.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A document that does not open is recorded as a failure without stopping the test: the caller
// goes on with a default-constructed view.
test::PdfiumView pdfium(const std::vector<uint8_t>& bytes, const std::optional<std::string>& password) {
  auto view = test::pdfium_view(bytes, password);
  EXPECT_TRUE(view) << "PDFium cannot open the document";
  return view ? std::move(*view) : test::PdfiumView();
}

// Used for failure messages only. A stream is shown as its dictionary and the byte count of its
// content, not the content, so two streams that differ only in their bytes print alike. The text
// is cut at 400 characters to keep a failure readable.
std::string text_of(const Object& object) {
  ByteBuffer out;
  if (const Stream* stream = object.as_stream()) {
    append_dictionary(out, stream->dict);
    out.push_back(' ');
    append_integer(out, static_cast<int64_t>(stream->content.size()));
  } else {
    append_object(out, object);
  }
  return std::string(out.begin(), out.end()).substr(0, 400);
}

// Equal counts plus finding each id of `a` in `b` mean that neither model has an object the other
// lacks. The ASSERTs leave this function only: a caller carries on after a failure here.
void expect_same_objects(const ObjectModel& a, const ObjectModel& b) {
  ASSERT_EQ(a.objects.size(), b.objects.size());
  for (const auto& [id, object] : a.objects) {
    const Object* other = b.get(id);
    ASSERT_NE(other, nullptr) << "object " << object_id_text(id) << " lost";
    EXPECT_TRUE(object == *other) << "object " << object_id_text(id) << " changed: " << text_of(object) << " became "
                                  << text_of(*other);
  }
  // Just these keys are compared, because others, such as /Size and /Prev, describe the layout of
  // one particular file and may change with a rewrite. Presence is compared first, so both
  // pointers are set when they are dereferenced.
  for (const char* key : {"Root", "Info", "ID"}) {
    const Object* before = a.trailer.get(key);
    const Object* after = b.trailer.get(key);
    ASSERT_EQ(before == nullptr, after == nullptr) << key;
    if (before) {
      EXPECT_TRUE(*before == *after) << key;
    }
  }
}

struct RealFile {
  const char* name;
  // Set only for an encrypted file: the test takes its presence to mean that the loaded model must
  // have security state.
  std::optional<std::string> password;
  // A malformed file that qpdf repairs while reading: the rewrite is the
  // repaired file, which PDFium reads better than the original.
  bool repaired = false;
};

class RealRoundTrip : public testing::TestWithParam<RealFile> {};

// Goes from the original to a model, to written bytes, to a second model. Comparing the two models
// would miss a mistake the loader makes both times, so PDFium also reads the original and the
// written bytes as an independent witness.
TEST_P(RealRoundTrip, KeepsObjectsPagesTextAndPixels) {
  const RealFile& file = GetParam();
  const auto path = test::real_fixture(file.name);
  const auto original = test::read_file(path);

  auto first = load_object_model(original, file.password);
  ASSERT_TRUE(first) << first.error().message;
  auto written = write_object_model(*first);
  ASSERT_TRUE(written) << written.error().message;
  // The password of the original must open the rewritten file too.
  auto second = load_object_model(*written, file.password);
  ASSERT_TRUE(second) << second.error().message;

  expect_same_objects(*first, *second);
  EXPECT_EQ(first->security.has_value(), file.password.has_value());
  EXPECT_EQ(second->security.has_value(), file.password.has_value());
  const auto pages = page_ids(*first);
  EXPECT_FALSE(pages.empty());
  EXPECT_EQ(pages, page_ids(*second));

  // PDFium sees the same pages, the same text and the same first page.
  const test::PdfiumView before = pdfium(original, file.password);
  const test::PdfiumView after = pdfium(*written, file.password);
  // Guards the comparisons that follow: two views that both came back empty would compare equal.
  EXPECT_GT(before.pages, 0);
  EXPECT_EQ(before.pages, after.pages);
  EXPECT_EQ(static_cast<size_t>(before.pages), pages.size());
  EXPECT_EQ(before.sizes, after.sizes);
  EXPECT_EQ(before.rotations, after.rotations);
  // Two empty pixel buffers would also be equal, so the first page must really have been drawn.
  EXPECT_FALSE(before.page_one_pixels.empty());
  // A repaired file is still held to the same objects, page count, sizes and rotations; only text
  // and pixels are let off.
  if (file.repaired) return;
  EXPECT_TRUE(before.text == after.text);
  EXPECT_TRUE(before.page_one_pixels == after.page_one_pixels);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so
// "040_annotation.pdf" becomes "040_annotation_pdf". Names must stay distinct after this, or
// registering the suite fails. The cast matters because isalnum is undefined for negative char
// values.
std::string fixture_name(const testing::TestParamInfo<RealFile>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealRoundTrip,
    testing::Values(RealFile{"002-trivial-libre-office-writer.pdf", {}}, RealFile{"040_annotation.pdf", {}},
                    RealFile{"Fpdf_FileAnnotations.pdf", {}, true}, RealFile{"libreoffice-form.pdf", {}},
                    RealFile{"Fpdf_SetProtection.pdf", "123"}, RealFile{"annotated_pdf.pdf", {}},
                    RealFile{"cmyk-image.pdf", {}}, RealFile{"crazyones-pdfa.pdf", {}},
                    RealFile{"form_english.pdf", {}}, RealFile{"grayscale-image.pdf", {}}, RealFile{"habibi.pdf", {}},
                    RealFile{"imagemagick-ASCII85Decode.pdf", {}}, RealFile{"imagemagick-CCITTFaxDecode.pdf", {}},
                    RealFile{"imagemagick-images.pdf", {}}, RealFile{"imagemagick-lzw.pdf", {}},
                    RealFile{"libre-office-link.pdf", {}}, RealFile{"libreoffice-writer-password.pdf", "openpassword"},
                    RealFile{"minimal-document.pdf", {}}, RealFile{"pdflatex-4-pages.pdf", {}},
                    RealFile{"pdflatex-forms.pdf", {}}, RealFile{"pdflatex-image.pdf", {}},
                    RealFile{"pdflatex-outline.pdf", {}}, RealFile{"reportlab-userguide.pdf", {}},
                    RealFile{"with-attachment.pdf", {}}),
    fixture_name);

TEST(RealFixtures, EveryFileIsCovered) {
  // A fixture added to the shared folder must be added to the table above.
  size_t count = 0;
  // Looks at the folder itself, not at subfolders, and counts only the exact extension ".pdf".
  for (const auto& entry : std::filesystem::directory_iterator(test::real_fixture(""))) {
    if (entry.path().extension() == ".pdf") ++count;
  }
  // The number of entries in the table above. Only the count is checked, so it has to change
  // together with the table.
  EXPECT_EQ(count, 24u);
}

// --- Encryption made by the qpdf command-line tool --------------------------

struct Encryption {
  // Becomes the test's name, so it is limited to letters, digits and underscores.
  const char* label;
  const char* qpdf_args;  // between "--encrypt user owner" and "--"
  int revision;
  CryptMethod method;
};

class EncryptedRoundTrip : public testing::TestWithParam<Encryption> {};

// The model is loaded with the user password alone, yet the written file must open with the owner
// password as well: what the model keeps has to be enough for both.
TEST_P(EncryptedRoundTrip, StaysEncryptedAndReopensWithItsPasswords) {
  const Encryption& e = GetParam();
  test::TempDir dir;
  const auto source = test::real_fixture("pdflatex-4-pages.pdf");
  const auto encrypted = dir / "encrypted.pdf";
  // qpdf may refuse the RC4 cases without --allow-weak-crypto. The redirect puts its error text
  // into `output`, which the assertion prints.
  auto made = run_command("qpdf --allow-weak-crypto --encrypt user owner " + std::string(e.qpdf_args) + " -- " +
                          quoted(source) + " " + quoted(encrypted) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;

  const auto bytes = test::read_file(encrypted);
  auto model = load_object_model(bytes, std::string("user"));
  ASSERT_TRUE(model) << model.error().message;
  ASSERT_TRUE(model->security);
  EXPECT_EQ(model->security->r, e.revision);
  EXPECT_EQ(model->security->stream_method, e.method);
  // The encryption lives in `security`, not in the model's trailer.
  EXPECT_FALSE(model->trailer.has("Encrypt"));

  auto written = write_object_model(*model);
  ASSERT_TRUE(written) << written.error().message;
  const auto out = dir / "out.pdf";
  test::write_file(out, *written);

  auto shown = run_command("qpdf --show-encryption --password=owner " + quoted(out));
  EXPECT_NE(shown.output.find("R = " + std::to_string(e.revision)), std::string::npos) << shown.output;
  // qpdf exits with a nonzero status for warnings as well as errors, so either fails here.
  auto checked = run_command("qpdf --check --password=user " + quoted(out) + " 2>&1");
  EXPECT_EQ(checked.status, 0) << checked.output;
  // The reference is the source from before qpdf encrypted it, so the pages, text and pixels are
  // compared across both the encryption and the rewrite.
  const test::PdfiumView plain = pdfium(test::read_file(source), std::nullopt);
  for (const char* password : {"user", "owner"}) {
    const test::PdfiumView reopened = pdfium(*written, std::string(password));
    EXPECT_EQ(reopened.pages, plain.pages);
    EXPECT_TRUE(reopened.text == plain.text);
    EXPECT_TRUE(reopened.page_one_pixels == plain.page_one_pixels);
  }
  // Shows that the output really is encrypted: the checks above would also pass if a reader
  // ignored a password it did not need.
  EXPECT_FALSE(test::pdfium_view(*written, std::nullopt));

  for (const char* password : {"user", "owner"}) {
    auto again = load_object_model(*written, std::string(password));
    ASSERT_TRUE(again) << password << ": " << again.error().message;
    expect_same_objects(*model, *again);
  }
  auto wrong = load_object_model(*written, std::string("nope"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "PDF_REWRITE_FAILED");
  EXPECT_FALSE(load_object_model(*written, std::nullopt));

  // The model keeps its state: a second write is encrypted too.
  auto twice = write_object_model(*model);
  ASSERT_TRUE(twice);
  EXPECT_FALSE(load_object_model(*twice, std::nullopt));
}

// The key length and the AES switch choose the revision: 40 bits gives 2, 128 bits gives 3 with
// RC4 or 4 with AES, and 256 bits gives 6.
INSTANTIATE_TEST_SUITE_P(Revisions, EncryptedRoundTrip,
                         testing::Values(Encryption{"R2", "40", 2, CryptMethod::rc4},
                                         Encryption{"R3", "128 --use-aes=n", 3, CryptMethod::rc4},
                                         Encryption{"R4_AES", "128 --use-aes=y", 4, CryptMethod::aes128},
                                         Encryption{"R6", "256", 6, CryptMethod::aes256}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Encryption, EmptyUserPasswordIsTriedFirstAndKept) {
  test::TempDir dir;
  const auto encrypted = dir / "encrypted.pdf";
  auto made = run_command("qpdf --encrypt '' owner 256 -- " + quoted(test::real_fixture("minimal-document.pdf")) + " " +
                          quoted(encrypted) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const auto bytes = test::read_file(encrypted);

  // The last of these is not a password qpdf was given, yet the load must succeed just as it does
  // with none.
  for (const std::optional<std::string>& password :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("whatever")}) {
    auto model = load_object_model(bytes, password);
    ASSERT_TRUE(model) << model.error().message;
    ASSERT_TRUE(model->security) << "an edit must not drop the encryption";
    auto written = write_object_model(*model);
    ASSERT_TRUE(written);
    test::write_file(dir / "out.pdf", *written);
    // No password is passed, so qpdf must still be able to open the rewritten file without one.
    auto shown = run_command("qpdf --show-encryption " + quoted(dir / "out.pdf"));
    EXPECT_NE(shown.output.find("R = 6"), std::string::npos) << shown.output;
  }
}

TEST(Encryption, PasswordForAPlainFileIsIgnored) {
  const auto bytes = test::read_file(test::real_fixture("minimal-document.pdf"));
  auto model = load_object_model(bytes, std::string("secret"));
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->security);
}

// read_pdf reports a plain string, while load_object_model reports an error with a code. The
// second half crosses the pairs: a file opened with its other password and saved by write_pdf must
// load through load_object_model with the open password, and not without one.
TEST(Encryption, TwinsUseTheirOwnCodes) {
  const auto bytes = test::read_file(test::real_fixture("libreoffice-writer-password.pdf"));
  auto parsed = read_pdf(bytes, std::string("wrong"));
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("password"), std::string::npos) << parsed.error();
  auto loaded = load_object_model(bytes, std::nullopt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code, "PDF_REWRITE_FAILED");

  auto model = read_pdf(bytes, std::string("permissionpassword"));
  ASSERT_TRUE(model) << model.error();
  auto saved = write_pdf(*model);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(load_object_model(*saved, std::string("openpassword")));
  EXPECT_FALSE(load_object_model(*saved, std::nullopt));
}

}  // namespace
}  // namespace qv::model
