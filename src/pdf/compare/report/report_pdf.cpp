/*
 * Turns the laid-out pages and their JPEG pictures into the bytes of a PDF. Fonts come first: a
 * pass over all the text resolves its font runs, names each face and gathers what is used of it,
 * so that each face is embedded once for the whole report. The pictures are then added as objects,
 * and each page gets a content stream that refers to fonts and pictures by name. Those names must
 * be the same in the content and in the resources, or the page would draw nothing for them.
 */
#include "pdf/compare/report/report_pdf.h"

#include <map>
#include <string>
#include <utility>

#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/drawn_line.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/image_dict.h"
#include "pdf/model/model_io.h"
#include "pdf/model/stream_compress.h"
#include "pdf/model/text.h"
#include "pdf/model/file_id.h"

namespace qv {

namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectId;

// The runs of one text; empty when no system font draws any of it.
using ReportRuns = std::vector<FontRun>;

// Filled completely before any page is written. A face is in names exactly when it is in order,
// and its position there is the number in its name.
struct ReportFonts {
  std::map<std::string, DrawnLine> lines;     // per distinct text
  std::map<FontFaceKey, std::string> names;  // "F0", "F1", ... in the order first drawn
  std::vector<FontFaceKey> order;
  FaceUses faces;
  std::map<char32_t, bool> drawable;  // characters some font covers
};

// The whole text is tried first; only when that fails is each character tested alone. The answers
// are kept in drawable across texts, so a character is looked up once per report. If even the
// reduced text gets no runs, the text is left out and the report still gets made.
ReportRuns report_resolve_runs(ReportFonts& fonts, const std::string& text) {
  auto runs = font_runs_for_text(FontFamily::sans, text);
  if (runs) return std::move(*runs);
  // Leave out what no font covers and draw the rest.
  std::string kept;
  for (char32_t c : model::decode_utf8(text)) {
    auto known = fonts.drawable.find(c);
    if (known == fonts.drawable.end()) {
      std::string one;
      model::append_utf8(one, c);
      known = fonts.drawable.emplace(c, font_runs_for_text(FontFamily::sans, one).has_value()).first;
    }
    if (known->second) model::append_utf8(kept, c);
  }
  auto again = font_runs_for_text(FontFamily::sans, kept);
  return again ? std::move(*again) : ReportRuns{};
}

// Must see every page that is written later: the writer looks up texts and faces with at(), which
// throws for an unknown key.
void report_collect_fonts(ReportFonts& fonts, const std::vector<ReportPage>& pages) {
  for (const ReportPage& page : pages) {
    for (const ReportItem& item : page) {
      const ReportText* text = std::get_if<ReportText>(&item);
      if (!text || fonts.lines.count(text->text)) continue;
      // Keyed by the text alone, because the size is applied only when drawing: one line serves
      // the same text at 9.5 and at 11 points.
      const DrawnLine& line = fonts.lines.emplace(text->text, DrawnLine(report_resolve_runs(fonts, text->text))).first->second;
      for (const FontRun& run : line.runs()) {
        const FontFaceKey key = face_key(*run.font);
        // The name is formed from the count before the face is appended, so the first face is F0.
        // A face already named makes emplace report false and is not appended again.
        if (fonts.names.emplace(key, "F" + std::to_string(fonts.order.size())).second) fonts.order.push_back(key);
      }
      fonts.faces.add(line);
    }
  }
}

std::string report_num(float v) { return model::format_pdf_number_fine(v); }

// Layout positions count down from the top while PDF counts up from the bottom, so every y is
// subtracted from the page height: a baseline at 58 is written as 537.
void report_write_item(std::string& out, const ReportItem& item, const ReportFonts& fonts) {
  if (const auto* text = std::get_if<ReportText>(&item)) {
    float x = text->x;
    for (const DrawnRun& run : fonts.lines.at(text->text).drawn(text->size)) {
      const std::string& name = fonts.names.at(face_key(*run.font));
      out += "BT " + report_num(text->color.r) + " " + report_num(text->color.g) + " " + report_num(text->color.b) +
             " rg /" + name + " " + report_num(text->size) + " Tf " + report_num(x) + " " +
             report_num(kReportPageHeight - text->y) + " Td\n";
      out += run.operators + "\n";
      out += "ET\n";
      // Each run is its own text object with an absolute start, so the next one must begin where
      // this one's advance ends.
      x += run.advance;
    }
  } else if (const auto* picture = std::get_if<ReportPicture>(&item)) {
    // PDF draws an image into the unit square, so the matrix carries its width, height and lower
    // left corner: top 52 and height 499 give a bottom of 44. The q and Q keep this matrix from
    // reaching the items after it.
    out += "q " + report_num(picture->w) + " 0 0 " + report_num(picture->h) + " " + report_num(picture->x) + " " +
           report_num(kReportPageHeight - picture->y - picture->h) + " cm /Im" + std::to_string(picture->image) +
           " Do Q\n";
  } else if (const auto* box = std::get_if<ReportBox>(&item)) {
    const std::string colour =
        report_num(box->color.r) + " " + report_num(box->color.g) + " " + report_num(box->color.b);
    const std::string rect = report_num(box->x) + " " + report_num(kReportPageHeight - box->y - box->h) + " " +
                             report_num(box->w) + " " + report_num(box->h) + " re";
    // In PDF rg sets the fill colour and RG the stroke colour, so the operator has to match the f
    // or S that follows.
    out += box->filled ? colour + " rg " + rect + " f\n" : colour + " RG 1.2 w " + rect + " S\n";
  }
}

}  // namespace

Result<std::vector<uint8_t>> build_report_pdf(const std::vector<ReportPage>& pages,
                                              const std::vector<ReportPageImage>& images) {
  model::ObjectModel document = model::new_pdf_object_model();
  ensure_file_id(document);

  ReportFonts fonts;
  report_collect_fonts(fonts, pages);
  Dictionary font_dict;
  for (const FontFaceKey& key : fonts.order) {
    auto id = embed_face_use(document, fonts.faces.uses().at(key));
    if (!id) return std::unexpected(id.error());
    font_dict.set(fonts.names.at(key), Object(*id));
  }
  // One font dictionary serves all pages by reference, so a page may list fonts it does not use.
  const ObjectId font_dict_id = document.add_object(Object(std::move(font_dict)));

  // Runs parallel to images, so a picture item's index finds its object here.
  std::vector<ObjectId> image_ids;
  image_ids.reserve(images.size());
  for (const ReportPageImage& image : images) {
    Dictionary dict = model::image_dictionary(image.width, image.height, "DeviceRGB");
    // DCTDecode is PDF's JPEG filter, so the encoded bytes go in unchanged.
    dict.set("Filter", Object::name("DCTDecode"));
    image_ids.push_back(document.add_object(Object(model::new_stream(std::move(dict), image.jpeg))));
  }

  // An empty object reserves the id, since every page names the tree as its parent before the list
  // of pages is complete; the real dictionary replaces it after the loop.
  const ObjectId tree_id = document.add_object(Object());
  Array kids;
  for (const ReportPage& page : pages) {
    std::string content;
    Dictionary xobjects;
    for (const ReportItem& item : page) {
      report_write_item(content, item, fonts);
      if (const auto* picture = std::get_if<ReportPicture>(&item)) {
        // Lists just the pictures this page draws; a summary page ends up with an empty
        // dictionary.
        xobjects.set("Im" + std::to_string(picture->image), Object(image_ids.at(picture->image)));
      }
    }
    model::Stream stream = model::new_stream(Dictionary{}, std::vector<uint8_t>(content.begin(), content.end()));
    model::compress_stream(stream);
    const ObjectId content_id = document.add_object(Object(std::move(stream)));
    Dictionary resources{{"Font", Object(font_dict_id)}, {"XObject", Object(std::move(xobjects))}};
    Array media_box;
    media_box.items = {Object::integer(0), Object::integer(0), Object::integer(842), Object::integer(595)};
    Dictionary page_dict{{"Type", Object::name("Page")},
                         {"Parent", Object(tree_id)},
                         {"MediaBox", Object(std::move(media_box))},
                         {"Resources", Object(std::move(resources))},
                         {"Contents", Object(content_id)}};
    kids.items.emplace_back(document.add_object(Object(std::move(page_dict))));
  }
  // Counted before the list is moved into the dictionary, where it would no longer be available.
  const int64_t count = int64_t(kids.items.size());
  document.set_object(tree_id, Object(Dictionary{{"Type", Object::name("Pages")},
                                                 {"Kids", Object(std::move(kids))},
                                                 {"Count", Object::integer(count)}}));
  const ObjectId catalog =
      document.add_object(Object(Dictionary{{"Type", Object::name("Catalog")}, {"Pages", Object(tree_id)}}));
  // A reader finds the pages from the trailer through Root, so this has to be set before writing.
  document.trailer.set("Root", Object(catalog));

  auto bytes = model::write_pdf(document);
  if (!bytes) return std::unexpected(app_error_with_message("WRITE_FAILED", std::move(bytes.error())));
  return std::move(*bytes);
}

}  // namespace qv
