// The work estimate counts what PDFium would parse: forms once per use,
// nested and cyclic forms down to the expansion depth, field trees once per
// path; and it saturates instead of overflowing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pdf/engine/work_estimate.h"
#include "support/hostile_pdf.h"
#include "support/pdf_fixture.h"
#include "support/pdfium_probe.h"
#include "support/test_files.h"

namespace qv {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::unique_ptr<WorkEstimate> estimate(std::vector<uint8_t> bytes) {
  auto opened = WorkEstimate::open(std::make_shared<const qv::HeldBytes>(std::move(bytes)), std::nullopt);
  EXPECT_TRUE(opened.has_value());
  return opened ? std::move(*opened) : nullptr;
}

// A page whose text object runs across its content streams, listed in
// /Contents directly or through a reference to an array: the streams are
// one stream joined by white space.
std::vector<uint8_t> split_text_pdf(bool array_by_reference) {
  const std::string first = "BT /F1 12 Tf 72 700 Td [(Split)]", second = "TJ ET";
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ") +
          (array_by_reference ? "7 0 R" : "[5 0 R 6 0 R]") + " /Resources << /Font << /F1 4 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(first.size()) + " >>\nstream\n" + first + "\nendstream",
      "<< /Length " + std::to_string(second.size()) + " >>\nstream\n" + second + "\nendstream",
      "[5 0 R 6 0 R]",
  };
  return test::pdf_from_bodies(bodies);
}

TEST(WorkEstimate, PageWork) {
  // Each level of the self-drawing form: the form's own work and its 7
  // operators (q cm Do Q, then rg re f); the page adds its one Do.
  const uint64_t level = kFormDrawWork + 7;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t work;
  };
  const std::vector<Case> cases = {
      {"plain text page", test::pdf_with_text_pages(1), 5},  // BT Tf Td Tj ET
      {"text across two content streams", split_text_pdf(false), 5},
      {"text across the streams of a referenced array", split_text_pdf(true), 5},
      {"form drawing itself once", test::self_drawing_form_pdf(1), 1 + kMaxExpansionDepth * level},
      {"form drawing itself twice", test::self_drawing_form_pdf(2), kMax},
      {"form drawing itself four times", test::self_drawing_form_pdf(4), kMax},
      {"the same form in a tiling pattern", test::hidden_self_drawing_form_pdf("pattern"), kMax},
      {"the same form in a soft mask", test::hidden_self_drawing_form_pdf("mask"), kMax},
      {"the same form in a Type 3 glyph", test::hidden_self_drawing_form_pdf("type3"), kMax},
      // 2 + 4 + 8 uses of the inner forms, the last of which draws only its square.
      {"three nested forms, two uses each", test::nested_forms_pdf(3, 2),
       1 + (kFormDrawWork + 8) + 2 * (kFormDrawWork + 8) + 4 * (kFormDrawWork + 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = estimate(c.bytes);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->page_count(), 1u);
    EXPECT_EQ(e->page_work(0), c.work);
    EXPECT_EQ(e->page_work(1), 0u);
  }
}

TEST(WorkEstimate, PageDecodedBytes) {
  // What PDFium decodes for the page: its content, a form's content, an
  // image's declared samples, a font program; an image's stream past its
  // samples is never read. The page's own few operators add at most a line.
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* where;
    uint64_t decoded;
    uint64_t counted;
  };
  const Case cases[] = {
      {"content", 3 * kMiB, 3 * kMiB},
      // Past what is kept while decoding: measured first, then decoded again.
      {"content", 20 * kMiB, 20 * kMiB},
      {"form", 3 * kMiB, 3 * kMiB},
      {"image", 4096 * 3 * 100, 4096 * 3 * 100},
      {"font", 2 * kMiB, 2 * kMiB},
      {"image-stream", 300 * kMiB, 64 * 64 * 3},
      {"content", kMaxScannedContent + 1, kMax},
      {"font", kMaxPageDecodedBytes + kMiB, kMaxPageDecodedBytes + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + std::to_string(c.decoded));
    auto e = estimate(test::flate_bomb_pdf(c.where, c.decoded));
    ASSERT_TRUE(e);
    ASSERT_EQ(e->page_count(), 2u);
    const uint64_t counted = e->page_decoded_bytes(0);
    EXPECT_GE(counted, c.counted);
    EXPECT_LE(counted, c.counted == kMax ? kMax : c.counted + 40);
    EXPECT_EQ(e->page_decoded_bytes(1), 26u);  // "0 1 0 rg 10 10 50 50 re f" and its line end
    EXPECT_EQ(e->page_decoded_bytes(2), 0u);
  }
  // A form drawn three times is decoded three times; an image drawn by the
  // page and by each of those forms, once.
  const std::string image = "/Type /XObject /Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8 /Length 100 >>\nstream\n" + std::string(100, '\0') + "\nendstream";
  const std::string form_content = "/Im0 Do";
  auto e = estimate(test::pdf_from_bodies({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm0 5 0 R /Im0 6 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length 23 >>\nstream\n/Fm0 Do /Fm0 Do /Fm0 Do\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Im0 6 0 R >> >> /Length 7 >>"
      "\nstream\n/Im0 Do\nendstream",
      "<< " + image,
  }));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->page_decoded_bytes(0), 24u + 3 * form_content.size() + 100);
}

// Pages of a tree two levels deep whose contents hold one, two and three
// operators; `inner_count` and `root_count` are the nodes' /Count entries.
std::vector<uint8_t> two_level_tree(int inner_count, int root_count) {
  auto stream = [](const std::string& content) {
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  };
  return test::pdf_from_bodies({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + std::to_string(root_count) + " >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count " + std::to_string(inner_count) + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 9 0 R >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 100] /Contents 7 0 R >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 100] /Contents 8 0 R >>",
      stream("0 g"),
      stream("0 g 1 w"),
      stream("0 g 1 w 1 J"),
  });
}

TEST(WorkEstimate, PageWithinAgreesWithTheFiguresAndBoundsFontsWithoutDecoding) {
  // The verdict is the figures' verdict whatever the limits; a font program
  // behind plain Flate is decoded only where its bound (1,032 bytes out for
  // every stored byte) would take the page past the byte limit.
  constexpr uint64_t kMiB = 1 << 20;
  struct Fixture {
    const char* where;
    uint64_t decoded;
  };
  const Fixture fixtures[] = {{"font", 2 * kMiB}, {"font", kMaxPageDecodedBytes + kMiB}, {"image", 4096 * 3 * 100}};
  for (const auto& f : fixtures) {
    const auto bytes = test::flate_bomb_pdf(f.where, f.decoded);
    auto figures = estimate(bytes);
    ASSERT_TRUE(figures);
    const uint64_t work = figures->page_work(0), decoded = figures->page_decoded_bytes(0);
    const bool font = std::string(f.where) == "font";
    struct Limits {
      uint64_t work, bytes;
      // Whether the font's bound keeps the page within: nothing decoded.
      bool bound_decides;
    };
    const bool small_font = font && f.decoded < kMaxPageDecodedBytes;
    const Limits limits[] = {
        {work, kMaxPageDecodedBytes, small_font},
        {work - 1, kMaxPageDecodedBytes, false},  // the work alone decides: nothing measured
        {work, decoded, false},                   // the bound is past the figure
        {work, decoded - 1, false},
        {work, std::min(decoded + decoded / 20, kMaxPageDecodedBytes), small_font},
    };
    for (const auto& l : limits) {
      SCOPED_TRACE(std::string(f.where) + " " + std::to_string(f.decoded) + " limits " + std::to_string(l.work) +
                   " " + std::to_string(l.bytes));
      auto e = estimate(bytes);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->page_within(0, l.work, l.bytes), work <= l.work && decoded <= l.bytes);
      // Images are measured by their dictionaries, without decoding: always.
      const bool measured = work <= l.work && !(font && l.bound_decides);
      EXPECT_EQ(e->streams_measured(), measured ? 1u : 0u);
      // The figures asked for afterwards are the exact ones.
      EXPECT_EQ(e->page_decoded_bytes(0), decoded);
      EXPECT_EQ(e->page_work(0), work);
      EXPECT_TRUE(e->page_within(1, l.work, l.bytes));  // the plain second page
    }
  }
}

TEST(WorkEstimate, FindsPagesAsPdfiumWalksTheTree) {
  struct Case {
    const char* name;
    int inner_count, root_count;
    size_t pages;  // what page_count answers: the root's count
  };
  // The pages are met in the tree's order whatever the counts say: PDFium
  // walks the tree so to find a page, and takes the root's count for the
  // number of pages.
  const Case cases[] = {
      {"counts that add up", 2, 3, 3},
      {"a root count that does not add up", 5, 3, 3},
      {"an inner count that does not add up", 3, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = estimate(two_level_tree(c.inner_count, c.root_count));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->page_count(), c.pages);
    // The first page reads the way to it alone, not the pages after it.
    EXPECT_EQ(e->page_work(0), 1u);
    EXPECT_EQ(e->pages_met(), 1u);
    for (size_t page = 0; page < 3; ++page) EXPECT_EQ(e->page_work(page), page + 1) << page;
    EXPECT_EQ(e->page_work(3), 0u);
    EXPECT_EQ(e->pages_met(), 3u);
  }
}

// Pages of a tree of 14 nodes of 50 pages each, all drawing one shared
// form: page i holds i % 5 operators of its own and draws the form i % 3
// times.
std::vector<uint8_t> shared_form_pages(size_t& pages) {
  constexpr int kNodes = 14, kPerNode = 50;
  pages = kNodes * kPerNode;
  auto stream = [](const std::string& dict, const std::string& content) {
    return "<< " + dict + "/Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  };
  // 1 catalog, 2 root, 3..16 nodes, 17 the form, then each page and its content.
  const int first_page = 3 + kNodes + 1;
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int n = 0; n < kNodes; ++n) kids += std::to_string(3 + n) + " 0 R ";
  bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int n = 0; n < kNodes; ++n) {
    std::string node_kids;
    for (int k = 0; k < kPerNode; ++k) node_kids += std::to_string(first_page + 2 * (n * kPerNode + k)) + " 0 R ";
    bodies.push_back("<< /Type /Pages /Parent 2 0 R /Kids [" + node_kids + "] /Count " + std::to_string(kPerNode) +
                     " >>");
  }
  bodies.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] ", "0 g 1 w"));
  for (size_t i = 0; i < pages; ++i) {
    const int number = first_page + 2 * int(i);
    bodies.push_back("<< /Type /Page /Parent " + std::to_string(3 + i / kPerNode) +
                     " 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Fm0 " + std::to_string(3 + kNodes) +
                     " 0 R >> >> /Contents " + std::to_string(number + 1) + " 0 R >>");
    std::string content;
    for (size_t k = 0; k < i % 5; ++k) content += "0 g ";
    for (size_t k = 0; k < i % 3; ++k) content += "/Fm0 Do ";
    bodies.push_back(stream("", content));
  }
  return test::pdf_from_bodies(bodies);
}

// The estimate lets go of what it read every few hundred pages and reads
// the file again: every page keeps its figures across readings, asked for
// in order, again, or jumping back and forth.
TEST(WorkEstimate, PagesKeepTheirFiguresAcrossReadings) {
  size_t pages = 0;
  const auto bytes = shared_form_pages(pages);
  auto expected = [](size_t i) { return i % 5 + (i % 3) * (1 + kFormDrawWork + 2); };
  auto in_order = estimate(bytes);
  ASSERT_TRUE(in_order);
  ASSERT_EQ(in_order->page_count(), pages);
  for (size_t i = 0; i < pages; ++i) ASSERT_EQ(in_order->page_work(i), expected(i)) << i;
  for (size_t i = pages; i-- > 0;) ASSERT_EQ(in_order->page_work(i), expected(i)) << i;
  EXPECT_EQ(in_order->pages_met(), pages);
  EXPECT_EQ(in_order->readings(), 3u);  // at open, then after 256 and 512 pages
  auto scattered = estimate(bytes);
  ASSERT_TRUE(scattered);
  for (size_t k = 0; k < pages; ++k) {
    const size_t i = (k * 389) % pages;  // 389 is prime to 700: every page once
    ASSERT_EQ(scattered->page_work(i), expected(i)) << i;
    ASSERT_EQ(scattered->page_decoded_bytes(i), in_order->page_decoded_bytes(i)) << i;
  }
  EXPECT_EQ(scattered->page_work(pages), 0u);
}

TEST(WorkEstimate, FieldTreeSize) {
  struct Case {
    int levels;
    uint64_t size;
  };
  // A level listing its kid twice doubles what lies under it.
  for (const Case& c : std::vector<Case>{{1, 3}, {3, 15}, {25, (1ull << 26) - 1}}) {
    auto e = estimate(test::duplicate_kid_fields_pdf(c.levels));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->field_tree_size(), c.size) << c.levels;
  }
  EXPECT_EQ(estimate(test::pdf_with_text_pages(1))->field_tree_size(), 0u);
}

// Every figure of the estimate, in the order a document asks for them.
struct Figures {
  size_t pages = 0;
  std::vector<std::pair<uint64_t, uint64_t>> each;  // work, decoded bytes
  uint64_t fields = 0;
  size_t readings = 0;
  bool straight = false;
  friend bool operator==(const Figures&, const Figures&) = default;
};

Figures figures(const std::vector<uint8_t>& bytes, WorkEstimate::Reader reader) {
  Figures out;
  auto opened = WorkEstimate::open(std::make_shared<const qv::HeldBytes>(bytes), std::nullopt, reader);
  if (!opened) return out;  // unreadable either way: left to PDFium
  WorkEstimate& e = **opened;
  out.pages = e.page_count();
  for (size_t i = 0; i <= out.pages; ++i) out.each.emplace_back(e.page_work(i), e.page_decoded_bytes(i));
  out.fields = e.field_tree_size();
  out.readings = e.readings();
  out.straight = e.reads_straight();
  return out;
}

// A file that reads straight is read by our own reader, object by object,
// and its figures are those of qpdf's reading, page for page.
TEST(WorkEstimate, FilesThatReadStraightAreReadObjectByObjectAlike) {
  constexpr uint64_t kMiB = 1 << 20;
  size_t shared_pages = 0;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"text pages", test::pdf_with_text_pages(3)},
      {"form drawing itself twice", test::self_drawing_form_pdf(2)},
      {"form in a tiling pattern", test::hidden_self_drawing_form_pdf("pattern")},
      {"form in a soft mask", test::hidden_self_drawing_form_pdf("mask")},
      {"form in a Type 3 glyph", test::hidden_self_drawing_form_pdf("type3")},
      {"nested forms", test::nested_forms_pdf(3, 2)},
      {"content past what is kept while decoding", test::flate_bomb_pdf("content", 20 * kMiB)},
      {"content past the scan limit", test::flate_bomb_pdf("content", kMaxScannedContent + 1)},
      {"form content", test::flate_bomb_pdf("form", 3 * kMiB)},
      {"image", test::flate_bomb_pdf("image", 4096 * 3 * 100)},
      {"font program", test::flate_bomb_pdf("font", 2 * kMiB)},
      {"field tree", test::duplicate_kid_fields_pdf(3)},
      {"700 pages over three readings", shared_form_pages(shared_pages)},
      {"objects packed in one stream, listed out of order", test::pdf_packed_in_one_stream(1500, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures straight = figures(c.bytes, WorkEstimate::Reader::straight_where_it_can);
    const Figures qpdf = figures(c.bytes, WorkEstimate::Reader::qpdf);
    EXPECT_TRUE(straight.straight);
    EXPECT_FALSE(qpdf.straight);
    EXPECT_GT(straight.pages, 0u);
    EXPECT_EQ(straight.pages, qpdf.pages);
    EXPECT_EQ(straight.each, qpdf.each);
    EXPECT_EQ(straight.fields, qpdf.fields);
    EXPECT_EQ(straight.readings, qpdf.readings);
  }
}

// A file our reader cannot take is read by qpdf, from the start where the
// file says so at once (encrypted, no cross-reference to read), from the
// moment an object turns out not to stand where the file puts it; the
// figures are then qpdf's throughout.
TEST(WorkEstimate, FilesThatDoNotReadStraightAreReadByQpdf) {
  // Catalog 1, pages 2, font 3, then each page and its content: the last
  // page's content (9) is not where the cross-reference says.
  std::vector<uint8_t> misplaced = test::pdf_with_text_pages(3);
  const std::string text = test::to_text(misplaced);
  const size_t at = text.find("\n9 0 obj");
  ASSERT_NE(at, std::string::npos);
  misplaced[at + 7] = 'x';

  const test::TempDir dir;
  const auto plain = dir.path() / "plain.pdf";
  const auto locked = dir.path() / "locked.pdf";
  test::write_file(plain, test::pdf_with_text_pages(3));
  ASSERT_EQ(test::run_command("qpdf --encrypt '' owner 256 -- " + plain.string() + " " + locked.string()).status, 0);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"an object not where the cross-reference puts it", misplaced},
      {"encrypted", test::read_file(locked)},
      {"cross-reference cut off", test::truncated(test::pdf_with_text_pages(3), 600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures straight = figures(c.bytes, WorkEstimate::Reader::straight_where_it_can);
    const Figures qpdf = figures(c.bytes, WorkEstimate::Reader::qpdf);
    EXPECT_FALSE(straight.straight);
    EXPECT_EQ(straight.pages, qpdf.pages);
    EXPECT_EQ(straight.each, qpdf.each);
  }
  // The misplaced object is met on the last page: the pages before it are
  // read straight.
  auto e = WorkEstimate::open(std::make_shared<const qv::HeldBytes>(misplaced), std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->page_work(0), 5u);
  EXPECT_TRUE((*e)->reads_straight());
  EXPECT_EQ((*e)->page_work(2), figures(misplaced, WorkEstimate::Reader::qpdf).each[2].first);
  EXPECT_FALSE((*e)->reads_straight());
}

// The pages of damaged trees, found where PDFium finds them: a node listed
// twice is walked twice, a node listing itself is passed over, a kid that is
// no dictionary holds a place no page loads from, a catalog's /Pages that is
// a page is the one page, and a tree that loops ends only at PDFium's depth.
TEST(WorkEstimate, FindsThePagesPdfiumFindsInDamagedTrees) {
  struct Case {
    const char* name;
    std::string root, a, b;  // objects 2, 3 and 4
  };
  const Case cases[] = {
      {"a node listed twice", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 4 >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
      {"a node listing itself", "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 3 >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 3 0 R 6 0 R] /Count 2 >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
      {"a kid that is no dictionary", "<< /Type /Pages /Kids [5 0 R 42 6 0 R] /Count 3 >>",
       "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
      {"a page for a page tree", "<< /Type /Page /MediaBox [0 0 101 100] /Contents 9 0 R >>",
       "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
      {"a tree that loops", "<< /Type /Pages /Kids [3 0 R] /Count 3 >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 4 0 R] /Count 2 >>",
       "<< /Type /Pages /Parent 3 0 R /Kids [3 0 R 6 0 R] /Count 2 >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Page k (objects 5 to 7) is 100 + k points wide and draws k + 1 operators (objects 8 to 10).
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", c.root, c.a, c.b};
    for (int k = 0; k < 3; ++k) {
      bodies.push_back("<< /Type /Page /MediaBox [0 0 " + std::to_string(100 + k) + " 100] /Contents " +
                       std::to_string(8 + k) + " 0 R >>");
    }
    for (int k = 0; k < 3; ++k) {
      std::string content;
      for (int op = 0; op <= k; ++op) content += "0 g ";
      bodies.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const std::vector<uint8_t> bytes = test::pdf_from_bodies(bodies);
    const auto pdfium = test::pdfium_view(bytes);
    ASSERT_TRUE(pdfium);
    auto e = estimate(bytes);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->page_count(), size_t(pdfium->pages));
    for (int i = 0; i < pdfium->pages; ++i) {
      const bool loads = pdfium->rotations[i] >= 0;
      const uint64_t drawn = loads ? uint64_t(std::lround(pdfium->sizes[i].first)) - 99 : 0;
      EXPECT_EQ(e->page_work(size_t(i)), drawn) << "page " << i;
    }
  }
}

TEST(WorkEstimate, DamagedInputsAnswerWithoutThrowing) {
  for (const auto& bytes : {test::cyclic_objects_pdf(), test::deep_nesting_pdf(100000),
                            test::truncated(test::self_drawing_form_pdf(4), 300)}) {
    auto opened = WorkEstimate::open(std::make_shared<const qv::HeldBytes>(bytes), std::nullopt);
    if (!opened) continue;  // not readable at all: the caller leaves it to PDFium
    for (size_t i = 0; i < (*opened)->page_count(); ++i) (void)(*opened)->page_work(i);
    (void)(*opened)->field_tree_size();
  }
}

}  // namespace
}  // namespace qv
