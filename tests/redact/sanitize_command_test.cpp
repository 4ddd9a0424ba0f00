// Reporting and removing hidden data through the router, on generated and
// real documents.

#include "pdf/model/model_io.h"
#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

// Drives the hidden-data commands through the router: a test opens a document, asks
// pdf_redact_hidden_info what it holds, runs pdf_redact_sanitize with some choices, then asks
// again. Where the bytes matter, the document is also saved and its expanded text searched, since
// a count of zero alone would not show that the data has left the file. The helpers for opening,
// calling and saving come from the fixture, and the document id returned by opening ties the calls
// of a test together.
class SanitizeCommand : public RedactCommandTest {};

// The report of a document with nothing hidden. It serves both the info answer and the "removed"
// part of a sanitize answer, and it is compared whole, so a category added to or dropped from
// either one fails these tests until this value follows.
const Json kZero =
    Json::parse(R"({"metadata":false,"attachments":0,"scripts":0,"annotationAuthors":0,"hiddenLayers":0})");

// Id 4242 was not opened here, so the error code tells which check ran first: choices that select
// nothing are refused before the document is looked up. "Scripts" with a capital does not count as
// a choice.
TEST_F(SanitizeCommand, NothingChosenIsRefusedFirst) {
  for (Json options : {Json::object(), Json::array(), Json::parse(R"({"metadata":false,"Scripts":true})")}) {
    EXPECT_EQ(code("pdf_redact_sanitize", {{"doc", 4242}, {"options", options}}), "NOTHING_TO_REMOVE")
        << options.dump();
  }
  // Options may also be a list read by position. One true value is a real choice, so the call gets
  // as far as the lookup and fails there instead.
  EXPECT_EQ(code("pdf_redact_sanitize", {{"doc", 4242}, {"options", {true}}}), "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(code("pdf_redact_hidden_info", {{"doc", 4242}}), "DOCUMENT_NOT_FOUND");
  // Six values are one more than the five categories. The call is rejected with a plain string,
  // not answered with an error code.
  Answer unreadable = h().call("pdf_redact_sanitize", {{"doc", 1}, {"options", {true, true, true, true, true, true}}});
  EXPECT_EQ(unreadable.kind, Answer::Kind::Rejected);
  EXPECT_TRUE(unreadable.value.is_string());
}

TEST_F(SanitizeCommand, ACleanDocumentStillGetsItsStep) {
  RedactDoc doc;
  doc.add_page(helvetica_line(72, 700, 12, "Plain"));
  uint32_t id = open_bytes(doc.build());
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", id}}), kZero);
  // Asking for the report must not count as an edit, so the revision is still the one the document
  // opened with.
  EXPECT_EQ(state(id)["revision"], 1);
  Json answer = ok("pdf_redact_sanitize", {{"doc", id}, {"options", {{"scripts", true}}}});
  // "removed" would come before "state" in an object sorted by key, so this checks the order in
  // which the answer was written.
  EXPECT_EQ(answer.begin().key(), "state");
  EXPECT_EQ(answer["removed"], kZero);
  EXPECT_EQ(answer["state"]["undoLabel"], "sanitize");
  EXPECT_EQ(answer["state"]["revision"], 2);
  EXPECT_EQ(answer["state"]["dirty"], true);
}

TEST_F(SanitizeCommand, RealAttachmentsAuthorsAndMetadata) {
  uint32_t attached = h().open(real_fixture("with-attachment.pdf"));
  Json info = ok("pdf_redact_hidden_info", {{"doc", attached}});
  EXPECT_EQ(info["attachments"], 1);
  Json removed =
      ok("pdf_redact_sanitize", {{"doc", attached}, {"options", {{"attachments", true}, {"metadata", true}}}});
  EXPECT_EQ(removed["removed"]["attachments"], 1);
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", attached}})["attachments"], 0);
  auto saved = save(attached);
  // The listing shows just what is still registered as an attachment. The search for /EmbeddedFile
  // after it catches a file stream left behind in the saved document with nothing listing it.
  EXPECT_EQ(run_command("qpdf --list-attachments '" + saved.string() + "'").output.find("image.png"),
            std::string::npos);
  EXPECT_EQ(qdf_text(saved).find("/EmbeddedFile"), std::string::npos);
  // Undo has to bring the attachment itself back, not just the count, so the report is asked again
  // on the restored document.
  Json undone = ok("pdf_undo", {{"doc", attached}});
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", attached}})["attachments"], 1);

  uint32_t annotated = h().open(real_fixture("annotated_pdf.pdf"));
  info = ok("pdf_redact_hidden_info", {{"doc", annotated}});
  EXPECT_TRUE(info["metadata"].get<bool>());
  EXPECT_GE(info["annotationAuthors"].get<int>(), 1);
  // By position: the first value chooses metadata, the fourth annotation authors. The list may
  // stop early, which leaves hidden layers unchosen.
  ok("pdf_redact_sanitize", {{"doc", annotated}, {"options", {true, false, false, true}}});
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", annotated}}), kZero);
  auto clean = save(annotated, "clean.pdf");
  std::string qdf = qdf_text(clean);
  EXPECT_EQ(qdf.find("Lucas"), std::string::npos);
  EXPECT_EQ(qdf.find("Martin Thoma"), std::string::npos);
  EXPECT_EQ(run_command("pdfinfo '" + clean.string() + "'").output.find("Annotated PDF"), std::string::npos);
}

TEST_F(SanitizeCommand, HiddenLayersLeaveThePage) {
  RedactDoc doc;
  // Objects added to a RedactDoc are numbered from 4 in the order of the calls. The catalog and
  // the page refer to these two by number, so swapping the lines would hide the other layer.
  doc.add("<< /Type /OCG /Name (Visible) >>");  // 4
  doc.add("<< /Type /OCG /Name (Hidden) >>");   // 5
  doc.catalog_extra = " /OCProperties << /OCGs [4 0 R 5 0 R] /D << /OFF [5 0 R] >> >>";
  doc.add_page("/OC /H BDC " + helvetica_line(72, 700, 12, "HIDDENLAYERTEXT") + "EMC /OC /V BDC " +
                   helvetica_line(72, 650, 12, "Shown text") + "EMC",
               "/Properties << /H 5 0 R /V 4 0 R >>");
  uint32_t id = open_bytes(doc.build());
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", id}})["hiddenLayers"], 1);
  Json answer = ok("pdf_redact_sanitize", {{"doc", id}, {"options", {{"hiddenLayers", true}}}});
  EXPECT_EQ(answer["removed"]["hiddenLayers"], 1);
  auto saved = save(id);
  EXPECT_EQ(qdf_text(saved).find("HIDDENLAYERTEXT"), std::string::npos);
  // The whole layer table goes, including the entry of the visible layer, whose text must stay on
  // the page as ordinary content.
  EXPECT_EQ(qdf_text(saved).find("/OCProperties"), std::string::npos);
  EXPECT_NE(pdfium_text(id, 0).find("Shown text"), std::string::npos);
}

TEST_F(SanitizeCommand, AttachmentsHeldDirectlyInAPageThatReadersRepair) {
  const auto path = real_fixture("Fpdf_FileAnnotations.pdf");
  // Position 0 means the output begins with this phrase. It makes sure the fixture really holds
  // attachments, as the searches below would pass on a file without them.
  ASSERT_EQ(run_command("pdfdetach -list '" + path.string() + "'").output.find("2 embedded files"), 0u);
  uint32_t id = h().open(path);
  Json info = ok("pdf_redact_hidden_info", {{"doc", id}});
  EXPECT_GE(info["attachments"].get<int>(), 1);
  ok("pdf_redact_sanitize", {{"doc", id}, {"options", {{"attachments", true}}}});
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", id}})["attachments"], 0);
  auto saved = save(id);
  std::string qdf = qdf_text(saved);
  EXPECT_EQ(qdf.find("/EmbeddedFile"), std::string::npos);
  EXPECT_EQ(qdf.find("/FileAttachment"), std::string::npos);
  EXPECT_EQ(qdf.find("package main"), std::string::npos);  // the attached Go source
}

TEST_F(SanitizeCommand, ScriptsAnywhereInActionChains) {
  RedactDoc doc;
  doc.add("<< /S /JavaScript /JS (app.alert('SCRIPTTWO')) /Next << /S /GoTo /D [7 0 R /Fit] >> >>");  // 4
  doc.add("<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /URI /URI (http://example.org/) "
          "/Next << /S /JavaScript /JS (app.alert('SCRIPTONE')) >> >> >>");  // 5
  // /Next may hold one action or an array of them; both forms occur here. The script in object 4,
  // the one behind the link and the launch action make the three that are counted.
  doc.catalog_extra = " /OpenAction << /S /GoTo /D [7 0 R /Fit] /Next [4 0 R << /S /Launch /F (SCRIPTTHREE) >>] >>";
  // The GoTo destinations above name object 7 as the page, which holds while the content stream
  // takes 6.
  ASSERT_EQ(doc.add_page(helvetica_line(72, 700, 12, "Text"), "", " /Annots [5 0 R]"), 7);
  uint32_t id = open_bytes(doc.build());
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", id}})["scripts"], 3);
  Json answer = ok("pdf_redact_sanitize", {{"doc", id}, {"options", {{"scripts", true}}}});
  EXPECT_EQ(answer["removed"]["scripts"], 3);
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", id}})["scripts"], 0);
  std::string qdf = qdf_text(save(id));
  for (const char* gone : {"SCRIPTONE", "SCRIPTTWO", "SCRIPTTHREE", "/JavaScript", "/Launch"}) {
    EXPECT_EQ(qdf.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(qdf.find("http://example.org/"), std::string::npos);  // the web link stays
  EXPECT_NE(qdf.find("/GoTo"), std::string::npos);                // and what followed the script
}

TEST_F(SanitizeCommand, HiddenLayerFormsLeaveTheFile) {
  const std::string drawn = helvetica_line(0, 5, 12, "HIDDENFORMTEXT");
  RedactDoc doc;
  doc.add("<< /Type /OCG /Name (Hidden) >>");  // 4
  // The layer is named by the form's own /OC entry and not by marked content around the drawing,
  // so the page content gives no hint that /Fx is hidden.
  doc.add("<< /Type /XObject /Subtype /Form /BBox [0 0 300 30] /OC 4 0 R /Resources << /Font << /F1 3 0 R >> >> "
          "/Length " + std::to_string(drawn.size()) + " >>\nstream\n" + drawn + "\nendstream");  // 5
  doc.catalog_extra = " /OCProperties << /OCGs [4 0 R] /D << /OFF [4 0 R] >> >>";
  doc.add_page("q 1 0 0 1 72 700 cm /Fx Do Q " + helvetica_line(72, 650, 12, "Shown text"), "/XObject << /Fx 5 0 R >>");
  uint32_t id = open_bytes(doc.build());
  EXPECT_EQ(ok("pdf_redact_hidden_info", {{"doc", id}})["hiddenLayers"], 1);
  ok("pdf_redact_sanitize", {{"doc", id}, {"options", {{"hiddenLayers", true}}}});
  auto saved = save(id);
  std::string qdf = qdf_text(saved);
  EXPECT_EQ(qdf.find("HIDDENFORMTEXT"), std::string::npos);
  // The name must leave both the Do operation and the resources; either one left over would point
  // at a form that is gone.
  EXPECT_EQ(qdf.find("/Fx"), std::string::npos);
  EXPECT_NE(pdftotext(saved).find("Shown text"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
