// pdf_images_to_pdf_start: page geometry, the document written, the job's
// checks, events and cancellation.

#include "pdf/convert/topdf/images_to_pdf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "support/harness.h"
#include "support/image_files.h"
#include "support/pdf_fixture.h"
#include "support/pdfium_probe.h"
#include "support/test_support.h"

namespace qv::convert {
namespace {

// An image counts 0.75 pt per pixel, so ImagePageSize::Image turns 800x600 into a page of 600x450.
// On A4 and Letter the picture is scaled up or down to fit inside margins of 36 pt and centred,
// and a picture wider than tall turns the page landscape.
TEST(ImagePageGeometry, PageSizesAndDrawingMatrices) {
  struct Case {
    uint32_t pw, ph;
    uint8_t o;
    ImagePageSize size;
    std::string content;
    float page_w, page_h;
  };
  // The second row traced: landscape A4 less its margins leaves 769.89 x 523.28, the height is the
  // tighter limit, the width becomes 523.28 / 600 * 800 = 697.7067, and (841.89 - 697.7067) / 2
  // gives the left edge 72.0916. Orientations 5 to 8 swap width and height before the page is
  // chosen, so 4000x3000 with 6 gets a portrait page. Orientation 9 lies outside EXIF's 1 to 8 and
  // is drawn like 1.
  std::vector<Case> cases = {
      {800, 600, 1, ImagePageSize::Image, "q 600 0 0 450 0 0 cm /Im0 Do Q", 600, 450},
      {800, 600, 1, ImagePageSize::A4, "q 697.7067 0 0 523.28 72.0916 36 cm /Im0 Do Q", 841.89f, 595.28f},
      {100, 100, 1, ImagePageSize::A4, "q 523.28 0 0 523.28 36 159.305 cm /Im0 Do Q", 595.28f, 841.89f},
      {1000, 1000, 1, ImagePageSize::Letter, "q 540 0 0 540 36 126 cm /Im0 Do Q", 612, 792},
      {4000, 3000, 6, ImagePageSize::A4, "q 0 -697.7067 523.28 0 36 769.7983 cm /Im0 Do Q", 595.28f, 841.89f},
      {4000, 3000, 6, ImagePageSize::Image, "q 0 -3000 2250 0 0 3000 cm /Im0 Do Q", 2250, 3000},
      {4, 2, 2, ImagePageSize::Image, "q -3 0 0 1.5 3 0 cm /Im0 Do Q", 3, 1.5f},
      {4, 2, 3, ImagePageSize::Image, "q -3 0 0 -1.5 3 1.5 cm /Im0 Do Q", 3, 1.5f},
      {4, 2, 4, ImagePageSize::Image, "q 3 0 0 -1.5 0 1.5 cm /Im0 Do Q", 3, 1.5f},
      {4, 2, 5, ImagePageSize::Image, "q 0 -3 -1.5 0 1.5 3 cm /Im0 Do Q", 1.5f, 3},
      {4, 2, 7, ImagePageSize::Image, "q 0 3 1.5 0 0 0 cm /Im0 Do Q", 1.5f, 3},
      {4, 2, 8, ImagePageSize::Image, "q 0 3 -1.5 0 1.5 0 cm /Im0 Do Q", 1.5f, 3},
      {4, 2, 9, ImagePageSize::Image, "q 3 0 0 1.5 0 0 cm /Im0 Do Q", 3, 1.5f},
  };
  for (const auto& c : cases) {
    auto g = image_page_geometry(c.pw, c.ph, c.o, c.size);
    // The operators are compared as text, so rounding to four decimals and dropping trailing zeros
    // are part of what is tested: a shift of 159.305 must not read 159.3050.
    EXPECT_EQ(image_page_content(g, c.o), c.content) << c.pw << "x" << c.ph << " o" << int(c.o);
    EXPECT_FLOAT_EQ(g.page_width, c.page_w);
    EXPECT_FLOAT_EQ(g.page_height, c.page_h);
  }
  // At four decimals this value rounds to zero, and the minus sign has to go with it.
  EXPECT_EQ(image_page_number(-0.00001f), "0");
  EXPECT_EQ(image_page_number(595.28f), "595.28");
  EXPECT_EQ(image_page_number(100), "100");
}

TEST(ImagesToPdf, ExtensionsAdmitted) {
  for (const char* ok : {"a.png", "b.JPEG", "c.Jpg", "d.webp", "/x/y.z.PNG"})
    EXPECT_TRUE(admits_image_extension(ok)) << ok;
  // A name that consists of .png alone has no extension, a final dot leaves an empty one, and
  // a.png.txt is judged by its last part only.
  for (const char* bad : {"a.gif", "noext", ".png", "a.", "a.png.txt"})
    EXPECT_FALSE(admits_image_extension(bad)) << bad;
}

// The checks below address objects by number, which follows the order of writing: 1 is the page
// tree, 2 to 5 belong to the PNG's page, 6 to 8 to the JPEG's, 9 is the information dictionary and
// 10 the catalog. One more object written anywhere shifts those after it, and these numbers must
// then move too.
TEST(ImagesToPdf, AssembledDocument) {
  std::vector<PreparedImage> images;
  images.push_back(*prepare_image(test::make_png(8, 6, test::PngKind::Rgba)));
  images.push_back(*prepare_image(test::make_jpeg(20, 10, 3)));
  auto bytes = assemble_images_pdf(std::move(images), ImagePageSize::Image);
  ASSERT_TRUE(bytes);
  std::string text(bytes->begin(), bytes->end());
  // With a start position of 0, rfind can match only at the very beginning, so this tests a
  // prefix.
  EXPECT_EQ(text.rfind("%PDF-1.7\n", 0), 0u);
  EXPECT_EQ(text.find("\nxref\n"), std::string::npos);  // a cross-reference stream
  EXPECT_EQ(text.find("/ID"), std::string::npos);
  EXPECT_EQ(text.find("/ObjStm"), std::string::npos);

  auto model = model::read_pdf(*bytes, std::nullopt);
  ASSERT_TRUE(model) << model.error();
  // Pages first, then per page: soft mask (PNG only), image, content, page.
  using model::ObjectId;
  EXPECT_TRUE(model->get(ObjectId{1, 0})->as_dict()->get("Kids"));
  EXPECT_TRUE(model->get(ObjectId{2, 0})->as_stream());                     // soft mask
  EXPECT_TRUE(model->get(ObjectId{3, 0})->as_stream()->dict.get("SMask"));  // image
  EXPECT_EQ(std::string(model->get(ObjectId{4, 0})->as_stream()->content.begin(),
                        model->get(ObjectId{4, 0})->as_stream()->content.end()),
            "q 6 0 0 4.5 0 0 cm /Im0 Do Q");
  const auto* page = model->get(ObjectId{5, 0})->as_dict();
  ASSERT_TRUE(page);
  // PDF requires a Length on a stream, so a dictionary of one entry leaves no room for a Filter:
  // the drawing operators are stored as plain bytes.
  EXPECT_EQ(model->get(ObjectId{4, 0})->as_stream()->dict.size(), 1u);
  const auto* media = page->get("MediaBox")->as_array();
  // The origin is written as an integer, while the width is a real even here, where 8 * 0.75 gives
  // exactly 6.
  EXPECT_EQ(media->items[0].kind(), model::ObjectKind::integer);
  EXPECT_EQ(media->items[2].kind(), model::ObjectKind::real);
  EXPECT_FALSE(model->get(ObjectId{6, 0})->as_stream()->dict.get("SMask"));  // the JPEG
  const auto* info = model->get(ObjectId{9, 0})->as_dict();
  ASSERT_TRUE(info);
  // Producer is the only entry, so no creation or modification date gets into the file.
  EXPECT_EQ(info->size(), 1u);
  EXPECT_EQ(info->get("Producer")->as_string()->bytes, "Quorvane PDF");
  EXPECT_TRUE(model->get(ObjectId{10, 0})->as_dict()->get("Pages"));

  test::TempDir dir;
  test::write_file(dir / "a.pdf", *bytes);
  // qpdf's exit status is the whole verdict, since both output streams are discarded; warnings
  // make it non-zero as well as errors.
  EXPECT_EQ(test::run_command("qpdf --check '" + (dir / "a.pdf").string() + "' >/dev/null 2>&1").status, 0);
  auto view = test::pdfium_view(*bytes);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->pages, 2);
  EXPECT_FLOAT_EQ(view->sizes[0].first, 6);
  EXPECT_FLOAT_EQ(view->sizes[1].second, 7.5f);
}

struct ImagesRun {
  test::Answer answer;
  std::vector<Json> events;
};

// Starts the job and collects its events up to the end. They are waited for only when the start
// was accepted; after a refusal `events` stays empty and the caller looks at `answer`.
ImagesRun images_run(test::Harness& h, Json args) {
  auto call = h.start("pdf_images_to_pdf_start", std::move(args), true);
  ImagesRun run;
  run.answer = call->wait();
  if (run.answer.ok()) run.events = call->wait_events();
  return run;
}

// PNG scans (grey and RGB) made into pages: the images as other readers list
// and extract them hold exactly the pixels of their files, and the pages
// take the images' size at 0.75 pt per pixel.
TEST(ImagesToPdf, PngScansKeepEveryPixel) {
  test::TempDir dir;
  std::vector<std::string> paths;
  for (auto [name, kind] : {std::pair{"grey.png", test::PngKind::Gray}, std::pair{"colour.png", test::PngKind::Rgb}}) {
    test::write_file(dir / name, test::make_png(120, 90, kind));
    paths.push_back((dir / name).string());
  }
  std::atomic<bool> cancel{false};
  Channel channel{[](const Json&) { return true; }};
  auto bytes = build_pdf_from_images(paths, ImagePageSize::Image, channel, cancel);
  ASSERT_TRUE(bytes) << bytes.error().message;
  const std::string pdf = (dir / "scans.pdf").string();
  test::write_file(pdf, *bytes);
  EXPECT_EQ(test::run_command("qpdf --check '" + pdf + "' >/dev/null 2>&1").status, 0);
  const std::string list = test::run_command("pdfimages -list '" + pdf + "'").output;
  // The columns after the size are colour, components, bits per component, encoding and
  // interpolation. "image" as the encoding means that the samples were not stored as JPEG.
  EXPECT_NE(list.find("   120    90  gray    1   8  image  no "), std::string::npos) << list;
  EXPECT_NE(list.find("   120    90  rgb     3   8  image  no "), std::string::npos) << list;
  EXPECT_NE(test::run_command("pdfinfo '" + pdf + "'").output.find(" 90 x 67.5 pts"), std::string::npos);
  ASSERT_EQ(test::run_command("pdfimages -png '" + pdf + "' '" + (dir / "out").string() + "'").status, 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    // pdfimages numbers its files from 000 in the order of the list, so number i belongs to
    // paths[i]. The fixed "out-00" holds for up to ten images.
    const std::string extracted = (dir / ("out-00" + std::to_string(i) + ".png")).string();
    // ImageMagick's AE metric is the count of differing pixels. It goes to stderr, hence the 2>&1,
    // and `null:` throws the difference picture away.
    const auto differ =
        test::run_command("compare -metric AE '" + paths[i] + "' '" + extracted + "' null: 2>&1");
    EXPECT_EQ(differ.output, "0") << paths[i];
  }
}

// Grey pictures in the files that scanning and drawing tools write: an RGB
// PNG whose every pixel is grey (as pdftoppm -gray -png writes it) is
// stored grey, with the very pixels of the file; one coloured pixel keeps
// it RGB; grey PNGs and grey JPEGs stay grey. Judged by pdfimages' listing
// and its extraction compared pixel for pixel with ImageMagick.
TEST(ImagesToPdf, GreyPicturesAreStoredGrey) {
  test::TempDir dir;
  // Rows that vary along and across, so that libpng's row filters differ
  // from row to row; `odd` colours one pixel of the last row.
  auto rgb_png = [](uint32_t width, uint32_t height, bool odd) {
    test::PngRows layout{width, height, 8, 2};
    return test::write_png_rows(layout, [&](uint32_t y, std::vector<uint8_t>& row) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t v = uint8_t((x * 37 + y * 11 + (x * y) % 29) & 0xFF);
        row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] = v;
      }
      // The smallest possible deviation in the last place looked at: for 97x61 it flips the lowest
      // bit of the third byte of pixel 48 in row 60. A test for grey that samples rows, stops
      // early or allows a tolerance would store this file grey and lose the pixel.
      if (odd && y + 1 == height) row[size_t(width / 2) * 3 + 2] ^= 1;
    });
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string listed;  // pdfimages' colour, components, bits and encoding
  };
  const std::vector<Case> cases = {
      {"rgb-grey.png", rgb_png(97, 61, false), "gray    1   8  image"},
      {"rgb-almost-grey.png", rgb_png(97, 61, true), "rgb     3   8  image"},
      {"one-row.png", rgb_png(5, 1, false), "gray    1   8  image"},
      {"grey.png", test::make_png(120, 90, test::PngKind::Gray), "gray    1   8  image"},
      {"grey.jpg", test::make_jpeg(64, 48, 1), "gray    1   8  jpeg "},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    test::write_file(dir / c.name, c.bytes);
    paths.push_back((dir / c.name).string());
  }
  std::atomic<bool> cancel{false};
  Channel channel{[](const Json&) { return true; }};
  auto bytes = build_pdf_from_images(paths, ImagePageSize::Image, channel, cancel);
  ASSERT_TRUE(bytes) << bytes.error().message;
  const std::string pdf = (dir / "grey.pdf").string();
  test::write_file(pdf, *bytes);
  EXPECT_EQ(test::run_command("qpdf --check '" + pdf + "' >/dev/null 2>&1").status, 0);
  const std::string list = test::run_command("pdfimages -list '" + pdf + "'").output;
  std::vector<std::string> rows;
  // Each hit is the type column of a row. The encoding column can also read "image", so the search
  // resumes at the line's end to count a row once.
  for (size_t at = 0; (at = list.find("image ", at)) != std::string::npos;) {
    const size_t end = list.find('\n', at);
    rows.push_back(list.substr(at, end - at));
    at = end;
  }
  ASSERT_EQ(rows.size(), cases.size()) << list;
  ASSERT_EQ(test::run_command("pdfimages -png '" + pdf + "' '" + (dir / "out").string() + "'").status, 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NE(rows[i].find(cases[i].listed), std::string::npos) << rows[i];
    if (cases[i].name.ends_with(".jpg")) continue;  // lossy: its pixels are the decoder's
    const std::string extracted = (dir / ("out-00" + std::to_string(i) + ".png")).string();
    const auto differ = test::run_command("compare -metric AE '" + paths[i] + "' '" + extracted + "' null: 2>&1");
    EXPECT_EQ(differ.output, "0");
  }
}

TEST(ImagesToPdf, JobWritesOnePagePerImage) {
  test::Harness h;
  test::TempDir dir;
  test::write_file(dir / "a.png", test::make_png(80, 60, test::PngKind::Rgb));
  test::write_file(dir / "b.JPEG", test::make_jpeg(30, 40, 1));
  // JPEG data under a .png name: the extension only admits the file, and the content decides how
  // it is read.
  test::write_file(dir / "jpeg-named.png", test::make_jpeg(10, 10, 3));
  std::vector<std::string> images = {(dir / "a.png").string(), (dir / "b.JPEG").string(), (dir / "a.png").string(),
                                     (dir / "jpeg-named.png").string()};
  auto run = images_run(h, {{"images", images}, {"path", (dir / "out").string()}, {"pageSize", "letter"}});
  ASSERT_TRUE(run.answer.ok());
  // Five progress events, for 0 to 4 images done, and the closing one.
  ASSERT_EQ(run.events.size(), 6u);
  EXPECT_EQ(run.events[0], Json({{"type", "progress"}, {"done", 0}, {"total", 4}}));
  EXPECT_EQ(run.events[4], Json({{"type", "progress"}, {"done", 4}, {"total", 4}}));
  EXPECT_EQ(
      run.events[5].dump(),
      Json({{"type", "done"}, {"outputs", {(dir / "out.pdf").string()}}, {"state", nullptr}, {"skipped", 0}}).dump());
  auto bytes = test::read_file(dir / "out.pdf");
  auto view = test::pdfium_view(bytes);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->pages, 4);
  EXPECT_FLOAT_EQ(view->sizes[0].first, 792);  // wide image: landscape Letter
  EXPECT_FLOAT_EQ(view->sizes[1].first, 612);
  auto model = model::read_pdf(bytes, std::nullopt);
  int images_seen = 0;
  // A soft mask is an image XObject as well and would be counted here; the four inputs have no
  // alpha channel, so the count equals the number of pages.
  for (const auto& [id, object] : model->objects) {
    if (const auto* s = object.as_stream(); s && s->dict.get("Subtype") && s->dict.get("Subtype")->is_name("Image")) {
      ++images_seen;
    }
  }
  EXPECT_EQ(images_seen, 4);  // the repeated path is a page and an image of its own

  // pageSize absent or null: A4; the extension rule of the output path.
  for (auto [given, written] : {std::pair{"o.PDF", "o.PDF"}, std::pair{"o.txt", "o.txt.pdf"}}) {
    // An extension of pdf in either case is kept, while another one is not replaced but followed
    // by .pdf. With a null pageSize the 80x60 picture lands on landscape A4, 841.89 wide.
    auto again = images_run(
        h, {{"images", {(dir / "a.png").string()}}, {"path", (dir / given).string()}, {"pageSize", nullptr}});
    ASSERT_EQ(again.events.back()["type"], "done");
    auto v = test::pdfium_view(test::read_file(dir / written));
    ASSERT_TRUE(v) << written;
    EXPECT_NEAR(v->sizes[0].first, 841.89, 0.01);
  }
}

TEST(ImagesToPdf, FailuresByImage) {
  test::Harness h;
  test::TempDir dir;
  test::write_file(dir / "ok.png", test::make_png(4, 4, test::PngKind::Gray));
  test::write_file(dir / "pic.gif", std::string("GIF89a"));
  test::write_file(dir / "text.png", std::string("not an image at all"));
  std::filesystem::create_directories(dir / "folder.png");
  {
    // Growing the empty file by ftruncate gives it a size one byte over the limit without writing
    // any data.
    int fd = ::open((dir / "huge.png").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(fd, off_t(kMaxImagesToPdfFileSize) + 1), 0);
    ::close(fd);
  }
  struct Case {
    std::string name;
    std::string code;
  };
  std::vector<Case> cases = {
      {"pic.gif", "UNSUPPORTED_IMAGE"}, {"missing.png", "FILE_NOT_FOUND"}, {"folder.png", "READ_FAILED"},
      {"huge.png", "FILE_TOO_LARGE"},   {"text.png", "UNSUPPORTED_IMAGE"},
  };
  for (const auto& c : cases) {
    // The good picture comes first, so the events are progress 0, progress 1 and then the failure.
    // Bad images therefore end a job that has already started, rather than having the start
    // refused.
    auto run = images_run(
        h, {{"images", {(dir / "ok.png").string(), (dir / c.name).string()}}, {"path", (dir / "fail.pdf").string()}});
    ASSERT_TRUE(run.answer.ok());
    ASSERT_EQ(run.events.size(), 3u) << c.name;
    EXPECT_EQ(run.events[1]["done"], 1);
    EXPECT_EQ(run.events[2], Json({{"type", "failed"}, {"code", c.code}})) << c.name;
  }
  // No case may leave an output file behind, though each had one picture prepared before it
  // failed.
  EXPECT_FALSE(std::filesystem::exists(dir / "fail.pdf"));

  // An empty list is refused by the start itself, so there is no job and no event.
  auto empty = h.start("pdf_images_to_pdf_start", {{"images", Json::array()}, {"path", "/tmp/x"}}, true);
  EXPECT_EQ(empty->wait().code(), "NO_IMAGES");
  EXPECT_TRUE(empty->events().empty());

  auto bad_size = h.start("pdf_images_to_pdf_start", {{"images", {"a.png"}}, {"path", "x"}, {"pageSize", "a3"}}, true);
  EXPECT_EQ(bad_size->wait().value,
            Json("invalid args `pageSize` for command `pdf_images_to_pdf_start`: unknown variant `a3`, expected one "
                 "of `image`, `a4`, `letter`"));
  auto not_text = h.start("pdf_images_to_pdf_start", {{"images", {1}}, {"path", "x"}}, true);
  EXPECT_EQ(not_text->wait().kind, test::Answer::Kind::Rejected);

  // The folder `no` does not exist, so the failure comes only when the finished document is
  // written.
  auto unwritable = images_run(h, {{"images", {(dir / "ok.png").string()}}, {"path", (dir / "no" / "x.pdf").string()}});
  EXPECT_EQ(unwritable.events.back(), Json({{"type", "failed"}, {"code", "WRITE_FAILED"}}));
}

TEST(ImagesToPdf, FileOfExactlyTheLimitIsRead) {
  // (Reading 256 MiB in a test costs seconds; the rule itself is checked.)
  EXPECT_TRUE(admits_image_file_size(268'435'456));
  // The limit is inclusive: 256 * 1024 * 1024 = 268,435,456 bytes pass and one more does not.
  EXPECT_FALSE(admits_image_file_size(268'435'457));
  EXPECT_TRUE(admits_image_file_size(0));
}

TEST(ImagesToPdf, CancelDuringTheLastImageStillCancels) {
  test::TempDir dir;
  test::write_file(dir / "a.png", test::make_png(4, 4, test::PngKind::Rgb));
  std::atomic<bool> cancel{false};
  std::vector<Json> events;
  Channel channel{[&](const Json& e) {
    events.push_back(e);
    // The flag is set from inside the last progress event, when no image is left to process.
    // Cancellation must therefore be looked at once more after the loop, or the call would return
    // a document.
    if (e["done"] == 2) cancel = true;  // after the last image
    return true;
  }};
  auto result =
      build_pdf_from_images({(dir / "a.png").string(), (dir / "a.png").string()}, ImagePageSize::A4, channel, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "CANCELLED");
  EXPECT_EQ(events.size(), 3u);

  test::Harness h;
  auto call = h.start("pdf_images_to_pdf_start",
                      {{"images", {(dir / "a.png").string()}}, {"path", (dir / "c").string()}}, true);
  // The answer to the start is the job's id. A single tiny picture may be finished before the
  // cancel arrives, so both endings are accepted below.
  uint64_t id = call->wait().value.get<uint64_t>();
  (void)h.call("pdf_job_cancel", {{"job", id}});
  auto ended = call->wait_events();
  std::string last = ended.back()["type"];
  EXPECT_TRUE(last == "cancelled" || last == "done") << last;
  // Once the job has ended its id is gone.
  EXPECT_EQ(h.call("pdf_job_cancel", {{"job", id}}).value, Json(false));
}

}  // namespace
}  // namespace qv::convert
