// Adding and replacing pictures, deleting objects and whiteout.

#include "content/content_fixture.h"
#include "pdf/content/images.h"
#include "pdf/model/model_io.h"
#include "support/image_files.h"

namespace qv::test {
namespace {

class ContentImageTest : public ContentTest {};

// The expected sizes follow 0.75 points per pixel, at most 40% of the page width and at least 24
// points wide, with the proportions kept and the result centred. 4000 x 3000 is cut to 612 * 0.4 =
// 244.8 wide and 183.6 high, at x = (612 - 244.8) / 2 = 183.6.
TEST(DefaultImageRect, Cases) {
  struct Case {
    uint32_t iw, ih;
    float x, y, w, h;
  } cases[] = {
      {100, 50, 268.5f, 377.25f, 75, 37.5f},
      {10, 10, 294, 384, 24, 24},
      {4000, 3000, 183.6f, 304.2f, 244.8f, 183.6f},
      {10, 1000, 294, -804, 24, 2400},
  };
  for (const auto& c : cases) {
    // The tall 10 x 1000 picture shows that height has no limit of its own: widening 7.5 to 24
    // makes it 2400 high, so y = (792 - 2400) / 2 = -804, above the top of the page.
    const Area r = default_image_rect(612, 792, c.iw, c.ih);
    EXPECT_NEAR(r.x, c.x, 1e-3) << c.iw;
    EXPECT_NEAR(r.y, c.y, 1e-3) << c.iw;
    EXPECT_NEAR(r.w, c.w, 1e-3) << c.iw;
    EXPECT_NEAR(r.h, c.h, 1e-3) << c.iw;
  }
}

TEST_F(ContentImageTest, AddWithAndWithoutRectangle) {
  // The PNG needs an alpha channel for the soft mask check further down, and its 100 x 50 pixels
  // give the default rectangle of the first case in DefaultImageRect.
  write_file(dir_ / "a.png", make_png(100, 50, PngKind::Rgba));
  write_file(dir_ / "b.jpg", make_jpeg(40, 30));
  uint32_t doc = open_content({{helv_text("1 0 0 1 72 700", "Text")}, {"", 90}});
  Json s = ok("pdf_content_add_image", {{"doc", doc}, {"page", 0}, {"path", (dir_ / "a.png").string()}});
  EXPECT_EQ(s["undoLabel"], "add_image");
  Json list = objects(doc);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["kind"], "image");
  expect_rect(list[1]["rect"], 268.5f, 377.25f, 75, 37.5f);
  // A null rectangle is accepted like a missing one.
  ok("pdf_content_add_image", {{"doc", doc}, {"page", 0}, {"path", (dir_ / "b.jpg").string()}, {"rect", nullptr}});
  EXPECT_EQ(objects(doc).size(), 3u);

  // On a page turned by 90 the picture fills the drawn rectangle as displayed.
  ok("pdf_content_add_image",
     {{"doc", doc}, {"page", 1}, {"path", (dir_ / "b.jpg").string()}, {"rect", {{"x", 50}, {"y", 60}, {"w", 200}, {"h", 100}}}});
  expect_rect(objects(doc, 1)[0]["rect"], 50, 60, 200, 100);
  // A zero width is accepted.
  ok("pdf_content_add_image",
     {{"doc", doc}, {"page", 1}, {"path", (dir_ / "b.jpg").string()}, {"rect", {{"x", 5}, {"y", 5}, {"w", 0}, {"h", 10}}}});

  // The JPEG is embedded undecoded and the PNG's alpha becomes a soft mask.
  auto model = model::load_object_model(read_file(save_copy(doc, "images.pdf")), std::nullopt);
  ASSERT_TRUE(model);
  // Comparing whole streams works because make_jpeg gives the same bytes for the same size; a
  // picture decoded and encoded again would not be expected to match.
  const std::vector<uint8_t> jpeg = make_jpeg(40, 30);
  bool found_jpeg = false, found_mask = false;
  for (const auto& [id, object] : model->objects) {
    const auto* stream = object.as_stream();
    if (!stream || !stream->dict.get("Subtype") || !stream->dict.get("Subtype")->is_name("Image")) continue;
    if (stream->content == jpeg) found_jpeg = true;
    if (stream->dict.has("SMask")) found_mask = true;
  }
  EXPECT_TRUE(found_jpeg);
  EXPECT_TRUE(found_mask);

  // Four pictures were added, two on each page. Three undos take back both on page 1 and the JPEG
  // on page 0, leaving the text and the PNG; the fourth leaves the text alone.
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(objects(doc).size(), 2u);
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(objects(doc).size(), 1u);
}

TEST_F(ContentImageTest, ReplaceKeepsFrameAndPlace) {
  // The new picture is square while the frame is 200 x 100, so a replacement that went by the
  // picture's own proportions would fail the rectangle check.
  write_file(dir_ / "c.png", make_png(100, 100, PngKind::Rgb));
  uint32_t doc = open_content({{picture("200 0 0 100 100 500") + helv_text("1 0 0 1 120 550", "Over")}});
  const Json before_rect = object_at(doc, 0)["rect"];
  Json s = ok("pdf_content_replace_image", {{"doc", doc}, {"page", 0}, {"index", 0}, {"path", (dir_ / "c.png").string()}});
  EXPECT_EQ(s["undoLabel"], "replace_image");
  Json list = objects(doc);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["kind"], "image");
  EXPECT_EQ(list[0]["index"], 0);  // still below the text
  expect_rect(list[0]["rect"], before_rect["x"].get<float>(), before_rect["y"].get<float>(), 200, 100);

  // Index 1 is the text and index 2 is past the end. Both are refused only after the snapshot, so
  // the revision grows each time and the state is read again before the second call.
  Json before = state(doc);
  EXPECT_EQ(code("pdf_content_replace_image", {{"doc", doc}, {"page", 0}, {"index", 1}, {"path", (dir_ / "c.png").string()}}),
            "NOT_IMAGE");
  expect_restored(before, doc);
  before = state(doc);
  EXPECT_EQ(code("pdf_content_replace_image", {{"doc", doc}, {"page", 0}, {"index", 2}, {"path", (dir_ / "c.png").string()}}),
            "OBJECT_NOT_FOUND");
  expect_restored(before, doc);
}

// A picture without transparency gets no soft mask, whether added or put in
// place of another; one with transparency keeps its alpha as one. Counted by
// poppler's pdfimages, which lists soft masks as images of their own.
TEST_F(ContentImageTest, SoftMaskOnlyForTransparentPictures) {
  struct Case {
    const char* name;
    PngKind kind;
    bool replace;
    int masks;
  } cases[] = {
      {"rgb-add", PngKind::Rgb, false, 0},     {"gray-add", PngKind::Gray, false, 0},
      {"rgb-replace", PngKind::Rgb, true, 0},  {"rgba-add", PngKind::Rgba, false, 1},
      {"rgba-replace", PngKind::Rgba, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one scratch folder, so the case name keeps their pictures and documents
    // apart.
    const auto png = dir_ / (std::string(c.name) + ".png");
    write_file(png, make_png(20, 10, c.kind));
    const uint32_t doc = open_content({{picture("200 0 0 100 100 500")}}, std::string(c.name) + ".pdf");
    if (c.replace) {
      ok("pdf_content_replace_image", {{"doc", doc}, {"page", 0}, {"index", 0}, {"path", png.string()}});
    } else {
      ok("pdf_content_add_image", {{"doc", doc}, {"page", 0}, {"path", png.string()}});
    }
    const std::string listing =
        run_process({"pdfimages", "-list", save_copy(doc, std::string(c.name) + "-out.pdf").string()}).out;
    int masks = 0;
    // The spaces around the word match the type column of the listing and not a part of some
    // longer word.
    for (size_t at = listing.find(" smask "); at != std::string::npos; at = listing.find(" smask ", at + 1)) ++masks;
    EXPECT_EQ(masks, c.masks) << listing;
  }
}

TEST_F(ContentImageTest, RefusalsBeforeTheSnapshot) {
  // The file exists, so its refusal is about the format and not about a missing file.
  write_file(dir_ / "x.gif", std::string("GIF89a"));
  uint32_t doc = open_content({{picture("10 0 0 10 0 0")}});
  // The whole state is compared at the end, revision included, which is stricter than
  // expect_restored: these refusals must come before anything is recorded.
  const Json before = state(doc);
  // The first case has both a page that does not exist and a missing file, and the page error is
  // expected, so the page is checked before the file is read.
  struct Case {
    const char* cmd;
    Json args;
    const char* code;
  } cases[] = {
      {"pdf_content_add_image", {{"doc", doc}, {"page", 1}, {"path", (dir_ / "none.png").string()}}, "PAGE_OUT_OF_RANGE"},
      {"pdf_content_add_image", {{"doc", doc}, {"page", 0}, {"path", (dir_ / "none.png").string()}}, "FILE_NOT_FOUND"},
      {"pdf_content_add_image", {{"doc", doc}, {"page", 0}, {"path", (dir_ / "x.gif").string()}}, "UNSUPPORTED_IMAGE"},
      {"pdf_content_replace_image", {{"doc", doc}, {"page", 0}, {"index", 0}, {"path", (dir_ / "none.jpg").string()}}, "FILE_NOT_FOUND"},
      {"pdf_content_replace_image", {{"doc", 42}, {"page", 0}, {"index", 0}, {"path", "x.png"}}, "DOCUMENT_NOT_FOUND"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.cmd, c.args), c.code) << c.args.dump();
  EXPECT_EQ(state(doc), before);
}

TEST_F(ContentImageTest, DeleteObjects) {
  uint32_t doc = open_content({{helv_text("1 0 0 1 72 700", "One") + helv_text("1 0 0 1 72 680", "Two") +
                                helv_text("1 0 0 1 72 660", "Three")}});
  Json s = ok("pdf_content_delete", {{"doc", doc}, {"page", 0}, {"index", 0}});
  EXPECT_EQ(s["undoLabel"], "delete_object");
  // The later objects move down by one after a deletion, so "Two" now answers to index 0.
  Json list = objects(doc);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["index"], 0);
  EXPECT_EQ(list[0]["text"], "Two");
  EXPECT_EQ(list[1]["index"], 1);
  Json before = state(doc);
  // Index 2 was valid before the deletion, but with two objects left it is one past the end.
  EXPECT_EQ(code("pdf_content_delete", {{"doc", doc}, {"page", 0}, {"index", 2}}), "OBJECT_NOT_FOUND");
  expect_restored(before, doc);
  EXPECT_EQ(code("pdf_content_delete", {{"doc", doc}, {"page", 3}, {"index", 0}}), "PAGE_OUT_OF_RANGE");
  // The failed deletion left nothing in the history, so a single undo reaches the successful one
  // and brings "One" back.
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(objects(doc)[0]["text"], "One");
}

TEST_F(ContentImageTest, WhiteoutCoversWithoutRemoving) {
  uint32_t doc = open_content({{helv_text("1 0 0 1 72 700", "Secret")}, {helv_text("1 0 0 1 72 700", "Turned"), 90}});
  const Json listed = objects(doc);
  Json s = ok("pdf_content_whiteout", {{"doc", doc}, {"page", 0}, {"rect", {{"x", 0}, {"y", 0}, {"w", 612}, {"h", 792}}}});
  EXPECT_EQ(s["undoLabel"], "whiteout");
  EXPECT_EQ(objects(doc), listed);  // the path is not listed
  // The covered text stays in the page and can still be extracted; whiteout hides it from view
  // only.
  EXPECT_NE(page_text(doc).find("Secret"), std::string::npos);
  // Displayed size of the turned page: the whole of it is covered.
  ok("pdf_content_whiteout",
     {{"doc", doc}, {"page", 1}, {"rect", {{"x", 0}, {"y", 0}, {"w", 792}, {"h", 612}}}, {"color", "000000"}});
  DocLook look = look_at(h(), doc);
  ASSERT_EQ(look.pages.size(), 2u);
  // Each pixel takes four bytes in the order blue, green, red, alpha. Looking at blue is enough
  // here, since black text showing through would lower it from 255.
  for (size_t i = 0; i < look.pages[0].bgra.size(); i += 4) {
    ASSERT_EQ(look.pages[0].bgra[i], 255) << i;  // white everywhere: the text is covered
  }
  // The second page was covered in black, so any spot of white page left uncovered would show a
  // green value of 255. Its colour was given without "#", which is accepted as well.
  for (size_t i = 0; i < look.pages[1].bgra.size(); i += 4) ASSERT_EQ(look.pages[1].bgra[i + 1], 0) << i;

  // A second whiteout lies above the first and is the last object.
  ok("pdf_content_whiteout", {{"doc", doc}, {"page", 0}, {"rect", {{"x", 10}, {"y", 10}, {"w", 0.6}, {"h", 20}}}, {"color", "#ff0000"}});
  // On page 0 the text is object 0 and the whiteouts are 1 and 2, though the listing shows
  // neither. Once 2 is deleted, the same index is no longer found.
  ok("pdf_content_delete", {{"doc", doc}, {"page", 0}, {"index", 2}});
  EXPECT_EQ(code("pdf_content_delete", {{"doc", doc}, {"page", 0}, {"index", 2}}), "OBJECT_NOT_FOUND");

  const Json before = state(doc);
  // A width of 0.5 is refused while 0.6 was accepted above, and the short form "#fff" is not taken
  // as a colour.
  struct Case {
    Json rect;
    Json color;
    const char* code;
  } cases[] = {
      {{{"x", 0}, {"y", 0}, {"w", 0.5}, {"h", 10}}, nullptr, "INVALID_RECT"},
      {{{"x", 0}, {"y", 0}, {"w", 10}, {"h", -3}}, nullptr, "INVALID_RECT"},
      {{{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}, "#fff", "INVALID_COLOR"},
  };
  for (const auto& c : cases) {
    Json args = {{"doc", doc}, {"page", 0}, {"rect", c.rect}};
    // A null colour is left out of the arguments, so those cases go in with the default colour.
    if (!c.color.is_null()) args["color"] = c.color;
    EXPECT_EQ(code("pdf_content_whiteout", args), c.code);
  }
  EXPECT_EQ(state(doc), before);
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST_F(ContentImageTest, RealFiles) {
  uint32_t image_doc = h().open(real_fixture("pdflatex-image.pdf"));
  Json list = objects(image_doc);
  size_t images = 0;
  // The comparison adds 1 for an image and 0 for other kinds.
  for (const auto& o : list) images += o["kind"] == "image";
  EXPECT_EQ(images, 1u);

  uint32_t doc = h().open(real_fixture("minimal-document.pdf"));
  list = objects(doc);
  ASSERT_FALSE(list.empty());
  // The index is read from the listing because the first listed object need not be object 0.
  uint32_t index = list[0]["index"];
  Json r = ok("pdf_content_edit_text", {{"doc", doc}, {"page", 0}, {"index", index}, {"change", {{"text", "Quorvane"}}}});
  // Either way of editing is accepted for a real file; what counts is that the new word can be
  // read back.
  EXPECT_TRUE(r["method"] == "inPlace" || r["method"] == "replaced");
  EXPECT_NE(page_text(doc).find("Quorvane"), std::string::npos) << page_text(doc);
  ok("pdf_content_whiteout", {{"doc", doc}, {"page", 0}, {"rect", {{"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}}}});
  ok("pdf_content_add_link", {{"doc", doc}, {"page", 0}, {"link", {{"rect", {{"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}}}, {"uri", "quorvane.example"}}}});
  // One check covers the text edit, the whiteout and the link together. qpdf exits with 0 only
  // when it finds neither errors nor warnings, and 2>&1 puts its messages into the failure output.
  auto check = run_command("qpdf --check '" + save_copy(doc, "real.pdf").string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
}  // namespace qv::test
