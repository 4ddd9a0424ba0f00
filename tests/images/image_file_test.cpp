// Loading PNG and JPEG files for placement, and turning them into PDFium
// image objects.

#include <gtest/gtest.h>
#include <zlib.h>

#include "pdf/images/image_file.h"
#include "pdf/images/image_object.h"
#include "pdf/pdfium/library.h"
#include "pdf/pdfium/save.h"
#include "support/engine_probe.h"
#include "support/image_files.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

std::vector<uint8_t> jpeg_header(uint32_t width, uint32_t height, uint8_t components = 3) {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
          uint8_t(width), components, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01};
}

// The frame header followed by an (empty) scan and the end marker: a whole file.
std::vector<uint8_t> whole_jpeg(uint32_t width, uint32_t height) {
  auto out = jpeg_header(width, height);
  out.insert(out.end(), {0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x02, 0x00, 0xFF, 0xD9});
  return out;
}

void append_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
}

// A PNG that states its size and stops at its (empty) first data chunk.
std::vector<uint8_t> png_header_only(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
  }
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  append_chunk(out, "IHDR", ihdr);
  append_chunk(out, "IDAT", {});
  return out;
}

class ImageFileTest : public ::testing::Test {
 protected:
  std::filesystem::path put(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto path = dir_ / name;
    write_file(path, bytes);
    return path;
  }
  std::string code_of(const std::filesystem::path& path) {
    auto loaded = load_image_file(path);
    return loaded ? "" : loaded.error().code;
  }
  TempDir dir_;
};

TEST_F(ImageFileTest, ExtensionsDecideWhatIsRead) {
  auto jpeg = make_jpeg(8, 6);
  for (const char* name : {"photo.JPG", "photo.JPEG", "photo.jpg"}) EXPECT_EQ(code_of(put(name, jpeg)), "") << name;
  // Refused before the file is even looked for.
  for (const char* name : {"photo.jpe", "photo.gif", "png", ".png", "missing.tiff"}) {
    EXPECT_EQ(code_of(dir_ / name), "UNSUPPORTED_IMAGE") << name;
  }
  EXPECT_EQ(code_of(dir_ / "missing.png"), "FILE_NOT_FOUND");
  EXPECT_EQ(code_of(std::string((dir_ / "x.png").string()) + std::string(1, '\0') + ".png"), "FILE_NOT_FOUND");
  std::filesystem::create_directory(dir_ / "folder.png");
  auto folder = load_image_file(dir_ / "folder.png");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "READ_FAILED");
  EXPECT_NE(folder.error().message, "READ_FAILED");  // the system's text
}

TEST_F(ImageFileTest, ContentDecidesTheForm) {
  auto as_png = load_image_file(put("a.png", make_jpeg(8, 6)));
  ASSERT_TRUE(as_png);
  EXPECT_TRUE(std::holds_alternative<LoadedImage::Jpeg>(as_png->form));
  auto as_jpg = load_image_file(put("a.jpg", make_png(3, 2, PngKind::Rgb)));
  ASSERT_TRUE(as_jpg);
  EXPECT_TRUE(std::holds_alternative<LoadedImage::Rgba>(as_jpg->form));
  EXPECT_EQ(as_jpg->width(), 3u);
  EXPECT_EQ(as_jpg->height(), 2u);
  EXPECT_EQ(code_of(put("text.png", {'h', 'e', 'l', 'l', 'o'})), "UNSUPPORTED_IMAGE");
}

TEST_F(ImageFileTest, FileSizeLimit) {
  auto at_limit = dir_ / "big.png";
  std::filesystem::resize_file(put("big.png", {}), kMaxImageFileSize);
  EXPECT_EQ(code_of(at_limit), "UNSUPPORTED_IMAGE");  // past the size check, then not an image
  std::filesystem::resize_file(at_limit, kMaxImageFileSize + 1);
  EXPECT_EQ(code_of(at_limit), "FILE_TOO_LARGE");
}

TEST_F(ImageFileTest, JpegFrameHeader) {
  auto jpeg = load_image_file(put("real.jpg", make_jpeg(40, 30, 1)));
  ASSERT_TRUE(jpeg);
  const auto& form = std::get<LoadedImage::Jpeg>(jpeg->form);
  EXPECT_EQ(form.width, 40u);
  EXPECT_EQ(form.height, 30u);
  EXPECT_EQ(form.components, 1);
  EXPECT_EQ(form.bytes, read_file(dir_ / "real.jpg"));  // unchanged

  EXPECT_EQ(code_of(put("max.jpg", whole_jpeg(8000, 8000))), "");
  EXPECT_EQ(code_of(put("over.jpg", whole_jpeg(8001, 8000))), "IMAGE_TOO_LARGE");
  // A cut file would be placed as it is and draw half a picture.
  EXPECT_EQ(code_of(put("cut.jpg", jpeg_header(8000, 8000))), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code_of(put("zero.jpg", jpeg_header(0, 10))), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code_of(put("short.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11})), "UNSUPPORTED_IMAGE");

  // An APP segment is skipped whole (its bytes hold a fake frame marker),
  // and fill bytes before a marker are stepped over.
  std::vector<uint8_t> tricky{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x0C, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0, 1, 0, 1, 3, 0xFF, 0xFF};
  auto header = jpeg_header(321, 123, 4);
  tricky.insert(tricky.end(), header.begin() + 2, header.end());
  auto scanned = find_jpeg_frame(tricky);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->width, 321u);
  EXPECT_EQ(scanned->height, 123u);
  EXPECT_EQ(scanned->components, 4);
}

TEST_F(ImageFileTest, PngColourTypesBecomeRgba) {
  struct Case {
    PngKind kind;
    std::array<uint8_t, 4> pixel_2_1;  // pixel x 2, y 1
  } cases[] = {
      {PngKind::Gray, {14, 14, 14, 255}},     {PngKind::GrayAlpha, {14, 14, 14, 253}},
      {PngKind::Rgb, {14, 11, 90, 255}},      {PngKind::Rgba, {14, 11, 90, 253}},
      {PngKind::Rgb16, {14, 11, 90, 255}},    {PngKind::PaletteWithAlpha, {255, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    auto loaded = load_image_file(put("p.png", make_png(4, 3, c.kind)));
    ASSERT_TRUE(loaded) << int(c.kind) << " " << loaded.error().message;
    const auto& rgba = std::get<LoadedImage::Rgba>(loaded->form);
    ASSERT_EQ(rgba.pixels.size(), 4u * 3u * 4u);
    size_t at = (1 * 4 + 2) * 4;
    std::array<uint8_t, 4> got{rgba.pixels[at], rgba.pixels[at + 1], rgba.pixels[at + 2], rgba.pixels[at + 3]};
    EXPECT_EQ(got, c.pixel_2_1) << int(c.kind);
  }
  // The palette's second entry is half-transparent blue.
  auto palette = load_image_file(put("pal.png", make_png(2, 1, PngKind::PaletteWithAlpha)));
  ASSERT_TRUE(palette);
  const auto& px = std::get<LoadedImage::Rgba>(palette->form).pixels;
  EXPECT_EQ((std::array<uint8_t, 4>{px[4], px[5], px[6], px[7]}), (std::array<uint8_t, 4>{0, 0, 255, 128}));
}

TEST_F(ImageFileTest, PngRefusals) {
  EXPECT_EQ(code_of(put("huge.png", png_header_only(8001, 8000))), "IMAGE_TOO_LARGE");
  auto png = make_png(16, 16, PngKind::Rgba);
  png.resize(png.size() / 2);
  auto broken = load_image_file(put("broken.png", png));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "UNSUPPORTED_IMAGE");
  EXPECT_NE(broken.error().message, "UNSUPPORTED_IMAGE");  // the decoder's text
  auto bad_crc = make_png(4, 4, PngKind::Rgb);
  bad_crc[29] ^= 0xFF;  // inside the header chunk's checksum
  EXPECT_EQ(code_of(put("crc.png", bad_crc)), "UNSUPPORTED_IMAGE");
}

// Image objects: placed on a page they show the picture; RGBA keeps alpha.
class ImageObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // PDFium serves only the thread that loads it: these tests run on the
    // main thread and load it here.
    ASSERT_TRUE(pdfium::load_pdfium(std::nullopt));
  }
};

TEST_F(ImageObjectTest, ObjectsShowTheirPictures) {
  const pdfium::Api& a = pdfium::api();
  pdfium::RawDocument doc(a.FPDF_CreateNewDocument());
  ASSERT_TRUE(doc);
  LoadedImage rgba{LoadedImage::Rgba{{255, 0, 0, 255, 0, 0, 255, 0}, 2, 1}};  // red, then fully transparent blue
  LoadedImage jpeg{LoadedImage::Jpeg{make_jpeg(8, 8, 1), 8, 8, 1}};
  for (int i = 0; i < 2; ++i) {
    pdfium::Page page(a.FPDFPage_New(doc.get(), i, 20, 10));
    auto object = new_image_object(doc.get(), i == 0 ? rgba : jpeg);
    ASSERT_TRUE(object) << object.error().message;
    a.FPDFPageObj_Transform(object->get(), 20, 0, 0, 10, 0, 0);
    a.FPDFPage_InsertObject(page.get(), object->release());
    ASSERT_TRUE(a.FPDFPage_GenerateContent(page.get()));
  }
  RenderedPage first = render_page(doc.get(), 0, 1.0f);
  auto bgra_at = [](const RenderedPage& r, int x, int y) {
    const uint8_t* p = r.bgra.data() + (size_t(y) * r.width + x) * 4;
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  EXPECT_EQ(bgra_at(first, 4, 5), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(bgra_at(first, 15, 5), (std::array<int, 3>{255, 255, 255}));  // transparent over white
  RenderedPage second = render_page(doc.get(), 1, 1.0f);
  auto grey = bgra_at(second, 10, 5);
  EXPECT_NEAR(grey[0], 120, 3);
  EXPECT_EQ(grey[0], grey[2]);
}

// A refused picture is answered with the error and leaves nothing in the
// document: saved after the refusals (and one accepted picture, so that the
// count is not vacuous), qpdf reads the file whole and finds one image.
TEST_F(ImageObjectTest, RefusedPicturesLeaveNoObject) {
  const pdfium::Api& a = pdfium::api();
  pdfium::RawDocument doc(a.FPDF_CreateNewDocument());
  ASSERT_TRUE(doc);
  pdfium::Page page(a.FPDFPage_New(doc.get(), 0, 20, 10));
  const LoadedImage refused[] = {
      LoadedImage{LoadedImage::Rgba{{1, 2, 3}, 2, 2}},                   // too few pixels for 2 x 2
      LoadedImage{LoadedImage::Rgba{{}, 0x10000, 0x10000}},              // none at all for a large size
  };
  for (const LoadedImage& picture : refused) {
    auto object = new_image_object(doc.get(), picture);
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().code, "PDFIUM_ERROR");
  }
  auto accepted = new_image_object(doc.get(), LoadedImage{LoadedImage::Rgba{{255, 0, 0, 255}, 1, 1}});
  ASSERT_TRUE(accepted) << accepted.error().message;
  a.FPDFPage_InsertObject(page.get(), accepted->release());
  ASSERT_TRUE(a.FPDFPage_GenerateContent(page.get()));

  auto bytes = pdfium::save_to_bytes(doc.get());
  ASSERT_TRUE(bytes);
  TempDir dir;
  write_file(dir / "saved.pdf", *bytes);
  EXPECT_EQ(run_command("qpdf --check '" + (dir / "saved.pdf").string() + "' >/dev/null 2>&1").status, 0);
  ASSERT_EQ(run_command("qpdf --qdf --object-streams=disable '" + (dir / "saved.pdf").string() + "' '" +
                        (dir / "qdf.pdf").string() + "'")
                .status,
            0);
  const std::vector<uint8_t> qdf = read_file(dir / "qdf.pdf");
  const std::string text(qdf.begin(), qdf.end());
  size_t images = 0;
  for (size_t at = text.find("/Subtype /Image"); at != std::string::npos; at = text.find("/Subtype /Image", at + 1)) {
    ++images;
  }
  EXPECT_EQ(images, 1u) << "one image: the accepted one";
}

}  // namespace
}  // namespace qv::test
