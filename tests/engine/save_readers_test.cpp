// A save is never worse than its input in another reader: files from other
// projects' suites that broke us open, turn and save so that qpdf, poppler
// and mupdf read them as we do, and the check at the one place every save
// passes keeps the target as it was when the bytes would not read back.

#include <gtest/gtest.h>
#include <zlib.h>

#include "pdf/engine/commit.h"
#include "pdf/engine/content.h"
#include "pdf/engine/context.h"
#include "pdf/engine/doc_state.h"
#include "pdf/model/crypto.h"
#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"
#include "pdf/pages/rotate.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

std::string tool_output(const std::string& command) { return test::run_command(command + " 2>&1").output; }

std::string path_arg(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Streams whose dictionary names no /Filter but whose bytes are deflated:
// a filter dropped on the way (streams never stand in object streams).
int unfiltered_deflated_streams(const std::vector<uint8_t>& bytes) {
  const std::string text = test::to_text(bytes);
  int found = 0;
  for (size_t at = text.find("stream"); at != std::string::npos; at = text.find("stream", at + 6)) {
    if (at >= 3 && text.compare(at - 3, 3, "end") == 0) continue;
    const size_t object = text.rfind(" obj", at);
    if (object == std::string::npos || text.substr(object, at - object).find("/Filter") != std::string::npos) continue;
    size_t data = at + 6;
    while (data < text.size() && (text[data] == '\r' || text[data] == '\n')) ++data;
    if (data + 64 > text.size()) continue;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) continue;
    unsigned char out[64];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + data));
    z.avail_in = 64;
    z.next_out = out;
    z.avail_out = sizeof out;
    const int status = inflate(&z, Z_NO_FLUSH);
    if ((status == Z_OK || status == Z_STREAM_END) && z.total_out > 0) ++found;
    inflateEnd(&z);
  }
  return found;
}

struct SaveReaders : ::testing::Test {
  EngineContext ctx;
  test::TempDir dir;
  void SetUp() override {
    ctx.pdfium = pdfium::load_pdfium(std::nullopt);
    ASSERT_TRUE(ctx.pdfium) << ctx.pdfium.error();
  }
  Result<DocState> open(const std::filesystem::path& path, std::optional<std::string> password = std::nullopt) {
    return open_document(ctx, test::read_file(path), path, path.filename().string(), std::move(password));
  }
  std::filesystem::path put(const std::string& name, const std::vector<uint8_t>& bytes) {
    test::write_file(dir / name, bytes);
    return dir / name;
  }
};

// Files from other projects' suites that lost data or broke when saved, each
// for its own cause; each is opened, its first page turned, saved and read
// back by qpdf, poppler and mupdf, and by us.
struct PeerCase {
  const char* file;
  const char* cause;
  size_t pages;
  std::string qpdf_sees;  // a text qpdf shows of the saved file (`--show-object`)
  const char* show = "trailer";
  const char* text = "";  // a text poppler extracts from the saved file
};

TEST_F(SaveReaders, PeerFilesSaveSoThatOtherReadersReadThemAsWeDo) {
  const PeerCase cases[] = {
      {"issue19484_1.pdf", "RC4 revision 4 with a 40-bit key, read as its maker reads it", 1, "", "trailer",
       "unusual & under-documented encryption scheme"},
      {"pound-in-name.pdf", "a '#' that escapes nothing", 1, "/QTest /#"},
      {"issue5896.pdf", "an empty name before a reference", 1, ""},
      {"issue-149.pdf", "objects of generation 1", 1, "", "trailer", "bar"},
      {"issue17671.pdf", "a font file's deflated metadata in a PDF/A-1 file", 1, ""},
      {"compressed-metadata.pdf", "deflated metadata beside the catalog's", 30, ""},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.cause);
    auto s = open(test::peer_fixture(c.file));
    ASSERT_TRUE(s) << s.error().code;
    EXPECT_EQ(s->page_count, c.pages);
    auto turned = rotate_pages_job(ctx, s->id, {0}, 90);
    ASSERT_TRUE(turned);
    const PageSize turned_size = turned->page_sizes[0];
    EXPECT_EQ(turned_size[0], s->page_sizes[0][1]);
    auto saved = dir / c.file;
    auto state = save_document(ctx, s->id, saved);
    ASSERT_TRUE(state) << state.error().message;

    const std::string check = tool_output("qpdf --check " + path_arg(saved));
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    const std::string info = tool_output("pdfinfo " + path_arg(saved));
    EXPECT_NE(info.find("Pages:           " + std::to_string(c.pages) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page rot:        90"), std::string::npos) << info;
    const std::string mutool = tool_output("mutool info " + path_arg(saved));
    EXPECT_EQ(mutool.find("error"), std::string::npos) << mutool;
    EXPECT_EQ(unfiltered_deflated_streams(test::read_file(saved)), 0);
    if (!c.qpdf_sees.empty()) {
      const std::string shown = tool_output("qpdf --show-object=" + std::string(c.show) + " " + path_arg(saved));
      EXPECT_NE(shown.find(c.qpdf_sees), std::string::npos) << shown;
    }
    if (*c.text) {
      const std::string text = tool_output("pdftotext -l 1 " + path_arg(saved) + " -");
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    // Our own reading of the saved file agrees with the engine's answer.
    auto again = open(saved);
    ASSERT_TRUE(again) << again.error().code;
    EXPECT_EQ(again->page_count, c.pages);
    EXPECT_EQ(again->page_sizes[0], turned_size);
    ctx.documents.clear();
  }
}

TEST_F(SaveReaders, MetadataStreamsKeepTheirFilters) {
  for (const char* file : {"issue17671.pdf", "compressed-metadata.pdf"}) {
    SCOPED_TRACE(file);
    auto s = open(test::peer_fixture(file));
    ASSERT_TRUE(s);
    auto saved = dir / file;
    ASSERT_TRUE(save_document(ctx, s->id, saved));
    EXPECT_EQ(unfiltered_deflated_streams(test::read_file(saved)), 0);
    EXPECT_NE(tool_output("pdfinfo -meta " + path_arg(saved)).find("xpacket"), std::string::npos);
    // Each metadata stream's data decodes to XMP in qpdf.
    auto model = model::load_object_model(test::read_file(saved), std::nullopt);
    ASSERT_TRUE(model);
    int streams = 0;
    for (const auto& [id, object] : model->objects) {
      const model::Stream* stream = object.as_stream();
      if (!stream || !stream->dict.get("Type") || !stream->dict.get("Type")->is_name("Metadata")) continue;
      const std::string xml =
          tool_output("qpdf --show-object=" + std::to_string(id.number) + " --filtered-stream-data " + path_arg(saved));
      EXPECT_NE(xml.find("rdf:RDF"), std::string::npos) << id.number;
      ++streams;
    }
    EXPECT_GE(streams, 2);
    ctx.documents.clear();
  }
}

// A page's and a form's metadata under each filter a writer may give it:
// PDFium's complete save decodes some and keeps others' encoded bytes while
// dropping their /Filter; every stream must still decode to its XMP.
TEST_F(SaveReaders, MetadataUnderEveryFilterReadsBackAsXmp) {
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"></rdf:RDF></x:xmpmeta>"
      "<?xpacket end=\"w\"?>";
  auto deflated = [](const std::string& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()));
    out.resize(size);
    return out;
  };
  auto hex = [](const std::string& data) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out + ">";
  };
  // Rows of 16 bytes, each after PNG predictor tag 0 (none).
  std::string rows;
  for (size_t at = 0; at < xmp.size(); at += 16) {
    std::string row = xmp.substr(at, 16);
    rows += '\0' + row + std::string(16 - row.size(), ' ');
  }
  struct Case {
    const char* filter;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"/FlateDecode", deflated(xmp)},
      {"[/FlateDecode]", deflated(xmp)},
      {"/FlateDecode /DecodeParms << /Predictor 12 /Columns 16 >>", deflated(rows)},
      {"[/ASCIIHexDecode /FlateDecode]", hex(deflated(xmp))},
      {"/ASCIIHexDecode", hex(xmp)},
  };
  auto metadata = [](const std::string& filter, const std::string& data) {
    return "<< /Type /Metadata /Subtype /XML /Filter " + filter + " /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream";
  };
  // Each filter on a page, beside the next one on a form.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& page_case = cases[i];
    const Case& form_case = cases[(i + 1) % cases.size()];
    SCOPED_TRACE(std::string(page_case.filter) + " and " + form_case.filter);
    auto path = put("metadata.pdf", test::pdf_from_bodies({
                                        "<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Metadata 4 0 R "
                                        "/Resources << /XObject << /X 5 0 R >> >> /Contents 6 0 R >>",
                                        metadata(page_case.filter, page_case.data),
                                        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Metadata 7 0 R "
                                        "/Length 0 >>\nstream\n\nendstream",
                                        test::MiniPdf::stream("0 0 m 10 10 l S"),
                                        metadata(form_case.filter, form_case.data),
                                    }));
    auto s = open(path);
    ASSERT_TRUE(s);
    auto whole = save_pdfium_bytes(ctx.documents.at(s->id));
    ASSERT_TRUE(whole);
    auto written = put("metadata-saved.pdf", *whole);
    auto model = model::load_object_model(*whole, std::nullopt);
    ASSERT_TRUE(model);
    int streams = 0;
    for (const auto& [id, object] : model->objects) {
      const model::Stream* stream = object.as_stream();
      if (!stream || !stream->dict.get("Type") || !stream->dict.get("Type")->is_name("Metadata")) continue;
      const std::string xml = tool_output("qpdf --show-object=" + std::to_string(id.number) +
                                          " --filtered-stream-data " + path_arg(written));
      EXPECT_NE(xml.find("rdf:RDF"), std::string::npos) << id.number;
      ++streams;
    }
    EXPECT_EQ(streams, 2);
    ctx.documents.clear();
  }
}

TEST_F(SaveReaders, PagesOfAnotherGenerationKeepTheirRotation) {
  // Every object but the font under generation 1; the tree names the page so.
  std::vector<test::PdfObjectText> objects = {
      {1, 1, "<< /Type /Catalog /Pages 2 1 R >>"},
      {2, 1, "<< /Type /Pages /Kids [3 1 R] /Count 1 >>"},
      {3, 1, "<< /Type /Page /Parent 2 1 R /MediaBox [0 0 400 200] /Contents 4 1 R "
             "/Resources << /Font << /F1 5 0 R >> >> >>"},
      {4, 1, test::MiniPdf::stream(test::text_line(20, 100, 20, "Generation one"))},
      {5, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
  };
  auto path = put("generation.pdf", test::pdf_from_objects(objects, "/Root 1 1 R"));
  auto s = open(path);
  ASSERT_TRUE(s);
  for (int turn = 1; turn <= 3; ++turn) {
    auto turned = rotate_pages_job(ctx, s->id, {0}, 90);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->page_sizes[0], (turn % 2 ? PageSize{200, 400} : PageSize{400, 200})) << turn;
  }
  auto saved = dir / "generation-saved.pdf";
  ASSERT_TRUE(save_document(ctx, s->id, saved));
  EXPECT_NE(tool_output("pdfinfo " + path_arg(saved)).find("Page rot:        270"), std::string::npos);
  EXPECT_NE(tool_output("pdftotext " + path_arg(saved) + " -").find("Generation one"), std::string::npos);
  auto again = open(saved);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->page_sizes[0], (PageSize{200, 400}));
}

// Revision 4 with a 40-bit RC4 key, as the program that makes such files
// writes it: the key padded with zero bytes to 16 before each object's key is derived from it.
std::vector<uint8_t> short_key_file(const std::string& user, const std::string& owner) {
  const std::string padding(
      "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
      "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
      32);
  auto padded = [&](const std::string& password) { return password + padding.substr(0, 32 - password.size()); };
  auto chain = [](const std::string& key, std::string data) {
    for (int i = 0; i < 20; ++i) {
      std::string k = key;
      for (char& c : k) c = char(uint8_t(c) ^ i);
      data = model::rc4(k, data);
    }
    return data;
  };
  // The file key hashes its first 5 bytes again 50 times, the owner
  // password's key the whole digest.
  auto hashed = [](std::string data, size_t again) {
    data = model::md5(data);
    for (int i = 0; i < 50; ++i) data = model::md5(data.substr(0, again));
    return data.substr(0, 5);
  };
  const std::string id = "0123456789abcdef";
  const int32_t p = -3904;
  std::string p_bytes;
  for (int i = 0; i < 4; ++i) p_bytes.push_back(char((uint32_t(p) >> (8 * i)) & 0xFF));
  const std::string o = chain(hashed(padded(owner), 16), padded(user));
  const std::string key = hashed(padded(user) + o + p_bytes + id, 5);
  const std::string u = chain(key, model::md5(padding + id)) + std::string(16, '\0');

  test::MiniPdf pdf;
  test::PageSpec page;
  page.content = test::text_line(72, 700, 24, "Forty bits of key");
  pdf.add_page(page);
  auto model = model::load_object_model(pdf.build(), std::nullopt);
  EXPECT_TRUE(model);
  model::SecurityState state;
  state.v = 4;
  state.r = 4;
  state.key_length_bits = 40;
  state.p = p;
  state.o = o;
  state.u = u;
  state.file_key = key + std::string(11, '\0');
  auto hex = [](const std::string& bytes) { return model::Object::string(bytes, model::StringForm::hex); };
  model::Dictionary std_cf{{"CFM", model::Object::name("V2")}, {"Length", model::Object::integer(5)}};
  state.encrypt_dictionary = model::Dictionary{{"Filter", model::Object::name("Standard")},
                                               {"V", model::Object::integer(4)},
                                               {"R", model::Object::integer(4)},
                                               {"Length", model::Object::integer(40)},
                                               {"CF", model::Object(model::Dictionary{{"StdCF", model::Object(std_cf)}})},
                                               {"StmF", model::Object::name("StdCF")},
                                               {"StrF", model::Object::name("StdCF")},
                                               {"O", hex(o)},
                                               {"U", hex(u)},
                                               {"P", model::Object::integer(p)}};
  model->security = state;
  model::Array ids;
  ids.items = {hex(id), hex(id)};
  model->trailer.set("ID", model::Object(std::move(ids)));
  auto bytes = model::write_object_model(*model);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::vector<uint8_t>();
}

TEST_F(SaveReaders, AShortRevision4KeyOpensAndSavesForEveryReaderWithBothPasswords) {
  auto path = put("short-key.pdf", short_key_file("user", "owner"));
  // qpdf reads every revision-4 key as 128 bits and refuses the password.
  ASSERT_NE(tool_output("qpdf --password=user --check " + path_arg(path)).find("invalid password"), std::string::npos);
  EXPECT_EQ(open(path).error().code, "PASSWORD_REQUIRED");
  for (const char* password : {"user", "owner"}) {
    SCOPED_TRACE(password);
    auto s = open(path, password);
    ASSERT_TRUE(s) << s.error().code;
    EXPECT_EQ(s->page_count, 1u);
    EXPECT_TRUE(s->encrypted);
    auto saved = dir / (std::string(password) + "-saved.pdf");
    ASSERT_TRUE(save_document(ctx, s->id, saved));
    // Saved so that every reader reads it, under the same passwords.
    const std::string shown = tool_output("qpdf --password=user --show-encryption " + path_arg(saved));
    EXPECT_NE(shown.find("R = 3"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Supplied password is user password"), std::string::npos) << shown;
    EXPECT_NE(tool_output("qpdf --password=user --check " + path_arg(saved)).find("No syntax or stream encoding errors"),
              std::string::npos);
    EXPECT_NE(tool_output("pdftotext -upw user " + path_arg(saved) + " -").find("Forty bits of key"), std::string::npos);
    EXPECT_EQ(tool_output("mutool draw -p user -o /dev/null " + path_arg(saved)).find("error"), std::string::npos);
    // The owner password's /O stands as it was (readers that derive the
    // owner key as the standard says, PDFium among them, take it).
    auto written = model::load_object_model(test::read_file(saved), std::string("user"));
    ASSERT_TRUE(written && written->security);
    const std::string input = test::to_text(test::read_file(path));
    const size_t o = input.find("/O <");
    ASSERT_NE(o, std::string::npos);
    std::string o_hex;
    for (unsigned char c : written->security->o) o_hex += "0123456789ABCDEF"[c >> 4], o_hex += "0123456789ABCDEF"[c & 15];
    EXPECT_EQ(input.substr(o + 4, 64), o_hex);
    auto reopened = open(saved, std::string("owner"));
    ASSERT_TRUE(reopened) << reopened.error().code;
    EXPECT_EQ(reopened->page_count, 1u);
    ctx.documents.clear();
  }
}

// PDFium's incremental save writes its cross-reference stream without /Type
// and without "endobj". qpdf then finds no cross-reference and rebuilds one
// that misses every object packed in an object stream: a file another
// program updated so lost its fonts on our save. It reads by its
// cross-reference, as other readers read it.
TEST_F(SaveReaders, AFileUpdatedByPdfiumKeepsItsPackedObjects) {
  const std::string page = "<< /Contents 4 0 R /MediaBox [0 0 300 200] /Parent 2 0 R /Resources 6 0 R /Type /Page";
  const std::string text = "BT /F1 24 Tf 40 100 Td (Packed away) Tj ET";
  auto read = model::read_pdf(test::pdf_from_bodies({
                                  "<< /Pages 2 0 R /Type /Catalog >>",
                                  "<< /Count 1 /Kids [3 0 R] /Type /Pages >>",
                                  page + " >>",
                                  "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
                                  "<< /BaseFont /Helvetica /Subtype /Type1 /Type /Font >>",
                                  "<< /Font << /F1 5 0 R >> >>",
                              }),
                              std::nullopt);
  ASSERT_TRUE(read);
  auto packed = model::pack_into_object_streams(*read);
  ASSERT_TRUE(packed);
  std::string file = test::to_text(*packed);
  ASSERT_NE(file.find("/ObjStm"), std::string::npos);
  const size_t prev = std::stoul(file.substr(file.rfind("startxref") + 10));
  const uint32_t size = read->max_number + 10;  // past the packed file's own numbers
  // A cross-reference stream of (number, offset) rows in number order.
  const auto xref_stream = [](uint32_t number, const std::string& keys, size_t prev_at,
                              const std::vector<std::pair<uint32_t, size_t>>& rows) {
    std::string index, data;
    for (const auto& [n, offset] : rows) {
      index += std::to_string(n) + " 1 ";
      for (int shift = 24; shift >= 0; shift -= 8) data += char((offset >> shift) & 0xff);
      data += char(0);
    }
    return std::to_string(number) + " 0 obj <<" + keys + "/Root 1 0 R /Size " + std::to_string(rows.back().first + 1) +
           "/Prev " + std::to_string(prev_at) + "/W[0 4 1]/Index[" + index + "]/Length " + std::to_string(data.size()) +
           ">>stream\r\n" + data + "\r\nendstream\r\n";
  };
  // The page turned, as PDFium writes an update: the catalog, the tree and
  // the page written anew, their resources left packed.
  std::vector<std::pair<uint32_t, size_t>> rows;
  const std::string bodies[] = {"<< /Pages 2 0 R /Type /Catalog >>", "<< /Count 1 /Kids [3 0 R] /Type /Pages >>",
                                page + " /Rotate 90 >>"};
  for (uint32_t n = 1; n <= 3; ++n) {
    rows.emplace_back(n, file.size() + 2);
    file += "\r\n" + std::to_string(n) + " 0 obj\r\n" + bodies[n - 1] + "\r\nendobj";
  }
  file += "\r\n";
  const size_t xref_at = file.size();
  rows.emplace_back(size, xref_at);
  file += xref_stream(size, "", prev, rows) + "startxref\r\n" + std::to_string(xref_at) + "\r\n%%EOF\r\n";
  // Another program's update after it, with a cross-reference stream typed
  // as it should be.
  const size_t info_at = file.size() + 1;
  file += "\n" + std::to_string(size + 1) + " 0 obj\n<< /Title (Updated twice) >>\nendobj\n";
  const size_t last_at = file.size();
  file += xref_stream(size + 2, "/Type/XRef/Info " + std::to_string(size + 1) + " 0 R", xref_at,
                      {{size + 1, info_at}, {size + 2, last_at}}) +
          "endobj\nstartxref\n" + std::to_string(last_at) + "\n%%EOF\n";
  const auto updated = put("updated.pdf", test::to_bytes(file));
  ASSERT_NE(tool_output("pdftotext " + path_arg(updated) + " -").find("Packed away"), std::string::npos);

  auto s = open(updated);
  ASSERT_TRUE(s) << s.error().code;
  const auto saved = dir / "saved.pdf";
  ASSERT_TRUE(save_document(ctx, s->id, saved));
  const std::string check = tool_output("qpdf --check " + path_arg(saved));
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  const std::string shown = tool_output("pdftotext " + path_arg(saved) + " -");
  EXPECT_NE(shown.find("Packed away"), std::string::npos) << shown;
  EXPECT_NE(tool_output("pdfinfo " + path_arg(saved)).find("Page rot:        90"), std::string::npos);
  // The cross-reference stream is no object of the document.
  EXPECT_EQ(tool_output("qpdf --show-object=" + std::to_string(size) + " " + path_arg(saved)).find("/W"),
            std::string::npos);
  EXPECT_NE(tool_output("pdfinfo " + path_arg(saved)).find("Updated twice"), std::string::npos);
}

// The check at the one place every save passes.
TEST_F(SaveReaders, BytesThatWouldNotReadBackLeaveTheTargetAsItWas) {
  auto two = put("two.pdf", test::pdf_with_text_pages(2));
  auto s = open(two);
  ASSERT_TRUE(s);
  Document& doc = ctx.documents.at(s->id);
  EXPECT_TRUE(check_saved_bytes(ctx, doc, test::read_file(two)));

  // The document's model is held, as a save that writes it holds it: a
  // reference to an object it holds that the bytes lack is a fault.
  ASSERT_TRUE(content_model(ctx, s->id, "PDF_PARSE_FAILED"));
  std::string one_page = test::to_text(test::pdf_with_text_pages(1));
  const std::string good = test::to_text(test::pdf_with_text_pages(2));
  std::string stray = good;
  // A name that reads as a NUL in qpdf, which it refuses.
  stray.replace(stray.find("/Type /Catalog"), 14, "/Type /Ca#00og");
  // The font (object 3) as the cross-reference lists it.
  const size_t font_at = good.find("\n3 0 obj") + 1;
  char entry[21];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n", font_at);
  const size_t entry_at = good.find(entry, good.rfind("\nxref\n"));
  ASSERT_NE(entry_at, std::string::npos);
  std::string moved = good;  // its entry one byte off
  std::snprintf(entry, sizeof entry, "%010zu", font_at + 1);
  moved.replace(entry_at, 10, entry);
  std::string freed = good;  // its entry free: the pages refer to nothing
  freed[entry_at + 17] = 'f';
  std::string unparsed = good;  // its dictionary never closed
  unparsed.replace(unparsed.find("/Helvetica >>"), 13, "/Helvetica ]]");
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* cause;
  } cases[] = {
      {"fewer pages", test::to_bytes(one_page), "it has 1 pages where the document has 2"},
      {"no PDF", test::to_bytes("%PDF-1.7\nnothing here\n"), "cannot open it"},
      {"a new error", test::to_bytes(stray), "finds an error in it"},
      {"cut short", test::to_bytes(good.substr(0, good.size() * 2 / 3)), "cannot open it"},
      {"an offset that misses its object", test::to_bytes(moved), "finds an error in it"},
      {"an object that does not parse", test::to_bytes(unparsed), "finds an error in it"},
      {"a referenced object left out", test::to_bytes(freed), "it refers to object 3 0, which it does not hold"},
  };
  const std::vector<uint8_t> before = test::read_file(two);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = check_saved_bytes(ctx, doc, c.bytes);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, "SAVE_CHECK_FAILED");
    EXPECT_NE(checked.error().message.find(c.cause), std::string::npos) << checked.error().message;
    // Through the save itself: bytes an optimisation wrote are saved as
    // they stand, so they stand in for a writer that went wrong.
    Document& d = ctx.documents.at(s->id);
    d.history.revision = 7;
    d.content->written = std::make_shared<const qv::HeldBytes>(c.bytes);
    auto saved = save_document(ctx, s->id, std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "SAVE_CHECK_FAILED");
    EXPECT_EQ(test::read_file(two), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_TRUE(document_state(ctx, s->id)->dirty);
  }
}

}  // namespace
}  // namespace qv
