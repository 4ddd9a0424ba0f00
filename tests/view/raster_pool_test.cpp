// Pages drawn on the raster instances, each a copy of PDFium of its own,
// come out as the engine's copy draws them; a cancel or a failure stops
// the work.

#include "pdf/view/raster_pool.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pdf/view/lone_image.h"
#include "pdf/view/rasterize.h"
#include "support/engine_support.h"
#include "support/harness.h"
#include "pdf/engine/engine.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

std::vector<uint8_t> varied_pages_pdf(int pages) {
  test::MiniPdf pdf;
  for (int i = 0; i < pages; ++i) {
    test::PageSpec p;
    // Sizes vary, so that an instance draws pages of other sizes into the buffer it used before.
    p.width = 300 + 40 * (i % 5);
    p.content = "0." + std::to_string(i % 10) + " 0.2 0.7 rg " + std::to_string(10 + i * 7) +
                " 100 120 90 re f BT /F1 18 Tf 40 300 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
    pdf.add_page(p);
  }
  return pdf.build();
}

std::shared_ptr<const RasterSource> source_of(test::TestEngine& e, uint32_t doc) {
  auto source = raster_source(e.ctx, doc);
  EXPECT_TRUE(source && *source);
  return std::make_shared<const RasterSource>(std::move(**source));
}

// Every page drawn through the pool, by request index.
std::map<size_t, BgraImage> raster_all(const std::shared_ptr<const RasterSource>& source,
                                       const std::vector<RasterRequest>& requests) {
  std::mutex mu;
  std::map<size_t, BgraImage> out;
  RasterUse use = [&](size_t i, BgraImage& image) -> Status {
    std::lock_guard<std::mutex> guard(mu);
    out.emplace(i, std::move(image));
    return {};
  };
  auto drawn = raster_pages(source, requests, {}, use, nullptr);
  EXPECT_TRUE(drawn) << drawn.error().code;
  return out;
}

TEST(RasterPool, PagesEqualTheEnginesOwnRender) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    float scale;
  };
  std::vector<Case> cases;
  cases.push_back({"generated", varied_pages_pdf(9), 1.5f});
  cases.push_back({"form fields", test::read_file(test::real_fixture("pdflatex-forms.pdf")), 1.0f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestEngine e;
    uint32_t doc = e.open(c.bytes);
    auto source = source_of(e, doc);
    std::vector<RasterRequest> requests;
    for (uint32_t p = 0; p < source->page_sizes.size(); ++p) requests.push_back({p, c.scale, p % 2 == 1});
    auto drawn = raster_all(source, requests);
    ASSERT_EQ(drawn.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      auto own = render_page_bgra(e.ctx, doc, requests[i].page, c.scale);
      ASSERT_TRUE(own);
      if (requests[i].rgba) {
        for (size_t p = 0; p + 3 < own->pixels.size(); p += 4) std::swap(own->pixels[p], own->pixels[p + 2]);
      }
      EXPECT_EQ(drawn[i].width, own->width) << "page " << i;
      EXPECT_EQ(drawn[i].height, own->height) << "page " << i;
      EXPECT_TRUE(drawn[i].pixels == own->pixels) << "page " << i;
    }
  }
}

// Pages asked in grey come one byte a pixel, drawn so by PDFium, and read as
// the colour drawing does turned to grey; colour and grey pages alternate,
// so that each instance's buffer changes from one to four bytes a pixel and
// back.
TEST(RasterPool, GreyPagesReadAsTheirColourInGrey) {
  test::TestEngine e;
  uint32_t doc = e.open(varied_pages_pdf(8));
  auto source = source_of(e, doc);
  std::vector<RasterRequest> requests;
  for (uint32_t p = 0; p < source->page_sizes.size(); ++p) {
    requests.push_back({p, 1.25f, p % 4 == 1, p % 2 == 0});
  }
  auto drawn = raster_all(source, requests);
  ASSERT_EQ(drawn.size(), requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    auto own = render_page_bgra(e.ctx, doc, requests[i].page, 1.25f);
    ASSERT_TRUE(own);
    const BgraImage& got = drawn[i];
    EXPECT_EQ(got.grey, requests[i].grey);
    ASSERT_EQ(got.width, own->width);
    ASSERT_EQ(got.height, own->height);
    if (!requests[i].grey) {
      EXPECT_EQ(got.pixels.size(), size_t(got.width) * got.height * 4);
      continue;
    }
    make_grey(*own);
    ASSERT_TRUE(own->grey);
    ASSERT_EQ(own->pixels.size(), size_t(own->width) * own->height);
    ASSERT_EQ(got.pixels.size(), own->pixels.size());
    // Edges may be smoothed a little otherwise in grey: nearly every pixel
    // agrees closely, and the page is not blank.
    size_t far = 0, dark = 0;
    for (size_t k = 0; k < got.pixels.size(); ++k) {
      if (std::abs(int(got.pixels[k]) - int(own->pixels[k])) > 24) ++far;
      if (got.pixels[k] < 160) ++dark;
    }
    EXPECT_LT(far * 100, got.pixels.size());
    EXPECT_GT(dark, 1000u);
  }
}

TEST(RasterPool, CancelAndFailuresStopTheWork) {
  test::TestEngine e;
  uint32_t doc = e.open(varied_pages_pdf(60));
  auto source = source_of(e, doc);
  std::vector<RasterRequest> requests;
  for (uint32_t p = 0; p < 60; ++p) requests.push_back({p, 1.0f, false});

  std::atomic<bool> cancel{false};
  std::atomic<size_t> used{0};
  RasterUse cancel_at_first = [&](size_t, BgraImage&) -> Status {
    ++used;
    cancel = true;
    return {};
  };
  auto cancelled = raster_pages(source, requests, {}, cancel_at_first, &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "CANCELLED");
  EXPECT_LE(used.load(), kMaxRasterInstances);

  std::atomic<size_t> admitted{0};
  RasterAdmit refuse_page_5 = [&](uint32_t page) -> Result<bool> {
    ++admitted;
    if (page == 5) return fail("PAGE_TOO_COMPLEX");
    return true;
  };
  RasterUse keep = [](size_t, BgraImage&) -> Status { return {}; };
  auto refused = raster_pages(source, requests, refuse_page_5, keep, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "PAGE_TOO_COMPLEX");
  EXPECT_LT(admitted.load(), 60u);

  RasterUse failing_use = [](size_t i, BgraImage&) -> Status {
    if (i == 2) return fail("WRITE_FAILED");
    return {};
  };
  auto failed = raster_pages(source, requests, {}, failing_use, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "WRITE_FAILED");

  // Pages left out by the admission are neither drawn nor handed over.
  std::atomic<size_t> kept{0};
  RasterAdmit odd_only = [](uint32_t page) -> Result<bool> { return page % 2 == 1; };
  RasterUse count = [&](size_t i, BgraImage&) -> Status {
    EXPECT_EQ(i % 2, 1u);
    ++kept;
    return {};
  };
  ASSERT_TRUE(raster_pages(source, requests, odd_only, count, nullptr));
  EXPECT_EQ(kept.load(), 30u);

  // The pool goes on working after stopped batches.
  std::vector<RasterRequest> two{{0, 1.0f, false}, {59, 1.0f, false}};
  EXPECT_EQ(raster_all(source, two).size(), 2u);
}

// Tasks go to the instances in runs of neighbours (which mostly share fonts
// and resources, then loaded by one instance instead of by each), each run
// to one instance, and every task runs once. A pool warmed beforehand takes
// them as a cold one does.
TEST(RasterPool, TasksRunInRunsOfNeighbours) {
  test::TestEngine e;
  uint32_t doc = e.open(varied_pages_pdf(4));
  auto source = source_of(e, doc);
  warm_raster_pool(source->library);
  constexpr size_t kTasks = 600;
  std::vector<std::thread::id> ran_on(kTasks);  // each place written by one task only
  std::atomic<size_t> runs{0};
  const RasterTask task = [&](size_t i, FPDF_DOCUMENT opened) -> Status {
    EXPECT_NE(opened, nullptr);
    ran_on[i] = std::this_thread::get_id();
    ++runs;
    // Long enough that every instance is busy while the others take tasks.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return {};
  };
  ASSERT_TRUE(raster_tasks(source, kTasks, task, nullptr));
  EXPECT_EQ(runs.load(), kTasks);
  size_t switches = 0;
  for (size_t i = 1; i < kTasks; ++i) switches += ran_on[i] != ran_on[i - 1] ? 1 : 0;
  // Handed out one at a time they would change hands at most neighbours.
  EXPECT_LT(switches, kTasks / 5);
}

// A batch capped at fewer instances than the pool runs is taken by no more
// than that many, every task still run once.
TEST(RasterPool, TasksKeepToTheirInstanceCap) {
  test::TestEngine e;
  uint32_t doc = e.open(varied_pages_pdf(4));
  auto source = source_of(e, doc);
  warm_raster_pool(source->library);
  constexpr size_t kTasks = 200;
  for (const size_t cap : {size_t(1), size_t(2), SIZE_MAX}) {
    std::mutex mu;
    std::set<std::thread::id> threads;
    std::atomic<size_t> runs{0};
    const RasterTask task = [&](size_t, FPDF_DOCUMENT opened) -> Status {
      EXPECT_NE(opened, nullptr);
      {
        std::lock_guard<std::mutex> guard(mu);
        threads.insert(std::this_thread::get_id());
      }
      ++runs;
      // Long enough that idle instances would take runs of their own.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return {};
    };
    ASSERT_TRUE(raster_tasks(source, kTasks, task, nullptr, cap));
    EXPECT_EQ(runs.load(), kTasks);
    EXPECT_LE(threads.size(), std::min(cap, raster_instance_count())) << cap;
  }
}

// Tasks run on bytes made for them: once the call returns, no instance
// holds their document or the bytes (a large file's copies held until the
// instances idle cost hundreds of megabytes). A cancelled batch lets go too.
TEST(RasterPool, TasksLetGoOfTheirDocumentWhenTheyEnd) {
  test::TestEngine e;
  uint32_t doc = e.open(varied_pages_pdf(12));
  auto engine_source = source_of(e, doc);
  for (const bool cancelled : {false, true}) {
    auto source = std::make_shared<RasterSource>(*engine_source);
    // Bytes of their own, as the redaction's check hands them.
    std::vector<uint8_t> copy(source->bytes.size());
    ASSERT_TRUE(source->bytes.read(0, copy));
    source->bytes = pdfium::FileBytes(std::move(copy));
    std::atomic<bool> cancel{false};
    std::atomic<size_t> opened_count{0};
    const RasterTask task = [&](size_t i, FPDF_DOCUMENT opened) -> Status {
      if (opened) ++opened_count;
      if (cancelled && i == 3) cancel = true;
      return {};
    };
    std::weak_ptr<RasterSource> watch = source;
    auto ran = raster_tasks(std::move(source), 40, task, &cancel);
    EXPECT_EQ(bool(ran), !cancelled) << cancelled;
    EXPECT_GT(opened_count.load(), 0u);
    EXPECT_TRUE(watch.expired()) << "an instance still holds the tasks' document (cancelled " << cancelled << ")";
  }
}

TEST(RasterPool, InstanceCountFollowsTheCoresWithinTheCap) {
  size_t n = raster_instance_count();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, kMaxRasterInstances);
  EXPECT_LE(n, std::max(1u, std::thread::hardware_concurrency()));
}

// From a job's thread: every page handed over once, also when the document
// is edited while they are drawn; an edit made before a call shows in its
// pages.
TEST(RasterPool, DocumentPagesAcrossAnEdit) {
  test::Harness h;
  test::TempDir dir;
  test::write_file(dir / "d.pdf", varied_pages_pdf(30));
  uint32_t doc = h.open(dir / "d.pdf");
  EngineShared& engine = *h.app().engine->shared;
  std::vector<RasterRequest> requests;
  for (uint32_t p = 0; p < 30; ++p) requests.push_back({p, 0.5f, false});
  std::mutex mu;
  std::vector<int> handed(30, 0);
  bool edited = false;
  RasterUse use = [&](size_t i, BgraImage&) -> Status {
    std::lock_guard<std::mutex> guard(mu);
    ++handed[i];
    if (!edited) {
      edited = true;
      EXPECT_TRUE(h.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {29}}, {"degrees", 90}}).ok());
    }
    return {};
  };
  ASSERT_TRUE(raster_document_pages(engine, doc, requests, use, nullptr));
  EXPECT_EQ(handed, std::vector<int>(30, 1));

  // The last page, drawn after the edit, is turned: as wide as it was tall.
  std::vector<RasterRequest> last{{29, 1.0f, false}};
  BgraImage turned;
  RasterUse keep = [&](size_t, BgraImage& image) -> Status {
    turned = std::move(image);
    return {};
  };
  ASSERT_TRUE(raster_document_pages(engine, doc, last, keep, nullptr));
  EXPECT_EQ(turned.width, 792u);
  EXPECT_EQ(turned.height, 460u);
  EXPECT_EQ(raster_document_pages(engine, doc + 7, last, keep, nullptr).error().code, "DOCUMENT_NOT_FOUND");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A PDF written by hand: pages that draw one grey picture (a gradient with
// dark bars, 240 × 180 samples) as a scanner's page does, and pages that
// only look so.
struct ScanPage {
  std::string box;      // MediaBox numbers
  std::string content;  // drawing /Im0
  std::string extra;    // more page entries
  std::string image;    // more image entries
  uint32_t width = 240, height = 180;
  bool flate = false;  // the samples deflated under PNG predictors (Sub, Up, Average and Paeth in turn)
};

std::vector<uint8_t> scan_pages_pdf(const std::vector<ScanPage>& pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const std::string mask_data(240 * 180, '\x80');
  for (const ScanPage& p : pages) {
    std::string samples(size_t(p.width) * p.height, '\0');
    for (uint32_t y = 0; y < p.height; ++y) {
      for (uint32_t x = 0; x < p.width; ++x) {
        const bool bar = (y / 12) % 3 == 1 && (x / 20) % 2 == 0;
        samples[size_t(y) * p.width + x] = char(bar ? 20 : 120 + (x * 130 / p.width));
      }
    }
    std::string extra = p.image;
    if (p.flate) {
      std::string rows;
      for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t tag = uint8_t(1 + y % 4);
        rows.push_back(char(tag));
        for (uint32_t x = 0; x < p.width; ++x) {
          const int cur = uint8_t(samples[size_t(y) * p.width + x]);
          const int a = x ? uint8_t(samples[size_t(y) * p.width + x - 1]) : 0;
          const int b = y ? uint8_t(samples[size_t(y - 1) * p.width + x]) : 0;
          const int c = x && y ? uint8_t(samples[size_t(y - 1) * p.width + x - 1]) : 0;
          const int q = a + b - c, pa = std::abs(q - a), pb = std::abs(q - b), pc = std::abs(q - c);
          const int predicted = tag == 1 ? a : tag == 2 ? b : tag == 3 ? (a + b) / 2 : pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          rows.push_back(char(uint8_t(cur - predicted)));
        }
      }
      uLongf size = compressBound(uLong(rows.size()));
      std::string packed(size, '\0');
      compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
               uLong(rows.size()));
      packed.resize(size);
      samples = packed;
      extra += " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 /Columns " + std::to_string(p.width) + " >>";
    }
    const size_t page_id = objects.size() + 1;
    // "MASK" names the page's grey picture of the same size, unused otherwise.
    if (size_t at = extra.find("MASK"); at != std::string::npos) extra.replace(at, 4, std::to_string(page_id + 3) + " 0 R");
    const std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.width) + " /Height " +
                              std::to_string(p.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 " + extra +
                              " /Length " + std::to_string(samples.size()) + " >>\nstream\n" + samples +
                              "\nendstream";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + p.box + "] /Resources << /XObject << /Im0 " +
                      std::to_string(page_id + 2) + " 0 R >> >> /Contents " + std::to_string(page_id + 1) + " 0 R " +
                      p.extra + " >>");
    objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content +
                      "\nendstream");
    objects.push_back(image);
    objects.push_back("<< /Type /XObject /Subtype /Image /Width 240 /Height 180 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 /Length " +
                      std::to_string(mask_data.size()) + " >>\nstream\n" + mask_data + "\nendstream");
    kids += std::to_string(page_id) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Pages asked as scans: a page that is one picture alone, upright, turned
// by the page's rotation, mirrored or set in margins, comes from the
// picture's own pixels and reads as pdftoppm draws it; every page that only
// looks so (a soft mask, a decode array, a clip, a second object, an
// annotation, a picture coarser than the drawing) is PDFium's own drawing,
// pixel for pixel.
// A picture is taken as a scan only where its declared samples fit in what
// a page may decode: they are inflated whole into memory of that size, and
// a file may declare far more than it holds.
TEST(RasterPool, ScanPicturesDeclaringMoreThanAPageMayDecodeAreLeftToPdfium) {
  auto page_with_picture = [](int width, int height) {
    return test::pdf_from_bodies(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 4 0 R >> >> "
         "/Contents 5 0 R >>",
         "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
             std::to_string(height) +
             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length 0 >>\nstream\n\nendstream",
         "<< /Length 29 >>\nstream\nq 612 0 0 792 0 0 cm /Im Do Q\nendstream"});
  };
  const struct {
    int width, height;
    bool scan;
  } cases[] = {{2550, 3300, true}, {20000, 20000, false}, {100000, 100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    auto file = LoneImageFile::open(pdfium::FileBytes(page_with_picture(c.width, c.height)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->image(0).has_value(), c.scan);
  }
}

TEST(RasterPool, ScanPagesReadAsDrawnAndOthersAreDrawn) {
  const std::string draw = "q 72 0 0 54 0 0 cm /Im0 Do Q";
  struct Case {
    const char* name;
    ScanPage page;
    bool own;  // taken from the picture's pixels
  };
  const std::vector<Case> cases = {
      {"upright", {"0 0 72 54", draw}, true},
      {"deflated under predictors", {"0 0 72 54", draw, "", "", 240, 180, true}, true},
      {"page turned a quarter", {"0 0 72 54", draw, "/Rotate 90"}, true},
      {"page turned a half", {"0 0 72 54", draw, "/Rotate 180"}, true},
      {"mirrored", {"0 0 72 54", "q -72 0 0 54 72 0 cm /Im0 Do Q"}, true},
      {"picture turned in margins", {"0 0 80 100", "q 0 72 -54 0 65 14 cm /Im0 Do Q"}, true},
      {"soft mask", {"0 0 72 54", draw, "", "/SMask MASK"}, false},
      {"decode array", {"0 0 72 54", draw, "", "/Decode [1 0]"}, false},
      {"clipped", {"0 0 72 54", "q 0 0 36 54 re W n " + draw + " Q"}, false},
      {"second object", {"0 0 72 54", draw + " 0 0 1 rg 5 5 10 10 re f"}, false},
      {"annotation", {"0 0 72 54", draw, "/Annots [<< /Type /Annot /Subtype /Square /Rect [5 5 30 30] >>]"}, false},
      {"coarse picture", {"0 0 72 54", draw, "", "", 60, 45}, false},
  };
  std::vector<ScanPage> pages;
  for (const Case& c : cases) pages.push_back(c.page);
  test::TempDir dir;
  const std::vector<uint8_t> bytes = scan_pages_pdf(pages);
  test::write_file(dir / "scans.pdf", bytes);
  // 144 dpi: the pictures hold 240 samples over an inch, one 60.
  const float scale = 2.0f;
  ASSERT_EQ(test::run_process({"pdftoppm", "-r", "144", "-gray", (dir / "scans.pdf").string(), (dir / "p").string()})
                .status,
            0);
  test::TestEngine e;
  uint32_t doc = e.open(bytes);
  auto source = source_of(e, doc);
  std::vector<RasterRequest> scans, drawn;
  for (uint32_t p = 0; p < cases.size(); ++p) {
    scans.push_back({p, scale, false, true, true});
    drawn.push_back({p, scale, false, true, false});
  }
  auto ours = raster_all(source, scans);
  auto pdfium = raster_all(source, drawn);
  ASSERT_EQ(ours.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const BgraImage& image = ours[i];
    ASSERT_TRUE(image.grey);
    EXPECT_EQ(image.width, pdfium[i].width);
    EXPECT_EQ(image.height, pdfium[i].height);
    EXPECT_EQ(image.pixels == pdfium[i].pixels, !cases[i].own);
    // pdftoppm's page, a binary PGM.
    char name[32];
    std::snprintf(name, sizeof name, "p-%02zu.pgm", i + 1);
    const std::vector<uint8_t> pgm = test::read_file(dir / name);
    const std::string header = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    ASSERT_GE(pgm.size(), header.size());
    ASSERT_EQ(std::string(pgm.begin(), pgm.begin() + long(header.size())), header);
    ASSERT_EQ(pgm.size() - header.size(), image.pixels.size());
    // Renderers smooth a picture each their own way: ours is no further
    // from pdftoppm's page than PDFium's own drawing is, where a misplaced,
    // turned or mirrored picture would be far off.
    auto mean_difference = [&](const BgraImage& page) {
      double sum = 0;
      for (size_t p = 0; p < page.pixels.size(); ++p) sum += std::abs(int(page.pixels[p]) - int(pgm[header.size() + p]));
      return sum / double(page.pixels.size());
    };
    EXPECT_LT(mean_difference(image), mean_difference(pdfium[i]) + 1.0);
    EXPECT_LT(mean_difference(pdfium[i]), 12.0);
  }
}

}  // namespace
}  // namespace qv
