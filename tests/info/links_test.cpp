/*
 * Checks which link annotations of a page are reported, where they lie and where they lead. Pages
 * are built from annotation source text and opened in a test engine, and the links job returns the
 * links that lead to a page of the document or to an accepted web or mail address. Rectangles are
 * compared in view space, measured from the top-left corner of the page as shown. The address
 * filter is also tested alone, and real files go through the router.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "pdf/info/links.h"
#include "support/engine_support.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/test_support.h"

namespace qv {
namespace {

// The rest is appended as it is, so it must begin with a space. It carries the /Dest or /A entry
// that decides where the link leads.
std::string link(const std::string& rect, const std::string& rest) {
  return "<< /Type /Annot /Subtype /Link /Rect [" + rect + "] /Border [0 0 0]" + rest + " >>";
}

TEST(AcceptUri, SchemesCaseAndTrimming) {
  struct Case {
    const char* text;
    std::optional<std::string> uri;
  } cases[] = {
      {"https://example.org/a", "https://example.org/a"},
      {"  http://example.org \t", "http://example.org"},
      {"HTTPS://EXAMPLE.ORG", "HTTPS://EXAMPLE.ORG"},
      {"MailTo:someone@example.org", "MailTo:someone@example.org"},
      {"http://", "http://"},
      {"http:/", std::nullopt},
      {"ftp://example.org", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"example.org", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_uri(c.text), c.uri) << c.text;
}

TEST(PdfLinks, OnlyLinksToAPageOrAWebAddressInAnnotationOrder) {
  test::TestEngine e;
  test::MiniPdf pdf;
  // Widgets and notes share the page's annotation list with links and must be passed over.
  int widget = pdf.add("<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (f) >>");
  int to_third = pdf.add(link("10 700 110 720", " /Dest [{page:2} /Fit]"));
  int note = pdf.add("<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Contents (note) >>");
  int web = pdf.add(link("10 600 110 620", " /A << /S /URI /URI (  https://example.org/x  ) >>"));
  // The two targets differ on purpose: the answer is page 1, so /Dest wins over the action.
  int both = pdf.add(link("10 500 110 520", " /Dest [{page:1} /Fit] /A << /S /GoTo /D [{page:2} /Fit] >>"));
  int go_to = pdf.add(link("10 400 110 420", " /A << /S /GoTo /D [{page:2} /Fit] >>"));
  int ftp = pdf.add(link("10 300 110 320", " /A << /S /URI /URI (ftp://example.org) >>"));
  int upper = pdf.add(link("110 220 10 200", " /A << /S /URI /URI (HTTPS://EXAMPLE.ORG) >>"));  // corners swapped
  int launch = pdf.add(link("10 100 110 120", " /A << /S /Launch /F (x.exe) >>"));
  int script = pdf.add(link("10 80 110 90", " /A << /S /URI /URI (javascript:alert(1)) >>"));
  // The file has no object 99, so the destination names no page and the link is left out.
  int nowhere = pdf.add(link("10 60 110 70", " /Dest [99 0 R /Fit]"));
  // The page number here belongs to another file, so it must not be reported as a page of this
  // one.
  int remote = pdf.add(link("10 40 110 50", " /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >>"));
  test::PageSpec p;
  // The list fixes the annotation order, which the answer must follow. Of these twelve, five are
  // expected back.
  for (int n : {widget, to_third, note, web, both, go_to, ftp, upper, launch, script, nowhere, remote}) {
    p.annots += "{obj:" + std::to_string(n) + "} ";
  }
  pdf.add_page(p);
  // Two more pages give the destinations with index 1 and 2 something to lead to.
  pdf.add_page({});
  pdf.add_page({});
  uint32_t doc = e.open(pdf.build());
  auto links = pdf_links_job(e.ctx, doc, 0);
  ASSERT_TRUE(links);
  // The page is 792 high, so a top edge at 720 becomes y = 792 - 720 = 72. The swapped corners are
  // put in order first: the top is 220, giving 572, and the size stays positive.
  EXPECT_EQ(dump_json(links_to_json(*links)),
            R"([{"rect":{"x":10.0,"y":72.0,"w":100.0,"h":20.0},"uri":null,"page":2},)"
            R"({"rect":{"x":10.0,"y":172.0,"w":100.0,"h":20.0},"uri":"https://example.org/x","page":null},)"
            R"({"rect":{"x":10.0,"y":272.0,"w":100.0,"h":20.0},"uri":null,"page":1},)"
            R"({"rect":{"x":10.0,"y":372.0,"w":100.0,"h":20.0},"uri":null,"page":2},)"
            R"({"rect":{"x":10.0,"y":572.0,"w":100.0,"h":20.0},"uri":"HTTPS://EXAMPLE.ORG","page":null}])");
  auto none = pdf_links_job(e.ctx, doc, 1);
  ASSERT_TRUE(none);
  // A page without annotations gives an empty list, not an error.
  EXPECT_TRUE(none->empty());
  // Page indexes start at 0, so 3 is the first one past the end of three pages.
  EXPECT_EQ(pdf_links_job(e.ctx, doc, 3).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(pdf_links_job(e.ctx, doc + 1, 0).error().code, "DOCUMENT_NOT_FOUND");
}

TEST(PdfLinks, RectFollowsThePageRotation) {
  test::TestEngine e;
  test::MiniPdf pdf;
  int l = pdf.add(link("10 700 110 720", " /Dest [{page:0} /Fit]"));
  test::PageSpec p;
  p.rotate = 90;
  p.annots = "{obj:" + std::to_string(l) + "}";
  pdf.add_page(p);
  uint32_t doc = e.open(pdf.build());
  auto links = pdf_links_job(e.ctx, doc, 0);
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 1u);
  // 100 wide and 20 high in user space, 72 to 92 points below the top; the
  // displayed page (792 wide) shows it 20 wide and 100 high, 72 to 92 points
  // from its right edge.
  EXPECT_EQ((*links)[0].rect, (Area{700, 10, 20, 100}));
}

TEST(PdfLinks, RealDocumentsThroughTheRouter) {
  test::Harness h;
  uint32_t web = h.open(test::real_fixture("libre-office-link.pdf"));
  auto a = h.call("pdf_links", {{"doc", web}, {"page", 0}});
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_TRUE(a.value[0]["uri"].get<std::string>().starts_with("http"));
  // A link carries either an address or a page, and the other one is null.
  EXPECT_EQ(a.value[0]["page"], nullptr);
  EXPECT_EQ(a.value[0]["rect"].size(), 4u);
  uint32_t outline = h.open(test::real_fixture("pdflatex-outline.pdf"));
  auto b = h.call("pdf_links", {{"doc", outline}, {"page", 0}});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value.size(), 9u);
  EXPECT_EQ(b.value[0]["page"], 1);
  EXPECT_EQ(h.call("pdf_links", {{"doc", outline}, {"page", 4}}).code(), "PAGE_OUT_OF_RANGE");
}

}  // namespace
}  // namespace qv
