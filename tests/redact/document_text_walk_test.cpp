// Text no page draws, redacted with documentText: one walk of the document
// reaches every string and every stream of data. Judged by qpdf's decoded
// dump (the term nowhere, in any case, also as UTF-16), qpdf --check and
// pdftotext; the analysis names each place it changes. And a structure
// element whose content a plain mark empties loses its title.

#include <algorithm>
#include <cctype>
#include <tuple>

#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test::doctext {
namespace {

std::string lowered(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// The text as UTF-16 in the byte order given, as it stands in a decoded
// stream, and as the hex digits qpdf writes a string in.
std::string utf16_bytes(const std::string& ascii, bool big) {
  std::string out;
  for (char c : ascii) {
    if (big) out.push_back('\0');
    out.push_back(c);
    if (!big) out.push_back('\0');
  }
  return out;
}
class DocTextWalk : public RedactCommandTest {
 protected:
  std::string shell(const std::string& command) { return run_command(command + " 2>/dev/null").output; }

  // The page-text hits of a find. Find also reports the annotations and
  // fields that draw the term, and a mark over one removes it whole; these
  // tests judge the walk that cuts the term out of what stays, so they mark
  // the page text alone.
  Json find(uint32_t doc, const std::string& text) {
    auto events = run_job("pdf_redact_find_start", {{"doc", doc}, {"query", {{"text", text}}}});
    EXPECT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
    Json page_text = Json::array();
    for (const Json& hit : final_event(events)["result"]) {
      if (!hit.contains("annotation")) page_text.push_back(hit);
    }
    return page_text;
  }
  void apply(uint32_t doc, const Json& marks, const Json& options) {
    auto events = run_job("pdf_redact_apply_start", {{"doc", doc}, {"marks", marks}, {"options", options}});
    ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  }
  // qpdf's dump of the file with every stream decoded.
  std::string decoded_dump(const std::filesystem::path& path, const std::string& password = "") {
    const auto out = path.string() + ".qdf";
    shell("qpdf --qdf --object-streams=disable --stream-data=uncompress" +
          (password.empty() ? std::string() : " --password='" + password + "' --decrypt") + " '" + path.string() +
          "' '" + out + "'");
    auto bytes = read_file(out);
    EXPECT_FALSE(bytes.empty()) << "qpdf wrote nothing for " << path;
    return std::string(bytes.begin(), bytes.end());
  }
  // The term is nowhere in the file: not in any case, not as UTF-16 in a
  // string or a stream; qpdf finds the file sound; pdftotext reads no term.
  void expect_gone(const std::filesystem::path& path, const std::string& term, const std::string& password = "") {
    const std::string dump = decoded_dump(path, password);
    const std::string low = lowered(dump);
    const std::string t = lowered(term);
    const size_t at = low.find(t);
    EXPECT_EQ(at, std::string::npos) << "in the dump: " << (at == std::string::npos ? "" : dump.substr(at < 200 ? 0 : at - 200, 260));
    EXPECT_EQ(low.find(utf16_hex(t)), std::string::npos) << "a UTF-16 string";
    for (bool big : {true, false}) {
      EXPECT_EQ(low.find(utf16_bytes(t, big)), std::string::npos) << "UTF-16 data, big-endian " << big;
    }
    const std::string pw = password.empty() ? "" : " --password='" + password + "'";
    const auto check = run_command("qpdf --check" + pw + " '" + path.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string upw = password.empty() ? "" : " -upw '" + password + "'";
    EXPECT_EQ(lowered(shell("pdftotext -q" + upw + " '" + path.string() + "' -")).find(t), std::string::npos);
  }
};

// The term in every place of a document that no page draws, beside the same
// kinds of places without it (which stay). Object numbers are fixed so that
// the analysis's places can be named.
RedactDoc document_places() {
  RedactDoc doc;
  auto stream = [&](const std::string& data, const std::string& entries = "") { return doc.add_stream(data, entries); };
  const std::string utf16_js = std::string("\xFE\xFF", 2) + utf16_bytes("app.alert('Acme');", true);
  stream("app.alert('ACME corp');");                                                                   // 4
  doc.add("<< /S /JavaScript /JS 4 0 R >>");                                                          // 5
  stream("app.beep(0);");                                                                             // 6
  doc.add("<< /S /JavaScript /JS 6 0 R >>");                                                          // 7
  stream("var who = 'acme';");                                                                        // 8 (open action)
  stream(utf16_js);                                                                                   // 9 (link script)
  doc.add("<< /Type /Annot /Subtype /Link /Rect [72 400 200 420] /Border [0 0 0] /A << /S /JavaScript /JS 9 0 R >> >>");  // 10
  doc.add("<< /Type /Annot /Subtype /Link /Rect [72 370 200 390] /Border [0 0 0] /A << /S /URI /URI "
          "(https://acmebank.example/login) >> >>");                                                  // 11
  doc.add("<< /Type /Annot /Subtype /Link /Rect [72 340 200 360] /Border [0 0 0] /A << /S /URI /URI "
          "(https://example.org/kept) >> >>");                                                        // 12
  doc.add("<< /Type /Annot /Subtype /Text /Rect [400 400 420 420] /Contents (Acme note) /T (Acme author) /Subj "
          "<FEFF00410043004D00450020007300750062006A006500630074> >>");                                 // 13
  doc.add("<< /Type /Thread /I << /Title (Acme thread) /Subject (About Acme) >> /F 15 0 R >>");        // 14
  doc.add("<< /Type /Bead /T 14 0 R /N 15 0 R /V 15 0 R /P 26 0 R /R [72 100 300 200] >>");             // 15
  doc.add("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Name (Acme Signer) /Reason (For "
          "Acme) /Location (Acme town) /ContactInfo (sign@acme.example) /ByteRange [0 0 0 0] /Contents <00> >>");  // 16
  doc.add("<< /FT /Sig /T (signature) /V 16 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 2 /P 26 0 R >>");  // 17
  stream("");                                                                                         // 18 (empty look)
  doc.add("<< /FT /Tx /T (name) /TU (Your Acme name) /V (Acme value) /DV (Acme default) /Type /Annot /Subtype /Widget "
          "/Rect [300 300 400 320] /AP << /N 18 0 R >> /P 26 0 R >>");                                // 19
  stream("private data of Acme", " /Type /PrivateData");                                              // 20
  stream("other private data");                                                                       // 21
  doc.catalog_extra =
      " /Names << /JavaScript << /Names [(init) 5 0 R (other) 7 0 R] >> >>"
      " /OpenAction << /S /JavaScript /JS 8 0 R >>"
      " /Threads [14 0 R]"
      " /AcroForm << /Fields [17 0 R 19 0 R] >>"
      " /Collection << /Type /Collection /Schema << /Type /CollectionSchema /f1 << /Type /CollectionField /Subtype /S "
      "/N (Acme column) >> /f2 << /Type /CollectionField /Subtype /S /N (Size) >> >> /View /D >>"
      " /PieceInfo << /Drawer << /LastModified (D:20200101 Acme) /Private 20 0 R >> /Other << /LastModified "
      "(D:20200101) /Private 21 0 R >> >>";
  // 22-24 are the outline: a web link in an outline item holds the term too.
  doc.add("<< /Type /Outlines /First 23 0 R /Last 24 0 R /Count 2 >>");                              // 22
  doc.add("<< /Title (Acme chapter) /Parent 22 0 R /Next 24 0 R /A << /S /URI /URI (http://www.acme.example/) >> >>");  // 23
  doc.add("<< /Title (Launch) /Parent 22 0 R /Prev 23 0 R /A << /S /Launch /F << /Type /Filespec /F (acme-plan.pdf) "
          ">> >> >>");                                                                                // 24
  doc.catalog_extra += " /Outlines 22 0 R";
  const std::string page = "q 1 0 0 rg " + helvetica_line(72, 700, 14, "Acme") + "Q " +
                           helvetica_line(72, 500, 12, "Outside words stay");
  doc.add_page(page, "",
               " /Annots [10 0 R 11 0 R 12 0 R 13 0 R 17 0 R 19 0 R] /B [15 0 R]"
               " /AA << /O << /S /JavaScript /JS (console.println\\(\"Acme\"\\)) >> >>");  // 25, 26
  doc.add("<< /Title 28 0 R /Author (Acme Inc) >>");  // 27
  doc.add("(Acme, a string of its own)");              // 28
  doc.trailer_extra = " /Info 27 0 R";
  return doc;
}


Json mark_at(uint32_t page, float x, float y, float w, float h) {
  return Json::array({{{"page", page}, {"rects", Json::array({{{"x", x}, {"y", y}, {"w", w}, {"h", h}}})}}});
}

bool has_place(const Json& places, const std::string& at, const std::string& reason, const std::string& change) {
  return std::any_of(places.begin(), places.end(), [&](const Json& p) {
    return p.value("at", "") == at && p.value("reason", "") == reason && p.value("change", "") == change;
  });
}

TEST_F(DocTextWalk, EveryPlaceIsNamedAndLosesTheTerm) {
  const uint32_t id = open_bytes(document_places().build());
  const Json marks = find(id, "Acme");
  ASSERT_EQ(marks.size(), 1u) << marks.dump();
  const Json analysis = ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}});
  ASSERT_EQ(analysis.size(), 1u) << analysis.dump();
  const Json places = analysis[0].value("places", Json::array());
  struct Expected {
    const char* at;
    const char* reason;
    const char* change;
  };
  const Expected expected[] = {
      {"object 1 /Names /JavaScript /Names [1]", "scripts", "removed"},  // the tree's script, with its name
      {"object 1 /OpenAction", "scripts", "removed"},
      {"object 10 /A", "scripts", "removed"},  // a UTF-16 script stream
      {"object 26 /AA /O", "scripts", "removed"},
      {"object 11 /A", "links", "removed"},
      {"object 23 /A", "links", "removed"},
      {"object 24 /A", "links", "removed"},
      {"object 13 /Contents", "comments", "cut"},
      {"object 13 /T", "comments", "cut"},
      {"object 13 /Subj", "comments", "cut"},  // UTF-16
      {"object 14 /I /Title", "threads", "cut"},
      {"object 14 /I /Subject", "threads", "cut"},
      {"object 16 /Name", "signatures", "cut"},
      {"object 16 /Reason", "signatures", "cut"},
      {"object 16 /Location", "signatures", "cut"},
      {"object 16 /ContactInfo", "signatures", "cut"},
      {"object 19 /TU", "forms", "cut"},
      {"object 19 /V", "forms", "cut"},
      {"object 19 /DV", "forms", "cut"},
      {"object 1 /Collection /Schema /f1 /N", "portfolio", "cut"},
      {"object 1 /PieceInfo /Drawer /LastModified", "privateData", "cut"},
      {"object 1 /PieceInfo /Drawer /Private", "privateData", "removed"},
      {"object 23 /Title", "outline", "cut"},
      {"object 27 /Author", "info", "cut"},
      {"object 28", "info", "cut"},  // a string that is an object of its own
  };
  for (const Expected& e : expected) {
    EXPECT_TRUE(has_place(places, e.at, e.reason, e.change)) << e.at << " " << e.reason << " " << e.change;
  }
  const Json& reasons = analysis[0]["reasons"];
  for (const char* reason : {"outline", "links", "forms", "scripts", "comments", "threads", "signatures", "portfolio",
                             "privateData"}) {
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), Json(reason)), reasons.end()) << reason;
  }

  apply(id, marks, {{"documentText", true}});
  const auto saved = save(id);
  expect_gone(saved, "acme");
  // What holds no term stays: a script, a web link, the rest of a cut text,
  // other private data, a schema field, the links themselves.
  const std::string dump = decoded_dump(saved);
  for (const char* kept : {"app.beep(0);", "https://example.org/kept", "( note)", "( value)", "other private data",
                           "(Size)", "( chapter)", "(, a string of its own)", "/Type /Thread", "/Type /Sig"}) {
    EXPECT_NE(dump.find(kept), std::string::npos) << kept;
  }
  size_t links = 0;
  for (size_t at = dump.find("/Subtype /Link"); at != std::string::npos; at = dump.find("/Subtype /Link", at + 1)) ++links;
  EXPECT_EQ(links, 3u);
  EXPECT_NE(pdftotext(saved).find("Outside words stay"), std::string::npos);
  // Nothing is left to name.
  EXPECT_EQ(ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}}), Json::array());
}

// A term inside an address: the action goes whole, never a substring that
// would point the link elsewhere.
TEST_F(DocTextWalk, AddressesGoWholeNeverCut) {
  struct Row {
    std::string action;  // the action dictionary's inner text
    std::string cut;     // what a cut of "Acme" would leave
  };
  const std::vector<Row> rows = {
      {"/S /URI /URI (https://acmebank.example/login)", "https://bank.example/login"},
      {"/S /URI /URI (HTTPS://ACME.EXAMPLE/a)", "HTTPS://.EXAMPLE/a"},
      {"/S /Launch /F (acme-plan.pdf)", "(-plan.pdf)"},
      {"/S /GoToR /F << /Type /Filespec /F (files/acme.pdf) >> /D [0 /Fit]", "(files/.pdf)"},
      {"/S /GoToR /F (report.pdf) /D (acme-intro)", "(-intro)"},
      {"/S /SubmitForm /F << /FS /URL /F (https://forms.acme.example/post) >>", "https://forms..example/post"},
  };
  RedactDoc doc;
  std::string annots;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int link = doc.add("<< /Type /Annot /Subtype /Link /Rect [72 " + std::to_string(100 + 30 * i) + " 200 " +
                             std::to_string(120 + 30 * i) + "] /Border [0 0 0] /A << " + rows[i].action + " >> >>");
    annots += std::to_string(link) + " 0 R ";
  }
  doc.catalog_extra = " /URI << /Base (https://acme.example/) >>";
  const int first = 4;
  doc.add_page("q 1 0 0 rg " + helvetica_line(72, 700, 14, "Acme") + "Q", "", " /Annots [" + annots + "]");
  const uint32_t id = open_bytes(doc.build());
  const Json marks = find(id, "acme");
  ASSERT_EQ(marks.size(), 1u);
  const Json analysis = ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}});
  ASSERT_EQ(analysis.size(), 1u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(has_place(analysis[0].value("places", Json::array()), "object " + std::to_string(first + int(i)) + " /A", "links", "removed"))
        << rows[i].action << "\n" << analysis.dump();
  }
  EXPECT_TRUE(has_place(analysis[0].value("places", Json::array()), "object 1 /URI /Base", "links", "removed")) << analysis.dump();

  apply(id, marks, {{"documentText", true}});
  const auto saved = save(id);
  expect_gone(saved, "acme");
  const std::string dump = decoded_dump(saved);
  for (const Row& row : rows) EXPECT_EQ(dump.find(row.cut), std::string::npos) << row.cut;
  EXPECT_EQ(dump.find("/Base ("), std::string::npos);
  size_t links = 0;
  for (size_t at = dump.find("/Subtype /Link"); at != std::string::npos; at = dump.find("/Subtype /Link", at + 1)) ++links;
  EXPECT_EQ(links, rows.size()) << "the links stay, without their actions";
}

// The model reads an encrypted file's strings and streams decrypted: the
// walk finds the term there as well, and the file stays encrypted.
TEST_F(DocTextWalk, EncryptedFileLosesTheTermToo) {
  const auto plain = dir_ / "plain.pdf";
  const auto locked = dir_ / "locked.pdf";
  write_file(plain, document_places().build());
  const auto made = run_command("qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" + locked.string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const uint32_t id = open_bytes(read_file(locked), "user");
  const Json marks = find(id, "Acme");
  ASSERT_EQ(marks.size(), 1u);
  const Json analysis = ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}});
  ASSERT_EQ(analysis.size(), 1u);
  // (Encrypting numbers the objects afresh.)
  const Json places = analysis[0].value("places", Json::array());
  for (const auto& [ending, reason, change] : {std::tuple{" /OpenAction", "scripts", "removed"},
                                                {" /Reason", "signatures", "cut"},
                                                {" /Subj", "comments", "cut"},
                                                {" /PieceInfo /Drawer /Private", "privateData", "removed"}}) {
    const std::string end = ending;
    EXPECT_TRUE(std::any_of(places.begin(), places.end(), [&](const Json& p) {
      const std::string at = p.value("at", "");
      return at.size() > end.size() && at.compare(at.size() - end.size(), end.size(), end) == 0 &&
             p.value("reason", "") == reason && p.value("change", "") == change;
    })) << ending << "\n" << analysis.dump();
  }
  apply(id, marks, {{"documentText", true}});
  const auto saved = save(id);
  EXPECT_NE(shell("qpdf --show-encryption --password=user '" + saved.string() + "'").find("R = 6"), std::string::npos);
  expect_gone(saved, "acme", "user");
}

// A plain mark (no documentText) that empties all of a structure element's
// content takes the element's title too, as it takes its alternative text.
TEST_F(DocTextWalk, StructureTitleGoesWithItsWholeContent) {
  struct Row {
    const char* name;
    std::string element;  // the element's inner text (K, S, ...)
    std::string content;  // the page's marked content
  };
  const std::string secret = "SECRETWORD";
  const std::vector<Row> rows = {
      {"figure", "/S /Figure /Alt (" + secret + ") /K 0", "/Figure << /MCID 0 >> BDC q 1 0 0 rg 72 680 200 30 re f Q EMC "},
      {"paragraph of two pieces", "/S /P /K [0 << /Type /MCR /MCID 1 >>]",
       "/P << /MCID 0 >> BDC q 1 0 0 rg " + helvetica_line(72, 700, 14, "Alpha") + "Q EMC /P << /MCID 1 >> BDC " +
           helvetica_line(72, 682, 14, "Beta") + "EMC "},
      {"nested", "/S /Sect /K [<< /S /P /P 5 0 R /Pg 7 0 R /T (" + secret + " inner) /K 0 >>]",
       "/P << /MCID 0 >> BDC " + helvetica_line(72, 700, 14, "Gamma") + "EMC "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RedactDoc doc;
    doc.add("<< /Type /StructTreeRoot /K [5 0 R] >>");                                            // 4
    doc.add("<< /P 4 0 R /Pg 7 0 R /T (" + secret + " title) " + row.element + " >>");            // 5
    doc.catalog_extra = " /StructTreeRoot 4 0 R /MarkInfo << /Marked true >>";
    doc.add_page(row.content + helvetica_line(72, 500, 12, "Outside words stay"));               // 6, 7
    const uint32_t id = open_bytes(doc.build());
    apply(id, mark_at(0, 60, 70, 230, 50), Json::object());
    const auto saved = save(id);
    expect_gone(saved, secret);
    EXPECT_NE(decoded_dump(saved).find("/StructTreeRoot"), std::string::npos);
    EXPECT_NE(pdftotext(saved).find("Outside words stay"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::test::doctext
