// The DOCX, Markdown and HTML writers on laid-out pages.

#include <gtest/gtest.h>
#include <zip.h>

#include "pdf/convert/layout/markup_rules.h"
#include "pdf/convert/markup/docx.h"
#include "pdf/convert/markup/markdown_html.h"
#include "base/json.h"
#include "base/png_encode.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::convert {
namespace {

// The default of 11 is the body size these tests pass to the writers, so a run made with defaults
// needs no size markup. The arguments are reordered to fit the struct, where the font comes before
// the size.
TextRun writer_run(std::u32string text, float size = 11, uint8_t bold = 0, uint8_t italic = 0,
                   std::optional<std::string> font = std::nullopt) {
  return TextRun{std::move(text), std::move(font), size, bold, italic};
}

TextBlock writer_para(std::vector<TextRun> runs, float size = 11, uint64_t lines = 1, uint8_t centred = 0) {
  TextBlock b;
  b.runs = std::move(runs);
  b.size = size;
  b.line_count = lines;
  b.centred = centred;
  return b;
}

// The picture is one pixel, but its place on the page is w by h points. The writers' sizes are
// checked against that area and not against the pixel count.
ImageBlock writer_image(float w, float h) {
  auto png = encode_png(1, 1, std::vector<uint8_t>{1, 2, 3, 255}, std::nullopt);
  return ImageBlock{*png, Area{10, 10, w, h}, 1, 1};
}

PageLayout writer_page(std::vector<LayoutBlock> blocks, float w = 612, float h = 792) {
  return PageLayout{std::move(blocks), w, h};
}

// The search goes on one character after each hit, so overlapping matches would be counted too.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The document part as an XML reader that is not ours (Python's) reads it:
// the root's name, each paragraph's text, the page breaks, and the section's
// page size and margins.
Json read_document_part(const std::string& xml) {
  test::TempDir dir;
  test::write_file(dir / "document.xml", xml);
  // The script looks at paragraphs directly under the body, so text in table cells is not in its
  // list. Text is joined across runs, which lets tests compare words without knowing how they were
  // split, and attribute names lose their namespace.
  test::write_file(dir / "read.py", std::string(R"PY(
import json, sys, xml.etree.ElementTree as ET
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
root = ET.parse(sys.argv[1]).getroot()
body = root.find(W + 'body')
text = lambda el: ''.join(t.text or '' for t in el.iter(W + 't'))
attrs = lambda el: {k.replace(W, ''): v for k, v in el.attrib.items()} if el is not None else {}
sect = body.find(W + 'sectPr')
print(json.dumps({'root': root.tag.replace(W, 'w:'), 'paragraphs': [text(p) for p in body.findall(W + 'p')],
                  'breaks': sum(1 for b in body.iter(W + 'br') if b.get(W + 'type') == 'page'),
                  'size': attrs(sect.find(W + 'pgSz')), 'margins': attrs(sect.find(W + 'pgMar'))}))
)PY"));
  auto run = test::run_command("python3 '" + (dir / "read.py").string() + "' '" + (dir / "document.xml").string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status == 0 ? Json::parse(run.output) : Json::object();
}

TEST(Docx, OneParagraphNoBreakNoMedia) {
  auto parts = build_docx_parts({writer_page({writer_para({writer_run(U"Hello")})})}, 11);
  const Json read = read_document_part(parts.document);
  EXPECT_EQ(read["root"], "w:document");
  EXPECT_EQ(read["paragraphs"], Json::array({"Hello"}));
  EXPECT_EQ(read["breaks"], 0);
  // 612 * 20 = 12240 and 792 * 20 = 15840.
  EXPECT_EQ(read["size"], (Json{{"w", "12240"}, {"h", "15840"}}));  // a US letter page in twentieths of a point
  // 1080 twentieths are 54 points, or three quarters of an inch, on each side.
  for (const char* side : {"top", "right", "bottom", "left"}) EXPECT_EQ(read["margins"][side], "1080") << side;
  EXPECT_TRUE(parts.media.empty());
}

TEST(Docx, PageBreaksOrientationAndRuns) {
  std::vector<PageLayout> pages = {writer_page({}, 800, 600), writer_page({writer_para({writer_run(U"a")})}),
                                   writer_page({})};
  auto parts = build_docx_parts(pages, 11);
  // Three pages need two breaks: they stand between pages and not after the last, and a page with
  // no blocks still has its place.
  EXPECT_EQ(count_of(parts.document, "<w:br w:type=\"page\"/>"), 2u);
  // 800 and 600 points times 20. The one section takes its size and direction from the first page.
  EXPECT_NE(parts.document.find("<w:pgSz w:w=\"16000\" w:h=\"12000\" w:orient=\"landscape\"/>"), std::string::npos);
  auto portrait = build_docx_parts({writer_page({}), writer_page({}, 800, 600)}, 11);
  // The same landscape page in second place changes nothing, since the first page is portrait.
  EXPECT_EQ(portrait.document.find("landscape"), std::string::npos);

  // Three runs for three rules: one at body size with characters XML reserves, one with every
  // property set, and one of size 0.
  auto runs = build_docx_parts(
      {writer_page(
          {writer_para({writer_run(U" a&<b> ", 11), writer_run(U"x", 12.5f, 1, 1, "F&<G>"), writer_run(U"z", 0)})})},
      11);
  // A run at body size with no style has no property element. The spaces at its ends last because
  // of xml:space, without which a word processor may drop them.
  EXPECT_NE(runs.document.find("<w:r><w:t xml:space=\"preserve\"> a&amp;&lt;b&gt; </w:t></w:r>"), std::string::npos);
  // Sizes are written in half-points, so 12.5 becomes 25. The order of font, bold, italic and size
  // is fixed by the format, and the font name is escaped as an attribute.
  EXPECT_NE(runs.document.find("<w:r><w:rPr><w:rFonts w:ascii=\"F&amp;&lt;G&gt;\" w:hAnsi=\"F&amp;&lt;G&gt;\" "
                               "w:eastAsia=\"F&amp;&lt;G&gt;\" w:cs=\"F&amp;&lt;G&gt;\"/><w:b/><w:i/>"
                               "<w:sz w:val=\"25\"/><w:szCs w:val=\"25\"/></w:rPr><w:t xml:space=\"preserve\">x</w:t>"),
            std::string::npos);
  // A size of 0 is raised to 2 half-points, one point, so the run does not get a size of zero.
  EXPECT_NE(runs.document.find("<w:sz w:val=\"2\"/><w:szCs w:val=\"2\"/></w:rPr><w:t xml:space=\"preserve\">z"),
            std::string::npos);
}

TEST(Docx, CentredHeadingProperties) {
  // Text of 16 points against a body of 11 becomes a level 2 heading. Its centring is written on
  // the paragraph, as the style does not hold it.
  auto parts = build_docx_parts({writer_page({writer_para({writer_run(U"Title", 16, 1)}, 16, 1, 1)})}, 11);
  EXPECT_NE(parts.document.find("<w:pPr><w:pStyle w:val=\"Heading2\"/><w:spacing w:after=\"120\"/>"
                                "<w:jc w:val=\"center\"/></w:pPr>"),
            std::string::npos);
  // The styles: body 22 half-points, headings 44, 33, 28 (27.5 rounds away from zero).
  EXPECT_NE(parts.styles.find("<w:rPrDefault><w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>"), std::string::npos);
  EXPECT_NE(parts.styles.find("w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"), std::string::npos);
  // The styles follow the body size by factors of 2, 1.5 and 1.25. Outline levels count from 0, so
  // level 2 here is the third heading.
  EXPECT_NE(parts.styles.find("<w:outlineLvl w:val=\"2\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"28\"/>"),
            std::string::npos);
  EXPECT_NE(parts.styles.find("<w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"44\"/>"),
            std::string::npos);
  EXPECT_NE(parts.styles.find("<w:sz w:val=\"33\"/>"), std::string::npos);
}

TEST(Docx, ImagesScaledNumberedAndRelated) {
  std::vector<PageLayout> pages = {writer_page({writer_image(1000, 500)}), writer_page({writer_image(100, 50)})};
  auto parts = build_docx_parts(pages, 11);
  // The text width is 612 less two margins of 54, or 504 points. At 12,700 units a point that is
  // 6,400,800, so the 1000 point picture is scaled down to fit and its height goes from 500 to 252
  // points.
  EXPECT_NE(parts.document.find("<wp:extent cx=\"6400800\" cy=\"3200400\"/><wp:docPr id=\"1\" name=\"Picture 1\"/>"),
            std::string::npos);
  // A picture that fits keeps its size: 100 points are 1,270,000 units.
  EXPECT_NE(parts.document.find("<wp:extent cx=\"1270000\" cy=\"635000\"/><wp:docPr id=\"2\" name=\"Picture 2\"/>"),
            std::string::npos);
  // Numbering runs on across pages. The picture's id, its file name and its relationship must
  // carry the same number, or the document would show the wrong picture or none.
  EXPECT_NE(parts.document.find("<pic:cNvPr id=\"2\" name=\"image2.png\"/>"), std::string::npos);
  EXPECT_NE(parts.document.find("<a:blip r:embed=\"rIdImg2\"/>"), std::string::npos);
  EXPECT_NE(
      parts.relationships.find("<Relationship Id=\"rIdImg1\" "
                               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                               "Target=\"media/image1.png\"/><Relationship Id=\"rIdImg2\""),
      std::string::npos);
  ASSERT_EQ(parts.media.size(), 2u);
  EXPECT_EQ(parts.media[1].first, "image2.png");
}

struct ZipEntry {
  std::string name;
  std::string data;
  uint16_t method = 0;
  time_t mtime = 0;
};

// Reads the archive with libzip rather than the writer's own code. Archive data that cannot be
// opened gives an empty list, which then fails the comparison of names.
std::vector<ZipEntry> unzip_all(const std::vector<uint8_t>& bytes) {
  std::vector<ZipEntry> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells the library not to free the buffer. It is not copied either, so `bytes` must
  // outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    ZipEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    e.mtime = st.mtime;
    // The buffer gets the uncompressed size before the read, since zip_fread writes into it
    // directly.
    e.data.resize(st.size);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

TEST(Docx, PackageEntriesInOrderDeflatedAndWellFormed) {
  // Text outside ASCII and a character XML reserves go through the whole package, so the check of
  // well-formed parts also covers encoding and escaping.
  std::vector<PageLayout> pages = {writer_page({writer_para({writer_run(U"Caf\u00e9 <x>")}), writer_image(10, 10)})};
  auto bytes = write_docx(pages, 11);
  ASSERT_TRUE(bytes) << bytes.error().message;
  auto entries = unzip_all(*bytes);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The order is compared as well as the names, with the content types first.
  EXPECT_EQ(names,
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "word/document.xml",
                                      "word/styles.xml", "word/_rels/document.xml.rels", "word/media/image1.png"}));
  struct tm dos_epoch = {};
  // Years count from 1900, so 80 is 1980, the earliest year a zip entry can hold. The month left
  // at zero is January.
  dos_epoch.tm_year = 80;
  dos_epoch.tm_mday = 1;
  // A negative value lets mktime work out daylight saving. The time is taken as local because zip
  // entries store local time without a zone.
  dos_epoch.tm_isdst = -1;
  time_t epoch = mktime(&dos_epoch);
  test::TempDir dir;
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    // A fixed time in place of the clock keeps the hour of writing out of the package.
    EXPECT_EQ(e.mtime, epoch) << e.name;
    if (e.name.ends_with(".xml") || e.name.ends_with(".rels")) {
      test::write_file(dir / "part.xml", e.data);
      auto check = test::run_command("xmllint --noout " + (dir / "part.xml").string() + " 2>&1");
      EXPECT_EQ(check.status, 0) << e.name << ": " << check.output;
    }
  }
  // Entry 2 is docProps/core.xml. It equals a constant, so nothing about the user or the source
  // document gets into it.
  EXPECT_EQ(entries[2].data, kDocxCoreProperties);
  EXPECT_NE(entries[0].data.find("<Default Extension=\"png\" ContentType=\"image/png\"/>"), std::string::npos);
  // The picture's bytes go into the package as they are, without being encoded again.
  EXPECT_EQ(entries[6].data, std::string(std::get<ImageBlock>(pages[0].blocks[1]).png.begin(),
                                         std::get<ImageBlock>(pages[0].blocks[1]).png.end()));
}

TEST(Markdown, WrapMarker) {
  // The markers must touch the text, as Markdown does not read a marker next to a space as
  // emphasis. Text of spaces alone gets none, since it would show bare asterisks.
  EXPECT_EQ(wrap_marker(U"  bold ", U"**"), U"  **bold** ");
  EXPECT_EQ(wrap_marker(U"   ", U"*"), U"   ");
  EXPECT_EQ(wrap_marker(U"", U"*"), U"");
}

TEST(Markdown, EmptyPagesGiveSeparatorsOnly) {
  auto md = write_markdown({writer_page({}), writer_page({})}, 11, "doc_images");
  // Two empty pages leave the separator between them, and no pages at all leave a single newline,
  // so the text ends with a newline even then.
  EXPECT_EQ(md.text, "---\n");
  EXPECT_TRUE(md.images.empty());
  EXPECT_EQ(write_markdown({}, 11, "x").text, "\n");
}

TEST(Markdown, EscapingMarkersAndHeadings) {
  // Each paragraph tests one rule of escaping, so a failure in the joined text below points to a
  // single rule.
  auto md = write_markdown(
      {writer_page({writer_para({writer_run(U"a*b [c] _d_ `e` |f| <g> \\")}),
                    writer_para({writer_run(U"# not heading")}), writer_para({writer_run(U"- item")}),
                    writer_para({writer_run(U"+ plus")}), writer_para({writer_run(U"1. number")}),
                    writer_para({writer_run(U"-dash")}),
                    writer_para({writer_run(U"word ", 11, 1), writer_run(U"regular")}),
                    writer_para({writer_run(U"both", 11, 1, 1)}), writer_para({writer_run(U"Title", 22, 1)}, 22)})},
      11, "x");
  // A marker at the start that makes a list item stays, while "# " and "+ " are escaped because
  // they would change the meaning. "-dash" has no space after the sign and is no list. Bold leaves
  // its trailing space outside, and a heading does not repeat its bold.
  EXPECT_EQ(md.text,
            "a\\*b \\[c\\] \\_d\\_ \\`e\\` \\|f\\| \\<g\\> \\\\\n\n"
            "\\# not heading\n\n"
            "- item\n\n"
            "\\+ plus\n\n"
            "1. number\n\n"
            "-dash\n\n"
            "**word** regular\n\n"
            "***both***\n\n"
            "# Title\n");
}

TEST(Markdown, ImagesNumberedAndFolderEscaped) {
  std::vector<LayoutBlock> blocks;
  // Eleven pictures take the counter past ten, which shows that the numbers are padded to three
  // digits and stay in order.
  for (int i = 0; i < 11; ++i) blocks.push_back(writer_image(10, 10));
  auto md = write_markdown({writer_page(std::move(blocks))}, 11, "my scan_images");
  ASSERT_EQ(md.images.size(), 11u);
  EXPECT_EQ(md.images[10].first, "image-011.png");
  EXPECT_NE(md.text.find("![](my%20scan_images/image-011.png)\n"), std::string::npos);
  // Searching backwards from position 0 can match at the start alone, so this checks what the text
  // begins with.
  EXPECT_EQ(md.text.rfind("![](my%20scan_images/image-001.png)\n\n", 0), 0u);
  EXPECT_EQ(md.text.back(), '\n');
  // Together with the line above: the text ends in one newline and not two, although blocks are
  // parted by blank lines.
  EXPECT_NE(md.text[md.text.size() - 2], '\n');
}

TEST(Html, HeaderSectionsAndBlocks) {
  auto empty = write_html({writer_page({}), writer_page({})}, 11, "a<b");
  EXPECT_NE(empty.find("<title>a&lt;b</title>"), std::string::npos);
  // The body size is written with one decimal even when it is whole.
  EXPECT_NE(empty.find("font-size:11.0pt;line-height:1.5}"), std::string::npos);
  // Empty pages still give a section each, so sections match pages.
  EXPECT_NE(empty.find("</head>\n<body>\n<section>\n</section>\n<section>\n</section>\n</body>\n</html>\n"),
            std::string::npos);
  EXPECT_EQ(empty.rfind("<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);

  auto html = write_html({writer_page({writer_para({writer_run(U"Heading", 22, 1)}, 22, 1, 1),
                                       writer_para({writer_run(U"near ", 11.5f), writer_run(U"big", 12),
                                                    writer_run(U" strong", 11, 1), writer_run(U" em", 11, 0, 1)}),
                                       writer_image(300, 150)})},
                         11, "t");
  // Twice the body size gives the top heading level. The heading has neither a strong element nor
  // a size of its own inside it, though its run is bold and 22 points.
  EXPECT_NE(html.find("<h1 class=\"c\">Heading</h1>\n"), std::string::npos);
  // A size half a point from the body is taken as body text, while a full point gets its own span.
  // Spaces stay inside strong and em here, unlike in Markdown.
  EXPECT_NE(html.find("<p>near <span style=\"font-size:12.0pt\">big</span><strong> strong</strong><em> em</em></p>\n"),
            std::string::npos);
  // Points become CSS pixels at 96 to 72: 300 * 4 / 3 = 400 and 150 * 4 / 3 = 200.
  EXPECT_NE(html.find("\" width=\"400\" height=\"200\" alt=\"\">\n"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
}

// Paragraphs that begin with a list's marker become a list in each export:
// bullets an unordered list, numbers an ordered one keeping each number,
// other markers stay in the item's text; a paragraph or heading between ends
// the list, and a marker with nothing after it or a heading is no item.
TEST(Lists, ItemsBecomeListsWithTheirMarkers) {
  // The second bullet stands in a run of its own with no space before the bold word, so finding a
  // marker has to work across runs. The last paragraph is a bullet with nothing after it.
  auto page = writer_page({writer_para({writer_run(U"Shapes", 22, 1)}, 22),
                           writer_para({writer_run(U"\u2022 Rectangles drawn")}),
                           writer_para({writer_run(U"\u2022"), writer_run(U"Circles", 11, 1)}),
                           writer_para({writer_run(U"- Ellipses")}),
                           writer_para({writer_run(U"Some text between.")}),
                           writer_para({writer_run(U"3. Third step")}),
                           writer_para({writer_run(U"4) Fourth step")}),
                           writer_para({writer_run(U"(a) first case")}),
                           writer_para({writer_run(U"(b) second case")}),
                           writer_para({writer_run(U"1. Introduction", 22, 1)}, 22),
                           writer_para({writer_run(U"\u2022")})});
  const std::string html = write_html({page}, 11, "t");
  // The number goes into `value`, so a list that starts at 3 still shows 3. A marker like (a) has
  // no match in HTML's numbering, so it stays in the text and the list gets a class of its own.
  EXPECT_NE(html.find("<h1>Shapes</h1>\n<ul>\n<li>Rectangles drawn</li>\n<li><strong>Circles</strong></li>\n"
                      "<li>Ellipses</li>\n</ul>\n<p>Some text between.</p>\n<ol>\n<li value=\"3\">Third step</li>\n"
                      "<li value=\"4\">Fourth step</li>\n</ol>\n<ul class=\"m\">\n<li>(a) first case</li>\n"
                      "<li>(b) second case</li>\n</ul>\n<h1>1. Introduction</h1>\n<p>\u2022</p>\n</section>"),
            std::string::npos)
      << html;

  const std::string md = write_markdown({page}, 11, "x").text;
  // Markdown turns "4)" into "4." and puts a dash before the lettered items, whose own markers
  // stay. The lone bullet is written as plain text.
  EXPECT_EQ(md,
            "# Shapes\n\n- Rectangles drawn\n\n- **Circles**\n\n- Ellipses\n\nSome text between.\n\n3. Third step\n\n"
            "4. Fourth step\n\n- (a) first case\n\n- (b) second case\n\n# 1. Introduction\n\n\u2022\n");

  // DOCX keeps every marker in the text and hangs it in the margin.
  const std::string doc = build_docx_parts({page}, 11).document;
  EXPECT_EQ(read_document_part(doc)["paragraphs"],
            Json::array({"Shapes", "\u2022 Rectangles drawn", "\u2022Circles", "- Ellipses", "Some text between.",
                         "3. Third step", "4) Fourth step", "(a) first case", "(b) second case", "1. Introduction",
                         "\u2022"}));
  // Three bullets, two numbers and two letters make seven items. The numbered heading and the lone
  // bullet are not indented.
  EXPECT_EQ(count_of(doc, "<w:ind w:left=\"360\" w:hanging=\"360\"/>"), 7u);
}

// Only web and mail addresses are written as links, every byte that could
// end or change a link in Markdown, HTML or XML percent-encoded.
TEST(Links, HrefsOnlyForWebAndMailAddresses) {
  struct Case {
    const char* uri;
    std::optional<std::string> href;
  };
  // Blanks at the ends are cut but those inside are encoded, and a scheme is accepted in capitals
  // and kept that way. The ampersand is left as it is, for the HTML and XML writers to escape. An
  // address with a refused scheme stays refused even when https appears later in it.
  const Case cases[] = {
      {"https://example.org/a?b=1&c=2#d", "https://example.org/a?b=1&c=2#d"},
      {"HTTP://EXAMPLE.ORG", "HTTP://EXAMPLE.ORG"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"  https://example.org/x \n", "https://example.org/x"},
      {"https://example.org/a b", "https://example.org/a%20b"},
      {"https://example.org/\"><script>", "https://example.org/%22%3E%3Cscript%3E"},
      {"https://example.org/(x)\\y`{|}^", "https://example.org/%28x%29%5Cy%60%7B%7C%7D%5E"},
      {"https://example.org/caf\xc3\xa9", "https://example.org/caf%C3%A9"},
      {"https://exa\tmple.org/\x7f", "https://exa%09mple.org/%7F"},
      {"javascript:alert(1)", std::nullopt},
      {"JavaScript:alert(1)", std::nullopt},
      {" javascript:https://example.org", std::nullopt},
      {"data:text/html,<b>x</b>", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"example.org", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(link_href(c.uri), c.href) << c.uri;
}

// A link's text is its words: the spaces at its ends stand outside it, runs
// of several styles under one address make one link, and each writer writes
// it its own way (a table's cell too); an address that is no web or mail
// address leaves the text as it is.
TEST(Links, RunsUnderOneAddressMakeOneLink) {
  auto linked = [](std::u32string text, const char* uri, uint8_t bold = 0) {
    TextRun r = writer_run(std::move(text), 11, bold);
    r.link = uri;
    return r;
  };
  const char* web = "https://example.org/?q=a&b";
  TableBlock table;
  // The nesting is rows, cells, then the runs of a cell. The first cell shares its address with
  // the paragraph's link, which the relationship count below depends on.
  table.rows = {{{writer_run(U"Site")}, {writer_run(U"Mail")}}, {{linked(U"home", web)}, {linked(U"write", "mailto:a@b.org")}}};
  table.columns = {100, 100};
  auto page = writer_page({writer_para({writer_run(U"Visit "), linked(U" the ", web), linked(U"bold", web, 1),
                                        linked(U" site ", web), writer_run(U"today.")}),
                           writer_para({writer_run(U"Run "), linked(U"this", "javascript:alert(1)"), writer_run(U" now.")}),
                           writer_para({linked(U"   ", web), writer_run(U"end")}), table});

  LinkedRuns split = link_spans(std::get<TextBlock>(page.blocks[0]).runs);
  std::vector<std::u32string> texts;
  for (const TextRun& r : split.runs) texts.push_back(r.text);
  // The linked " the " and " site " are split so that their outer spaces become runs of their own,
  // while the space between "the" and "bold" stays within the link.
  EXPECT_EQ(texts, (std::vector<std::u32string>{U"Visit ", U" ", U"the ", U"bold", U" site", U" ", U"today."}));
  // The spans cover the runs without gaps: 0 to 2 before the link, 2 to 5 for the link and 5 to 7
  // after it, with `end` one past the last run.
  ASSERT_EQ(split.spans.size(), 3u);
  EXPECT_EQ(split.spans[1].begin, 2u);
  EXPECT_EQ(split.spans[1].end, 5u);
  ASSERT_NE(split.spans[1].link, nullptr);
  EXPECT_EQ(*split.spans[1].link, web);

  const std::string html = write_html({page}, 11, "t");
  // Two spaces follow "Visit": one from the plain run and one moved out of the link. The bold word
  // is nested inside the single anchor and does not break it in three.
  EXPECT_NE(html.find("<p>Visit  <a href=\"https://example.org/?q=a&amp;b\">the <strong>bold</strong> site</a> today.</p>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<p>Run this now.</p>"), std::string::npos);
  // A link over spaces alone gives no anchor, as there would be nothing to click.
  EXPECT_NE(html.find("<p>end</p>"), std::string::npos);
  EXPECT_NE(html.find("<td><a href=\"mailto:a@b.org\">write</a></td>"), std::string::npos);
  // One in the paragraph and two in the table: the refused address and the blank link add none.
  EXPECT_EQ(count_of(html, "<a "), 3u);

  const std::string md = write_markdown({page}, 11, "x").text;
  // The ampersand stays bare in the Markdown address, where HTML writes it as an entity.
  EXPECT_NE(md.find("Visit  [the **bold** site](https://example.org/?q=a&b) today.\n"), std::string::npos) << md;
  EXPECT_NE(md.find("Run this now.\n"), std::string::npos);
  EXPECT_NE(md.find("| [home](https://example.org/?q=a&b) | [write](mailto:a@b.org) |"), std::string::npos) << md;

  const DocxParts parts = build_docx_parts({page}, 11);
  EXPECT_EQ(count_of(parts.document, "<w:hyperlink "), 3u);
  // Three links but two addresses: the paragraph and the first cell use the same relationship.
  EXPECT_EQ(count_of(parts.relationships, "TargetMode=\"External\""), 2u) << "one relationship per address";
  EXPECT_NE(parts.relationships.find("Target=\"https://example.org/?q=a&amp;b\" TargetMode=\"External\""), std::string::npos);
  EXPECT_NE(parts.styles.find("w:styleId=\"Hyperlink\""), std::string::npos);
  // Splitting the runs must neither lose nor repeat text, so the words and both spaces read as in
  // the source.
  EXPECT_EQ(read_document_part(parts.document)["paragraphs"][0], "Visit  the bold site today.");
}

// A raised mark is a superscript in each export, the space after it outside
// the element; DOCX gives it the body's size for the word processor to shrink.
TEST(Superscripts, RaisedRunsInEachExport) {
  // The trailing space belongs to the raised run, as it can when text is taken from a page, so the
  // writers have to handle it themselves.
  TextRun mark = writer_run(U"th ", 6);
  mark.raised = 1;
  auto page = writer_page({writer_para({writer_run(U"the 5"), mark, writer_run(U"day")})});
  EXPECT_NE(write_html({page}, 11, "t").find("<p>the 5<sup>th</sup> day</p>"), std::string::npos);
  EXPECT_EQ(write_markdown({page}, 11, "x").text, "the 5<sup>th</sup> day\n");
  const std::string doc = build_docx_parts({page}, 11).document;
  // No size element appears, although 6 points differs from the body's 11. The space stays in the
  // raised run here, while HTML and Markdown move it out.
  EXPECT_NE(doc.find("<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t xml:space=\"preserve\">th </w:t>"),
            std::string::npos)
      << doc;
  EXPECT_EQ(read_document_part(doc)["paragraphs"][0], "the 5th day");
}

}  // namespace
}  // namespace qv::convert
