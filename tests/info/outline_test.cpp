#include <gtest/gtest.h>

#include <tuple>

#include "base/json.h"
#include "pdf/engine/content.h"
#include "pdf/engine/context.h"
#include "pdf/info/outline_places.h"
#include "pdf/pages/rotate.h"
#include "pdf/text/outline.h"
#include "support/engine_support.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

std::string ref(int n) { return "{obj:" + std::to_string(n) + "}"; }

size_t count_entries(const std::vector<OutlineNode>& nodes) {
  size_t n = 0;
  for (const auto& node : nodes) n += 1 + count_entries(node.children);
  return n;
}

size_t depth_of(const std::vector<OutlineNode>& nodes) {
  size_t d = 0;
  for (const auto& node : nodes) d = std::max(d, 1 + depth_of(node.children));
  return d;
}

// A document of two pages whose outline root holds the given first and last items.
uint32_t open_with_outline(test::TestEngine& e, test::MiniPdf& pdf, int root) {
  pdf.catalog_extra = " /Outlines " + ref(root);
  pdf.add_page({});
  pdf.add_page({});
  return e.open(pdf.build());
}

TEST(ReadOutline, TitlesAndPages) {
  test::TestEngine e;
  test::MiniPdf pdf;
  int root = pdf.reserve();
  int a = pdf.reserve();
  int b = pdf.reserve();
  int c = pdf.reserve();
  int d = pdf.reserve();
  int remote = pdf.reserve();
  int child = pdf.reserve();
  pdf.set(root, "<< /Type /Outlines /First " + ref(a) + " /Last " + ref(remote) + " >>");
  pdf.set(a, "<< /Title (  Intro  ) /Parent " + ref(root) + " /Next " + ref(b) + " /Dest [{page:1} /Fit] /First " +
                 ref(child) + " /Last " + ref(child) + " >>");
  pdf.set(child, "<< /Title <FEFF00C9> /Parent " + ref(a) + " /A << /S /GoTo /D [{page:0} /Fit] >> >>");
  pdf.set(b, "<< /Title (   ) /Parent " + ref(root) + " /Prev " + ref(a) + " /Next " + ref(c) +
                 " /A << /S /URI /URI (https://example.org) >> >>");
  pdf.set(c, "<< /Parent " + ref(root) + " /Prev " + ref(b) + " /Next " + ref(d) + " /Dest [99 0 R /Fit] >>");
  pdf.set(d, "<< /Title <FEFFD800> /Parent " + ref(root) + " /Prev " + ref(c) + " /Next " + ref(remote) + " >>");
  pdf.set(remote, "<< /Title (Elsewhere) /Parent " + ref(root) + " /Prev " + ref(d) +
                      " /A << /S /GoToR /F (other.pdf) /D [1 /Fit] >> >>");
  uint32_t doc = open_with_outline(e, pdf, root);
  auto outline = read_outline(e.ctx, doc);
  ASSERT_TRUE(outline);
  EXPECT_EQ(dump_json(write_outline_json(*outline)),
            R"([{"title":"Intro","page":1,"at":null,"children":[{"title":"É","page":0,"at":null,"children":[]}]},)"
            R"({"title":"","page":null,"at":null,"children":[]},{"title":"","page":null,"at":null,"children":[]},)"
            R"({"title":"","page":null,"at":null,"children":[]},)"
            R"({"title":"Elsewhere","page":null,"at":null,"children":[]}])");
  EXPECT_EQ(read_outline(e.ctx, doc + 1).error().code, "DOCUMENT_NOT_FOUND");
}

TEST(ReadOutline, NoOutlineIsAnEmptyList) {
  test::TestEngine e;
  test::MiniPdf pdf;
  pdf.add_page({});
  auto outline = read_outline(e.ctx, e.open(pdf.build()));
  ASSERT_TRUE(outline);
  EXPECT_TRUE(outline->empty());
}

TEST(ReadOutline, SiblingLoopStopsAtTheBudget) {
  test::TestEngine e;
  test::MiniPdf pdf;
  int root = pdf.reserve();
  int a = pdf.reserve();
  int b = pdf.reserve();
  pdf.set(root, "<< /Type /Outlines /First " + ref(a) + " /Last " + ref(b) + " >>");
  pdf.set(a, "<< /Title (A) /Parent " + ref(root) + " /Next " + ref(b) + " >>");
  pdf.set(b, "<< /Title (B) /Parent " + ref(root) + " /Next " + ref(a) + " >>");
  auto outline = read_outline(e.ctx, open_with_outline(e, pdf, root));
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->size(), kOutlineEntryBudget);
}

TEST(ReadOutline, ChildrenAreReadDownToDepth32) {
  test::TestEngine e;
  test::MiniPdf pdf;
  int root = pdf.reserve();
  std::vector<int> items;
  for (int i = 0; i < 40; ++i) items.push_back(pdf.reserve());
  pdf.set(root, "<< /Type /Outlines /First " + ref(items[0]) + " /Last " + ref(items[0]) + " >>");
  for (int i = 0; i < 40; ++i) {
    std::string body = "<< /Title (L" + std::to_string(i) + ") /Parent " + ref(i == 0 ? root : items[size_t(i - 1)]);
    if (i + 1 < 40) body += " /First " + ref(items[size_t(i + 1)]) + " /Last " + ref(items[size_t(i + 1)]);
    pdf.set(items[size_t(i)], body + " >>");
  }
  auto outline = read_outline(e.ctx, open_with_outline(e, pdf, root));
  ASSERT_TRUE(outline);
  EXPECT_EQ(depth_of(*outline), 33u);  // depths 0 to 32; the entry at depth 32 has no children
  const OutlineNode* n = &(*outline)[0];
  for (int d = 0; d < 32; ++d) n = &n->children[0];
  EXPECT_EQ(n->title, "L32");
  EXPECT_TRUE(n->children.empty());
}

TEST(ReadOutline, LargeTreesAreCutAtExactlyTwentyThousandEntriesDepthFirst) {
  test::TestEngine e;
  test::MiniPdf pdf;
  // 10,001 top-level entries, each with one child: 20,002 entries.
  const int tops = 10'001;
  int root = pdf.reserve();
  std::vector<int> top(tops);
  std::vector<int> kid(tops);
  for (int i = 0; i < tops; ++i) {
    top[size_t(i)] = pdf.reserve();
    kid[size_t(i)] = pdf.reserve();
  }
  pdf.set(root, "<< /Type /Outlines /First " + ref(top[0]) + " /Last " + ref(top.back()) + " >>");
  for (int i = 0; i < tops; ++i) {
    std::string body = "<< /Title (T" + std::to_string(i) + ") /Parent " + ref(root) + " /First " +
                       ref(kid[size_t(i)]) + " /Last " + ref(kid[size_t(i)]);
    if (i + 1 < tops) body += " /Next " + ref(top[size_t(i + 1)]);
    pdf.set(top[size_t(i)], body + " >>");
    pdf.set(kid[size_t(i)], "<< /Title (K" + std::to_string(i) + ") /Parent " + ref(top[size_t(i)]) + " >>");
  }
  auto outline = read_outline(e.ctx, open_with_outline(e, pdf, root));
  ASSERT_TRUE(outline);
  EXPECT_EQ(count_entries(*outline), 20'000u);
  EXPECT_EQ(outline->size(), 10'000u);
  EXPECT_EQ(outline->back().title, "T9999");
  EXPECT_EQ(outline->back().children.size(), 1u);
}

// The outline of a file of three pages whose outline lists one entry, titled
// by its place in the list unless `entries` gives a title, for each of
// `entries` (more entries of the entry's dictionary), with `objects` added
// first (numbers 2, 3, ...: object 1 is the font) and `catalog` added to
// the catalog; read from the file's objects, and through PDFium's calls on
// a copy that qpdf encrypted (PDFium's answer, which the objects must give
// too).
struct BothRoads {
  std::string objects;  // the JSON answer read from the objects
  std::string pdfium;   // read through PDFium, from the encrypted copy
  OutlineRoad plain_road = OutlineRoad::pdfium;
  OutlineRoad encrypted_road = OutlineRoad::objects;
};

BothRoads read_both_roads(const std::vector<std::string>& objects, const std::vector<std::string>& entries,
                          const std::string& catalog) {
  test::MiniPdf pdf;
  for (const auto& body : objects) pdf.add(body);
  const int root = pdf.reserve();
  std::vector<int> items;
  for (size_t i = 0; i < entries.size(); ++i) items.push_back(pdf.reserve());
  pdf.set(root, "<< /Type /Outlines /First " + ref(items.front()) + " /Last " + ref(items.back()) + " >>");
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string body = "<< /Parent " + ref(root);
    if (entries[i].find("/Title") == std::string::npos) body += " /Title (" + std::to_string(i) + ")";
    if (i + 1 < entries.size()) body += " /Next " + ref(items[i + 1]);
    pdf.set(items[i], body + " " + entries[i] + " >>");
  }
  pdf.catalog_extra = " /Outlines " + ref(root) + " " + catalog;
  pdf.add_page({});
  pdf.add_page({.rotate = 90});
  pdf.add_page({.extra = "/CropBox [50 100 550 700]"});
  test::TempDir dir;
  const auto plain = dir.path() / "plain.pdf";
  const auto encrypted = dir.path() / "encrypted.pdf";
  test::write_file(plain, pdf.build());
  EXPECT_EQ(test::run_command("qpdf --encrypt '' owner 256 -- " + plain.string() + " " + encrypted.string()).status,
            0);
  BothRoads both;
  test::TestEngine e;
  for (const auto& [path, road, answer] :
       {std::tuple{plain, &both.plain_road, &both.objects}, std::tuple{encrypted, &both.encrypted_road, &both.pdfium}}) {
    const uint32_t doc = e.open_file(path);
    EXPECT_NE(doc, 0u) << path;
    auto nodes = read_outline(e.ctx, doc, road);
    EXPECT_TRUE(nodes);
    if (!nodes) continue;
    // The places are added to the answer as the command adds them.
    auto placed = read_outline_with_places(e.ctx, doc);
    EXPECT_TRUE(placed);
    if (placed) *answer = dump_json(write_outline_json(*placed));
  }
  return both;
}

// The pages of the answer's top-level entries (-1 for none).
std::vector<int> pages_of(const std::string& answer) {
  std::vector<int> out;
  for (const auto& node : parse_json(answer).value_or(Json::array())) {
    out.push_back(node["page"].is_null() ? -1 : node["page"].get<int>());
  }
  return out;
}

// Named destinations are looked up in the /Names /Dests tree read once,
// giving what PDFium's search of the tree for each name gives: in a sound
// tree, the name's value; in a tree whose leaves are out of order or whose
// limits leave names out, what its search finds, which is less; then in
// the catalog's /Dests dictionary. Go-to actions, page numbers written as
// numbers and titles in each encoding are read as PDFium reads them.
TEST(ReadOutline, TheFilesObjectsGiveWhatPdfiumGives) {
  struct Case {
    const char* name;
    std::vector<std::string> objects;  // numbered from 2
    std::vector<std::string> entries;
    std::string catalog;
    std::vector<int> pages;
  };
  const Case cases[] = {
      {"a tree of two levels",
       {"<< /Kids [{obj:3} {obj:4}] >>",
        "<< /Limits [(alpha) (delta)] /Names [(alpha) [{page:0} /Fit] (beta) [{page:1} /FitH 50] (delta) {obj:5}] >>",
        "<< /Limits [(dictval) (zeta)] /Names [(dictval) << /D [{page:2} /XYZ 60 400 0] >> (gamma) [{page:2} /Fit]"
        " (zeta) [{page:0} /FitR 10 20 30 40]] >>",
        "[{page:1} /FitV 9]"},
       {"/Dest (alpha)", "/Dest /beta", "/Dest (gamma)", "/A << /S /GoTo /D (delta) >>",
        "/Dest <FEFF0061006C007000680061>", "/Dest (dictval)", "/Dest (zeta)", "/Dest (missing)"},
       "/Names << /Dests {obj:2} >>",
       {0, 1, 2, 1, 0, 2, 0, -1}},
      {"a /Dests dictionary beside a tree",
       {"<< /Names [(intree) [{page:1} /Fit]] >>",
        "<< /old [{page:2} /FitH 11] /old2 << /D [{page:1} /XYZ null 300 null] >> /intree [{page:0} /Fit] >>"},
       {"/Dest /old", "/Dest (old2)", "/A << /S /GoTo /D (old) >>", "/Dest (intree)", "/Dest (nowhere)"},
       "/Names << /Dests {obj:2} >> /Dests {obj:3}",
       {2, 1, 2, 1, -1}},
      {"a tree read in part",
       {"<< /Kids [{obj:3} {obj:4} {obj:6} {obj:7} {obj:8} {obj:2}] >>",
        // Out of order: (b) lies after (m), where the search has stopped.
        "<< /Names [(m) [{page:0} /Fit] (b) [{page:1} /Fit] (z) [{page:2} /Fit]] >>",
        // An inner node's upper limit leaves (d) out.
        "<< /Limits [(a) (c)] /Kids [{obj:5}] >>", "<< /Names [(bb) [{page:1} /Fit] (d) [{page:2} /Fit]] >>",
        // One limit only: every name lies outside.
        "<< /Limits [(f)] /Names [(g) [{page:1} /Fit]] >>",
        // A key written as a name; a null value, which ends the search.
        "<< /Names [/nm [{page:2} /Fit] (zz) null] >>", "<< /Names [(zz) [{page:0} /Fit]] >>"},
       {"/Dest (m)", "/Dest (b)", "/Dest (z)", "/Dest (bb)", "/Dest (d)", "/Dest (g)", "/Dest (nm)", "/Dest (zz)"},
       "/Names << /Dests {obj:2} >>",
       {0, -1, 2, 1, -1, -1, 2, -1}},
      {"actions and page numbers",
       {"<< /Names [(n1) [{page:0} /Fit] (n2) [{page:1} /Fit]] >>", "[{page:2} /XYZ 1 2 3]"},
       {"/A << /Type /Foo /S /GoTo /D [{page:0} /Fit] >>", "/A << /Type /Action /S /GoTo /D [{page:1} /Fit] >>",
        "/Dest (n1) /A << /S /GoToR /F (x.pdf) /D (n1) >>", "/Dest (n1) /A << /S /GoToR /F (x.pdf) /D (n2) >>",
        "/Dest {obj:3} /A << /S /GoToR /F (x.pdf) /D {obj:3} >>", "/Dest [{page:2} /Fit] /A << /S /GoTo /D [{page:0} /Fit] >>",
        "/A << /S /GoToE /D [{page:0} /Fit] >>", "/Dest [1 /Fit]", "/Dest [-1 /Fit]", "/Dest [1.7 /Fit]",
        "/Dest [{obj:1} /Fit]", "/Dest [{page:0}]", "/A << /S /GoTo /D {obj:3} >>"},
       "/Names << /Dests {obj:2} >>",
       {-1, 1, -1, 0, -1, 2, -1, 1, -1, 1, -1, 0, 2}},
      {"an entry whose children lead back to the first entry",
       {},
       {"/Dest [{page:0} /Fit]", "/Dest [{page:1} /FitH 500] /First {obj:3}"},
       "",
       {0, 1}},
      {"titles",
       {},
       {"/Title <01020941090A>", "/Title <7F9FAD8018>", "/Title <FEFF0041001B0065006E001B0042>", "/Title <FEFF004100>",
        "/Title <FFFE41004200>", "/Title <FEFFD83DDE00>", "/Title <FEFFDE00>", "/Title /Name", "/Title <20207800792020>"},
       "",
       {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BothRoads both = read_both_roads(c.objects, c.entries, c.catalog);
    EXPECT_EQ(both.plain_road, OutlineRoad::objects);
    EXPECT_EQ(both.encrypted_road, OutlineRoad::pdfium);
    EXPECT_EQ(both.objects, both.pdfium);
    EXPECT_EQ(pages_of(both.objects), c.pages) << both.objects;
  }
}

// A leaf whose value for a name names no object sends PDFium's search on to
// the next leaf (qpdf writes such a value as null, so the encrypted copy
// cannot stand for this file).
TEST(ReadOutline, ANameWhoseValueNamesNoObjectIsSoughtFurther) {
  test::TestEngine e;
  test::MiniPdf pdf;
  const int tree = pdf.add("<< /Kids [{obj:3} {obj:4}] >>");
  pdf.add("<< /Names [(yy) null (zz) 99 0 R] >>");
  pdf.add("<< /Names [(yy) [{page:1} /Fit] (zz) [{page:0} /Fit]] >>");
  const int root = pdf.reserve();
  const int a = pdf.reserve();
  const int b = pdf.reserve();
  pdf.set(root, "<< /Type /Outlines /First " + ref(a) + " /Last " + ref(b) + " >>");
  pdf.set(a, "<< /Title (zz) /Parent " + ref(root) + " /Next " + ref(b) + " /Dest (zz) >>");
  pdf.set(b, "<< /Title (yy) /Parent " + ref(root) + " /Dest (yy) >>");
  pdf.catalog_extra = " /Outlines " + ref(root) + " /Names << /Dests " + ref(tree) + " >>";
  pdf.add_page({});
  pdf.add_page({});
  OutlineRoad road = OutlineRoad::pdfium;
  auto outline = read_outline(e.ctx, e.open(pdf.build()), &road);
  ASSERT_TRUE(outline);
  EXPECT_EQ(road, OutlineRoad::objects);
  EXPECT_EQ(dump_json(write_outline_json(*outline)),
            R"([{"title":"zz","page":0,"at":null,"children":[]},{"title":"yy","page":null,"at":null,"children":[]}])");
}

// A page tree that readers may count otherwise (here pages without /Type,
// which the objects alone cannot tell PDFium's reading of) is read through
// PDFium's calls, and the same files with typed pages from the objects.
TEST(ReadOutline, AnIrregularPageTreeIsReadThroughPdfium) {
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "typed pages" : "untyped pages");
    test::TestEngine e;
    test::MiniPdf pdf;
    const int root = pdf.reserve();
    const int a = pdf.reserve();
    const int b = pdf.reserve();
    pdf.set(root, "<< /Type /Outlines /First " + ref(a) + " /Last " + ref(b) + " >>");
    pdf.set(a, "<< /Title (A) /Parent " + ref(root) + " /Next " + ref(b) + " /Dest [{page:1} /Fit] >>");
    pdf.set(b, "<< /Title (B) /Parent " + ref(root) + " /Dest [{page:0} /Fit] >>");
    pdf.catalog_extra = " /Outlines " + ref(root);
    pdf.add_page({});
    pdf.add_page({});
    std::vector<uint8_t> bytes = pdf.build();
    if (!typed) {
      // Blanked in place, so that the cross-reference still stands.
      std::string text(bytes.begin(), bytes.end());
      const std::string type = "/Type /Page /Parent";
      for (size_t at = text.find(type); at != std::string::npos; at = text.find(type, at)) {
        text.replace(at, 12, std::string(12, ' '));
      }
      bytes.assign(text.begin(), text.end());
    }
    OutlineRoad road = typed ? OutlineRoad::pdfium : OutlineRoad::objects;
    auto outline = read_outline(e.ctx, e.open(bytes), &road);
    ASSERT_TRUE(outline);
    EXPECT_EQ(road, typed ? OutlineRoad::objects : OutlineRoad::pdfium);
    EXPECT_EQ(dump_json(write_outline_json(*outline)),
              R"([{"title":"A","page":1,"at":null,"children":[]},{"title":"B","page":0,"at":null,"children":[]}])");
  }
}

// Where on its page an entry leads, in view space (points from the top-left
// corner of the page as shown): each kind of destination on a plain page, on
// a page whose crop box starts away from the origin, and on a turned page.
TEST(PdfOutline, EntriesLeadToThePlaceTheirDestinationNames) {
  struct Case {
    const char* dest;  // the destination, with {page} for the target page
    int page;          // 0: plain 612 x 792; 1: crop box [50 100 550 700]; 2: /Rotate 90
    const char* at;    // the answer's "at"
  };
  const Case cases[] = {
      {"[{page} /XYZ 72 500 0]", 0, R"({"x":72.0,"y":292.0})"},
      {"[{page} /XYZ null 500 null]", 0, R"({"x":0.0,"y":292.0})"},
      {"[{page} /XYZ 100 null null]", 0, R"({"x":100.0,"y":0.0})"},
      {"[{page} /XYZ null null null]", 0, "null"},
      {"[{page} /FitH 300]", 0, R"({"x":0.0,"y":492.0})"},
      {"[{page} /FitBH 300]", 0, R"({"x":0.0,"y":492.0})"},
      {"[{page} /FitR 100 200 300 400]", 0, R"({"x":100.0,"y":392.0})"},
      {"[{page} /Fit]", 0, "null"},
      {"[{page} /XYZ 72 500 0]", 1, R"({"x":22.0,"y":200.0})"},
      {"[{page} /XYZ 72 500 0]", 2, R"({"x":500.0,"y":72.0})"},
  };
  for (const Case& c : cases) {
    test::TestEngine e;
    test::MiniPdf pdf;
    int root = pdf.reserve();
    int entry = pdf.reserve();
    std::string dest = c.dest;
    dest.replace(dest.find("{page}"), 6, "{page:" + std::to_string(c.page) + "}");
    pdf.set(root, "<< /Type /Outlines /First " + ref(entry) + " /Last " + ref(entry) + " >>");
    pdf.set(entry, "<< /Title (Here) /Parent " + ref(root) + " /Dest " + dest + " >>");
    pdf.catalog_extra = " /Outlines " + ref(root);
    pdf.add_page({});
    pdf.add_page({.extra = "/CropBox [50 100 550 700]"});
    pdf.add_page({.rotate = 90});
    uint32_t doc = e.open(pdf.build());
    auto outline = read_outline_with_places(e.ctx, doc);
    ASSERT_TRUE(outline) << c.dest;
    ASSERT_EQ(outline->size(), 1u);
    EXPECT_EQ((*outline)[0].page, static_cast<uint32_t>(c.page)) << c.dest;
    EXPECT_EQ(dump_json(write_outline_json(*outline)[0]["at"]), c.at) << c.dest << " on page " << c.page;
  }
}

// The places are read from the pages' own entries, not from the whole
// model of the file: a file packed into object streams keeps no model after
// its outline is read, before and after a page edit, and the places are
// those the whole model gives.
TEST(PdfOutline, PlacesAreReadWithoutTheWholeModel) {
  test::TempDir dir;
  const auto packed = dir.path() / "packed.pdf";
  ASSERT_EQ(test::run_command("qpdf --object-streams=generate " + test::real_fixture("pdflatex-outline.pdf").string() +
                              " " + packed.string())
                .status,
            0);
  test::TestEngine e;
  const uint32_t doc = e.open_file(packed);
  ASSERT_NE(doc, 0u);
  Document& d = e.ctx.documents.at(doc);
  for (const bool after_rotate : {false, true}) {
    SCOPED_TRACE(after_rotate ? "after a page turned" : "as opened");
    if (after_rotate) {
      ASSERT_TRUE(rotate_pages_job(e.ctx, doc, {1}, 90));
    }
    auto outline = read_outline_with_places(e.ctx, doc);
    ASSERT_TRUE(outline);
    EXPECT_EQ(d.content->model, nullptr) << "the whole model was read for the places";
    const Json places = write_outline_json(*outline);
    ASSERT_NE(dump_json(places).find("\"at\":{"), std::string::npos) << dump_json(places);
    // The same read over the whole model.
    ASSERT_TRUE(content_model(e.ctx, doc, "PDF_PARSE_FAILED"));
    ASSERT_NE(d.content->model, nullptr);
    auto whole = read_outline_with_places(e.ctx, doc);
    ASSERT_TRUE(whole);
    EXPECT_EQ(write_outline_json(*whole), places);
    drop_models(d);
  }
}

TEST(PdfOutline, ThroughTheRouter) {
  test::Harness h;
  uint32_t doc = h.open(test::real_fixture("pdflatex-outline.pdf"));
  auto a = h.call("pdf_outline", {{"doc", doc}});
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a.value.size(), 9u);
  EXPECT_EQ(a.value[0]["title"], "Foo");
  EXPECT_EQ(a.value[0]["page"], 1);
  EXPECT_EQ(a.value[0]["children"], Json::array());
  uint32_t plain = h.open(test::real_fixture("minimal-document.pdf"));
  EXPECT_EQ(h.call("pdf_outline", {{"doc", plain}}).value, Json::array());
  EXPECT_EQ(h.call("pdf_outline", {{"doc", 42}}).code(), "DOCUMENT_NOT_FOUND");
}

}  // namespace
}  // namespace qv
