// Saving never leaves a file that other readers (qpdf, poppler) read worse
// than its input, and opening reads damaged or oddly encrypted files whole.
// Every check reads the saved file with those tools, not with PDFium.

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/doc_state.h"
#include "pdf/model/model_io.h"
#include "pdf/content/remove.h"
#include "pdf/pages/delete.h"
#include "pdf/pages/rotate.h"
#include "pdf/text/segments.h"
#include "pdf/view/render.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

constexpr const char* kTitle = "Quarterly Figures";

std::string xmp_packet() {
  return std::string("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                     "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                     "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt>"
                     "<rdf:li xml:lang='x-default'>") +
         kTitle + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

std::string deflate(const std::string& data) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            uLong(data.size()), 9);
  out.resize(size);
  return out;
}

// One page of text; with `metadata`, a deflated XMP stream in the catalog.
std::vector<uint8_t> text_file(const std::string& version = "1.7", bool metadata = false) {
  test::MiniPdf pdf;
  pdf.version = version;
  if (metadata) {
    int xmp = pdf.add(test::MiniPdf::stream(deflate(xmp_packet()), " /Type /Metadata /Subtype /XML /Filter /FlateDecode"));
    pdf.catalog_extra = " /Metadata {obj:" + std::to_string(xmp) + "}";
  }
  test::PageSpec page;
  page.content = test::text_line(72, 700, 24, "Hello saved world");
  pdf.add_page(page);
  return pdf.build();
}

std::string shell(const std::string& command) { return test::run_process({"sh", "-c", command + " 2>&1"}).out; }

struct SaveFidelity : ::testing::Test {
  EngineContext ctx;
  test::TempDir dir;
  void SetUp() override {
    ctx.pdfium = pdfium::load_pdfium(std::nullopt);
    ASSERT_TRUE(ctx.pdfium) << ctx.pdfium.error();
  }
  std::filesystem::path put(const std::string& name, const std::vector<uint8_t>& bytes) {
    test::write_file(dir / name, bytes);
    return dir / name;
  }
  Result<DocState> open(const std::filesystem::path& path, std::optional<std::string> password = std::nullopt) {
    return open_document(ctx, test::read_file(path), path, path.filename().string(), std::move(password));
  }
  // Opens, saves unchanged (and, with `edit`, after a rotation) and answers the saved file.
  std::filesystem::path open_and_save(const std::filesystem::path& path, bool edit = false) {
    auto s = open(path);
    EXPECT_TRUE(s) << path << ": " << (s ? "" : s.error().code);
    if (!s) return {};
    if (edit) {
      EXPECT_TRUE(rotate_pages_job(ctx, s->id, {0}, 90));
    }
    auto out = dir / ("saved-" + path.filename().string());
    auto saved = save_document(ctx, s->id, out);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    return out;
  }
  static std::string qpdf_check(const std::filesystem::path& path) { return shell("qpdf --check '" + path.string() + "'"); }
  static void expect_clean(const std::filesystem::path& path) {
    std::string check = qpdf_check(path);
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  }
};

TEST_F(SaveFidelity, TheVersionHeaderIsKept) {
  for (const char* version : {"1.4", "1.7", "2.0"}) {
    for (bool edit : {false, true}) {
      auto saved = open_and_save(put(std::string("v") + version + ".pdf", text_file(version)), edit);
      auto bytes = test::read_file(saved);
      // The saved file packs objects into object streams, which need 1.5.
      std::string expected = std::string(version) < "1.5" ? "1.5" : version;
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "%PDF-" + expected) << edit;
      // PDFium's own writing (undo snapshots) keeps the version as it was.
      auto snapshot = save_pdfium_bytes(ctx.documents.begin()->second);
      ASSERT_TRUE(snapshot);
      EXPECT_EQ(std::string(snapshot->begin(), snapshot->begin() + 8), std::string("%PDF-") + version);
      ctx.documents.clear();
      expect_clean(saved);
    }
  }
}

TEST_F(SaveFidelity, TheMetadataStreamReadsAsItDidPlainOrEncrypted) {
  auto plain = put("meta.pdf", text_file("1.7", true));
  struct Case {
    const char* name;
    std::string encrypt;  // qpdf options that encrypt the fixture
  };
  const Case cases[] = {
      {"deflated.pdf", ""},
      {"aes256.pdf", "--encrypt '' owner 256 --"},
      {"aes128.pdf", "--encrypt '' owner 128 --use-aes=y --"},
      {"rc4.pdf", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --"},
  };
  for (const auto& c : cases) {
    auto input = dir / c.name;
    if (c.encrypt.empty()) {
      std::filesystem::copy_file(plain, input);
    } else {
      shell("qpdf " + c.encrypt + " '" + plain.string() + "' '" + input.string() + "'");
    }
    ASSERT_NE(shell("pdfinfo -meta '" + input.string() + "'").find(kTitle), std::string::npos) << c.name;
    for (bool edit : {false, true}) {
      auto saved = open_and_save(input, edit);
      EXPECT_NE(shell("pdfinfo -meta '" + saved.string() + "'").find(kTitle), std::string::npos) << c.name << edit;
      EXPECT_NE(shell("pdftotext '" + saved.string() + "' -").find("Hello saved world"), std::string::npos) << c.name;
      expect_clean(saved);
      ctx.documents.clear();
    }
  }
}

TEST_F(SaveFidelity, AMetadataStreamLeftUnencryptedByAnIdentityCryptFilterStaysSo) {
  using namespace model;
  auto plain = put("meta.pdf", text_file("1.7", true));
  auto encrypted = dir / "aes.pdf";
  shell("qpdf --encrypt '' owner 128 --use-aes=y -- '" + plain.string() + "' '" + encrypted.string() + "'");
  auto model = model::read_pdf(test::read_file(encrypted), std::nullopt);
  ASSERT_TRUE(model && model->security);
  const Object* root = model->get(*model->trailer.get("Root")->as_reference());
  ObjectId xmp_id = *root->as_dict()->get("Metadata")->as_reference();
  Stream& xmp = *model->get_mut(xmp_id)->as_stream();
  std::string packet = xmp_packet();
  xmp.content.assign(packet.begin(), packet.end());
  xmp.dict.remove("Filter");
  Array filters;
  filters.items = {Object::name("Crypt")};
  xmp.dict.set("Filter", Object(std::move(filters)));
  Array parms;
  parms.items = {Object(Dictionary{{"Type", Object::name("CryptFilterDecodeParms")}, {"Name", Object::name("Identity")}})};
  xmp.dict.set("DecodeParms", Object(std::move(parms)));
  auto written = model::write_pdf(*model);
  ASSERT_TRUE(written);
  auto input = put("identity.pdf", *written);
  ASSERT_NE(shell("pdfinfo -meta '" + input.string() + "'").find(kTitle), std::string::npos);
  for (bool edit : {false, true}) {
    auto saved = open_and_save(input, edit);
    EXPECT_NE(shell("pdfinfo -meta '" + saved.string() + "'").find(kTitle), std::string::npos) << edit;
    expect_clean(saved);
    ctx.documents.clear();
  }
}

// Objects 1 to 3 (catalog, page tree, page) packed in object stream 7, the
// highest number; the content stream 4 and the cross-reference stream 6
// stand alone; 5 is free.
std::vector<uint8_t> packed_file() {
  const std::string bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"};
  std::string pairs, objects;
  for (int i = 0; i < 3; ++i) {
    pairs += std::to_string(i + 1) + " " + std::to_string(objects.size()) + " ";
    objects += bodies[i] + " ";
  }
  std::string file = "%PDF-1.7\n";
  std::map<int, size_t> offsets;
  offsets[4] = file.size();
  file += "4 0 obj\n" + test::MiniPdf::stream("0 0 1 rg 10 10 100 100 re f") + "\nendobj\n";
  offsets[7] = file.size();
  file += "7 0 obj\n" +
          test::MiniPdf::stream(pairs + objects, " /Type /ObjStm /N 3 /First " + std::to_string(pairs.size())) +
          "\nendobj\n";
  offsets[6] = file.size();
  std::string rows;
  auto row = [&](int type, size_t field, int index) {
    rows += char(type);
    rows += char((field >> 8) & 0xFF);
    rows += char(field & 0xFF);
    rows += char(index);
  };
  row(0, 0, 255);
  for (int i = 0; i < 3; ++i) row(2, 7, i);
  row(1, offsets[4], 0);
  row(0, 0, 0);
  row(1, offsets[6], 0);
  row(1, offsets[7], 0);
  file += "6 0 obj\n" + test::MiniPdf::stream(rows, " /Type /XRef /Size 8 /W [1 2 1] /Root 1 0 R") + "\nendobj\n";
  file += "startxref\n" + std::to_string(offsets[6]) + "\n%%EOF\n";
  return std::vector<uint8_t>(file.begin(), file.end());
}

TEST_F(SaveFidelity, UnpackedObjectStreamsLeaveNoOversizedTrailer) {
  auto input = put("packed.pdf", packed_file());
  expect_clean(input);
  for (bool edit : {false, true}) {
    expect_clean(open_and_save(input, edit));
    // PDFium's own writing, as undo snapshots and object-model edits take it.
    auto snapshot = save_pdfium_bytes(ctx.documents.begin()->second);
    ASSERT_TRUE(snapshot);
    expect_clean(put("snapshot.pdf", *snapshot));
    ctx.documents.clear();
  }
}

TEST_F(SaveFidelity, ASavedFileStaysNearItsInputsSize) {
  // The guide and a file with object streams made from it by qpdf.
  auto guide = test::real_fixture("reportlab-userguide.pdf");
  auto packed = dir / "guide-packed.pdf";
  shell("qpdf --object-streams=generate '" + guide.string() + "' '" + packed.string() + "'");
  for (const auto& input : {guide, packed}) {
    for (bool edit : {false, true}) {
      auto saved = open_and_save(input, edit);
      EXPECT_LE(double(std::filesystem::file_size(saved)), 1.05 * double(std::filesystem::file_size(input))) << input;
      expect_clean(saved);
      ctx.documents.clear();
    }
  }
}

// A save is a complete rewrite that carries nothing an edit removed: every
// object of the saved file, those nothing refers to included, is read
// decoded by qpdf.
TEST_F(SaveFidelity, WhatAnEditRemovedIsNotInTheSavedFile) {
  test::MiniPdf pdf;
  test::PageSpec first;
  first.content = test::text_line(72, 700, 24, "Kept words") + test::text_line(72, 600, 24, "Gone line");
  pdf.add_page(first);
  test::PageSpec second;
  second.content = test::text_line(72, 700, 24, "Gone page");
  pdf.add_page(second);
  const auto path = put("removed.pdf", pdf.build());
  struct Case {
    const char* what;
    std::function<bool(uint32_t)> edit;
    const char* gone;
  };
  const Case cases[] = {
      {"a deleted page", [&](uint32_t id) { return bool(delete_pages_job(ctx, id, {1})); }, "Gone page"},
      {"a deleted text", [&](uint32_t id) { return bool(delete_page_object(ctx, id, 0, 1)); }, "Gone line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = open(path);
    ASSERT_TRUE(s);
    ASSERT_TRUE(c.edit(s->id));
    const auto saved = dir / "saved-removed.pdf";
    ASSERT_TRUE(save_document(ctx, s->id, saved));
    expect_clean(saved);
    const std::string every_object = shell("qpdf --qdf --object-streams=disable --preserve-unreferenced "
                                           "--decode-level=all '" + saved.string() + "' -");
    EXPECT_NE(every_object.find("Kept words"), std::string::npos);
    EXPECT_EQ(every_object.find(c.gone), std::string::npos);
    EXPECT_EQ(shell("pdftotext '" + saved.string() + "' -").find(c.gone), std::string::npos);
    ctx.documents.clear();
  }
}

// Object `number`'s entry in the cross-reference table points five bytes
// into the object.
std::vector<uint8_t> with_shifted_offset(std::vector<uint8_t> bytes, int number) {
  std::string text(bytes.begin(), bytes.end());
  size_t table = text.rfind("xref\n0 ");
  size_t entry = text.find('\n', text.find('\n', table) + 1) + 1 + size_t(number) * 20;
  long offset = std::stol(text.substr(entry, 10));
  // Room for any long; an offset of a test file has ten digits.
  char digits[21];
  std::snprintf(digits, sizeof digits, "%010ld", offset + 5);
  text.replace(entry, 10, digits);
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(SaveFidelity, ADamagedCrossReferenceTableIsRepairedAtOpen) {
  auto bytes = text_file();
  std::string text(bytes.begin(), bytes.end());
  // The page is the last object, its content stream the one before.
  int last = std::stoi(text.substr(text.rfind("/Size ") + 6)) - 1;
  for (int number : {last, last - 1}) {
    auto path = put("damaged.pdf", with_shifted_offset(bytes, number));
    ASSERT_NE(qpdf_check(path).find("file is damaged"), std::string::npos);
    auto s = open(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->page_count, 1u);
    EXPECT_TRUE(ctx.documents.at(s->id).pdf.load_page(0));
    auto saved = dir / "repaired.pdf";
    ASSERT_TRUE(save_document(ctx, s->id, saved));
    EXPECT_NE(shell("pdftotext '" + saved.string() + "' -").find("Hello saved world"), std::string::npos) << number;
    expect_clean(saved);
  }
}

// A page tree PDFium cannot read whole is rebuilt flat from what it holds at
// open: every page PDFium counts then loads (a page the tree lost, or an
// empty page, where the tree holds nothing), as poppler counts and draws
// them, and the document saves. Where the tree holds something PDFium does
// not show, the save is still refused: it would lose that.
TEST_F(SaveFidelity, APageTreePDFiumCannotReadWholeIsRebuiltOrNotSaved) {
  struct Case {
    const char* name;
    std::string kids;                 // the root's /Kids and /Count
    std::vector<std::string> extra;   // objects 5, 6, ...
    int pages;                        // pages of the saved file; 0: the save is refused
  };
  const Case cases[] = {
      {"a kid that names nothing", "/Kids [3 0 R 9 0 R] /Count 2", {}, 2},
      {"a node that loops on itself", "/Kids [3 0 R 5 0 R] /Count 2", {"<< /Type /Pages /Kids [5 0 R] /Count 1 >>"}, 2},
      {"a tree that lost its page", "/Kids [5 0 R] /Count 1", {"<< /Type /Pages /Kids [5 0 R] /Count 1 >>"}, 1},
      {"a kid back to the root", "/Kids [3 0 R 2 0 R] /Count 1", {}, 1},
      {"a kid of another kind", "/Kids [3 0 R 5 0 R 9 0 R] /Count 3",
       {"<< /Type /Template /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages " + c.kids + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        test::MiniPdf::stream("0 0 1 rg 10 10 100 100 re f"),
    };
    bodies.insert(bodies.end(), c.extra.begin(), c.extra.end());
    const auto input = put(std::string(c.name) + ".pdf", test::pdf_from_bodies(bodies));
    auto s = open(input);
    ASSERT_TRUE(s) << s.error().code;
    const auto target = dir / "out.pdf";
    std::filesystem::remove(target);
    auto saved = save_document(ctx, s->id, target);
    if (c.pages == 0) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().code, "DOCUMENT_INCOMPLETE");
      EXPECT_EQ(std::count(saved.error().message.begin(), saved.error().message.end(), '.'), 1);
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_FALSE(document_state(ctx, s->id)->dirty);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(s->page_count, uint32_t(c.pages));
    EXPECT_TRUE(read_exact_page_sizes(ctx.documents.at(s->id).pdf));  // every page loads
    EXPECT_NE(shell("pdfinfo '" + target.string() + "'").find("Pages:           " + std::to_string(c.pages)),
              std::string::npos);
    // The page with the square draws it.
    const auto ink = test::page_ink(target.string(), test::Renderer::poppler);
    ASSERT_EQ(ink.size(), size_t(c.pages));
    EXPECT_GT(ink[0], 0u);
    expect_clean(target);
  }
}

TEST_F(SaveFidelity, AMalformedPageKeepsItsTextAndAttachments) {
  auto input = test::real_fixture("Fpdf_FileAnnotations.pdf");
  ASSERT_NE(shell("pdfdetach -list '" + input.string() + "'").find("2 embedded files"), std::string::npos);
  for (bool edit : {false, true}) {
    auto saved = open_and_save(input, edit);
    std::string text = shell("pdftotext '" + saved.string() + "' -");
    EXPECT_NE(text.find("A first link"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    EXPECT_NE(shell("pdfdetach -list '" + saved.string() + "'").find("2 embedded files"), std::string::npos);
    expect_clean(saved);
    ctx.documents.clear();
  }
}

TEST_F(SaveFidelity, FilesWithAnUnusableEncryptionDictionaryOpen) {
  auto bytes = text_file();
  std::string text(bytes.begin(), bytes.end());
  // The trailer follows the table: inserting into it moves no object.
  text.insert(text.rfind("/Size"), "/Encrypt << /Filter /Standard /V 1 /R 2 /P -4 >> ");
  auto path = put("stray-encrypt.pdf", std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_NE(shell("pdftotext '" + path.string() + "' -").find("Hello saved world"), std::string::npos);
  auto s = open(path);
  ASSERT_TRUE(s) << s.error().code;
  EXPECT_FALSE(s->encrypted);
  EXPECT_EQ(s->page_count, 1u);
  auto saved = dir / "opened.pdf";
  ASSERT_TRUE(save_document(ctx, s->id, saved));
  EXPECT_NE(shell("pdftotext '" + saved.string() + "' -").find("Hello saved world"), std::string::npos);
  expect_clean(saved);
  // AES-256 with an empty user password whose /Perms entry does not match
  // its permissions: poppler and qpdf read it.
  auto aes = dir / "aes256.pdf";
  shell("qpdf --encrypt '' owner 256 -- '" + put("clean.pdf", text_file()).string() + "' '" + aes.string() + "'");
  auto aes_bytes = test::read_file(aes);
  std::string aes_text(aes_bytes.begin(), aes_bytes.end());
  size_t perms = aes_text.find("/Perms <");
  ASSERT_NE(perms, std::string::npos);
  aes_text[perms + 8] = aes_text[perms + 8] == '0' ? '1' : '0';
  auto bad_perms = put("bad-perms.pdf", std::vector<uint8_t>(aes_text.begin(), aes_text.end()));
  ASSERT_NE(shell("pdftotext '" + bad_perms.string() + "' -").find("Hello saved world"), std::string::npos);
  auto opened = open(bad_perms);
  ASSERT_TRUE(opened) << opened.error().code;
  auto saved_aes = dir / "aes-opened.pdf";
  ASSERT_TRUE(save_document(ctx, opened->id, saved_aes));
  EXPECT_NE(shell("pdftotext '" + saved_aes.string() + "' -").find("Hello saved world"), std::string::npos);
  EXPECT_NE(qpdf_check(saved_aes).find("AESv3"), std::string::npos);
  expect_clean(saved_aes);
  // A file that is truly encrypted still asks for its password.
  auto locked = dir / "locked.pdf";
  put("v1.7.pdf", text_file());
  shell("qpdf --encrypt user owner 256 -- '" + (dir / "v1.7.pdf").string() + "' '" + locked.string() + "'");
  EXPECT_EQ(open(locked).error().code, "PASSWORD_REQUIRED");
}

// Files encrypted so that the empty password opens them open as qpdf and
// poppler open them, whichever of the two passwords it is; a save keeps what
// each password opens. A file that truly needs a password says so in a
// sentence, keeping the code.
TEST_F(SaveFidelity, EncryptedFilesOpenAsOtherReadersOpenThem) {
  struct Case {
    const char* name;
    std::string user, owner, how;  // qpdf --encrypt arguments
    bool misspell_length = false;  // /Length written /Wength, as a damaged writer left it
  };
  const Case cases[] = {
      {"rc4-40", "", "own", "40"},
      {"rc4-128", "", "own", "128 --use-aes=n"},
      {"aes-128", "", "own", "128 --use-aes=y"},
      {"aes-256-r5", "", "own", "256 --force-R5"},
      {"aes-256-r6", "", "own", "256"},
      {"r5-owner-empty", "usr", "", "256 --force-R5 --allow-insecure"},
      {"r6-owner-empty", "usr", "", "256 --allow-insecure"},
      {"rc4-128-length-misspelt", "", "own", "128 --use-aes=n", true},
  };
  const auto plain = put("plain.pdf", text_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encrypted = dir / (std::string(c.name) + ".pdf");
    shell("qpdf --allow-weak-crypto --encrypt '" + c.user + "' '" + c.owner + "' " + c.how + " -- '" +
          plain.string() + "' '" + encrypted.string() + "'");
    if (c.misspell_length) {
      auto bytes = test::read_file(encrypted);
      std::string text(bytes.begin(), bytes.end());
      const size_t at = text.find("/Length 128");
      ASSERT_NE(at, std::string::npos);
      text[at + 1] = 'W';
      test::write_file(encrypted, std::vector<uint8_t>(text.begin(), text.end()));
    }
    auto s = open(encrypted);
    ASSERT_TRUE(s) << s.error().code;
    EXPECT_TRUE(s->encrypted);
    EXPECT_EQ(s->page_count, 1u);
    ASSERT_TRUE(rotate_pages_job(ctx, s->id, {0}, 90));
    const auto saved = dir / (std::string("saved-") + c.name + ".pdf");
    ASSERT_TRUE(save_document(ctx, s->id, saved));
    // What the user password opened before, it opens now; what needed it
    // still does (mupdf tries the empty password only as the user's).
    const std::string upw = c.user.empty() ? "" : " -upw " + c.user;
    EXPECT_NE(shell("pdftotext" + upw + " '" + saved.string() + "' -").find("Hello saved world"), std::string::npos);
    if (!c.user.empty()) {
      EXPECT_NE(shell("mutool draw -o /dev/null '" + saved.string() + "' 1").find("cannot"), std::string::npos);
      EXPECT_EQ(shell("mutool draw -p " + c.user + " -o /dev/null '" + saved.string() + "' 1").find("cannot"),
                std::string::npos);
      // The empty password is still the owner's.
      EXPECT_NE(shell("qpdf --show-encryption '" + saved.string() + "'").find("Supplied password is owner password"),
                std::string::npos);
    }
    expect_clean(saved);
  }

  const auto locked = dir / "locked.pdf";
  shell("qpdf --encrypt usr own 256 -- '" + plain.string() + "' '" + locked.string() + "'");
  struct Refusal {
    std::optional<std::string> password;
    std::string code, message;
  };
  for (const Refusal& r : {Refusal{std::nullopt, "PASSWORD_REQUIRED", "This document is protected by a password."},
                           Refusal{"", "PASSWORD_REQUIRED", "This document is protected by a password."},
                           Refusal{"wrong", "PASSWORD_INCORRECT", "The password is not correct."}}) {
    auto refused = open(locked, r.password);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, r.code);
    EXPECT_EQ(refused.error().message, r.message);
  }
  EXPECT_TRUE(open(locked, "usr"));
}

// Files from other projects' suites that poppler reads (a page tree that
// loops or lost its page, a first line that is not where it should be, an
// empty owner password): each opens with the pages poppler counts, its first
// page draws, gives its text and turns, and the saved file reads as many
// pages, turned, with qpdf finding nothing wrong.
TEST_F(SaveFidelity, PeerFilesOtherReadersDrawOpenDrawAndSave) {
  for (const char* name : {"deep-pages.pdf", "poppler-937-0-fuzzed.pdf", "Pages-tree-refs.pdf", "pages-loop.pdf",
                           "minimal-linearize-pass1.pdf", "pr6531_2.pdf"}) {
    SCOPED_TRACE(name);
    const auto input = test::peer_fixture(name);
    const std::string info = shell("pdfinfo '" + input.string() + "'");
    const size_t at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    const uint32_t pages = uint32_t(std::stoul(info.substr(at + 6)));
    auto s = open(input);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->page_count, pages);
    EXPECT_TRUE(render_page_job(ctx, s->id, 0, 0.5f, std::nullopt, false));
    EXPECT_TRUE(page_plain_text_job(ctx, s->id, 0));
    ASSERT_TRUE(rotate_pages_job(ctx, s->id, {0}, 90));
    const auto saved = dir / (std::string("saved-") + name);
    auto written = save_document(ctx, s->id, saved);
    ASSERT_TRUE(written) << written.error().message;
    const std::string out = shell("pdfinfo -f 1 -l 1 '" + saved.string() + "'");
    EXPECT_NE(out.find("Pages:           " + std::to_string(pages)), std::string::npos) << out;
    EXPECT_NE(out.find("Page    1 rot:   90"), std::string::npos) << out;
    expect_clean(saved);
    ctx.documents.clear();
  }
}

// Files PDFium finds no PDF in that other readers recover open as they read
// them: through qpdf's recovery, else with a cross-reference table rebuilt
// from the objects the file holds. What holds no catalog, or holds an
// encryption the rebuilt trailer could not carry, is still refused, with a
// sentence.
TEST_F(SaveFidelity, DamagedFilesOtherReadersRecoverOpen) {
  const std::string file = test::to_text(text_file());
  const size_t table = file.rfind("xref\n");
  const size_t trailer = file.rfind("trailer");
  ASSERT_NE(table, std::string::npos);
  struct Case {
    const char* name;
    std::string text;
    bool opens;
  };
  const std::string body = file.substr(0, table);
  const std::string root = file.substr(file.find("/Root ", trailer) + 6, 1);
  const std::string garbage = "trailer\n<< /Root " + root + " 0 R /ID [<90\xff\x01\x02";
  const Case cases[] = {
      {"no header", file.substr(file.find('\n') + 1), true},
      {"a trailer lost in garbage", file.substr(0, trailer) + garbage, true},
      {"a trailer written as an object", body + "2147483647 0 obj <</Root " + root + " 0 R>>\nendobj\n", true},
      {"a trailer that does not parse", file.substr(0, trailer) + "trailer 3 <<" + file.substr(trailer + 9), true},
      {"no catalog", "%PDF-1.7\n1 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n", false},
      {"encrypted, its trailer lost",
       file.substr(0, trailer) +
           "9 0 obj\n<< /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <00> /U <00> /EncryptMetadata true >>\n"
           "endobj\n" + garbage,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = put("damaged.pdf", test::to_bytes(c.text));
    auto s = open(input);
    if (!c.opens) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().code, "NOT_A_PDF");
      EXPECT_EQ(s.error().message, "The file is damaged or is not a PDF document.");
      continue;
    }
    ASSERT_TRUE(s) << s.error().code;
    EXPECT_EQ(s->page_count, 1u);
    auto text = page_plain_text_job(ctx, s->id, 0);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Hello saved world"), std::string::npos);
    const auto saved = dir / "recovered.pdf";
    ASSERT_TRUE(save_document(ctx, s->id, saved));
    EXPECT_NE(shell("pdftotext '" + saved.string() + "' -").find("Hello saved world"), std::string::npos);
    expect_clean(saved);
    ctx.documents.clear();
  }
}

}  // namespace
}  // namespace qv
