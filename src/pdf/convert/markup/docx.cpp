/*
 * Turns laid-out pages into a word-processing package: it builds the XML parts as strings, then
 * zips them in memory. write_docx calls build_docx_parts, which walks the blocks page by page and
 * appends each text, table or image to one growing body. Along the way the block writers collect
 * what the body refers to: addresses in DocxLinks, image relationships in a string, PNG pointers
 * in DocxParts. Those lists become the relationships part, so it can be finished only once the
 * last block is written. The PNG bytes are borrowed from the layouts and read when the archive
 * closes, so the layouts must stay alive and unchanged until then.
 */
#include "pdf/convert/markup/docx.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf/convert/layout/markup_rules.h"
#include "base/utf8.h"

namespace qv::convert {

namespace {

// Macros, since the compiler joins them with the string literals beside them; a constant could not
// be joined that way.
#define QV_DOCX_XML_DECL "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
#define QV_NS_W "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
#define QV_NS_R "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define QV_NS_WP "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
#define QV_NS_A "http://schemas.openxmlformats.org/drawingml/2006/main"
#define QV_NS_PIC "http://schemas.openxmlformats.org/drawingml/2006/picture"
#define QV_NS_CT "http://schemas.openxmlformats.org/package/2006/content-types"
#define QV_NS_PKG_REL "http://schemas.openxmlformats.org/package/2006/relationships"
#define QV_NS_CP "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
#define QV_NS_DC "http://purl.org/dc/elements/1.1/"
#define QV_REL_OFFICE_DOCUMENT "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
#define QV_REL_CORE_PROPERTIES "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
#define QV_REL_STYLES "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"
#define QV_REL_IMAGE "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"
#define QV_REL_HYPERLINK "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink"

// f32 to u32 with saturation: negative and NaN give 0.
uint32_t docx_u32(float v) {
  // Written as a negated test because a comparison with NaN is false, so NaN leaves here too and
  // never reaches the cast.
  if (!(v > 0)) return 0;
  // As a float the limit rounds up to 4294967296, so a value that passes is below 2^32 and the
  // cast is defined.
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}
// The same saturation for 64 bits, used for image extents; here the limit rounds up to 2^64.
uint64_t docx_u64(float v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// One heading style with its size in half points. The id "Heading" plus level is what
// docx_text_paragraph names in a paragraph's style, so the two must agree. Outline levels count
// from 0, so level 1 writes 0.
std::string docx_heading_style(int level, uint32_t half_points) {
  std::string l = std::to_string(level);
  std::string s = std::to_string(half_points);
  return "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + l + "\"><w:name w:val=\"heading " + l +
         "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/>"
         "<w:spacing w:before=\"240\" w:after=\"120\"/><w:outlineLvl w:val=\"" +
         std::to_string(level - 1) + "\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"" + s + "\"/><w:szCs w:val=\"" + s +
         "\"/></w:rPr></w:style>";
}

// The package's links to web and mail addresses: one relationship for
// each address, in order of first use.
struct DocxLinks {
  // Unescaped addresses; an address's position gives its id, so entries may be appended but not
  // removed or reordered once an id has been handed out.
  std::vector<std::string> targets;
  // Gives the address's relationship id, adding the address when it is new: the first gets
  // rIdLink1, the next new one rIdLink2, and a repeat of the first gets rIdLink1 again. The insert
  // returns a fresh iterator, which keeps the subtraction valid after the vector reallocates.
  std::string id_of(const std::string& href) {
    auto it = std::find(targets.begin(), targets.end(), href);
    if (it == targets.end()) it = targets.insert(targets.end(), href);
    return "rIdLink" + std::to_string(it - targets.begin() + 1);
  }
  // Their relationships: external targets.
  std::string relationships() const {
    // Numbers the addresses by position just as id_of does. Call it after the body is complete, or
    // links met later would have ids with no relationship. Escaping happens here, as the list
    // holds the addresses raw.
    std::string out;
    for (size_t i = 0; i < targets.size(); ++i) {
      out += "<Relationship Id=\"rIdLink" + std::to_string(i + 1) + "\" Type=\"" QV_REL_HYPERLINK "\" Target=\"" +
             escape_markup(std::string_view(targets[i])) + "\" TargetMode=\"External\"/>";
    }
    return out;
  }
};

// Appends one run. Its properties gather in r in the order the schema sets: style, fonts, bold,
// italic, size, vertical alignment. A new property has to go in at its own place in that order.
void docx_run(std::string& body, const TextRun& run, bool linked, uint32_t body_half_points) {
  std::string r;
  // A run's character style comes first among its properties.
  if (linked) r += "<w:rStyle w:val=\"Hyperlink\"/>";
  // One font name serves the four script classes; otherwise East Asian or complex-script
  // characters in the run would fall back to another font.
  if (run.font) {
    std::string f = escape_markup(std::string_view(*run.font));
    r += "<w:rFonts w:ascii=\"" + f + "\" w:hAnsi=\"" + f + "\" w:eastAsia=\"" + f + "\" w:cs=\"" + f + "\"/>";
  }
  if (run.bold) r += "<w:b/>";
  if (run.italic) r += "<w:i/>";
  // Sizes are in whole half points and at least one point: 10.3 pt gives 20.6, written as 21. The
  // size is left out when it equals the document default that build_docx_parts puts in the styles.
  uint32_t half = docx_u32(std::round(std::max(run.size, 1.0f) * 2.0f));
  // A superscript takes the body's size: the word processor makes it smaller itself.
  if (half != body_half_points && !run.raised) {
    std::string s = std::to_string(half);
    r += "<w:sz w:val=\"" + s + "\"/><w:szCs w:val=\"" + s + "\"/>";
  }
  if (run.raised) r += "<w:vertAlign w:val=\"superscript\"/>";
  body += "<w:r>";
  if (!r.empty()) body += "<w:rPr>" + r + "</w:rPr>";
  // Without the preserve attribute, spaces at a run's ends could be dropped and words in
  // neighbouring runs would join.
  body += "<w:t xml:space=\"preserve\">" + escape_markup(std::u32string_view(run.text)) + "</w:t></w:r>";
}

// Runs as a paragraph's content; a linked stretch inside a hyperlink whose
// relationship names its address.
void docx_runs(std::string& body, const std::vector<TextRun>& runs, uint32_t body_half_points, DocxLinks& links) {
  // The spans index linked.runs, not the runs passed in, so the loop below must read from linked.
  const LinkedRuns linked = link_spans(runs);
  for (const LinkSpan& span : linked.spans) {
    // A span whose link yields no address is written as plain runs, without the hyperlink element
    // or its style.
    const std::optional<std::string> href = span.link ? link_href(*span.link) : std::nullopt;
    if (href) body += "<w:hyperlink r:id=\"" + links.id_of(*href) + "\" w:history=\"1\">";
    for (size_t i = span.begin; i < span.end; ++i) docx_run(body, linked.runs[i], href.has_value(), body_half_points);
    if (href) body += "</w:hyperlink>";
  }
}

// Writes one paragraph; its properties too have a fixed order: style, direction, spacing, indent,
// alignment. Runs of a heading are still compared with the body's size, so one that differs from
// it carries its own size, which overrides the heading style's.
void docx_text_paragraph(std::string& body, const TextBlock& block, float body_size, uint32_t body_half_points,
                         DocxLinks& links) {
  std::string props;
  if (auto level = heading_level(block, body_size))
    props += "<w:pStyle w:val=\"Heading" + std::to_string(*level) + "\"/>";
  // Right-to-left paragraphs keep their base direction (the element stands
  // before spacing and alignment in a paragraph's properties).
  if (block.rtl) props += "<w:bidi/>";
  // Spacing and indents are in twentieths of a point: 120 is 6 pt, 360 is 18 pt.
  props += "<w:spacing w:after=\"120\"/>";
  // A list's item keeps its marker in its text, hanging in the margin before it.
  if (list_item_of(block, body_size)) props += "<w:ind w:left=\"360\" w:hanging=\"360\"/>";
  if (block.centred) props += "<w:jc w:val=\"center\"/>";
  body += "<w:p><w:pPr>" + props + "</w:pPr>";
  docx_runs(body, block.runs, body_half_points, links);
  body += "</w:p>";
}

// A table with a thin grid, its columns as wide as on the page (narrowed
// together to the text's width when wider), then an empty paragraph: two
// tables one after the other would otherwise become one.
void docx_table(std::string& body, const TableBlock& table, uint32_t body_half_points, float text_width,
                DocxLinks& links) {
  float total = 0;
  for (float w : table.columns) total += w;
  // Shrinks, never stretches: two columns of 300 pt in a 504 pt text area give 504 / 600 = 0.84,
  // so each becomes 252 pt, or 5040 twentieths.
  const float k = total > text_width && total > 0 ? text_width / total : 1.0f;
  std::vector<std::string> widths;
  uint32_t sum = 0;
  for (float w : table.columns) {
    // A column is at least 200 twentieths (10 pt) wide, even if that takes a table of many narrow
    // columns past the text's width. The sum adds these final values, so the table's stated width
    // matches its grid.
    uint32_t twips = std::max<uint32_t>(docx_u32(std::round(w * k * 20.0f)), 200);
    sum += twips;
    widths.push_back(std::to_string(twips));
  }
  std::string border = " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
  // The fixed layout makes the word processor keep these widths instead of fitting columns to
  // their content.
  body += "<w:tbl><w:tblPr><w:tblW w:w=\"" + std::to_string(sum) + "\" w:type=\"dxa\"/><w:tblBorders><w:top" + border +
          "<w:left" + border + "<w:bottom" + border + "<w:right" + border + "<w:insideH" + border + "<w:insideV" +
          border + "</w:tblBorders><w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid>";
  for (const std::string& w : widths) body += "<w:gridCol w:w=\"" + w + "\"/>";
  body += "</w:tblGrid>";
  for (const auto& row : table.rows) {
    body += "<w:tr>";
    // Runs over the columns, not the row's cells, so a short row is filled up with empty cells.
    // The paragraph is written even then, because a cell must contain one.
    for (size_t c = 0; c < table.columns.size(); ++c) {
      body += "<w:tc><w:tcPr><w:tcW w:w=\"" + widths[c] + "\" w:type=\"dxa\"/></w:tcPr><w:p>";
      if (c < row.size()) docx_runs(body, row[c], body_half_points, links);
      body += "</w:p></w:tc>";
    }
    body += "</w:tr>";
  }
  body += "</w:tbl><w:p/>";
}

// The footer (or header) that numbers the pages: a PAGE field, placed as the
// numbers stood on the first page that had one.
std::string docx_number_part(const PageNumberPlace& place) {
  // The tag is used for both the opening and the closing of the root element, and must match the
  // part name and content type chosen in build_docx_parts.
  const char* tag = place.top ? "w:hdr" : "w:ftr";
  const char* jc = place.align == PageNumberPlace::Align::left    ? "left"
                   : place.align == PageNumberPlace::Align::right ? "right"
                                                                  : "center";
  // A complex field is a sequence of runs: begin, instruction, separator, last known result, end.
  // The "1" is just that stored result; the word processor puts in each page's own number.
  return std::string(QV_DOCX_XML_DECL "<") + tag + " xmlns:w=\"" QV_NS_W "\" xmlns:r=\"" QV_NS_R "\"><w:p><w:pPr><w:jc w:val=\"" +
         jc +
         "\"/></w:pPr><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE "
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r><w:r>"
         "<w:fldChar w:fldCharType=\"end\"/></w:r></w:p></" +
         tag + ">";
}

// An image in a paragraph of its own, within the text area's `aw` × `ah`
// points, its part named by number `n`.
void docx_image_paragraph(std::string& text, std::string& image_rels, DocxParts& parts, const ImageBlock& image,
                          uint32_t n, float aw, float ah) {
  std::string num = std::to_string(n);
  std::string id = "rIdImg" + num;
  std::string file = "image" + num + ".png";
  // The target is relative to the word folder, where write_docx stores the file under media.
  image_rels += "<Relationship Id=\"" + id + "\" Type=\"" QV_REL_IMAGE "\" Target=\"media/" + file + "\"/>";
  // Keeps a pointer to the layout's PNG bytes, not a copy.
  parts.media.emplace_back(file, &image.png);
  // At least one point a side, so that the divisions below cannot be by zero.
  float w = std::max(image.box.w, 1.0f);
  float h = std::max(image.box.h, 1.0f);
  // One factor for both sides keeps the proportions, and the 1 stops small images from being
  // enlarged. Extents are in units of 12700 to the point: a 1008 × 500 image in a 504 × 684 area
  // gets 0.5, hence 504 × 250 pt, written as 6400800 × 3175000.
  float k2 = std::min({aw / w, ah / h, 1.0f});
  std::string cx = std::to_string(docx_u64(w * k2 * 12700.0f));
  std::string cy = std::to_string(docx_u64(h * k2 * 12700.0f));
  text +=
      "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" "
      "distL=\"0\" distR=\"0\"><wp:extent cx=\"" +
      cx + "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + num + "\" name=\"Picture " + num +
      "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
      "<a:graphic><a:graphicData uri=\"" QV_NS_PIC "\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"" +
      num + "\" name=\"image" + num + ".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + id +
      "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
      "<a:ext cx=\"" +
      cx + "\" cy=\"" + cy +
      "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
      "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

// Owns one reference to a ZIP source and drops it on every way out of write_docx. A copy would
// drop the same reference twice, so it must not be copied.
struct DocxZipSource {
  zip_source_t* source = nullptr;
  ~DocxZipSource() {
    if (source) zip_source_free(source);
  }
};

// Returns a copy, because the library's text belongs to the error object and is gone after
// zip_error_fini.
std::string docx_zip_error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? text : "ZIP writer error";
}

}  // namespace

// The png default covers however many images there are, so they need no entries of their own.
// build_docx_parts looks for the closing Types tag to add the header or footer, so that tag must
// stay.
const char* const kDocxContentTypes = QV_DOCX_XML_DECL
    "<Types xmlns=\"" QV_NS_CT
    "\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>";

// The entry point of the package: readers find the main document through this relationship, so its
// target must match the name write_docx gives that part.
const char* const kDocxPackageRels = QV_DOCX_XML_DECL
    "<Relationships xmlns=\"" QV_NS_PKG_REL "\"><Relationship Id=\"rId1\" Type=\"" QV_REL_OFFICE_DOCUMENT
    "\" Target=\"word/document.xml\"/><Relationship Id=\"rId2\" Type=\"" QV_REL_CORE_PROPERTIES
    "\" Target=\"docProps/core.xml\"/></Relationships>";

const char* const kDocxCoreProperties =
    QV_DOCX_XML_DECL "<cp:coreProperties xmlns:cp=\"" QV_NS_CP "\" xmlns:dc=\"" QV_NS_DC
                     "\"><dc:creator>Quorvane PDF</dc:creator></cp:coreProperties>";

DocxParts build_docx_parts(const std::vector<PageLayout>& layouts, float body) {
  DocxParts parts;
  // Rounded as docx_run rounds a run's size, so that body-sized runs compare equal: 10.5 pt gives
  // 21 in both.
  const uint32_t body_half_points = docx_u32(std::round(2.0f * body));
  // The document has a single section, so the first page's size holds for all pages; with no pages
  // it is 612 × 792 pt.
  const float pw = layouts.empty() ? 612.0f : layouts.front().width;
  const float ph = layouts.empty() ? 792.0f : layouts.front().height;
  // 108 pt is the two 54 pt margins, written below as 1080 twentieths each; change them together.
  // The lower limit keeps the area positive on very small pages.
  const float aw = std::max(pw - 108.0f, 72.0f);
  const float ah = std::max(ph - 108.0f, 72.0f);

  std::string text;
  std::string image_rels;
  // Counts images through the whole document, not per page, since the number makes file names and
  // ids unique. It is raised before use, so the first is 1.
  uint32_t n = 0;
  std::optional<PageNumberPlace> numbers;
  DocxLinks links;
  for (size_t k = 0; k < layouts.size(); ++k) {
    // Breaks go between pages only, so the document does not start with an empty page.
    if (k > 0) text += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    if (!numbers) numbers = layouts[k].page_number;
    for (const LayoutBlock& block : layouts[k].blocks) {
      if (const auto* t = std::get_if<TextBlock>(&block)) {
        docx_text_paragraph(text, *t, body, body_half_points, links);
        continue;
      }
      if (const auto* table = std::get_if<TableBlock>(&block)) {
        docx_table(text, *table, body_half_points, std::max(pw - 108.0f, 72.0f), links);
        continue;
      }
      // What is neither text nor table is taken to be an image; std::get would throw for a further
      // kind of block.
      n += 1;
      docx_image_paragraph(text, image_rels, parts, std::get<ImageBlock>(block), n, aw, ah);
    }
  }
  // Only now are the links complete, as id_of was adding to them while the body was written.
  image_rels += links.relationships();
  std::string number_reference;
  // The id rIdNumbers ties the section's reference to the relationship; both need the same header
  // or footer kind as the part itself.
  if (numbers) {
    parts.number_part_name = numbers->top ? "header1.xml" : "footer1.xml";
    parts.number_part = docx_number_part(*numbers);
    const char* kind = numbers->top ? "header" : "footer";
    number_reference = std::string("<w:") + kind + "Reference w:type=\"default\" r:id=\"rIdNumbers\"/>";
    image_rels = std::string("<Relationship Id=\"rIdNumbers\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships/") +
                 kind + "\" Target=\"" + parts.number_part_name + "\"/>" + image_rels;
  }
  // The section's properties must be the last child of the body, with the header or footer
  // reference ahead of the page size. Sizes are in twentieths of a point: 612 × 792 becomes 12240
  // × 15840.
  text += "<w:sectPr>" + number_reference + "<w:pgSz w:w=\"" + std::to_string(docx_u32(pw * 20.0f)) + "\" w:h=\"" +
          std::to_string(docx_u32(ph * 20.0f)) + "\"" + (pw > ph ? " w:orient=\"landscape\"" : "") +
          "/><w:pgMar w:top=\"1080\" w:right=\"1080\" w:bottom=\"1080\" w:left=\"1080\" w:header=\"720\" "
          "w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>";

  // The drawing prefixes are declared here once, and the image paragraphs depend on them.
  parts.document = QV_DOCX_XML_DECL "<w:document xmlns:w=\"" QV_NS_W "\" xmlns:r=\"" QV_NS_R "\" xmlns:wp=\"" QV_NS_WP
                                    "\" xmlns:a=\"" QV_NS_A "\" xmlns:pic=\"" QV_NS_PIC "\"><w:body>" +
                   text + "</w:body></w:document>";

  std::string b = std::to_string(body_half_points);
  // The default size is the body's, which lets docx_run leave it out. Headings are 2, 1.5 and 1.25
  // times the body: for 10 pt, 40, 30 and 25 half points. The default space after a paragraph is
  // 0, so table cells, which set none, stay tight.
  parts.styles = QV_DOCX_XML_DECL "<w:styles xmlns:w=\"" QV_NS_W
                                  "\"><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"" +
                 b + "\"/><w:szCs w:val=\"" + b +
                 "\"/><w:lang w:val=\"en-US\" w:eastAsia=\"ko-KR\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
                 "<w:spacing w:after=\"0\" w:line=\"264\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
                 "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                 "<w:qFormat/></w:style><w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name "
                 "w:val=\"Hyperlink\"/><w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>" +
                 docx_heading_style(1, docx_u32(std::round((2.0f * body) * 2.0f))) +
                 docx_heading_style(2, docx_u32(std::round((1.5f * body) * 2.0f))) +
                 docx_heading_style(3, docx_u32(std::round((1.25f * body) * 2.0f))) + "</w:styles>";

  parts.content_types = kDocxContentTypes;
  if (numbers) {
    const std::string kind = numbers->top ? "header" : "footer";
    const std::string override = "<Override PartName=\"/word/" + parts.number_part_name +
                                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml." + kind +
                                 "+xml\"/>";
    // Goes in just before the closing tag, inside the root element.
    parts.content_types.insert(parts.content_types.rfind("</Types>"), override);
  }

  // The ids cannot clash, as styles, numbers, images and links have different prefixes.
  parts.relationships = QV_DOCX_XML_DECL "<Relationships xmlns=\"" QV_NS_PKG_REL
                                         "\"><Relationship Id=\"rIdStyles\" Type=\"" QV_REL_STYLES
                                         "\" Target=\"styles.xml\"/>" +
                        image_rels + "</Relationships>";
  return parts;
}

Result<std::vector<uint8_t>> write_docx(const std::vector<PageLayout>& layouts, float body) {
  // Must outlive zip_close, as the archive reads the strings from here.
  DocxParts parts = build_docx_parts(layouts, body);

  zip_error_t error;
  zip_error_init(&error);
  DocxZipSource buffer;
  // An empty buffer that libzip grows as it writes, so no temporary file is needed.
  buffer.source = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer.source) {
    auto e = app_error_from_zip(docx_zip_error_text(&error));
    zip_error_fini(&error);
    return std::unexpected(e);
  }
  zip_t* archive = zip_open_from_source(buffer.source, ZIP_TRUNCATE, &error);
  if (!archive) {
    auto e = app_error_from_zip(docx_zip_error_text(&error));
    zip_error_fini(&error);
    return std::unexpected(e);
  }
  zip_error_fini(&error);
  // The archive holds the buffer source while it is open; keeping a
  // reference lets the bytes be read back after it is closed.
  zip_source_keep(buffer.source);

  auto add = [&](const std::string& name, const void* data, size_t size) -> Status {
    // The last argument, 0, leaves the memory with the caller: the bytes are neither copied nor
    // freed, and are read only in zip_close.
    zip_source_t* entry = zip_source_buffer(archive, data, size, 0);
    if (!entry) return std::unexpected(app_error_from_zip(zip_strerror(archive)));
    zip_int64_t index = zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes over the entry only when adding succeeds; after a failure it is still
      // ours to free.
      zip_source_free(entry);
      return std::unexpected(app_error_from_zip(zip_strerror(archive)));
    }
    auto i = static_cast<zip_uint64_t>(index);
    // A fixed time keeps the clock out of the output. In a DOS date 0x0021 is day 1 in the low
    // five bits, month 1 in the next four and year 0, counted from 1980.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, i, 0, 0x0021, 0) != 0) {
      return std::unexpected(app_error_from_zip(zip_strerror(archive)));
    }
    return {};
  };
  auto add_text = [&](const std::string& name, const std::string& text) { return add(name, text.data(), text.size()); };
  const std::string& content_types = parts.content_types;
  // Named strings rather than temporaries, since add keeps pointers into them until the archive
  // closes.
  const std::string package_rels = kDocxPackageRels;
  const std::string core = kDocxCoreProperties;
  // Each step runs only if the one before succeeded, so the first error is the one returned.
  Status added = add_text("[Content_Types].xml", content_types);
  if (added) added = add_text("_rels/.rels", package_rels);
  if (added) added = add_text("docProps/core.xml", core);
  if (added) added = add_text("word/document.xml", parts.document);
  if (added) added = add_text("word/styles.xml", parts.styles);
  if (added) added = add_text("word/_rels/document.xml.rels", parts.relationships);
  if (added && !parts.number_part_name.empty()) added = add_text("word/" + parts.number_part_name, parts.number_part);
  for (const auto& [name, png] : parts.media) {
    if (!added) break;
    added = add("word/media/" + name, png->data(), png->size());
  }
  if (!added) {
    // Drops the archive and its reference without writing; the other reference goes with buffer.
    zip_discard(archive);
    return std::unexpected(added.error());
  }
  // The compressing and writing happen here, so errors with the data can first show now. A failed
  // close leaves the archive open, which is why its text can be read and it must then be
  // discarded.
  if (zip_close(archive) != 0) {
    auto e = app_error_from_zip(zip_strerror(archive));
    zip_discard(archive);
    return std::unexpected(e);
  }

  if (zip_source_open(buffer.source) != 0) {
    return std::unexpected(app_error_from_zip(zip_error_strerror(zip_source_error(buffer.source))));
  }
  std::vector<uint8_t> bytes;
  // Seeks to the end to learn the size, then back to read everything in one call. A failure or a
  // short read leaves bytes empty, which the check below turns into an error; a finished package
  // is never empty.
  if (zip_source_seek(buffer.source, 0, SEEK_END) == 0) {
    zip_int64_t size = zip_source_tell(buffer.source);
    if (size > 0 && zip_source_seek(buffer.source, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<size_t>(size));
      zip_int64_t got = zip_source_read(buffer.source, bytes.data(), bytes.size());
      if (got != size) bytes.clear();
    }
  }
  zip_source_close(buffer.source);
  if (bytes.empty()) return std::unexpected(app_error_from_zip("the finished archive cannot be read back"));
  return bytes;
}

}  // namespace qv::convert
