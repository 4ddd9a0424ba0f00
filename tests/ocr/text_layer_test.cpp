// The invisible OCR text layer: objects, resources, contents, the commit
// with its undo step, and the restore after a failed write.

#include "pdf/ocr/text_layer.h"

#include <gtest/gtest.h>

#include "pdf/engine/commit.h"
#include "pdf/engine/doc_state.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/text/page_text.h"
#include "base/utf8.h"
#include "support/engine_probe.h"
#include "support/engine_support.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::ocr {
namespace {

using model::Object;
using model::ObjectId;

// /Length counts the content alone: the newline before endstream belongs to the syntax, not the
// data, so "q" gives 1.
std::string layer_stream(const std::string& content) {
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Catalog 1, Pages 2 (resources inherited from here), page 3 with one
// content stream 4 and a grey box; page 5 with contents [6 7] and a font
// dictionary 8 shared with page 9 (no contents).
std::vector<uint8_t> layer_pdf() {
  // Bodies are numbered from 1 in the order given, so these ten take 1 to 10 and the first object
  // a write adds is 11. Inserting a body shifts every number the tests below expect. The first
  // page's stream ends in a doubling cm with no q or Q of its own, so text appended without a wrap
  // would come out at twice the size and offset.
  return test::pdf_from_bodies({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R 9 0 R] /Count 3 /MediaBox [0 0 300 200] "
      "/Resources << /ProcSet [/PDF] >> >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
      layer_stream("0.5 g 20 20 100 50 re f 2 0 0 2 0 0 cm"),
      "<< /Type /Page /Parent 2 0 R /Contents [6 0 R 7 0 R] /Resources << /Font 8 0 R >> >>",
      layer_stream("q"),
      layer_stream("Q"),
      "<< /F1 10 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Font 8 0 R >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

// Hello carries its own trailing space; it shows up as the code 0020 in the streams and as the gap
// in the extracted text.
std::vector<PlacedOcrWord> layer_words() {
  return {{"Hello ", {30, 0, 0, 10, 20, 100}}, {"world", {25, 0, 0, 10, 50, 100}}};
}

// Gives an empty list both when Contents is missing and when it is a single reference, so a size
// check in the caller also proves that an array was written. Items must be references; a direct
// object would be dereferenced as null.
std::vector<ObjectId> contents_ids(const model::ObjectModel& m, ObjectId page) {
  std::vector<ObjectId> out;
  const auto* contents = m.get(page)->as_dict()->get("Contents");
  if (!contents || !contents->as_array()) return out;
  for (const auto& item : contents->as_array()->items) out.push_back(*item.as_reference());
  return out;
}

// Compares decoded bytes, so the expectations hold whether or not the stream is stored with a
// filter. The id must name an existing stream.
std::string stream_text(const model::ObjectModel& m, ObjectId id) {
  auto bytes = model::decoded_stream_content(*m.get(id)->as_stream());
  return std::string(bytes.begin(), bytes.end());
}

TEST(TextLayer, NumbersCodesAndCmap) {
  EXPECT_EQ(format_ocr_number(12.5f), "12.5");
  EXPECT_EQ(format_ocr_number(3.0f), "3");
  // Rounds to zero and must drop the sign too, or the stream would hold "-0".
  EXPECT_EQ(format_ocr_number(-0.0004f), "0");
  EXPECT_EQ(ocr_code_string("Ab"), "00410062");
  // The control character becomes FFFD. The emoji lies beyond FFFF and also becomes one FFFD, not
  // a surrogate pair, so each character stays one two-byte code. The space and the Hangul syllable
  // keep their values.
  EXPECT_EQ(ocr_code_string("\x01\xF0\x9F\x98\x80 \xEA\xB0\x80"), "FFFDFFFD0020AC00");
  // Mode 3 neither fills nor strokes the glyphs, which makes the text invisible yet still
  // selectable.
  EXPECT_EQ(ocr_text_stream({{"Ab ", {1.5f, 0, 0, 10, 2, 3}}}),
            "BT\n3 Tr\n/QvOcrF 1 Tf\n1.5 0 0 10 2 3 Tm <004100620020> Tj\nET\n");
  std::string cmap = ocr_to_unicode_cmap();
  EXPECT_EQ(cmap.rfind("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n", 0), 0u);
  // One range covers one high byte. Of the 256 high bytes, D8 to DF are surrogates and left out,
  // which leaves 248 ranges. A bfrange block may hold at most 100, so they are split 100, 100 and
  // 48.
  EXPECT_NE(cmap.find("100 beginbfrange\n<0000> <00FF> <0000>\n"), std::string::npos);
  EXPECT_NE(cmap.find("48 beginbfrange\n"), std::string::npos);
  EXPECT_NE(cmap.find("<D700> <D7FF> <D700>\n<E000> <E0FF> <E000>\n"), std::string::npos);
  EXPECT_EQ(cmap.find("<D800>"), std::string::npos);
  EXPECT_NE(cmap.find("<FF00> <FFFF> <FF00>\nendbfrange\nendcmap\n"), std::string::npos);
}

TEST(TextLayer, ObjectsResourcesAndContents) {
  auto model = model::read_pdf(layer_pdf(), std::nullopt);
  ASSERT_TRUE(model);
  // Page indexes count from 0. The last entry names the second page again with no words and must
  // add nothing, which the count of five streams below confirms.
  std::vector<OcrPageLayer> pages = {{0, layer_words()}, {1, layer_words()}, {2, layer_words()}, {1, {}}};
  ASSERT_TRUE(add_ocr_layer_objects(*model, pages));
  // The shared objects: ToUnicode 11, descriptor 12, descendant 13, font 14, q 15, Q 16.
  const auto* font = model->get(ObjectId{14, 0})->as_dict();
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->get("Subtype")->is_name("Type0"));
  EXPECT_TRUE(font->get("Encoding")->is_name("Identity-H"));
  EXPECT_EQ(*font->get("ToUnicode")->as_reference(), (ObjectId{11, 0}));
  const auto* cid = model->get(ObjectId{13, 0})->as_dict();
  // Without a W array every code is 500/1000 of the font size wide. The word placement counts on
  // this half em: four characters at a horizontal scale of 10 span 4 * 0.5 * 10 = 20 units.
  EXPECT_EQ(cid->get("DW")->as_integer(), 500);
  EXPECT_FALSE(cid->get("W"));
  EXPECT_TRUE(cid->get("CIDToGIDMap")->is_name("Identity"));
  EXPECT_EQ(cid->get("CIDSystemInfo")->as_dict()->get("Ordering")->as_string()->bytes, "Identity");
  const auto* descriptor = model->get(ObjectId{12, 0})->as_dict();
  EXPECT_TRUE(descriptor->get("FontName")->is_name("QuorvaneOCR"));
  // No font program is embedded, as invisible text needs no glyph shapes.
  EXPECT_FALSE(descriptor->get("FontFile2"));
  EXPECT_EQ(stream_text(*model, ObjectId{15, 0}), "q\n");
  // The leading newline keeps Q apart from the last token of a page stream that ends without white
  // space.
  EXPECT_EQ(stream_text(*model, ObjectId{16, 0}), "\nQ\n");
  EXPECT_NE(stream_text(*model, ObjectId{11, 0}).find("endcmap"), std::string::npos);

  auto ids = model::page_ids(*model);
  // Page 1: one content stream, resources inherited from the page tree.
  auto c1 = contents_ids(*model, ids[0]);
  // The order is q, the page's stream, Q, then the text. The text comes after Q, so the page's
  // closing cm no longer applies to it.
  ASSERT_EQ(c1.size(), 4u);
  EXPECT_EQ(c1[0], (ObjectId{15, 0}));
  EXPECT_EQ(c1[1], (ObjectId{4, 0}));
  EXPECT_EQ(c1[2], (ObjectId{16, 0}));
  EXPECT_EQ(stream_text(*model, c1[3])
                .rfind("BT\n3 Tr\n/QvOcrF 1 Tf\n30 0 0 10 20 100 Tm <00480065006C006C006F0020> Tj\n", 0),
            0u);
  const auto* r1 = model->get(ids[0])->as_dict()->get("Resources")->as_dict();
  ASSERT_TRUE(r1);
  // A page's own Resources replaces the inherited dictionary as a whole, so the inherited entries
  // have to be copied along with the new font.
  EXPECT_TRUE(r1->get("ProcSet"));
  EXPECT_EQ(*r1->get("Font")->as_dict()->get("QvOcrF")->as_reference(), (ObjectId{14, 0}));
  EXPECT_FALSE(model->get(ObjectId{2, 0})->as_dict()->get("Resources")->as_dict()->get("Font"));  // parent unchanged

  // Page 2: [q, s1, s2, Q, text]; its shared font dictionary copied, not changed.
  auto c2 = contents_ids(*model, ids[1]);
  ASSERT_EQ(c2.size(), 5u);
  EXPECT_EQ(c2[1], (ObjectId{6, 0}));
  EXPECT_EQ(c2[2], (ObjectId{7, 0}));
  const auto* f2 = model->get(ids[1])->as_dict()->get("Resources")->as_dict()->get("Font")->as_dict();
  ASSERT_TRUE(f2);
  EXPECT_TRUE(f2->get("F1"));
  EXPECT_TRUE(f2->get("QvOcrF"));
  // Object 8 also serves the third page, so adding the name there would change a page through
  // another page's write.
  EXPECT_FALSE(model->get(ObjectId{8, 0})->as_dict()->get("QvOcrF"));

  // Page 3 without contents: [q, Q, text].
  EXPECT_EQ(contents_ids(*model, ids[2]).size(), 3u);

  // A page index beyond the document.
  auto again = model::read_pdf(layer_pdf(), std::nullopt);
  // Three pages have indexes 0 to 2, so 3 is the first one out of range.
  std::vector<OcrPageLayer> beyond = {{3, layer_words()}};
  auto r = add_ocr_layer_objects(*again, beyond);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PAGE_OUT_OF_RANGE");
}

TEST(TextLayer, SecondWriteWrapsAgainAndNamesItsOwnFont) {
  auto model = model::read_pdf(layer_pdf(), std::nullopt);
  std::vector<OcrPageLayer> pages = {{0, layer_words()}};
  ASSERT_TRUE(add_ocr_layer_objects(*model, pages));
  auto first = contents_ids(*model, model::page_ids(*model)[0]);
  ASSERT_TRUE(add_ocr_layer_objects(*model, pages));
  auto second = contents_ids(*model, model::page_ids(*model)[0]);
  // Four streams from the first write plus a new q, Q and text. The second pair encloses
  // everything the first write left, its text included.
  ASSERT_EQ(second.size(), 7u);
  EXPECT_NE(second[0], first[0]);  // the second write's q
  EXPECT_EQ(second[1], first[0]);  // the first write's q
  EXPECT_EQ(second[2], first[1]);  // the page's own stream
  EXPECT_EQ(second[3], first[2]);  // the first Q
  EXPECT_EQ(second[4], first[3]);  // the first text
  const auto* fonts = model->get(model::page_ids(*model)[0])->as_dict()->get("Resources")->as_dict()->get("Font");
  ObjectId font = *fonts->as_dict()->get("QvOcrF")->as_reference();
  // The first write used 11 to 16, so a higher number shows a new font. The name is the same in
  // both writes, so the first write's text now resolves to this font as well.
  EXPECT_GT(font.number, 14u);
}

// Contents may point to an array object. Putting that reference into the new array would nest one
// array in another, which PDF does not allow, so its items are taken over instead: stream 5 is
// expected, not array 4.
TEST(TextLayer, ContentsReferenceToAnArrayIsSpliced) {
  auto bytes = test::pdf_from_bodies({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      "[5 0 R]",
      layer_stream("0 g 0 0 10 10 re f"),
  });
  auto model = model::read_pdf(bytes, std::nullopt);
  std::vector<OcrPageLayer> pages = {{0, layer_words()}};
  ASSERT_TRUE(add_ocr_layer_objects(*model, pages));
  auto ids = contents_ids(*model, model::page_ids(*model)[0]);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[1], (ObjectId{5, 0}));
}

// A failed read gives a marker text, so it can't pass for a page without text.
std::u32string layer_page_text(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto text = page_text(ctx, doc, page);
  if (!text) return U"<error>";
  return std::u32string((*text)->chars.begin(), (*text)->chars.end());
}

TEST(TextLayer, CommitAddsOneUndoStepAndKeepsTheLook) {
  test::TestEngine engine;
  uint32_t doc = engine.open(layer_pdf());
  Document& d = *find_document(engine.ctx, doc).value();
  auto before = test::render_page(d.pdf.get(), 0, 1.0f);
  const uint64_t revision = d.revision;

  // A request read at an older revision is refused.
  OcrCommitRequest stale{{{0, layer_words()}}, revision - 1, doc, 0};
  auto refused = write_ocr_text_layer(engine.ctx, stale);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "DOCUMENT_CHANGED");
  EXPECT_FALSE(document_state(engine.ctx, doc)->can_undo);

  // No pages: the state as it is, skipped passed through.
  OcrCommitRequest empty{{}, revision, doc, 4};
  auto nothing = write_ocr_text_layer(engine.ctx, empty);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->first.revision, revision);
  EXPECT_EQ(nothing->second, 4u);
  EXPECT_FALSE(nothing->first.can_undo);

  // The revision read at the start is still valid here only because neither the refused nor the
  // empty request moved it.
  OcrCommitRequest request{{{0, layer_words()}}, revision, doc, 1};
  auto written = write_ocr_text_layer(engine.ctx, request);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->second, 1u);
  EXPECT_EQ(written->first.revision, revision + 1);
  EXPECT_EQ(written->first.undo_label, "ocr");
  EXPECT_TRUE(written->first.dirty);
  EXPECT_EQ(to_utf8(layer_page_text(engine.ctx, doc, 0)), "Hello world");
  Document& after_doc = *find_document(engine.ctx, doc).value();
  // Equal pixels show both that the text is invisible and that the wrap leaves the page's own
  // drawing as it was.
  EXPECT_EQ(test::render_page(after_doc.pdf.get(), 0, 1.0f), before);

  // Undo brings back the page without text.
  ASSERT_TRUE(apply_history_step(engine.ctx, doc, false).value());
  EXPECT_EQ(layer_page_text(engine.ctx, doc, 0), U"");
  // Nothing is left to undo after one step, so the write made exactly one.
  EXPECT_FALSE(document_state(engine.ctx, doc)->can_undo);
}

TEST(TextLayer, EncryptedFileOpenedWithoutPasswordIsRestored) {
  test::TempDir dir;
  test::write_file(dir / "plain.pdf", layer_pdf());
  // The user password is empty and only the owner password is set, so the file opens without
  // asking for one.
  auto made = test::run_command("qpdf --encrypt '' owner 256 -- '" + (dir / "plain.pdf").string() + "' '" +
                                (dir / "enc.pdf").string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  test::TestEngine engine;
  uint32_t doc = engine.open_file(dir / "enc.pdf");
  ASSERT_FALSE(find_document(engine.ctx, doc).value()->password);
  const uint64_t revision = find_document(engine.ctx, doc).value()->revision;
  OcrCommitRequest request{{{0, layer_words()}}, revision, doc, 0};
  auto written = write_ocr_text_layer(engine.ctx, request);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "OCR_ENCRYPTED");
  auto state = document_state(engine.ctx, doc);
  // The failed write still raises the revision by one, so a request read before it now counts as
  // stale.
  EXPECT_EQ(state->revision, revision + 1);
  EXPECT_FALSE(state->can_undo);
  EXPECT_EQ(layer_page_text(engine.ctx, doc, 0), U"");
  EXPECT_EQ(find_document(engine.ctx, doc).value()->page_count(), 3u);
}

TEST(TextLayer, MissingDocument) {
  test::TestEngine engine;
  // No document was opened, so any number would do; the lookup has to fail before there is a
  // revision to compare.
  OcrCommitRequest request{{{0, layer_words()}}, 1, 42, 0};
  EXPECT_EQ(write_ocr_text_layer(engine.ctx, request).error().code, "DOCUMENT_NOT_FOUND");
}

}  // namespace
}  // namespace qv::ocr
