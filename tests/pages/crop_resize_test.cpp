// Cropping and resizing pages: the boxes written, the content moved, and
// annotations following it.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>

#include "page_fixture.h"
#include "pdf/engine/commit.h"
#include "pdf/pages/crop.h"
#include "pdf/pages/resize.h"

namespace qv::test {
namespace {

using Box = std::array<float, 4>;

class CropResizeTest : public PageCommandTest {
 protected:
  // The document as saved now, read back by the object model.
  std::shared_ptr<QPDF> saved(uint32_t doc) {
    auto bytes = on_engine(h(), [doc](EngineContext& ctx) { return *save_pdfium_bytes(**find_document(ctx, doc)); });
    auto pdf = std::make_shared<QPDF>();
    auto copy = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    pdf->processMemoryFile("saved", reinterpret_cast<const char*>(copy->data()), copy->size());
    keep_.push_back(copy);
    pdfs_.push_back(pdf);
    return pdf;
  }
  static Box array_box(QPDFObjectHandle a) {
    Box b{};
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<float>(a.getArrayItem(i).getNumericValue());
    return b;
  }
  // Page `index` of the saved document.
  QPDFObjectHandle page_of(uint32_t doc, size_t index) {
    QPDFObjectHandle page = saved(doc)->getAllPages().at(index);
    return page;
  }
  Box page_box(uint32_t doc, size_t page, const char* key) { return array_box(page_of(doc, page).getKey(key)); }
  static void expect_box(const Box& got, const Box& want) {
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 0.01) << "edge " << i;
  }
  Json crop(uint32_t doc, std::vector<uint32_t> pages, Json margins) {
    return ok("pdf_pages_crop", {{"doc", doc}, {"pages", pages}, {"margins", margins}});
  }

  // Handles read from a document stay valid while it lives.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> keep_;
  std::vector<std::shared_ptr<QPDF>> pdfs_;
};

TEST_F(CropResizeTest, CropBoxFollowsTheDisplayedEdges) {
  std::vector<TestPage> pages(5);
  pages[1].rotate = 90;
  pages[2].rotate = 180;
  pages[3].rotate = 270;
  pages[4].inherit_media_box = true;
  uint32_t doc = open_pages(pages);
  Json s = crop(doc, {0, 1, 2, 3, 4}, {{"top", 10}, {"left", 1}});
  EXPECT_EQ(s["undoLabel"], "crop_pages");
  expect_box(page_box(doc, 0, "/CropBox"), {1, 0, 612, 782});
  expect_box(page_box(doc, 1, "/CropBox"), {10, 1, 612, 792});
  expect_box(page_box(doc, 2, "/CropBox"), {0, 10, 611, 792});
  expect_box(page_box(doc, 3, "/CropBox"), {0, 0, 602, 791});
  expect_box(page_box(doc, 4, "/CropBox"), {1, 0, 612, 782});
  // The media box stays; cropping again trims from the crop box.
  expect_box(page_box(doc, 0, "/MediaBox"), {0, 0, 612, 792});
  crop(doc, {0}, Json::array({10}));
  expect_box(page_box(doc, 0, "/CropBox"), {1, 0, 612, 772});
  EXPECT_EQ(state(doc)["pageSizes"][0], Json::parse("[611.0, 772.0]"));
}

TEST_F(CropResizeTest, CropMarginForms) {
  uint32_t doc = open_pages({TestPage{}});
  crop(doc, {0}, Json::array({1, 2, 3}));  // top, right, bottom; left 0
  expect_box(page_box(doc, 0, "/CropBox"), {0, 3, 610, 791});
  // No margins store the current box back and still make a step.
  Json s = crop(doc, {0}, Json::object());
  expect_box(page_box(doc, 0, "/CropBox"), {0, 3, 610, 791});
  EXPECT_EQ(s["revision"], 3);
  crop(doc, {0}, Json::array());
  crop(doc, {0}, {{"top", -0.0}, {"unknown", "ignored"}});
  EXPECT_EQ(state(doc)["revision"], 5);
  // Argument shapes the reader refuses are plain-text rejections.
  for (Json bad : {Json::array({1, 2, 3, 4, 5}), Json("10"), Json::parse(R"({"top": "1"})"), Json(nullptr)}) {
    Answer a = h().call("pdf_pages_crop", {{"doc", doc}, {"pages", {0}}, {"margins", bad}});
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << bad.dump();
    EXPECT_TRUE(a.value.is_string()) << bad.dump();
  }
}

TEST_F(CropResizeTest, CropRefusals) {
  std::vector<TestPage> pages(2);
  pages[1].width = 300;
  uint32_t doc = open_pages(pages);
  EXPECT_EQ(code("pdf_pages_crop", {{"doc", doc}, {"pages", Json::array()}, {"margins", {{"top", -1}}}}), "NO_PAGES");
  for (Json m : {Json{{"top", -1}}, Json{{"left", 1e39}}, Json::array({0, 0, 0, -0.5})}) {
    EXPECT_EQ(code("pdf_pages_crop", {{"doc", doc}, {"pages", {0}}, {"margins", m}}), "INVALID_MARGINS") << m.dump();
  }
  EXPECT_EQ(state(doc)["revision"], 1);
  // 18 points of width is the least a page keeps.
  crop(doc, {0}, {{"left", 300}, {"right", 294}});
  expect_box(page_box(doc, 0, "/CropBox"), {300, 0, 318, 792});
  ok("pdf_undo", {{"doc", doc}});
  // Page 0 could be cropped, page 1 is too narrow: both stay as they were.
  DocLook before = look_at(h(), doc);
  EXPECT_EQ(code("pdf_pages_crop", {{"doc", doc}, {"pages", {0, 1}}, {"margins", {{"left", 150}, {"right", 140}}}}),
            "INVALID_MARGINS");
  // Margins that cross each other are refused, not turned round.
  EXPECT_EQ(code("pdf_pages_crop", {{"doc", doc}, {"pages", {0}}, {"margins", {{"left", 600}, {"right", 600}}}}),
            "INVALID_MARGINS");
  Json s = state(doc);
  EXPECT_EQ(look_at(h(), doc), before);
  EXPECT_EQ(s["undoLabel"], nullptr);
  EXPECT_EQ(s["revision"], 5);  // each restore reopened the snapshot
  EXPECT_FALSE(page_of(doc, 0).hasKey("/CropBox"));
}

TEST_F(CropResizeTest, CropBoxArithmetic) {
  BoxEdges box{0, 0, 612, 792};
  Margins m{10, 20, 30, 40};  // top, right, bottom, left
  struct Case {
    int turns;
    BoxEdges want;
  } cases[] = {{0, {40, 30, 592, 782}}, {1, {10, 40, 582, 772}}, {2, {20, 10, 572, 762}}, {3, {30, 20, 602, 752}}};
  for (const auto& c : cases) {
    BoxEdges got = crop_box(box, m, c.turns);
    EXPECT_EQ(got.left, c.want.left) << c.turns;
    EXPECT_EQ(got.bottom, c.want.bottom) << c.turns;
    EXPECT_EQ(got.right, c.want.right) << c.turns;
    EXPECT_EQ(got.top, c.want.top) << c.turns;
  }
  EXPECT_TRUE(valid_margins(Margins{0, -0.0f, 0, 0}));
  EXPECT_FALSE(valid_margins(Margins{0, 0, std::nanf(""), 0}));
}

TEST_F(CropResizeTest, ResizeScalesAndCentresTheContent) {
  TestPage page;
  page.content = filled_rect(0, 0, 0, 0, 0, 612, 100);  // a black band along the bottom
  page.links = {{100, 100, 200, 150}};
  TestPage turned = page;
  turned.rotate = 90;
  uint32_t doc = open_pages({page, turned});
  Json s = ok("pdf_pages_resize", {{"doc", doc}, {"pages", {0, 1}}, {"width", 595}, {"height", 842}});
  EXPECT_EQ(s["undoLabel"], "resize_pages");
  EXPECT_EQ(s["pageSizes"], Json::parse("[[595.0, 842.0], [595.0, 842.0]]"));
  expect_box(page_box(doc, 0, "/MediaBox"), {0, 0, 595, 842});
  expect_box(page_box(doc, 0, "/CropBox"), {0, 0, 595, 842});
  expect_box(page_box(doc, 1, "/MediaBox"), {0, 0, 842, 595});

  // The band now lies 36 points up, scaled by 595/612 (to 97.2 points).
  RenderedPage r = look_at(h(), doc, 1.0f).pages[0];
  ASSERT_EQ(r.height, 842);
  auto blue_at = [&](int y_from_bottom) { return r.bgra[(size_t(r.height - 1 - y_from_bottom) * r.width + 300) * 4]; };
  EXPECT_EQ(blue_at(20), 255);   // the new band below stays white
  EXPECT_EQ(blue_at(50), 0);     // the scaled content
  EXPECT_EQ(blue_at(140), 255);  // above the scaled band

  // The link moved and scaled with its content.
  float s0 = 595.0f / 612.0f;
  Box rect = array_box(page_of(doc, 0).getKey("/Annots").getArrayItem(0).getKey("/Rect"));
  expect_box(rect, {100 * s0, 100 * s0 + 36, 200 * s0, 150 * s0 + 36});
}

TEST_F(CropResizeTest, ResizeMatrix) {
  FS_MATRIX m = resize_matrix({0, 0, 612, 792}, 595, 842);
  EXPECT_FLOAT_EQ(m.a, 595.0f / 612.0f);
  EXPECT_FLOAT_EQ(m.d, m.a);
  EXPECT_NEAR(m.e, 0, 1e-3);
  EXPECT_NEAR(m.f, 36, 1e-3);
  // Its own size: the identity.
  m = resize_matrix({0, 0, 300, 400}, 300, 400);
  EXPECT_EQ(m.a, 1);
  EXPECT_EQ(m.e, 0);
  EXPECT_EQ(m.f, 0);
  // A box with an origin is moved to the new origin.
  m = resize_matrix({100, 50, 400, 450}, 300, 400);
  EXPECT_EQ(m.e, -100);
  EXPECT_EQ(m.f, -50);
  // A box without extent gives a finite matrix.
  m = resize_matrix({10, 10, 10, 10}, 300, 400);
  EXPECT_TRUE(std::isfinite(m.a) && std::isfinite(m.e) && std::isfinite(m.f));
}

TEST_F(CropResizeTest, ResizeRefusals) {
  uint32_t doc = open_pages({TestPage{}});
  EXPECT_EQ(code("pdf_pages_resize", {{"doc", doc}, {"pages", Json::array()}, {"width", 1}, {"height", 1}}), "NO_PAGES");
  for (auto [w, hgt] : {std::pair{35.9, 100.0}, {100.0, 14400.5}}) {
    EXPECT_EQ(code("pdf_pages_resize", {{"doc", doc}, {"pages", {0}}, {"width", w}, {"height", hgt}}),
              "INVALID_PAGE_SIZE");
  }
  EXPECT_EQ(code("pdf_pages_resize", {{"doc", doc}, {"pages", {1}}, {"width", 100}, {"height", 100}}),
            "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(state(doc)["revision"], 1);
  Json s = ok("pdf_pages_resize", {{"doc", doc}, {"pages", {0}}, {"width", 36}, {"height", 14400}});
  EXPECT_EQ(s["pageSizes"][0], Json::parse("[36.0, 14400.0]"));
}

TEST_F(CropResizeTest, APageWithoutContentGetsOnlyItsNewBoxes) {
  uint32_t doc = open_pages({TestPage{}});
  ok("pdf_pages_insert_blank", {{"doc", doc}, {"at", 1}, {"width", 300}, {"height", 400}});
  ASSERT_FALSE(page_of(doc, 1).hasKey("/Contents"));
  Json s = ok("pdf_pages_resize", {{"doc", doc}, {"pages", {0, 1}}, {"width", 595}, {"height", 842}});
  EXPECT_EQ(s["pageSizes"], Json::parse("[[595.0, 842.0], [595.0, 842.0]]"));
  expect_box(page_box(doc, 1, "/MediaBox"), {0, 0, 595, 842});
  expect_box(page_box(doc, 1, "/CropBox"), {0, 0, 595, 842});
}

}  // namespace
}  // namespace qv::test
