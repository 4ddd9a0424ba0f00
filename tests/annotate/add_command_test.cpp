// pdf_annotate_add through the router: every kind, the completed values, the
// refusals, text boxes from character ranges, image stamps and the restore
// after a failure that comes once the snapshot is taken.

#include <cstdlib>

#include "annotate/command_fixture.h"
#include "pdf/annotate/add.h"
#include "pdf/annotate/base64.h"
#include "support/image_files.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"

namespace qv::test {
namespace {

// Adds a fresh one-page document and a lookup of one listed annotation to the command fixture.
class AnnotateAdd : public AnnotateCommandTest {
 protected:
  uint32_t blank() { return open_bytes(text_pdf({{"Hello world", "Second line"}})); }
  // Reads the annotation back through the listing, so a test sees the stored values and not the
  // spec it sent. An unknown id records a failure and yields null.
  Json listed(uint32_t doc, const std::string& id) {
    for (const auto& a : list(doc)) {
      if (a["id"] == id) return a;
    }
    ADD_FAILURE() << "no annotation " << id;
    return Json();
  }
};

// Puts one annotation of each spec into the same document, checks each right after its add, then
// the whole list, and at last undoes them all.
TEST_F(AnnotateAdd, EveryKindIsWrittenListedAndUndoable) {
  uint32_t doc = blank();
  // The order matters: the checks after the loop pick the note, the square, the arrow and the
  // stamp by their index, 4, 6, 9 and 11.
  const std::vector<Json> specs = {
      {{"kind", "highlight"}, {"quads", Json::array({Json::array({72, 60, 50, 14})})}},
      {{"kind", "underline"}, {"quads", Json::array({Json::array({72, 60, 50, 14})})}},
      {{"kind", "strikeout"}, {"quads", Json::array({Json::array({72, 60, 50, 14})})}},
      {{"kind", "squiggly"}, {"quads", Json::array({Json::array({72, 60, 50, 14})})}},
      {{"kind", "note"}, {"rect", {10, 10, 20, 20}}, {"contents", "A note"}},
      {{"kind", "ink"}, {"ink", Json::array({Json::array({Json::array({100, 100}), Json::array({150, 140})})})}},
      {{"kind", "square"}, {"rect", {200, 200, 50, 40}}, {"fill", "#00ff00"}},
      {{"kind", "circle"}, {"rect", {300, 200, 50, 40}}},
      {{"kind", "line"}, {"line", {100, 300, 200, 350}}},
      {{"kind", "arrow"}, {"line", {100, 400, 200, 450}}},
      {{"kind", "freetext"}, {"rect", {300, 300, 150, 60}}, {"contents", "Free text"}},
      {{"kind", "stamp"}, {"rect", {300, 500, 150, 50}}, {"stamp", "Final"}},
  };
  for (const auto& spec : specs) {
    const std::string kind = spec["kind"];
    Json answer = ok("pdf_annotate_add", {{"doc", doc}, {"page", 0}, {"spec", spec}});
    ASSERT_TRUE(answer.contains("id")) << kind;
    EXPECT_EQ(answer["state"]["undoLabel"], "add_" + kind);
    Json a = listed(doc, answer["id"]);
    EXPECT_EQ(a["kind"], kind);
    EXPECT_TRUE(a["editable"].get<bool>());
    // The new annotation is the last entry of the page's /Annots.
    auto m = model_now(doc);
    auto items = model::page_annots(m, model::page_ids(m)[0]);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().as_reference(), id_of(answer["id"]));
  }
  Json all = list(doc);
  ASSERT_EQ(all.size(), specs.size());
  EXPECT_EQ(all[4]["contents"], "A note");
  EXPECT_EQ(all[6]["fill"], "#00ff00");
  EXPECT_EQ(all[11]["stamp"], "Final");
  // The spec names no colour; this one comes with the label "Final".
  EXPECT_EQ(all[11]["color"], "#178c45");
  // The arrow's box holds its head.
  EXPECT_FLOAT_EQ(all[9]["rect"]["x"].get<float>(), 100 - 9.75f);

  // Each step undoes alone.
  for (size_t n = specs.size(); n > 0; --n) ok("pdf_undo", {{"doc", doc}});
  // Twelve undos for twelve adds must empty both the page and the history. An add that recorded
  // two steps would leave annotations here and canUndo true below.
  EXPECT_EQ(list(doc).size(), 0u);
  EXPECT_EQ(state(doc)["canUndo"], false);
}

// Reads back what the add stored after it clamped a value, replaced an unreadable one or filled in
// one that was left out.
TEST_F(AnnotateAdd, CompletesValues) {
  uint32_t doc = blank();
  // Each call adds another annotation to the same document and returns one field of it. The lookup
  // goes by id, so the earlier ones do not disturb it.
  auto field = [&](Json spec, const char* key) { return listed(doc, add(doc, std::move(spec)))[key]; };
  const Json quad = Json::array({Json::array({72, 60, 50, 14})});
  // Opacity is clamped at both ends: 0 is raised to 0.05 and 3 lowered to 1.
  EXPECT_FLOAT_EQ(field({{"kind", "square"}, {"rect", {0, 0, 9, 9}}, {"opacity", 0}}, "opacity").get<float>(), 0.05f);
  EXPECT_FLOAT_EQ(field({{"kind", "square"}, {"rect", {0, 0, 9, 9}}, {"opacity", 3}}, "opacity").get<float>(), 1.0f);
  // A highlight without an opacity becomes translucent, so the text under it stays readable.
  EXPECT_FLOAT_EQ(field({{"kind", "highlight"}, {"quads", quad}}, "opacity").get<float>(), 0.45f);
  // Width is capped at 48; an ink stroke that names none gets 2.
  EXPECT_FLOAT_EQ(field({{"kind", "square"}, {"rect", {0, 0, 9, 9}}, {"width", 100}}, "width").get<float>(), 48.0f);
  EXPECT_FLOAT_EQ(field({{"kind", "ink"}, {"ink", {{{1, 1}, {5, 5}}}}}, "width").get<float>(), 2.0f);
  // A font size out of range is replaced, not clamped: 200 and 3 both give 14, while 144 below is
  // still kept as it is.
  for (float size : {200.0f, 3.0f}) {
    EXPECT_FLOAT_EQ(
        field({{"kind", "freetext"}, {"rect", {0, 0, 90, 30}}, {"fontSize", size}}, "fontSize").get<float>(), 14.0f);
  }
  EXPECT_FLOAT_EQ(field({{"kind", "freetext"}, {"rect", {0, 0, 90, 30}}, {"fontSize", 144}}, "fontSize").get<float>(),
                  144.0f);
  // "zz0000" is not hexadecimal and gives way to the default colour; "ff0000" only lacks its "#",
  // which is added.
  EXPECT_EQ(field({{"kind", "square"}, {"rect", {0, 0, 9, 9}}, {"color", "zz0000"}}, "color"), "#e11d48");
  EXPECT_EQ(field({{"kind", "square"}, {"rect", {0, 0, 9, 9}}, {"color", "ff0000"}}, "color"), "#ff0000");
  // A stamp without a label becomes "Approved" and takes the colour that goes with it.
  Json stamp = listed(doc, add(doc, {{"kind", "stamp"}, {"rect", {0, 0, 90, 30}}}));
  EXPECT_EQ(stamp["stamp"], "Approved");
  EXPECT_EQ(stamp["color"], "#178c45");
  // A readable colour wins over the label's own. An unreadable one falls back to #111111 for
  // "Draft", not to the #e11d48 that a square gets.
  EXPECT_EQ(field({{"kind", "stamp"}, {"rect", {0, 0, 90, 30}}, {"stamp", "Draft"}, {"color", "#ff0000"}}, "color"),
            "#ff0000");
  EXPECT_EQ(field({{"kind", "stamp"}, {"rect", {0, 0, 90, 30}}, {"stamp", "Draft"}, {"color", "bad"}}, "color"),
            "#111111");
  // A note may be placed by its corner alone: an empty size becomes 24 by 24.
  Json note = field({{"kind", "note"}, {"rect", {5, 5, 0, 0}}}, "rect");
  EXPECT_FLOAT_EQ(note["w"].get<float>(), 24);
  EXPECT_FLOAT_EQ(note["h"].get<float>(), 24);
  // A negative width is raised to the minimum of 1; it is neither refused nor flipped to 5.
  EXPECT_FLOAT_EQ(field({{"kind", "square"}, {"rect", {5, 5, -5, 10}}}, "rect")["w"].get<float>(), 1);
}

// Sends each bad spec to the same document and compares the error code. That nothing changed is
// checked once after the loop, since a single accepted edit would already move the revision.
TEST_F(AnnotateAdd, RefusalsChangeNothing) {
  uint32_t doc = blank();
  struct Case {
    Json spec;
    // Counted from 0, so page 1 is already past the end of this one-page document.
    uint32_t page;
    const char* code;
  };
  // A quad of width 0 covers no text, so it must be refused just like a highlight without quads.
  const Json zero_quads = Json::array({Json::array({72, 60, 0, 14})});
  // Some cases fix the order and strictness of the checks. The missing .gif is refused for its
  // type before the file is looked for, while the missing .png gets as far as FILE_NOT_FOUND.
  // Labels are case-sensitive, so "approved" fails although "Approved" is a label. 1e39 is finite
  // as a double but exceeds the largest float, about 3.4e38.
  const std::vector<Case> cases = {
      {{{"kind", "note"}, {"rect", {0, 0, 9, 9}}}, 1, "PAGE_OUT_OF_RANGE"},
      {{{"rect", {0, 0, 9, 9}}}, 0, "INVALID_ANNOTATION"},
      {Json::object(), 0, "INVALID_ANNOTATION"},
      {{{"kind", "other"}, {"rect", {0, 0, 9, 9}}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "highlight"}}, 0, "NO_TEXT_SELECTED"},
      {{{"kind", "highlight"}, {"quads", zero_quads}}, 0, "NO_TEXT_SELECTED"},
      {{{"kind", "underline"}, {"ranges", {{5, 6}}}}, 0, "NO_TEXT_SELECTED"},  // the space
      {{{"kind", "note"}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "ink"}, {"ink", {Json::array()}}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "square"}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "arrow"}, {"rect", {0, 0, 9, 9}}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "stamp"}, {"rect", {0, 0, 90, 30}}, {"stamp", "approved"}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "stamp"}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "square"}, {"rect", {1e39, 0, 9, 9}}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "square"}, {"rect", {0, 0, 100000, 9}}}, 0, "INVALID_ANNOTATION"},
      {{{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"path", "/nonexistent/a.gif"}}}},
       0,
       "IMAGE_UNSUPPORTED"},
      {{{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"path", "/nonexistent/a.png"}}}}, 0, "FILE_NOT_FOUND"},
      {{{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", Json::object()}}, 0, "IMAGE_INVALID"},
      {{{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"base64", "iVBORw0KGgo"}}}}, 0, "IMAGE_INVALID"},
      {{{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"base64", "R0lGODlh"}}}}, 0, "IMAGE_UNSUPPORTED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code("pdf_annotate_add", {{"doc", doc}, {"page", c.page}, {"spec", c.spec}}), c.code) << c.spec.dump();
  }
  // Revision 1 is that of a document just opened.
  Json s = state(doc);
  EXPECT_EQ(s["revision"], 1);
  EXPECT_EQ(s["canUndo"], false);
  // The note here has no rect either, yet the missing document is what gets reported.
  EXPECT_EQ(code("pdf_annotate_add", {{"doc", 4242}, {"page", 0}, {"spec", {{"kind", "note"}}}}), "DOCUMENT_NOT_FOUND");
  // An unreadable spec is rejected before any job, as plain text.
  Answer bad = h().call("pdf_annotate_add", {{"doc", doc}, {"page", 0}, {"spec", {{"kind", "Note"}}}});
  // Kind names are case-sensitive: "Note" already fails while the arguments are read. "other" in
  // the cases above is a known kind, which passes that stage and is then refused with a code.
  ASSERT_EQ(bad.kind, Answer::Kind::Rejected);
  ASSERT_TRUE(bad.value.is_string());
  // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(
      bad.value.get<std::string>().rfind("invalid args `spec` for command `pdf_annotate_add`: unknown variant", 0), 0u);
  Answer missing = h().call("pdf_annotate_add", {{"doc", doc}, {"page", 0}});
  EXPECT_TRUE(missing.value.is_string());
}

// Covers how character ranges become quads: ends past the text, reversed and overlapping ranges,
// line breaks and wide gaps.
TEST_F(AnnotateAdd, TextBoxesFromCharacterRanges) {
  uint32_t doc = blank();
  // Both lines: one box each. "Hello world" has 11 characters before the break.
  Json all = listed(doc, add(doc, {{"kind", "highlight"}, {"ranges", {{0, 100}}}, {"quads", {{0, 0, 5, 5}}}}));
  // The end 100 lies far past the text and is cut to it. The quad sent along is ignored when
  // ranges are given; if it were kept, there would be three.
  ASSERT_EQ(all["quads"].size(), 2u);
  // View coordinates grow downwards, so the first line has the smaller y.
  EXPECT_LT(all["quads"][0]["y"].get<float>(), all["quads"][1]["y"].get<float>());
  // Overlapping ranges in either order: "o world" once, one box.
  Json part = listed(doc, add(doc, {{"kind", "underline"}, {"ranges", {{10, 4}, {6, 12}}}}));
  // The end of a range is exclusive. {10, 4} is read as 4 to 10 and joins 6 to 12 into 4 to 12:
  // characters 4 to 10 are "o world", and 11 is the break, which adds no box.
  ASSERT_EQ(part["quads"].size(), 1u);
  EXPECT_LT(part["quads"][0]["w"].get<float>(), all["quads"][0]["w"].get<float>());

  // A word further right than three line heights starts a new box.
  MiniPdf pdf;
  PageSpec page;
  // Both words share the baseline 700, so only the gap can split them: three line heights at size
  // 12 are roughly 40 points, and the space before x = 400 is several times that.
  page.content = text_line(72, 700, 12, "Left") + text_line(400, 700, 12, "Right");
  pdf.add_page(page);
  uint32_t far = open_bytes(pdf.build(), "far.pdf");
  Json two = listed(far, add(far, {{"kind", "highlight"}, {"ranges", {{0, 100}}}}));
  EXPECT_EQ(two["quads"].size(), 2u);
}

// Follows pictures from a file and from Base64 text into the document, with the sizes worked out
// for them, and ends with two that must be refused.
TEST_F(AnnotateAdd, ImageStamps) {
  uint32_t doc = blank();
  auto png = make_png(400, 200, PngKind::Rgba);
  // The upper-case extension must be recognised like ".png".
  auto png_path = dir_ / "logo.PNG";
  write_file(png_path, png);
  Json from_path =
      listed(doc, add(doc, {{"kind", "stamp"}, {"rect", {50, 50, 0, 0}}, {"image", {{"path", png_path}}}}));
  EXPECT_TRUE(from_path["image"].get<bool>());
  // With no size given the width becomes 160 and the height follows the picture's proportions: 160
  // * 200 / 400 = 80.
  EXPECT_FLOAT_EQ(from_path["rect"]["w"].get<float>(), 160);
  EXPECT_FLOAT_EQ(from_path["rect"]["h"].get<float>(), 80);

  // The picture's XObject with its soft mask.
  auto m = model_now(doc);
  // Walks the way a reader takes to the picture: AP, its N stream, Resources, XObject, Im0. The
  // assertions stop the test at a missing link because the next line dereferences it.
  const model::Dictionary& annot = dict_of(m, id_of(from_path["id"]));
  const model::Dictionary* ap = model::get_dictionary(m, annot, "AP");
  ASSERT_TRUE(ap);
  const model::Object* n = model::get_resolved(m, *ap, "N");
  ASSERT_TRUE(n && n->as_stream());
  const model::Dictionary* res = model::get_dictionary(m, n->as_stream()->dict, "Resources");
  const model::Dictionary* xo = res ? model::get_dictionary(m, *res, "XObject") : nullptr;
  ASSERT_TRUE(xo);
  const model::Object* image = model::get_resolved(m, *xo, "Im0");
  ASSERT_TRUE(image && image->as_stream());
  const model::Dictionary& idict = image->as_stream()->dict;
  EXPECT_EQ(name_value(idict, "ColorSpace"), "DeviceRGB");
  EXPECT_EQ(name_value(idict, "Filter"), "FlateDecode");
  // A PDF colour space has no alpha channel, so the transparency has to travel in an image of its
  // own.
  EXPECT_TRUE(idict.has("SMask"));

  // A data URL; a grey JPEG.
  const std::string url = "data:image/png;base64," + base64_encode(make_png(1, 30, PngKind::Rgba));
  Json from_url = listed(doc, add(doc, {{"kind", "stamp"}, {"rect", {50, 300, 20, 0}}, {"image", {{"base64", url}}}}));
  // Only the height is missing here: 20 * 30 / 1 = 600 for a picture 1 wide and 30 high.
  EXPECT_FLOAT_EQ(from_url["rect"]["h"].get<float>(), 600);
  auto jpeg_path = dir_ / "photo.jpeg";
  write_file(jpeg_path, make_jpeg(16, 8, 1));
  EXPECT_FALSE(add(doc, {{"kind", "stamp"}, {"rect", {50, 500, 32, 16}}, {"image", {{"path", jpeg_path}}}}).empty());

  // Missing padding, too many pixels.
  std::string unpadded = base64_encode(make_png(2, 2, PngKind::Rgb));
  while (unpadded.back() == '=') unpadded.pop_back();
  // If the text had no padding to strip, its length is still a multiple of four; dropping one more
  // character makes sure that it is incomplete.
  if (unpadded.size() % 4 == 0) unpadded.pop_back();
  EXPECT_EQ(code("pdf_annotate_add",
                 {{"doc", doc},
                  {"page", 0},
                  {"spec", {{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"base64", unpadded}}}}}}),
            "IMAGE_INVALID");
  // This has 80,010 pixels, hardly more than the 80,000 of the accepted 400 by 200 picture, so it
  // is the side of 8001 that is refused.
  const std::string wide = base64_encode(make_png(8001, 10, PngKind::Gray));
  EXPECT_EQ(
      code("pdf_annotate_add", {{"doc", doc},
                                {"page", 0},
                                {"spec", {{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"base64", wide}}}}}}),
      "IMAGE_TOO_LARGE");
}

// Shows that the byte limit is inclusive: the two files differ by a single byte in size and must
// fail with different codes.
TEST_F(AnnotateAdd, PictureFileSizeLimit) {
  uint32_t doc = blank();
  auto at_limit = dir_ / "big.png";
  // Only the start of a PNG signature is written; resize_file then fills up with zeros, so no real
  // picture of that size is needed.
  write_file(at_limit, std::vector<uint8_t>{0x89, 'P', 'N', 'G'});
  std::filesystem::resize_file(at_limit, kMaxStampImageBytes);
  auto over = dir_ / "bigger.png";
  write_file(over, std::vector<uint8_t>{0x89, 'P', 'N', 'G'});
  std::filesystem::resize_file(over, kMaxStampImageBytes + 1);
  // At the limit the size passes and the PNG decoder judges the bytes.
  EXPECT_EQ(code("pdf_annotate_add",
                 {{"doc", doc},
                  {"page", 0},
                  {"spec", {{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"path", at_limit}}}}}}),
            "IMAGE_INVALID");
  EXPECT_EQ(
      code("pdf_annotate_add", {{"doc", doc},
                                {"page", 0},
                                {"spec", {{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"path", over}}}}}}),
      "IMAGE_TOO_LARGE");
}

// Adds a note first, so that there is an earlier edit, an undo label and a revision which a badly
// restored snapshot would lose.
TEST_F(AnnotateAdd, FailureWhileEmbeddingChangesNothing) {
  uint32_t doc = blank();
  add(doc, {{"kind", "note"}, {"rect", {5, 5, 20, 20}}});
  DocLook before = look_at(h(), doc);
  // The header reads, the pixels do not: the failure comes while embedding.
  auto png = make_png(64, 64, PngKind::Rgb);
  // The PNG signature and header chunk take the first 33 bytes and the closing chunk the last 12.
  // Overwriting from byte 60 up to that chunk leaves the dimensions readable and spoils only what
  // lies between.
  for (size_t i = 60; i + 12 < png.size(); ++i) png[i] = static_cast<uint8_t>(i * 13);
  const std::string url = base64_encode(png);
  EXPECT_EQ(
      code("pdf_annotate_add", {{"doc", doc},
                                {"page", 0},
                                {"spec", {{"kind", "stamp"}, {"rect", {0, 0, 9, 9}}, {"image", {{"base64", url}}}}}}),
      "IMAGE_INVALID");
  Json s = state(doc);
  // Opening gave 1 and the note 2; the stamp must not make it 3.
  EXPECT_EQ(s["revision"], 2);  // a refused edit changes nothing
  EXPECT_EQ(s["undoLabel"], "add_note");
  EXPECT_EQ(look_at(h(), doc), before);
  EXPECT_EQ(list(doc).size(), 1u);
}

// Calls the embedding directly on a model, without the router, to look at the image objects it
// writes.
TEST(AnnotateAddParts, CmykJpegAndOpaquePng) {
  auto m = page_model();
  // Only the frame header of a JPEG is read (four components), and that the
  // file is whole: a scan and the end marker after it.
  std::vector<uint8_t> cmyk = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x14, 8, 0x00, 0x02, 0x00, 0x03, 4,
                               1,    0x11, 0,    2,    0x11, 0,    3, 0x11, 0,    4,    0x11, 0};
  // Copied before the scan is appended, so this one stays the incomplete file.
  const std::vector<uint8_t> cut = cmyk;
  cmyk.insert(cmyk.end(), {0xFF, 0xDA, 0x00, 0x02, 0x00, 0xFF, 0xD9});
  EXPECT_EQ(embed_stamp_image(m, cut).error().code, "IMAGE_INVALID");
  auto jpeg = embed_stamp_image(m, cmyk);
  ASSERT_TRUE(jpeg);
  const model::Dictionary& j = dict_of(m, jpeg->id);
  EXPECT_EQ(name_value(j, "ColorSpace"), "DeviceCMYK");
  // Each pair "1 0" inverts one channel, and the four components need four pairs.
  EXPECT_EQ(numbers(m, j, "Decode"), (std::vector<float>{1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(name_value(j, "Filter"), "DCTDecode");
  // The JPEG is stored byte for byte; with DCTDecode the reader does the decoding.
  EXPECT_EQ(m.get(jpeg->id)->as_stream()->content, cmyk);

  auto opaque = embed_stamp_image(m, make_png(1, 5, PngKind::Rgba));
  ASSERT_TRUE(opaque);
  // An alpha channel alone does not bring a mask: this RGBA picture gets none, unlike the 400 by
  // 200 one in ImageStamps.
  EXPECT_FALSE(dict_of(m, opaque->id).has("SMask"));
  auto gray = embed_stamp_image(m, make_png(3, 3, PngKind::GrayAlpha));
  ASSERT_TRUE(gray);
  // Grey with alpha stays a one-channel image, with its alpha moved to the mask.
  EXPECT_EQ(name_value(dict_of(m, gray->id), "ColorSpace"), "DeviceGray");
  EXPECT_TRUE(dict_of(m, gray->id).has("SMask"));
  auto palette = embed_stamp_image(m, make_png(4, 2, PngKind::PaletteWithAlpha));
  ASSERT_TRUE(palette);
  // Palette entries are resolved to RGB instead of being kept as an indexed colour space.
  EXPECT_EQ(name_value(dict_of(m, palette->id), "ColorSpace"), "DeviceRGB");
  // Data recognised as neither PNG nor JPEG is unsupported, whereas a recognised but broken file
  // is invalid. A lone 0xFF is too little to pass for a JPEG.
  EXPECT_EQ(embed_stamp_image(m, std::vector<uint8_t>{0xFF}).error().code, "IMAGE_UNSUPPORTED");
  EXPECT_EQ(embed_stamp_image(m, std::vector<uint8_t>{'B', 'M', 0}).error().code, "IMAGE_UNSUPPORTED");
}

// Steps through the order in which an author is looked for: the account's full name, then
// USERNAME, then USER.
TEST(AnnotateAddParts, AuthorFromTheEnvironment) {
  const char* saved_username = std::getenv("USERNAME");
  const char* saved_user = std::getenv("USER");
  // The values are copied because later setenv calls may invalidate what getenv returned;
  // afterwards the two pointers are only tested for null.
  std::string keep_username = saved_username ? saved_username : "";
  std::string keep_user = saved_user ? saved_user : "";
  // Without a full name on the account, the environment names the author.
  ::unsetenv("USERNAME");
  ::setenv("USER", "alice", 1);
  EXPECT_EQ(author_from(std::nullopt), "alice");
  ::setenv("USERNAME", "Bob", 1);
  EXPECT_EQ(author_from(std::nullopt), "Bob");
  // The account's full name comes first.
  EXPECT_EQ(author_from("Ada Lovelace"), "Ada Lovelace");
  ::setenv("USERNAME", " \t", 1);
  // USER is still "alice", but a blank USERNAME ends the search without an author.
  EXPECT_EQ(author_from(std::nullopt), std::nullopt);
  ::setenv("USERNAME", "\xff", 1);
  // A USERNAME that is not valid UTF-8 is passed over instead, and USER is asked.
  EXPECT_EQ(author_from(std::nullopt), "alice");
  ::unsetenv("USER");
  ::unsetenv("USERNAME");
  EXPECT_EQ(author_from(std::nullopt), std::nullopt);
  // With both variables gone only the account can supply a name. It differs between machines, so
  // the two calls are compared with each other.
  EXPECT_EQ(annotation_author(), account_full_name());
  // A name the person chose stands; a blank or broken one gives way to the default.
  ::setenv("USER", "alice", 1);
  EXPECT_EQ(chosen_author("Grace Hopper"), "Grace Hopper");
  // Compared with annotation_author() and not with "alice", since a full name on the account would
  // come before USER.
  EXPECT_EQ(chosen_author(" \t"), annotation_author());
  EXPECT_EQ(chosen_author("\xff"), annotation_author());
  EXPECT_EQ(chosen_author(std::nullopt), annotation_author());
  // Puts the environment back for later tests in this process. USERNAME is already unset at this
  // point, so only USER needs removing when it did not exist before.
  if (saved_username) ::setenv("USERNAME", keep_username.c_str(), 1);
  if (saved_user) ::setenv("USER", keep_user.c_str(), 1);
  if (!saved_user) ::unsetenv("USER");
}

TEST_F(AnnotateAdd, NoteStaysUprightOnRotatedPages) {
  // The note's icon is a bubble over the upper part of its box with a tail
  // below: upright, the box's upper right is painted and its lower right is
  // not. Other readers turn a note's appearance back to upright on a rotated
  // page, so the note carries NoRotate and an unturned appearance; both
  // renderers judge the page as it is displayed (view space at 72 dpi).
  const float x = 100, y = 60, side = 40;
  for (int rotate : {0, 90, 180, 270}) {
    MiniPdf pdf;
    PageSpec page;
    page.rotate = rotate;
    pdf.add_page(page);
    uint32_t doc = open_bytes(pdf.build());
    const std::string id = add(doc, {{"kind", "note"}, {"rect", {x, y, side, side}}, {"color", "#0000ff"}});
    ASSERT_FALSE(id.empty()) << rotate;
    // Pass 0 judges the note as it was added, pass 1 after the colour change at the end of pass 0.
    for (int edit = 0; edit < 2; ++edit) {
      // Listed where it was put, also after an edit of its colour.
      Json rect = listed(doc, id)["rect"];
      // The listing is in view space, so the expected numbers are the same for all four rotations.
      EXPECT_NEAR(rect["x"].get<float>(), x, 0.01) << rotate << " " << edit;
      EXPECT_NEAR(rect["y"].get<float>(), y, 0.01) << rotate << " " << edit;
      EXPECT_NEAR(rect["w"].get<float>(), side, 0.01) << rotate << " " << edit;
      EXPECT_NEAR(rect["h"].get<float>(), side, 0.01) << rotate << " " << edit;
      auto path = dir_ / ("note" + std::to_string(rotate) + ".pdf");
      ok("pdf_save_as", {{"doc", doc}, {"path", path.string()}});
      for (Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
        auto pages = render_grey_pages(path.string(), renderer, 72);
        ASSERT_EQ(pages.size(), 1u);
        const GreyPage& shown = pages[0];
        // At 72 dpi one pixel is one point, so page coordinates index the pixels directly: u = 36,
        // v = 6 reads column 136 of row 66.
        auto grey = [&](float u, float v) { return shown.pixels[size_t(y + v) * shown.width + size_t(x + u)]; };
        const int who = renderer == Renderer::poppler ? 0 : 1;
        // Both blues used here come out dark in grey, so below 128 means painted and above 200
        // means bare page.
        EXPECT_LT(grey(0.9f * side, 0.15f * side), 128) << rotate << " renderer " << who << " edit " << edit;
        EXPECT_GT(grey(0.9f * side, 0.9f * side), 200) << rotate << " renderer " << who << " edit " << edit;
      }
      // Only the colour is sent; the rectangle has to survive the update, which the next pass
      // checks.
      ok("pdf_annotate_update", {{"doc", doc}, {"id", id}, {"spec", {{"color", "#000080"}}}});
    }
    ok("pdf_close", {{"doc", doc}});
  }
}

}  // namespace
}  // namespace qv::test
