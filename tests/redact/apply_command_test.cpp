// Applying redactions end to end: the job's events and result, what is left
// of the page (text as PDFium and pdftotext read it, pixels, the file's
// bytes), undo, the options, and the failures.

#include <future>
#include <regex>

#include "pdf/engine/content.h"
#include "pdf/engine/engine.h"
#include "pdf/model/model_io.h"
#include "pdf/redact/apply_job.h"
#include "pdf/redact/kept_walks.h"
#include "pdf/redact/overlay.h"
#include "pdf/images/image_codec.h"
#include "redact_env.h"
#include "redact_fixture.h"
#include "support/hostile_pdf.h"

namespace qv::test {
namespace {

class ApplyCommand : public RedactCommandTest {
 protected:
  // Finds the text and answers the hits as marks.
  Json find(uint32_t doc, Json query) {
    auto events = run_job("pdf_redact_find_start", {{"doc", doc}, {"query", std::move(query)}});
    EXPECT_EQ(final_event(events)["type"], "done");
    return final_event(events)["result"];
  }
  std::vector<Json> apply(uint32_t doc, Json marks, Json options = Json::object()) {
    return run_job("pdf_redact_apply_start",
                   {{"doc", doc}, {"marks", std::move(marks)}, {"options", std::move(options)}});
  }
};

std::string red_image(int w, int h) {
  std::string px;
  for (int i = 0; i < w * h; ++i) px += std::string("\xFF\x00\x00", 3);
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + std::to_string(px.size()) + " >>\nstream\n" + px +
         "\nendstream";
}

// One page: a line with a secret, a public line, a red image (x 100..300,
// y 300..500), a blue square (350..450, 300..400) and a note with a pop-up
// over the secret.
std::vector<uint8_t> secret_page() {
  RedactDoc doc;
  doc.add(red_image(8, 8));  // 4
  doc.add(
      "<< /Type /Annot /Subtype /Text /Rect [200 695 215 710] /Contents (a secret note) /T (Author) /Popup 6 0 R >>");
  doc.add("<< /Type /Annot /Subtype /Popup /Rect [400 600 500 700] /Parent 5 0 R >>");
  doc.add_page(helvetica_line(72, 700, 12, "Name: John Smith SECRET-4711 end") +
                   helvetica_line(72, 680, 12, "Public line stays") + "q 200 0 0 200 100 300 cm /Im1 Do Q " +
                   "0 0 1 rg 350 300 100 100 re f",
               "/XObject << /Im1 4 0 R >>", " /Annots [5 0 R 6 0 R]");
  return doc.build();
}

Json hand_marks() {
  return Json::array({{{"page", 0}, {"rects", {{{"x", 100}, {"y", 292}, {"w", 100}, {"h", 200}}}}},  // image, left half
                      {{"page", 0}, {"rects", {{340, 382, 120, 120}}}, {"source", "hand"}}});        // the square
}

TEST_F(ApplyCommand, TheSecretIsGoneFromTextPixelsAndBytes) {
  uint32_t doc = open_bytes(secret_page());
  Json marks = find(doc, {{"pattern", "SECRET-\\d+"}});
  ASSERT_EQ(marks.size(), 1u);
  for (const auto& m : hand_marks()) marks.push_back(m);
  auto events = apply(doc, marks);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (Json{{"type", "progress"}, {"done", 0}, {"total", 2}}));
  EXPECT_EQ(events[1], (Json{{"type", "progress"}, {"done", 1}, {"total", 2}}));
  const Json& done = events[2];
  ASSERT_EQ(done["type"], "done") << done.dump();
  const Json& result = done["result"];
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "stats", "annotations", "rasterized", "forced"}));
  EXPECT_EQ(result["stats"], Json::parse(R"({"glyphs":11,"textOps":0,"imagesPainted":1,"imagesRemoved":0,"paths":1})"));
  EXPECT_EQ(result["annotations"], 2);
  EXPECT_EQ(result["rasterized"], Json::array());
  EXPECT_EQ(result["forced"], Json::array());
  EXPECT_EQ(result["state"]["undoLabel"], "redact");
  EXPECT_EQ(result["state"]["revision"], 2);

  // PDFium's text.
  std::string text = pdfium_text(doc, 0);
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(text.find("4711"), std::string::npos) << text;
  EXPECT_NE(text.find("Name: John Smith"), std::string::npos) << text;
  EXPECT_NE(text.find("Public line stays"), std::string::npos) << text;

  // Pixels: the boxes are black; the image's far right is still red.
  BgraImage page = render(doc, 0);
  const Json& r = marks[0]["rects"][0];
  const int sx = int(r["x"].get<double>() + r["w"].get<double>() / 2),
            sy = int(r["y"].get<double>() + r["h"].get<double>() / 2);
  EXPECT_EQ(pixel_rgb(page, sx, sy), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(pixel_rgb(page, 150, 392), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(pixel_rgb(page, 290, 392), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel_rgb(page, 400, 442), (std::array<int, 3>{0, 0, 0}));

  // The saved file: poppler's text, the uncompressed bytes, every image.
  auto saved = save(doc);
  std::string poppler = pdftotext(saved);
  EXPECT_EQ(poppler.find("SECRET"), std::string::npos) << poppler;
  EXPECT_EQ(poppler.find("4711"), std::string::npos) << poppler;
  EXPECT_NE(poppler.find("Public line stays"), std::string::npos) << poppler;
  std::string qdf = qdf_text(saved);
  ASSERT_FALSE(qdf.empty());
  for (const char* gone : {"SECRET", "4711", "a secret note", "Author"})
    EXPECT_EQ(qdf.find(gone), std::string::npos) << gone;
  EXPECT_NE(qdf.find("Public line stays"), std::string::npos);
  auto bytes = read_file(saved);
  auto model = model::load_object_model(bytes, std::nullopt);
  ASSERT_TRUE(model);
  int images = 0;
  for (const auto& [id, object] : model->objects) {
    const model::Stream* s = object.as_stream();
    if (!s || !s->dict.get("Subtype") || !s->dict.get("Subtype")->is_name("Image")) continue;
    ++images;
    auto decoded = decode_image_xobject(*model, *s);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->samples[0], 0) << "the top-left pixel lay under a mark";
  }
  EXPECT_EQ(images, 1);
  EXPECT_EQ(run_command("qpdf --check '" + saved.string() + "' >/dev/null 2>&1; echo $?").output, "0\n");

  // Undo brings everything back.
  Json undone = ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(undone["canRedo"], true);
  EXPECT_NE(pdfium_text(doc, 0).find("SECRET-4711"), std::string::npos);
}

// More pages than the job walks side by side at once: every page loses its
// own secret and keeps its own text, and the pages come out in their order,
// each with its own content (the writes after the walks put every page's
// rewrite where it belongs).
TEST_F(ApplyCommand, ManyPagesEachLoseTheirOwnSecret) {
  constexpr int kPages = 70;
  RedactDoc doc;
  for (int i = 0; i < kPages; ++i) {
    doc.add_page(helvetica_line(72, 700, 12, "Page " + std::to_string(i + 1) + " SECRET-" + std::to_string(1000 + i)) +
                 helvetica_line(72, 680, 12, "keep" + std::to_string(i + 1) + "x"));
  }
  uint32_t id = open_bytes(doc.build());
  Json marks = find(id, {{"pattern", "SECRET-\\d+"}});
  ASSERT_EQ(marks.size(), size_t(kPages));
  auto events = apply(id, marks);
  ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  EXPECT_EQ(final_event(events)["result"]["rasterized"], Json::array());
  EXPECT_EQ(final_event(events)["result"]["stats"]["glyphs"], kPages * 11);
  const std::string poppler = pdftotext(save(id));
  EXPECT_EQ(poppler.find("SECRET"), std::string::npos) << poppler;
  size_t at = 0;
  for (int i = 0; i < kPages; ++i) {
    const std::string page = "Page " + std::to_string(i + 1), kept = "keep" + std::to_string(i + 1) + "x";
    size_t found = poppler.find(page, at);
    while (found != std::string::npos && std::isdigit(static_cast<unsigned char>(poppler[found + page.size()]))) {
      found = poppler.find(page, found + 1);
    }
    ASSERT_NE(found, std::string::npos) << page << " in " << poppler.substr(0, 400);
    EXPECT_EQ(poppler.find(std::to_string(1000 + i)), std::string::npos);
    EXPECT_EQ(poppler.find(kept, found), poppler.find("keep", found)) << "page " << i + 1 << " holds another page's text";
    at = found + page.size();
  }
}

// A page whose content streams cut operations and text objects (legal: they
// are one stream joined by white space) is scrubbed as that one stream: the
// secret goes, every other word stays, and the page is not rasterised. The
// last stream names an empty list of filters, which leaves its data as it is.
TEST_F(ApplyCommand, StreamsThatCutOperationsAreScrubbedAsOne) {
  RedactDoc doc;
  const int first = doc.add_stream("BT /F1 12 Tf 72 700 Td [(Name: John Smith SECRET-4711 end)]");
  const int second = doc.add_stream("TJ ET BT /F1 12 Tf 72 680 Td (Public line");
  const int third = doc.add_stream(") Tj ET BT /F1 12 Tf 72 660 Td (Last words here) Tj ET", " /Filter []");
  doc.add_raw_page("/MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents [" +
                   std::to_string(first) + " 0 R " + std::to_string(second) + " 0 R " + std::to_string(third) +
                   " 0 R]");
  uint32_t id = open_bytes(doc.build());
  Json marks = find(id, {{"text", "SECRET-4711"}});
  ASSERT_EQ(marks.size(), 1u);
  auto events = apply(id, marks);
  ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  EXPECT_EQ(final_event(events)["result"]["rasterized"], Json::array());
  EXPECT_EQ(final_event(events)["result"]["stats"]["glyphs"], 11);
  const auto saved = save(id);
  EXPECT_EQ(run_command("qpdf --check '" + saved.string() + "' >/dev/null 2>&1; echo $?").output, "0\n");
  const std::string poppler = pdftotext(saved);
  EXPECT_EQ(poppler.find("SECRET"), std::string::npos) << poppler;
  for (const char* kept : {"Name: John Smith", "end", "Public line", "Last words here"}) {
    EXPECT_NE(poppler.find(kept), std::string::npos) << kept << " in " << poppler;
  }
}

TEST_F(ApplyCommand, LabelsFillsAndRequestedRasterisation) {
  uint32_t doc = open_bytes(secret_page());
  Json marks = find(doc, {{"text", "SECRET-4711"}});
  marks.push_back(hand_marks()[1]);
  auto events = apply(doc, marks, {{"fill", "#FFFFFF"}, {"overlayText", "  X  "}});
  ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  BgraImage page = render(doc, 0);
  EXPECT_EQ(pixel_rgb(page, 345, 387), (std::array<int, 3>{255, 255, 255}));  // a corner of the white box
  std::string text = pdfium_text(doc, 0);
  EXPECT_NE(text.find("X"), std::string::npos) << text;  // the label is text
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;

  // Asked to rasterise (twice, and a page without marks): the page becomes
  // one picture; its annotations under the marks still go.
  uint32_t other = open_bytes(secret_page(), "", "raster.pdf");
  Json mark_list = find(other, {{"text", "SECRET-4711"}});
  events = apply(other, mark_list, {{"rasterize", {0, 0, 7}}, {"rasterDpi", 50}});
  const Json& result = final_event(events)["result"];
  EXPECT_EQ(result["rasterized"], Json::array({0}));
  EXPECT_EQ(result["forced"], Json::array());
  EXPECT_EQ(result["stats"]["glyphs"], 0);
  EXPECT_EQ(result["annotations"], 2);
  EXPECT_EQ(pdfium_text(other, 0), "");
  auto saved = save(other, "raster-saved.pdf");
  auto model = model::load_object_model(read_file(saved), std::nullopt);
  ASSERT_TRUE(model);
  const model::Dictionary& pg = *model->get(model::page_ids(*model)[0])->as_dict();
  const model::Dictionary* xobjects = pg.get("Resources")->as_dict()->get("XObject")->as_dict();
  const model::Stream* picture = model::resolve_reference(*model, *xobjects->get("QvRaster")).as_stream();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->dict.get("Width")->as_integer(), 612);  // 72 dpi, the least
  EXPECT_TRUE(picture->dict.get("Filter")->is_name("DCTDecode"));
  std::string qdf = qdf_text(saved);
  EXPECT_EQ(qdf.find("SECRET"), std::string::npos);
  EXPECT_EQ(qdf.find("Public line"), std::string::npos);  // everything on the page is a picture now
}

// The job draws the overlays while the check looks for text left under a
// mark; a page the check then forces is rasterised in the commit from those
// overlaid bytes. Here the scrubbed bytes stand in for a scrub that left
// the text: the page becomes one picture with the box drawn into it.
TEST_F(ApplyCommand, APageTheCheckForcesIsRasterisedFromTheOverlaidBytes) {
  const std::vector<uint8_t> bytes = secret_page();
  uint32_t doc = open_bytes(bytes);
  const uint64_t revision =
      on_engine(h(), [&](EngineContext& ctx) { return (*find_document(ctx, doc))->revision; });
  PageMarks marks{{0, {Area{100, 292, 100, 200}}}};  // the image's left half
  ApplyOptions options;
  options.raster_dpi = 72;
  auto model = model::load_object_model(bytes, std::nullopt);
  ASSERT_TRUE(model);
  auto overlaid = draw_overlays(*model, marks, options);
  ASSERT_TRUE(overlaid);
  ApplyCommit commit{doc, bytes, std::move(overlaid->bytes), std::nullopt, revision, marks, {}, options, {}, 0,
                     std::vector<uint32_t>{0}};
  auto result = await_apply_commit(*h().app().engine->shared, std::move(commit));
  ASSERT_TRUE(result) << result.error().code;
  EXPECT_EQ(result->rasterized, std::vector<uint32_t>{0});
  EXPECT_EQ(result->forced, std::vector<uint32_t>{0});
  EXPECT_EQ(pdfium_text(doc, 0), "");
  // A JPEG picture: colours within a little of what was drawn.
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(got[i] - want[i]) > 40) return false;
    }
    return true;
  };
  BgraImage page = render(doc, 0);
  EXPECT_TRUE(near(pixel_rgb(page, 150, 392), {0, 0, 0}));    // the box, in the picture
  EXPECT_TRUE(near(pixel_rgb(page, 290, 392), {255, 0, 0}));  // the image's right half
  auto saved = save(doc);
  EXPECT_EQ(pdftotext(saved).find("SECRET"), std::string::npos);
  EXPECT_EQ(qdf_text(saved).find("SECRET"), std::string::npos);
}

TEST_F(ApplyCommand, FormsTheScrubCannotReachRasterise) {
  // Thirteen nested forms; the innermost shows the secret.
  RedactDoc doc;
  const int first = 4;
  for (int level = 1; level <= 13; ++level) {
    std::string content = level < 13 ? "/N Do" : "BT /F1 12 Tf 0 5 Td (DEEPSECRET) Tj ET";
    std::string res = "/Font << /F1 3 0 R >>";
    if (level < 13) res += " /XObject << /N " + std::to_string(first + level) + " 0 R >>";
    doc.add("<< /Type /XObject /Subtype /Form /BBox [0 0 300 30] /Resources << " + res + " >> /Length " +
            std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  doc.add_page("q 1 0 0 1 100 700 cm /N Do Q " + helvetica_line(72, 600, 12, "Other text"),
               "/XObject << /N " + std::to_string(first) + " 0 R >>", " /Rotate 90");
  uint32_t id = open_bytes(doc.build());
  Json marks = find(id, {{"text", "DEEPSECRET"}});
  ASSERT_EQ(marks.size(), 1u);
  auto events = apply(id, marks);
  const Json& result = final_event(events)["result"];
  // The walk cannot follow forms nested this deep under a mark: the page
  // is rasterised for that, before any text check.
  EXPECT_EQ(result["rasterized"], Json::array({0}));
  EXPECT_EQ(result["forced"], Json::array());
  EXPECT_EQ(pdfium_text(id, 0), "");
  EXPECT_EQ(state(id)["pageSizes"][0], Json::array({792.0, 612.0}));  // still turned
  auto saved = save(id);
  EXPECT_EQ(qdf_text(saved).find("DEEPSECRET"), std::string::npos);
  EXPECT_EQ(pdftotext(saved).find("DEEPSECRET"), std::string::npos);
}

TEST_F(ApplyCommand, TermsInOutlineInfoAndXmpOnRequest) {
  const std::string xmp = "<x:xmpmeta><dc:title>Plan SECRETTERM</dc:title></x:xmpmeta>";
  RedactDoc doc;
  doc.add("<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>");                          // 4
  doc.add("<< /Title (About SecretTerm and more) /Parent 4 0 R /Dest [9 0 R /Fit] >>");         // 5
  doc.add("<< /Title (SECRETTERM report) /Author (Someone) >>");                                // 6
  doc.add_stream(xmp, " /Type /Metadata /Subtype /XML");                                         // 7
  doc.catalog_extra = " /Outlines 4 0 R /Metadata 7 0 R";
  doc.trailer_extra = " /Info 6 0 R";
  ASSERT_EQ(doc.add_page(helvetica_line(72, 700, 12, "The SECRETTERM stays here.")), 9);
  uint32_t id = open_bytes(doc.build());
  Json marks = find(id, {{"text", "secretterm"}});
  ASSERT_EQ(marks.size(), 1u);
  Json analysis = ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}});
  EXPECT_EQ(analysis, Json::parse(R"([{"page":0,"reasons":["outline","info","xmp"],"places":[
      {"at":"object 1 /Metadata","reason":"xmp","change":"removed"},
      {"at":"object 6 /Title","reason":"info","change":"cut"},
      {"at":"object 5 /Title","reason":"outline","change":"cut"}]}])"));

  // Without the option the page alone is redacted.
  auto events = apply(id, marks);
  EXPECT_EQ(final_event(events)["type"], "done");
  EXPECT_NE(qdf_text(save(id)).find("SECRETTERM report"), std::string::npos);
  ok("pdf_undo", {{"doc", id}});

  events = apply(id, marks, {{"documentText", true}});
  EXPECT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  auto saved = save(id, "clean.pdf");
  std::string qdf = qdf_text(saved);
  for (const char* gone : {"SECRETTERM", "SecretTerm", "dc:title"}) EXPECT_EQ(qdf.find(gone), std::string::npos) << gone;
  EXPECT_NE(qdf.find("About  and more"), std::string::npos);
  std::string info = run_command("pdfinfo '" + saved.string() + "'").output;
  EXPECT_NE(info.find("report"), std::string::npos) << info;
  EXPECT_NE(info.find("Someone"), std::string::npos) << info;
  EXPECT_EQ(ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}}), Json::array());
}

TEST_F(ApplyCommand, DocumentPlacesNamedAndCutWithTheirNamesFollowing) {
  RedactDoc doc;
  doc.add("<< /Type /OCG /Name (Layer SECRETTERM) >>");                                                   // 4
  doc.add("<< /Type /Filespec /F (secretterm.txt) /Desc (About SecretTerm) >>");                          // 5
  doc.add("<< /Type /Annot /Subtype /Link /Rect [72 400 200 420] /Dest (sec.SECRETTERM) >>");            // 6
  doc.add("<< /Type /Annot /Subtype /Link /Rect [72 370 200 390] /A << /S /GoTo /D /SECRETTERMold >> >>");  // 7
  doc.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V (SECRETTERM kept) /Rect [72 300 200 320] >>");  // 8
  doc.catalog_extra =
      " /OCProperties << /OCGs [4 0 R] /D << /Order [4 0 R] >> >> /Names << /Dests << /Names [(a) [10 0 R /Fit] "
      "(sec.SECRETTERM) [10 0 R /XYZ 0 700 0] (sec.) [10 0 R /Fit]] >> /EmbeddedFiles << /Names [(secretterm.txt) 5 0 R] "
      ">> >> /Dests << /SECRETTERMold [10 0 R /Fit] >> /AcroForm << /Fields [8 0 R] /XFA 11 0 R >>";
  ASSERT_EQ(doc.add_page(helvetica_line(72, 700, 12, "The SECRETTERM stays here."), "", " /Annots [6 0 R 7 0 R 8 0 R]"),
            10);
  doc.add_stream("<xdp:xdp/>");  // 11
  uint32_t id = open_bytes(doc.build());
  Json hits = find(id, {{"text", "secretterm"}});
  ASSERT_EQ(hits.size(), 2u);
  // The field's value is found too; here the user keeps only the page
  // text's hit, so that the field stands away from the marks.
  EXPECT_EQ(hits[1]["field"], "f") << hits.dump();
  Json marks = Json::array({hits[0]});
  EXPECT_EQ(ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}}),
            Json::parse(R"([{"page":0,"reasons":["destinations","attachments","layers","forms","xfa"],"places":[
                {"at":"object 1 /Names /Dests /Names [2]","reason":"destinations","change":"cut"},
                {"at":"object 1 /Names /EmbeddedFiles /Names [1]","reason":"attachments","change":"removed"},
                {"at":"object 4 /Name","reason":"layers","change":"cut"},
                {"at":"object 8 /V","reason":"forms","change":"cut"},
                {"at":"object 6 /Dest","reason":"destinations","change":"cut"},
                {"at":"catalog /Dests /SECRETTERMold","reason":"destinations","change":"cut"}]}])"));

  auto events = apply(id, marks, {{"documentText", true}});
  ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  auto loaded = model::load_object_model(read_file(save(id)), std::nullopt);
  ASSERT_TRUE(loaded.has_value());
  const model::Dictionary* catalog = model::resolve_reference(*loaded, *loaded->trailer.get("Root")).as_dict();
  // The tree is written again in order, the renamed destination made
  // distinct from the one it would have clashed with; the link follows it.
  const model::Object* names = catalog->get("Names");
  const model::Dictionary* dests = model::resolve_reference(*loaded, *names).as_dict()->get("Dests")->as_dict();
  const model::Array& pairs = *dests->get("Names")->as_array();
  ASSERT_EQ(pairs.items.size(), 6u);
  EXPECT_EQ(pairs.items[0].as_string()->bytes, "a");
  EXPECT_EQ(pairs.items[2].as_string()->bytes, "sec.");
  EXPECT_EQ(pairs.items[4].as_string()->bytes, "sec.-1");
  EXPECT_EQ(pairs.items[5].as_array()->items[1], model::Object::name("XYZ"));
  const model::Dictionary* old_dests = model::resolve_reference(*loaded, *catalog->get("Dests")).as_dict();
  EXPECT_TRUE(old_dests->has("old"));
  std::string qdf = qdf_text(save(id, "again.pdf"));
  EXPECT_NE(qdf.find("/Dest (sec.-1)"), std::string::npos) << qdf;
  EXPECT_NE(qdf.find("/D /old"), std::string::npos) << qdf;
  EXPECT_EQ(qdf.find("/XFA"), std::string::npos);
  // A field's value loses the term like every other string; the rest of
  // the value stays.
  EXPECT_NE(qdf.find("/V ( kept)"), std::string::npos) << qdf;
  std::string lower = qdf;
  for (char& c : lower) c = char(tolower(uint8_t(c)));
  EXPECT_EQ(lower.find("secretterm"), std::string::npos) << qdf;
}

// The analysis leaves the model it read with the document's content; the
// apply that follows copies it instead of reading the file again, and
// writes the same file as an apply that read it.
TEST_F(ApplyCommand, AnApplyAfterTheAnalysisCopiesTheModelItRead) {
  const std::vector<uint8_t> bytes = secret_page();
  uint32_t analysed = open_bytes(bytes, "", "analysed.pdf");
  uint32_t plain = open_bytes(bytes, "", "plain.pdf");
  auto road = [&](uint32_t doc) {
    return on_engine(h(), [&](EngineContext& ctx) { return model_road(**find_document(ctx, doc)); });
  };
  // Find reads the model of a page with annotations (it looks through
  // them too): the marks come from a third copy.
  Json marks = find(open_bytes(bytes, "", "found.pdf"), {{"pattern", "SECRET-\\d+"}});
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NE(road(analysed), ModelRoad::kept);
  ok("pdf_redact_analyze", {{"doc", analysed}, {"marks", marks}});
  EXPECT_EQ(road(analysed), ModelRoad::kept);
  EXPECT_NE(road(plain), ModelRoad::kept);

  Json results[2];
  std::vector<uint8_t> files[2];
  const uint32_t docs[2] = {analysed, plain};
  for (int i = 0; i < 2; ++i) {
    auto events = apply(docs[i], marks);
    ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
    results[i] = final_event(events)["result"]["stats"];
    files[i] = read_file(save(docs[i], "saved-" + std::to_string(i) + ".pdf"));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_EQ(pdfium_text(analysed, 0).find("SECRET"), std::string::npos);
  // Undo finds the content as it was, model and all.
  ok("pdf_undo", {{"doc", analysed}});
  EXPECT_EQ(road(analysed), ModelRoad::kept);
  EXPECT_NE(pdfium_text(analysed, 0).find("SECRET-4711"), std::string::npos);
}

// The redacted content keeps the model the apply wrote, so that neither the
// save nor the next object-model edit reads the file again, and every page
// keeps its size (read again only for a rasterised page). Where a page is
// rasterised the model no longer stands for the result and is not kept.
// Either way a note added afterwards (an update written against the kept
// model) and the save give a file qpdf checks clean, with the secrets gone
// from pdftotext and the rest still there.
TEST_F(ApplyCommand, TheRedactedContentKeepsTheModelItWroteAndItsPageSizes) {
  struct Case {
    const char* name;
    Json options;
    Json rasterized;
    bool model_kept;
  };
  const Case cases[] = {
      {"scrubbed", Json::object(), Json::array(), true},
      {"one page rasterised", {{"rasterize", {1}}, {"rasterDpi", 72}}, Json::array({1}), false},
  };
  RedactDoc pdf;
  pdf.add_page(helvetica_line(72, 700, 12, "First SECRET-1001 page") + helvetica_line(72, 680, 12, "Public alpha"));
  pdf.add_page(helvetica_line(40, 200, 12, "Turned SECRET-1002 page"), "", " /Rotate 90", "[0 0 400 300]");
  pdf.add_page(helvetica_line(20, 100, 12, "Public gamma"), "", "", "[0 0 200 250]");
  auto road = [&](uint32_t doc) {
    return on_engine(h(), [&](EngineContext& ctx) { return model_road(**find_document(ctx, doc)); });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t doc = open_bytes(pdf.build(), "", std::string(c.name) + ".pdf");
    const Json sizes = state(doc)["pageSizes"];
    ASSERT_EQ(sizes.size(), 3u);
    Json marks = find(doc, {{"pattern", "SECRET-\\d+"}});
    ASSERT_EQ(marks.size(), 2u);
    auto events = apply(doc, marks, c.options);
    const Json& done = final_event(events);
    ASSERT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(done["result"]["rasterized"], c.rasterized);
    EXPECT_EQ(done["result"]["state"]["pageSizes"], sizes);
    EXPECT_EQ(road(doc) == ModelRoad::kept, c.model_kept);

    ok("pdf_annotate_add", {{"doc", doc}, {"page", 2}, {"spec", {{"kind", "note"}, {"rect", {10, 10, 20, 20}}}}});
    EXPECT_EQ(state(doc)["pageSizes"], sizes);
    const auto saved = save(doc, std::string(c.name) + "-saved.pdf");
    const auto check = run_process({"qpdf", "--check", saved.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    const std::string poppler = pdftotext(saved);
    EXPECT_EQ(poppler.find("SECRET"), std::string::npos) << poppler;
    EXPECT_NE(poppler.find("Public alpha"), std::string::npos) << poppler;
    EXPECT_NE(poppler.find("Public gamma"), std::string::npos) << poppler;
    auto reread = model::load_object_model(read_file(saved), std::nullopt);
    ASSERT_TRUE(reread);
    EXPECT_EQ(model::page_annots(*reread, model::page_ids(*reread)[2]).size(), 1u);

    // Undo goes back through the note and the redaction to the file as opened.
    ok("pdf_undo", {{"doc", doc}});
    ok("pdf_undo", {{"doc", doc}});
    EXPECT_NE(pdfium_text(doc, 1).find("SECRET-1002"), std::string::npos);
    EXPECT_EQ(state(doc)["pageSizes"], sizes);
  }
}

// The walk for damage that an open puts off is done by the apply, on the
// file the marks were found on, as every object-model edit does it: the
// redacted content is not walked again at its first save (which read all
// of the redacted file for a model the record holds already), and an undo
// finds the opened file walked. The saved file is whole and clean either way.
TEST_F(ApplyCommand, TheApplyWalksTheOpenedFileSoTheSaveDoesNot) {
  RedactDoc pdf;
  pdf.add_page(helvetica_line(72, 700, 12, "First SECRET-2001 page") + helvetica_line(72, 680, 12, "Public alpha"));
  pdf.add_page(helvetica_line(72, 700, 12, "Public beta"));
  struct Walk {
    bool pending = false;
    const void* model = nullptr;
  };
  auto walk = [&](uint32_t doc) {
    return on_engine(h(), [&](EngineContext& ctx) {
      const Content& content = *(*find_document(ctx, doc))->content;
      return Walk{content.walk_pending, content.model.get()};
    });
  };
  uint32_t doc = open_bytes(pdf.build(), "", "walked.pdf");
  ASSERT_TRUE(walk(doc).pending) << "the open walks nothing";
  Json marks = find(doc, {{"pattern", "SECRET-\\d+"}});
  ASSERT_EQ(marks.size(), 1u);
  const auto events = apply(doc, marks);
  ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  const Walk applied = walk(doc);
  EXPECT_FALSE(applied.pending) << "the redacted file is left to be walked at its save";
  ASSERT_NE(applied.model, nullptr);

  const auto saved = save(doc, "walked-saved.pdf");
  EXPECT_EQ(walk(doc).model, applied.model) << "the save read the file again";
  const auto check = run_process({"qpdf", "--check", saved.string()});
  EXPECT_EQ(check.status, 0) << check.out;
  const std::string poppler = pdftotext(saved);
  EXPECT_EQ(poppler.find("SECRET"), std::string::npos) << poppler;
  EXPECT_NE(poppler.find("Public alpha"), std::string::npos) << poppler;
  EXPECT_NE(poppler.find("Public beta"), std::string::npos) << poppler;

  ok("pdf_undo", {{"doc", doc}});
  EXPECT_FALSE(walk(doc).pending) << "the opened file is walked again at its save";
  EXPECT_NE(pdfium_text(doc, 0).find("SECRET-2001"), std::string::npos);
}

// The walks the analysis kept with the current content (kept_walks.h).
std::shared_ptr<const KeptPageWalks> kept_walks(Harness& h, uint32_t doc) {
  return on_engine(h, [&](EngineContext& ctx) {
    return std::dynamic_pointer_cast<const KeptPageWalks>((*find_document(ctx, doc))->content->findings);
  });
}

// The apply writes the page walks the analysis kept instead of walking the
// pages again, and the ink check still stands behind them: here the kept
// walk of the page stands in for one that missed the secret, which the
// check finds, so the page is rasterised.
TEST_F(ApplyCommand, AnApplyWritesTheWalksTheAnalysisKept) {
  uint32_t doc = open_bytes(secret_page());
  Json marks = find(doc, {{"pattern", "SECRET-\\d+"}});
  ASSERT_EQ(marks.size(), 1u);
  ok("pdf_redact_analyze", {{"doc", doc}, {"marks", marks}});
  auto kept = kept_walks(h(), doc);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->pages.size(), 1u);
  const PageScrub& walk = kept->pages.at(0).walk;
  EXPECT_FALSE(walk.failed);
  EXPECT_EQ(walk.counters.glyphs, 11u);
  ASSERT_FALSE(walk.streams.empty());
  EXPECT_TRUE(walk.streams[0].second);  // rewritten for the write, not a dry run

  auto missed = std::make_shared<KeptPageWalks>(*kept);
  for (auto& stream : missed->pages.at(0).walk.streams) stream.second.reset();
  on_engine(h(), [&](EngineContext& ctx) {
    (*find_document(ctx, doc))->content->findings = missed;
    return 0;
  });
  auto events = apply(doc, marks);
  const Json& result = final_event(events)["result"];
  ASSERT_TRUE(result.is_object()) << final_event(events).dump();
  EXPECT_EQ(result["stats"]["glyphs"], 11);
  EXPECT_EQ(result["forced"], Json::array({0}));
  EXPECT_EQ(result["rasterized"], Json::array({0}));
  EXPECT_EQ(pdfium_text(doc, 0), "");
  // The content it applied to went on the undo stack without them.
  EXPECT_FALSE(kept_walks(h(), doc));
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_FALSE(kept_walks(h(), doc));
}

// A saved file as qpdf writes it with every stream uncompressed, without
// what differs between any two applies: the names made for new XObjects
// (unique by the clock, of varying length), and so the streams' lengths,
// the objects' offsets and the file identifier that follows from the bytes.
std::string comparable_qdf(const std::filesystem::path& path) {
  std::string text = qdf_text(path);
  text = std::regex_replace(text, std::regex("QvRdx[0-9a-f]+"), "QvRdx");
  text = std::regex_replace(text, std::regex("obj\n[0-9]+\nendobj"), "obj\nlength\nendobj");
  return text.substr(0, text.rfind("\nxref\n"));
}

// A kept walk serves only the page it was made for, with the same boxes and
// the options that change a walk, on the content it was made of: in every
// case the file written after the analysis is the file an apply without it
// writes.
TEST_F(ApplyCommand, KeptWalksServeOnlyTheSameMarksOptionsAndContent) {
  struct Case {
    const char* name;
    Json options;
    bool other_marks = false;  // the apply leaves out the marks of the image
    bool rotate_between = false;
    size_t kept_at_apply;  // walks the record holds when the apply starts
  };
  const Case cases[] = {
      {"same marks and options", Json::object(), false, false, 1},
      {"another fill", {{"fill", "#FF0000"}}, false, false, 1},
      {"paths that touch a mark", {{"touchedPaths", true}}, false, false, 1},
      {"other marks", Json::object(), true, false, 1},
      {"a page edit between", Json::object(), false, true, 0},
  };
  const std::vector<uint8_t> bytes = secret_page();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const uint32_t docs[2] = {open_bytes(bytes, "", "analysed-" + tag + ".pdf"),
                              open_bytes(bytes, "", "plain-" + tag + ".pdf")};
    Json marks = find(docs[0], {{"pattern", "SECRET-\\d+"}});
    ASSERT_EQ(marks.size(), 1u);
    marks.push_back(hand_marks()[0]);  // half the image
    // A mark over a corner of the blue square, which it only touches.
    marks.push_back({{"page", 0}, {"rects", {{400, 382, 120, 60}}}});
    ok("pdf_redact_analyze", {{"doc", docs[0]}, {"marks", marks}});
    ASSERT_TRUE(kept_walks(h(), docs[0]));
    Json applied = marks;
    if (c.other_marks) applied.erase(1);
    Json results[2];
    std::filesystem::path files[2];
    for (int i = 0; i < 2; ++i) {
      if (c.rotate_between) ok("pdf_pages_rotate", {{"doc", docs[i]}, {"pages", {0}}, {"degrees", 90}});
      if (i == 0) {
        auto kept = kept_walks(h(), docs[0]);
        EXPECT_EQ(kept ? kept->pages.size() : 0u, c.kept_at_apply);
      }
      auto events = apply(docs[i], applied, c.options);
      ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
      results[i] = final_event(events)["result"];
      files[i] = save(docs[i], "saved-" + tag + "-" + std::to_string(i) + ".pdf");
    }
    EXPECT_EQ(results[0]["stats"], results[1]["stats"]);
    EXPECT_EQ(results[0]["forced"], Json::array());
    EXPECT_EQ(results[1]["forced"], Json::array());
    EXPECT_EQ(comparable_qdf(files[0]), comparable_qdf(files[1]));
  }
}

TEST_F(ApplyCommand, AnalysisNamesFontsWithWrongTextMaps) {
  uint32_t id = h().open(real_fixture("habibi.pdf"));
  Json marks = Json::array({{{"page", 0}, {"rects", {{60, 60, 30, 20}}}}});
  EXPECT_EQ(ok("pdf_redact_analyze", {{"doc", id}, {"marks", marks}}),
            Json::parse(R"([{"page":0,"reasons":["font"]}])"));
  uint32_t plain = h().open(real_fixture("minimal-document.pdf"));
  EXPECT_EQ(ok("pdf_redact_analyze", {{"doc", plain}, {"marks", marks}}), Json::array());
}

TEST_F(ApplyCommand, StartCallAndJobFailures) {
  uint32_t doc = open_bytes(secret_page());
  Json mark = {{"page", 0}, {"rects", {{10, 10, 50, 50}}}};
  Answer bad_fill =
      h().start("pdf_redact_apply_start", {{"doc", doc}, {"marks", {mark}}, {"options", {{"fill", "#12345"}}}}, true)
          ->wait();
  EXPECT_EQ(bad_fill.value, (Json{{"code", "INVALID_COLOR"}, {"message", "INVALID_COLOR"}}));
  Answer no_options = h().start("pdf_redact_apply_start", {{"doc", doc}, {"marks", {mark}}}, true)->wait();
  EXPECT_EQ(no_options.kind, Answer::Kind::Rejected);
  EXPECT_TRUE(no_options.value.is_string());

  auto events = apply(doc, Json::array());
  EXPECT_EQ(events, (std::vector<Json>{{{"type", "failed"}, {"code", "NO_MARKS"}}}));
  events = apply(doc, Json::array({{{"page", 5}, {"rects", {{1, 1, 2, 2}}}}}));
  EXPECT_EQ(events, (std::vector<Json>{{{"type", "failed"}, {"code", "PAGE_OUT_OF_RANGE"}}}));
  events = apply(4242, Json::array({mark}));
  EXPECT_EQ(events, (std::vector<Json>{{{"type", "failed"}, {"code", "DOCUMENT_NOT_FOUND"}}}));
  EXPECT_EQ(state(doc)["revision"], 1);
  // A page past the work budget is neither scrubbed nor rasterised.
  uint32_t complex = open_bytes(self_drawing_form_pdf(4), "", "complex.pdf");
  events = apply(complex, Json::array({mark}));
  EXPECT_EQ(events, (std::vector<Json>{{{"type", "failed"}, {"code", "PAGE_TOO_COMPLEX"}}}));

  // A page whose content does not parse is rasterised, not forced.
  RedactDoc broken;
  broken.add_page("BT (unterminated Tj ET");
  uint32_t b = open_bytes(broken.build(), "", "broken.pdf");
  events = apply(b, Json::array({mark}));
  EXPECT_EQ(final_event(events)["result"]["rasterized"], Json::array({0}));
  EXPECT_EQ(final_event(events)["result"]["forced"], Json::array());
}

// A channel that records events and holds the job at its first progress
// event until the test lets it go.
struct HeldChannel {
  std::promise<void> reached;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<Json> final;
  std::mutex mu;
  std::vector<Json> events;
  Channel channel() {
    return Channel{[this](const Json& e) {
      {
        std::lock_guard lock(mu);
        events.push_back(e);
      }
      if (e["type"] == "progress" && e["done"] == 0) {
        reached.set_value();
        released.wait();
      }
      if (e["type"] != "progress") final.set_value(e);
      return true;
    }};
  }
};

TEST_F(ApplyCommand, ChangedDocumentsAndCancellation) {
  uint32_t doc = open_bytes(secret_page());
  Json mark = {{"page", 0}, {"rects", {{10, 10, 50, 50}}}};
  std::vector<Mark> marks = {Mark{0, {{60, 80, 200, 20}}, std::nullopt, std::nullopt}};
  {
    HeldChannel held;
    auto id = start_redact_thread(h().app().engine->shared, doc, marks, ApplyOptions{}, held.channel());
    ASSERT_TRUE(id);
    held.reached.get_future().wait();  // the job has read the document
    ok("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", 90}});
    held.release.set_value();
    Json last = held.final.get_future().get();
    EXPECT_EQ(last, (Json{{"type", "failed"}, {"code", "DOCUMENT_CHANGED"}}));
    EXPECT_EQ(state(doc)["undoLabel"], "rotate_pages");
  }
  {
    HeldChannel held;
    auto id = start_redact_thread(h().app().engine->shared, doc, marks, ApplyOptions{}, held.channel());
    ASSERT_TRUE(id);
    held.reached.get_future().wait();
    EXPECT_EQ(ok("pdf_job_cancel", {{"job", *id}}), true);
    held.release.set_value();
    EXPECT_EQ(held.final.get_future().get(), (Json{{"type", "cancelled"}}));
    EXPECT_EQ(ok("pdf_job_cancel", {{"job", *id}}), false);
    EXPECT_EQ(state(doc)["undoLabel"], "rotate_pages");
  }
}

TEST_F(ApplyCommand, EncryptedDocumentsStayEncrypted) {
  uint32_t doc = h().open(real_fixture("Fpdf_SetProtection.pdf"), "123");
  ASSERT_EQ(state(doc)["encrypted"], true);
  Json marks = find(doc, {{"text", "protected"}});
  ASSERT_EQ(marks.size(), 1u);
  auto events = apply(doc, marks);
  const Json& done = final_event(events);
  ASSERT_EQ(done["type"], "done") << done.dump();
  EXPECT_EQ(done["result"]["state"]["encrypted"], true);
  EXPECT_GT(done["result"]["stats"]["glyphs"].get<int>(), 0);
  std::string text = pdfium_text(doc, 0);
  EXPECT_EQ(text.find("protected"), std::string::npos) << text;
  EXPECT_NE(text.find("Password-"), std::string::npos) << text;
  auto saved = save(doc);
  EXPECT_EQ(qdf_text(saved, "123").find("protected"), std::string::npos);
}

// Where no page is rasterised the apply writes the file as a save writes
// it (small objects packed into object streams), and a save writes those
// bytes as they stand rather than packing the whole model again. A
// rasterised page or an encrypted file leaves the save to write its own.
TEST_F(ApplyCommand, TheApplyWritesTheFileTheSaveWrites) {
  struct Case {
    const char* name;
    bool encrypted;
    Json options;
    bool saved_form;
  };
  const Case cases[] = {
      {"scrubbed", false, Json::object(), true},
      {"rasterised", false, {{"rasterize", {0}}, {"rasterDpi", 50}}, false},
      {"encrypted", true, Json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string password = c.encrypted ? "123" : "";
    const uint32_t doc = c.encrypted ? h().open(real_fixture("Fpdf_SetProtection.pdf"), password)
                                     : open_bytes(secret_page());
    const std::string secret = c.encrypted ? "protected" : "SECRET-4711";
    Json marks = find(doc, {{"text", secret}});
    ASSERT_EQ(marks.size(), 1u);
    const auto events = apply(doc, marks, c.options);
    const Json& done = final_event(events);
    ASSERT_EQ(done["type"], "done") << done.dump();
    // What the save will write, and whether the open document reads those
    // very bytes.
    auto held = on_engine(h(), [&](EngineContext& ctx) {
      const Document& d = **find_document(ctx, doc);
      std::optional<std::vector<uint8_t>> written;
      if (d.content->written) written.emplace(d.content->written->begin(), d.content->written->end());
      const auto& pieces = d.pdf.source().pieces();
      const bool read_as_written =
          written && pieces.size() == 1 && std::equal(pieces[0]->begin(), pieces[0]->end(), written->begin(), written->end());
      return std::make_pair(written, read_as_written);
    });
    ASSERT_EQ(held.first.has_value(), c.saved_form);
    const std::filesystem::path saved = save(doc, std::string(c.name) + ".pdf");
    const std::vector<uint8_t> bytes = read_file(saved);
    if (c.saved_form) {
      EXPECT_TRUE(held.second);
      EXPECT_EQ(bytes, *held.first);
      const std::string text(bytes.begin(), bytes.end());
      EXPECT_NE(text.find("/ObjStm"), std::string::npos);
    }
    const std::string pw = c.encrypted ? " --password=" + password : "";
    const auto check = run_command("qpdf --check" + pw + " '" + saved.string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(qdf_text(saved, password).find(secret), std::string::npos);
    if (!c.encrypted) {
      EXPECT_EQ(pdftotext(saved).find(secret), std::string::npos);
    }
  }
}

TEST_F(ApplyCommand, RealDocumentsEveryHit) {
  uint32_t doc = h().open(real_fixture("pdflatex-4-pages.pdf"));
  Json marks = find(doc, {{"text", "information"}});
  ASSERT_GT(marks.size(), 4u);
  auto events = apply(doc, marks);
  const Json& result = final_event(events)["result"];
  ASSERT_TRUE(result.is_object()) << final_event(events).dump();
  EXPECT_EQ(result["forced"], Json::array());
  auto saved = save(doc);
  std::string text = pdftotext(saved);
  EXPECT_EQ(text.find("information"), std::string::npos);
  EXPECT_NE(text.find("Hello, here is some text"), std::string::npos);

  uint32_t images = h().open(real_fixture("imagemagick-images.pdf"));
  Json sizes = state(images)["pageSizes"];
  Json all;
  for (size_t i = 0; i < sizes.size(); ++i) {
    all.push_back({{"page", i}, {"rects", {{0, 0, sizes[i][0], sizes[i][1]}}}});
  }
  events = apply(images, all);
  const Json& r2 = final_event(events)["result"];
  ASSERT_TRUE(r2.is_object()) << final_event(events).dump();
  EXPECT_EQ(r2["stats"]["imagesPainted"].get<int>() + r2["stats"]["imagesRemoved"].get<int>(), 6);
  for (uint32_t p = 0; p < sizes.size(); ++p) {
    BgraImage page = render(images, p, 0.5f);
    EXPECT_EQ(pixel_rgb(page, int(page.width / 2), int(page.height / 2)), (std::array<int, 3>{0, 0, 0})) << p;
  }
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The red images of a saved file whose top-left pixel is still red.
int red_originals(const std::filesystem::path& saved) {
  auto model = model::load_object_model(read_file(saved), std::nullopt);
  EXPECT_TRUE(model);
  int red = 0;
  for (const auto& [id, object] : model->objects) {
    const model::Stream* s = object.as_stream();
    if (!s || !s->dict.get("Subtype") || !s->dict.get("Subtype")->is_name("Image")) continue;
    auto decoded = decode_image_xobject(*model, *s);
    if (decoded && decoded->samples[0] == 255 && decoded->samples[1] == 0) ++red;
  }
  return red;
}

TEST_F(ApplyCommand, OriginalsLeaveResourcesThatPagesShare) {
  // Two pages share one resource dictionary naming two red images; page 0
  // draws Im1 (and a form showing a secret), page 1 draws Im2. Page 0 has
  // a thumbnail.
  RedactDoc doc;
  doc.add(red_image(4, 4));  // 4: Im1
  doc.add(red_image(4, 4));  // 5: Im2
  doc.add(red_image(2, 2));  // 6: the thumbnail
  const std::string form_content = "BT /F1 12 Tf 0 5 Td (FORMSECRET) Tj ET";
  doc.add("<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Length " + std::to_string(form_content.size()) +
          " >>\nstream\n" + form_content + "\nendstream");                                // 7
  doc.add("<< /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R /Im2 5 0 R /Fm 7 0 R >> >>");  // 8
  doc.pages_extra = " /Resources 8 0 R";
  int s0 = doc.add_stream("q 100 0 0 100 100 100 cm /Im1 Do Q q 1 0 0 1 100 700 cm /Fm Do Q");
  int s1 = doc.add_stream("q 100 0 0 100 100 100 cm /Im2 Do Q");
  doc.add_raw_page("/MediaBox [0 0 612 792] /Contents " + std::to_string(s0) +
                   " 0 R /Thumb 6 0 R /PieceInfo << /Illustrator << /Private (ARTWORKSECRET) >> >>");
  doc.add_raw_page("/MediaBox [0 0 612 792] /Contents " + std::to_string(s1) + " 0 R");
  uint32_t id = open_bytes(doc.build());
  Json marks = Json::array({{{"page", 0}, {"rects", {{90, 592, 120, 120}, {90, 80, 300, 30}}}}});
  auto events = apply(id, marks);
  const Json& result = final_event(events)["result"];
  ASSERT_TRUE(result.is_object()) << final_event(events).dump();
  EXPECT_EQ(result["stats"]["imagesPainted"], 1);
  EXPECT_EQ(result["stats"]["glyphs"], 10);
  auto saved = save(id);
  EXPECT_EQ(red_originals(saved), 1);  // Im2, still drawn on page 1
  std::string qdf = qdf_text(saved);
  EXPECT_EQ(qdf.find("FORMSECRET"), std::string::npos);
  EXPECT_EQ(qdf.find("/Thumb"), std::string::npos);
  EXPECT_EQ(qdf.find("ARTWORKSECRET"), std::string::npos);
  BgraImage page1 = render(id, 1);
  EXPECT_EQ(pixel_rgb(page1, 150, 642), (std::array<int, 3>{255, 0, 0}));

  // Rasterising page 0 of the same document drops what only it drew.
  uint32_t again = open_bytes(doc.build(), "", "again.pdf");
  events = apply(again, marks, {{"rasterize", {0}}});
  ASSERT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
  auto raster_saved = save(again, "again-saved.pdf");
  EXPECT_EQ(red_originals(raster_saved), 1);
  EXPECT_EQ(qdf_text(raster_saved).find("FORMSECRET"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
