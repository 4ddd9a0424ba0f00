// pdf_print hands the document to the window's print operation at once,
// drawing nothing; the pages the operation then asks for come out as the
// engine's own render of them.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "pdf/engine/engine.h"
#include "pdf/view/rasterize.h"
#include "support/engine_probe.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/test_support.h"

namespace qv {
namespace {

TEST(PrintCommand, HandsTheDocumentOverAndDrawsPagesOnDemand) {
  test::Harness h;
  test::TempDir dir;
  test::MiniPdf pdf;
  for (int i = 0; i < 3; ++i) {
    test::PageSpec p;
    // Widths come out as 200, 300 and 400 points, so a page size or a render taken from the wrong
    // page cannot match by chance.
    p.width = 200 + 100 * i;
    p.height = 300;
    p.content = "0 0.5 1 rg 20 20 " + std::to_string(50 + 20 * i) + " 80 re f BT /F1 20 Tf 30 200 Td (Sheet) Tj ET\n";
    pdf.add_page(p);
  }
  test::write_file(dir / "three.pdf", pdf.build());
  uint32_t doc = h.open(dir / "three.pdf");

  // This call has to come before the handler below is installed: the rejection depends on the
  // shell having no print operation yet.
  EXPECT_EQ(h.call("pdf_print", {{"doc", doc}}).kind, test::Answer::Kind::Rejected) << "no window to print with";
  std::optional<PrintRequest> handed;
  // The request is moved out to a local that outlives the call, so draw is exercised after the
  // command has already answered.
  h.app().shell.print_document = [&](PrintRequest request) { handed = std::move(request); };
  ASSERT_TRUE(h.call("pdf_print", {{"doc", doc}}).ok());
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->title, "three.pdf");
  ASSERT_EQ(handed->page_sizes.size(), 3u);
  EXPECT_EQ(handed->page_sizes[2], (std::array<float, 2>{400, 300}));

  // Asking for the last page first shows that draw takes pages in the order requested, not only
  // ascending.
  for (uint32_t page : {2u, 0u}) {
    auto drawn = handed->draw(page, 2.5f);
    ASSERT_TRUE(drawn) << drawn.error();
    auto own = test::on_engine(h, [&](EngineContext& ctx) { return render_page_bgra(ctx, doc, page, 2.5f); });
    ASSERT_TRUE(own);
    EXPECT_EQ(drawn->width, own->width);
    EXPECT_EQ(drawn->height, own->height);
    EXPECT_TRUE(drawn->bgra == own->pixels) << "page " << page;
  }
  // Indexes are zero-based, so 3 is the first one past the end of this three-page document.
  EXPECT_FALSE(handed->draw(3, 1.0f));
  EXPECT_EQ(h.call("pdf_print", {{"doc", doc + 9}}).kind, test::Answer::Kind::Rejected);
}

}  // namespace
}  // namespace qv
