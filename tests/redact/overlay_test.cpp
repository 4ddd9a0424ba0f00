// The overlays that cover the marks (colour, boxes, labels and their
// placement) and the pictures that replace rasterised pages.

#include "pdf/model/model_io.h"
#include "pdf/redact/overlay.h"
#include "pdf/images/image_codec.h"
#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

// Runs redact_page over small documents and reads the written result back, first for boxes and
// labels drawn over kept content, then for a page turned into a picture. draw() reloads the output
// and decodes the page's content streams, so the overlay tests compare plain content text. Marks
// are given in view coordinates, measured from the top of the page as shown, while the expected
// text is in user space, measured from the bottom. The raster test inspects both the objects
// written and the rendered pixels.
class Overlay : public RedactCommandTest {};

struct Drawn {
  model::ObjectModel m;
  model::ObjectId page;
  std::string overlay;  // the last content stream's text
  std::vector<std::string> streams;
};

Drawn draw(const std::vector<uint8_t>& bytes, const PageMarks& marks, ApplyOptions options) {
  auto out = redact_page(bytes, std::nullopt, marks, options, {});
  EXPECT_TRUE(out) << (out ? "" : out.error().code + " " + out.error().message);
  // If the redaction failed, the input is loaded instead, so the failure above is reported and the
  // rest can still run.
  Drawn d{model::load_object_model(out ? *out : bytes, std::nullopt).value(), {}, {}, {}};
  // The page looked at is the first one that has marks, or page 0 when there are none.
  d.page = model::page_ids(d.m).at(marks.empty() ? 0 : marks.begin()->first);
  auto ids = model::page_content_ids(d.m, d.page);
  for (auto id : *ids) {
    auto data = model::decoded_stream_content(*d.m.get(id)->as_stream());
    d.streams.emplace_back(data.begin(), data.end());
  }
  // The overlay is appended after the old content, so it is the last stream.
  if (!d.streams.empty()) d.overlay = d.streams.back();
  return d;
}

std::vector<uint8_t> one_page(const std::string& extra = "") {
  RedactDoc doc;
  doc.add_page(helvetica_line(72, 700, 12, "Text"), "", extra);
  return doc.build();
}

TEST_F(Overlay, BoxesInTheFillColourAroundTheOldContent) {
  PageMarks marks{{0, {{10, 20, 100, 50}, {300, 300, 2.5f, 3}}}};
  Drawn d = draw(one_page(), marks, ApplyOptions{});
  // The old content is wrapped between a "q" stream and a "Q" stream, which undoes its changes to
  // the graphics state before the overlay draws; otherwise a leftover matrix or clip would shift
  // or hide the boxes.
  ASSERT_EQ(d.streams.size(), 4u);
  EXPECT_EQ(d.streams[0], "q\n");
  EXPECT_EQ(d.streams[2], "Q\n");
  // User y is the page height less view y and box height: 792 - 20 - 50 = 722 and 792 - 300 - 3 =
  // 489.
  EXPECT_EQ(d.overlay, "q\n0 0 0 rg\n10 722 100 50 re f\n300 489 2.5 3 re f\nQ\n");

  ApplyOptions white;
  white.fill = "#FFFFFF";
  EXPECT_EQ(draw(one_page(), marks, white).overlay.substr(0, 11), "q\n1 1 1 rg\n");
  ApplyOptions bad;
  bad.fill = "#12345";
  // Five digits are refused with an error, with no fallback to a default colour.
  EXPECT_EQ(redact_page(one_page(), std::nullopt, marks, bad, {}).error().code, "INVALID_COLOR");
  // With /Rotate 90 the same view rectangle lies elsewhere in user space.
  EXPECT_NE(draw(one_page(" /Rotate 90"), marks, ApplyOptions{}).overlay.find("20 10 50 100 re f"), std::string::npos);
  // Nothing to draw: the document is still written again.
  Drawn none = draw(one_page(), {}, ApplyOptions{});
  // Without marks the content is not wrapped either, so the page keeps its single stream.
  EXPECT_EQ(none.streams.size(), 1u);
}

TEST_F(Overlay, LabelsChooseTheirColourSizeAndPlace) {
  auto label_of = [](const std::string& fill, const std::string& text, Area rect) {
    ApplyOptions o;
    o.fill = fill;
    o.overlay_text = text;
    return draw(one_page(), PageMarks{{0, {rect}}}, o);
  };
  Drawn black = label_of("#000000", "AB", {100, 100, 200, 100});
  EXPECT_NE(black.overlay.find("BT 1 1 1 rg /QvRdF"), std::string::npos) << black.overlay;
  // A box 10 high gets size 6.2 further down, which in proportion would be 62 for this box of 100;
  // it is held at 48.
  EXPECT_NE(black.overlay.find(" 48 Tf 0 0 Td <"), std::string::npos) << black.overlay;  // the cap
  const model::Dictionary* fonts =
      black.m.get(black.page)->as_dict()->get("Resources")->as_dict()->get("Font")->as_dict();
  size_t labels = 0;
  // rfind from position 0 tests for the prefix, so the page's own font is not counted.
  for (const auto& [name, value] : *fonts) labels += name.rfind("QvRdF", 0) == 0 ? 1 : 0;
  EXPECT_EQ(labels, 1u);
  EXPECT_NE(label_of("#FFFFFF", "AB", {100, 100, 200, 100}).overlay.find("BT 0 0 0 rg"), std::string::npos);
  // 0x8C is 140 / 255 = 0.549 and 0x8D is 141 / 255 = 0.553, neighbouring greys that pin the point
  // where the label turns from white to black.
  EXPECT_NE(label_of("#8C8C8C", "AB", {100, 100, 200, 100}).overlay.find("BT 1 1 1 rg"), std::string::npos);  // 0.549
  EXPECT_NE(label_of("#8D8D8D", "AB", {100, 100, 200, 100}).overlay.find("BT 0 0 0 rg"), std::string::npos);  // 0.553
  // Blank labels embed nothing; small rectangles get no label.
  Drawn blank = label_of("#000000", " \t ", {100, 100, 200, 100});
  EXPECT_EQ(blank.overlay.find("BT"), std::string::npos);
  // Each area is ample in one direction and too small in the other, so width and height are both
  // tested.
  for (Area small : {Area{100, 100, 4, 100}, Area{100, 100, 200, 6.4f}}) {
    EXPECT_EQ(label_of("#000000", "AB", small).overlay.find("BT"), std::string::npos) << small.w << " " << small.h;
  }
  // Centred, baseline 0.35 size below the middle: for a 10-point-high box
  // at view y 100 the size is 6.2 and the baseline at view y 107.17.
  Drawn centred = label_of("#000000", "AB", {100, 100, 200, 10});
  // The middle is at view y 105 and the baseline 0.35 * 6.2 = 2.17 lower, at 107.17; 792 - 107.17
  // = 684.83.
  EXPECT_NE(centred.overlay.find(" 684.83 cm BT"), std::string::npos) << centred.overlay;
  EXPECT_NE(centred.overlay.find(" 6.2 Tf"), std::string::npos) << centred.overlay;
}

TEST_F(Overlay, RasterScale) {
  EXPECT_DOUBLE_EQ(raster_page_scale(612, 792, 600), 600.0 / 72);
  // At 600 dpi the side would be about 16667 pixels; 7745.97 squared is 60 million, so the pixel
  // count is what limits the scale.
  EXPECT_NEAR(raster_page_scale(2000, 2000, 600) * 2000, 7745.97, 0.01);
  // This strip is only about 6 pixels high and far below that count, so a limit of 60000 on the
  // longer side applies instead.
  EXPECT_NEAR(raster_page_scale(100000, 10, 600) * 100000, 60000, 0.5);
  // A page without area gets the plain dpi scale, with no division by its size.
  EXPECT_DOUBLE_EQ(raster_page_scale(0, 0, 200), 200.0 / 72);
}

TEST_F(Overlay, RasterisedPagesKeepTheirBoxesRotationAndAnnotations) {
  RedactDoc doc;
  // The matrix shrinks the 100-unit form to 20 by 20, the size of the annotation's /Rect.
  int look = doc.add_stream("1 0 0 rg 0 0 100 100 re f",
                            " /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0.2 0 0 0.2 0 0]");
  int note =
      doc.add("<< /Type /Annot /Subtype /Square /Rect [20 20 40 40] /AP << /N " + std::to_string(look) + " 0 R >> >>");
  doc.add_page(helvetica_line(5, 60, 6, "Turned"), "",
               " /Rotate 90 /Annots [" + std::to_string(note) + " 0 R] /Group << /S /Transparency >>", "[0 0 60 80]");
  const std::vector<uint8_t> bytes = doc.build();
  ApplyOptions options;
  options.raster_dpi = 1000;  // held to 600
  auto out = on_engine(h(), [&](EngineContext&) {
    // The last argument names page 0 as one to rasterise, where draw() passes an empty set.
    return redact_page(bytes, std::nullopt, PageMarks{{0, {{10, 10, 20, 20}}}}, options, {0});
  });
  ASSERT_TRUE(out) << out.error().message;
  auto m = model::load_object_model(*out, std::nullopt);
  ASSERT_TRUE(m);
  const model::Dictionary& page = *m->get(model::page_ids(*m)[0])->as_dict();
  EXPECT_EQ(page.get("Rotate")->as_integer(), 90);
  EXPECT_FALSE(page.has("Group"));
  EXPECT_EQ(page.get("Annots")->as_array()->items.size(), 1u);
  ASSERT_TRUE(page.get("Contents")->is_reference());
  auto content = model::decoded_stream_content(*model::resolve_reference(*m, *page.get("Contents")).as_stream());
  // The unit square's corner (0,0) goes to (60,0), (1,0) to (60,80) and (0,1) to (0,0). The
  // picture's bottom edge thus runs up the right side of the page, and the kept /Rotate 90 turns
  // it upright.
  EXPECT_EQ(std::string(content.begin(), content.end()), "q 0 80 -60 0 60 0 cm /QvRaster Do Q\n");
  const model::Dictionary& resources = *page.get("Resources")->as_dict();
  // Just /XObject is left, so the old font resources are gone from the page.
  EXPECT_EQ(resources.size(), 1u);
  const model::Stream* picture =
      model::resolve_reference(*m, *resources.get("XObject")->as_dict()->get("QvRaster")).as_stream();
  ASSERT_TRUE(picture);
  // The keys in their order (the reader sorts them, so look at the bytes).
  const std::string written(out->begin(), out->end());
  EXPECT_NE(written.find("<</Type /XObject /Subtype /Image /Width 667 /Height 500 /ColorSpace /DeviceRGB "
                         "/BitsPerComponent 8 /Filter /DCTDecode /Length "),
            std::string::npos);
  EXPECT_EQ(picture->dict.get("Width")->as_integer(), 667);  // 80 points (turned) at 600 dpi
  EXPECT_EQ(picture->dict.get("Height")->as_integer(), 500);
  // The text is gone with the old content, and the annotation is not in the picture.
  for (const auto& [id, object] : m->objects) {
    // Images and forms have a /Subtype and are passed over; what remains includes the page
    // content.
    if (const model::Stream* s = object.as_stream(); s && !s->dict.has("Subtype")) {
      auto data = model::decoded_stream_content(*s);
      EXPECT_EQ(std::string(data.begin(), data.end()).find("Turned"), std::string::npos);
    }
  }
  // The red square lies at user (20..40, 20..40), view (20..40, 20..40) on
  // the turned page: drawn by the annotation, not the picture.
  auto decoded = decode_image_xobject(*m, *picture);
  ASSERT_TRUE(decoded);
  // View point (30,30) is pixel (250,250) at 600 / 72 pixels to the point, with three samples per
  // pixel. The next sample is green, near 255 on white paper and near 0 in the red square; JPEG is
  // lossy, hence a bound and not an exact value.
  const size_t at = (size_t(250) * 667 + 250) * 3;
  EXPECT_GT(decoded->samples[at + 1], 240);
  uint32_t id = open_bytes(*out);
  BgraImage rendered = render(id, 0, 1.0f);
  // Rendered at one pixel per point, the same spot is red, which the annotation alone can supply.
  EXPECT_EQ(pixel_rgb(rendered, 30, 30), (std::array<int, 3>{255, 0, 0}));
}

}  // namespace
}  // namespace qv::test
