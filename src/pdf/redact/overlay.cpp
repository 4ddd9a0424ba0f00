/*
 * Paints filled boxes over marked areas and turns chosen pages into JPEG pictures. draw_overlays
 * adds a content stream to each marked page of the model and serialises it;
 * rasterize_overlaid_pages renders those bytes through PDFium, then loads them again as a model
 * and swaps the pictures in. The order is essential: a picture shows what the bytes draw, so the
 * boxes must be written before rendering. The first error ends either half, and by then the model
 * may already hold the changes of earlier pages.
 */
#include "pdf/redact/overlay.h"

#include <algorithm>
#include <cmath>

#include "pdf/engine/commit.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/drawn_line.h"
#include "pdf/geometry/page_box.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/image_dict.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/model/repair.h"
#include "pdf/model/resource_name.h"
#include "pdf/model/stream_compress.h"
#include "pdf/model/text.h"
#include "pdf/pdfium/handles.h"
#include "pdf/redact/leftovers.h"
#include "base/color.h"
#include "base/jpeg_codec.h"
#include "pdf/geometry/placement.h"

namespace qv {

namespace {

using model::Dictionary;
using model::Object;

constexpr int kRasterJpegQuality = 90;

std::string overlay_num(float v) { return model::format_pdf_number_fine(v); }

void overlay_append(std::vector<uint8_t>& buffer, std::string_view text) {
  buffer.insert(buffer.end(), text.begin(), text.end());
}

// The label with Unicode white space trimmed from both ends.
std::string overlay_label(const std::optional<std::string>& text) {
  // No text and text of white space alone both give an empty label, which means boxes without
  // writing.
  if (!text) return {};
  // Decoded first so that a space taking several UTF-8 bytes is tested as one character.
  std::u32string chars = model::decode_utf8(*text);
  size_t start = 0, end = chars.size();
  while (start < end && model::is_unicode_space(chars[start])) ++start;
  while (end > start && model::is_unicode_space(chars[end - 1])) --end;
  std::string out;
  for (size_t i = start; i < end; ++i) model::append_utf8(out, chars[i]);
  return out;
}

// The pixels are packed three bytes each, top row first and without padding, so `rgb` holds width
// * height * 3 bytes. `page` is the zero-based page index.
struct RasterPicture {
  uint32_t page = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

// Puts all boxes and labels of a page into one stream appended after its content. The rectangles
// are in view coordinates: the boxes are converted to PDF coordinates together, while each label
// goes through its own placement matrix.
Status overlay_marked_page(model::ObjectModel& model, model::ObjectId page_id, const std::vector<Area>& rects,
                           const ApplyOptions& options, const std::string& label) {
  const PageBox box = page_box(model, page_id);
  // Parsed before the model is touched, so a bad colour leaves this page unchanged.
  auto fill = parse_color(options.fill);
  if (!fill) return std::unexpected(fill.error());

  std::vector<uint8_t> buffer;
  overlay_append(buffer, "q\n");
  const auto [r, g, b] = *fill;
  overlay_append(buffer, overlay_num(r) + " " + overlay_num(g) + " " + overlay_num(b) + " rg\n");
  // Inside the loop `r` is a rectangle and hides the red component, which the luminance further
  // down uses again. A rectangle from (10, 20) to (110, 50) is written as origin 10 20 and size
  // 100 30.
  for (const PdfRect& r : view_rects_to_pdf(rects, box)) {
    overlay_append(buffer, overlay_num(r.x0) + " " + overlay_num(r.y0) + " " + overlay_num(r.x1 - r.x0) + " " +
                               overlay_num(r.y1 - r.y0) + " re f\n");
  }
  if (!label.empty()) {
    auto runs = font_runs_for_text(FontFamily::sans, label);
    // A label that gets no font, or that needs more than one run, is left out; the boxes are drawn
    // all the same.
    if (runs && runs->size() == 1) {
      // A label in a right-to-left or complex script is drawn shaped.
      const DrawnLine drawn_label(std::move(*runs));
      FaceUses faces;
      faces.add(drawn_label);
      auto font_id = embed_face_use(model, faces.uses().begin()->second);
      if (!font_id) return std::unexpected(font_id.error());
      const std::string name = model::unique_resource_name("QvRdF");
      // The content below selects the font by this name, so the resource entry and the Tf operator
      // must agree on it.
      if (auto set = set_page_resource(model, page_id, "Font", name, Object::reference(*font_id)); !set) {
        return std::unexpected(set.error());
      }
      // Weighted brightness of the fill, to choose a text colour that stands out. Pure red gives
      // 0.299 and white text; yellow gives 0.886 and black text.
      const float luminance = 0.299f * r + 0.587f * g + 0.114f * b;
      const std::string text_color = luminance > 0.55f ? "0 0 0 rg" : "1 1 1 rg";
      // Width of the label at size 1, so u * size is its width at any size. The floor keeps the
      // division below away from zero.
      const float u = std::max(drawn_label.width(1.0f), 0.01f);
      for (const Area& r : rects) {
        // The text may take 62% of the box height and must leave 4 points of the width free. With
        // a box of 104 by 20 and u = 5 the limits are 12.4 and 20, so the size is 12.4. The size
        // is capped at 48 whatever the box.
        float size = std::min(0.62f * r.h, std::max(r.w - 4.0f, 0.0f) / u);
        if (std::isnan(size)) size = 0.62f * r.h;
        size = std::min(size, 48.0f);
        // Boxes too small for text of size 4 stay unlabelled. Written as a negation so that a NaN
        // size is skipped as well.
        if (!(size >= 4.0f)) continue;
        // Centres the text across the box; the baseline lies 0.35 of the size from the middle, so
        // that the letters, not the baseline, are centred in height.
        const float x = r.x + (r.w - u * size) / 2.0f;
        const float y = r.y + r.h / 2.0f + 0.35f * size;
        const Matrix m = rotated_placement_matrix(box, x, y, 0.0f);
        std::string line = "q";
        for (float v : m) line += " " + overlay_num(v);
        std::string shown;
        for (const DrawnRun& run : drawn_label.drawn(size)) {
          if (!shown.empty()) shown += ' ';
          shown += run.operators;
        }
        line += " cm BT " + text_color + " /" + name + " " + overlay_num(size) + " Tf 0 0 Td " + shown + " ET Q\n";
        overlay_append(buffer, line);
      }
    }
  }
  overlay_append(buffer, "Q\n");

  auto ids = model::page_content_ids(model, page_id);
  if (!ids) return std::unexpected(ids.error());
  // The page's own streams are enclosed in q and Q, so that a transformation, clip or colour they
  // leave set does not carry over into the overlay. Separate small streams do this without
  // rewriting the originals.
  const model::ObjectId open = model.add_object(Object(model::new_stream(Dictionary{}, {'q', '\n'})));
  const model::ObjectId close = model.add_object(Object(model::new_stream(Dictionary{}, {'Q', '\n'})));
  model::Stream overlay = model::new_stream(Dictionary{}, std::move(buffer));
  // A few boxes a page, over thousands of pages: the tightest deflate (two
  // passes at the strongest level) costs more than it saves.
  model::compress_content_stream_quick(overlay);
  const model::ObjectId overlay_id = model.add_object(Object(std::move(overlay)));
  // The order is the drawing order: the overlay comes last and so lies on top of everything the
  // page draws.
  std::vector<model::ObjectId> contents{open};
  contents.insert(contents.end(), ids->begin(), ids->end());
  contents.push_back(close);
  contents.push_back(overlay_id);
  return model::set_page_contents(model, page_id, contents);
}

Result<RasterPicture> render_raster_picture(const pdfium::PdfDocument& doc, uint32_t page, uint32_t dpi) {
  const pdfium::Api& a = pdfium::api();
  pdfium::Page loaded = doc.load_page(static_cast<int>(page));
  if (!loaded) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  const float w = a.FPDF_GetPageWidthF(loaded.get());
  const float h = a.FPDF_GetPageHeightF(loaded.get());
  const double scale = raster_page_scale(w, h, dpi);
  // A side is never below one pixel, however thin the page. A page of 612 by 792 points at 200 dpi
  // is scaled by 2.778 and becomes 1700 by 2200 pixels.
  auto pixels = [](double v) {
    double r = std::round(v);
    return static_cast<int>(std::clamp(r, 1.0, kMaxRasterPageSide));
  };
  const int pw = pixels(double(w) * scale);
  const int ph = pixels(double(h) * scale);
  pdfium::Bitmap bitmap(a.FPDFBitmap_CreateEx(pw, ph, pdfium::kBitmapBGRx, nullptr, 0));
  if (!bitmap)
    return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFBitmap_CreateEx")));
  // Rendering draws only the page's content, not the paper, so the white background has to be laid
  // down first.
  a.FPDFBitmap_FillRect(bitmap.get(), 0, 0, pw, ph, 0xFFFFFFFF);
  // No FPDF_ANNOT and no form drawing: annotations stay annotations on the
  // page and must not appear a second time inside the picture.
  a.FPDF_RenderPageBitmap(bitmap.get(), loaded.get(), 0, 0, pw, ph, 0, 0);
  const auto* buffer = static_cast<const uint8_t*>(a.FPDFBitmap_GetBuffer(bitmap.get()));
  const int stride = a.FPDFBitmap_GetStride(bitmap.get());
  // Rows may be longer than their pixels because of padding, but a shorter stride would make the
  // copy below read past the row.
  if (!buffer || stride < pw * 4) {
    return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFBitmap_GetBuffer")));
  }
  RasterPicture out{page, uint32_t(pw), uint32_t(ph), {}};
  out.rgb.resize(size_t(pw) * size_t(ph) * 3);
  uint8_t* dst = out.rgb.data();
  for (int y = 0; y < ph; ++y) {
    const uint8_t* row = buffer + size_t(y) * size_t(stride);
    for (int x = 0; x < pw; ++x, dst += 3) {
      // PDFium stores blue, green, red and an unused byte; the JPEG encoder is given red, green,
      // blue.
      dst[0] = row[x * 4 + 2];
      dst[1] = row[x * 4 + 1];
      dst[2] = row[x * 4 + 0];
    }
  }
  return out;
}

// Makes the picture the page's whole content. The image fills the unit square, and the matrix
// stretches that over the page box, so the pixel size does not affect the size on the page.
Status install_raster_picture(model::ObjectModel& model, model::ObjectId page_id, const RasterPicture& picture) {
  const PageBox box = page_box(model, page_id);
  const float wb = box.x1 - box.x0;
  const float hb = box.y1 - box.y0;
  auto jpeg = encode_jpeg(picture.rgb, picture.width, picture.height, JpegPixels::rgb, kRasterJpegQuality);
  if (!jpeg) return fail(app_error("RASTER_FAILED", jpeg.error().message));
  Dictionary image_dict = model::image_dictionary(picture.width, picture.height, "DeviceRGB");
  // The data is already JPEG, so the stream only names the filter and is not compressed again.
  image_dict.set("Filter", Object::name("DCTDecode"));
  const model::ObjectId image_id = model.add_object(Object(model::new_stream(std::move(image_dict), std::move(*jpeg))));

  Matrix m{};
  // The picture was rendered the way the page is viewed, with its rotation applied, and the page
  // keeps that rotation. The matrix therefore turns the picture back. At 90 its lower left corner
  // goes to (x1, y0), its lower right to (x1, y1) and its upper left to (x0, y0), which the
  // viewer's clockwise turn sets upright.
  switch (box.rotation) {
    case 90:
      m = {0, hb, -wb, 0, box.x1, box.y0};
      break;
    case 180:
      m = {-wb, 0, 0, -hb, box.x1, box.y1};
      break;
    case 270:
      m = {0, -hb, wb, 0, box.x0, box.y1};
      break;
    default:
      m = {wb, 0, 0, hb, box.x0, box.y0};
      break;
  }
  std::string text = "q";
  for (float v : m) text += " " + overlay_num(v);
  text += " cm /QvRaster Do Q\n";
  model::Stream content = model::new_stream(Dictionary{}, std::vector<uint8_t>(text.begin(), text.end()));
  model::compress_stream(content);
  const model::ObjectId content_id = model.add_object(Object(std::move(content)));

  Object* page_object = model.get_mut(page_id);
  if (!page_object)
    return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", model::missing_object_text(page_id)));
  Dictionary* page = page_object->as_dict();
  if (!page) {
    return std::unexpected(
        app_error_from_object_model("PDF_REWRITE_FAILED", model::wrong_type_text("Dictionary", *page_object)));
  }
  // Replacing both entries cuts the page off from its former streams, fonts and images. The new
  // /Resources also takes precedence over any inherited from the page tree.
  page->set("Contents", Object::reference(content_id));
  page->set("Resources",
            Object(Dictionary{{"XObject", Object(Dictionary{{"QvRaster", Object::reference(image_id)}})}}));
  // The transparency group belonged to the replaced content.
  page->remove("Group");
  return {};
}

}  // namespace

// Takes the smallest of the requested scale and the two limits. A page of 3000 by 3000 points at
// 200 dpi asks for 2.778, but 60 million pixels allow only sqrt(60000000 / 9000000) = 2.582, about
// 7746 pixels a side.
double raster_page_scale(float width, float height, uint32_t dpi) {
  const double w = width, h = height;
  double scale = double(dpi) / 72.0;
  const double area_cap = std::sqrt(kMaxRasterPagePixels / std::max(w * h, 1.0));
  const double side_cap = kMaxRasterPageSide / std::max(std::max(w, h), 1.0);
  // A NaN page size makes the limit meaningless, and the requested scale stands.
  if (!std::isnan(area_cap)) scale = std::min(scale, area_cap);
  if (!std::isnan(side_cap)) scale = std::min(scale, side_cap);
  return scale;
}

Result<std::vector<uint8_t>> redact_page(const std::vector<uint8_t>& bytes, const std::optional<std::string>& password,
                                         const PageMarks& marks, const ApplyOptions& options,
                                         const std::set<uint32_t>& raster_pages) {
  auto loaded = model::load_object_model(bytes, password);
  if (!loaded) return std::unexpected(loaded.error());
  return redact_page(std::move(*loaded), password, marks, options, raster_pages);
}

Result<std::vector<uint8_t>> redact_page(model::ObjectModel model, const std::optional<std::string>& password,
                                         const PageMarks& marks, const ApplyOptions& options,
                                         const std::set<uint32_t>& raster_pages) {
  auto overlaid = draw_overlays(model, marks, options);
  if (!overlaid) return std::unexpected(overlaid.error());
  return rasterize_overlaid_pages(std::move(overlaid->bytes), password, options, raster_pages);
}

Result<OverlaidFile> draw_overlays(model::ObjectModel& model, const PageMarks& marks, const ApplyOptions& options) {
  const std::vector<model::ObjectId> ids = model::page_ids(model);
  const std::string label = overlay_label(options.overlay_text);
  // The keys of `marks` are zero-based positions in the page list.
  for (const auto& [page, rects] : marks) {
    if (page >= ids.size()) return fail("PAGE_OUT_OF_RANGE");
    if (auto drawn = overlay_marked_page(model, ids[page], rects, options, label); !drawn) {
      return std::unexpected(drawn.error());
    }
  }
  // Written as the save after the apply would write the model, so that it
  // has nothing left to pack: the whole file a second time, its objects
  // parsed and serialised again, for the same bytes. The model stands for
  // the bytes. A model the save does not pack is written as such an edit
  // writes it.
  if (auto packed = model::packed_after_edit(model)) return OverlaidFile{std::move(*packed), true};
  auto whole = model::bytes_after_edit(nullptr, 0, model);
  if (!whole) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", whole.error()));
  return OverlaidFile{std::move(whole->bytes), false};
}

Result<std::vector<uint8_t>> rasterize_overlaid_pages(std::vector<uint8_t> overlaid,
                                                      const std::optional<std::string>& password,
                                                      const ApplyOptions& options,
                                                      const std::set<uint32_t>& raster_pages) {
  if (raster_pages.empty()) return overlaid;
  // A request outside the limits is moved to the nearest one: 50 becomes 72 and 1200 becomes 600.
  const uint32_t dpi =
      options.raster_dpi ? std::clamp(*options.raster_dpi, kMinRasterDpi, kMaxRasterDpi) : kDefaultRasterDpi;
  std::vector<RasterPicture> pictures;
  {
    // All pages are rendered before any is replaced, and the scope closes the PDFium document
    // before the same bytes are loaded as a model.
    auto temporary = load_pdfium_bytes(overlaid, password);
    if (!temporary) return std::unexpected(app_error_from_pdfium("REDACT_FAILED", temporary.error()));
    for (uint32_t page : raster_pages) {
      auto picture = render_raster_picture(*temporary, page, dpi);
      if (!picture) return std::unexpected(picture.error());
      pictures.push_back(std::move(*picture));
    }
  }
  auto reloaded = model::load_object_model(overlaid, password);
  if (!reloaded) return std::unexpected(reloaded.error());
  const std::vector<model::ObjectId> raster_ids = model::page_ids(*reloaded);
  // What the pictures replace must not stay behind in resources that other
  // pages share.
  std::set<model::ObjectId> replaced;
  for (RasterPicture& picture : pictures) {
    if (picture.page >= raster_ids.size()) return fail("PAGE_OUT_OF_RANGE");
    // Asked before the picture goes in, because that replaces the resources through which the
    // page's images and forms are found.
    std::set<model::ObjectId> drawn = page_drawn_xobject_ids(*reloaded, raster_ids[picture.page]);
    replaced.insert(drawn.begin(), drawn.end());
    if (auto installed = install_raster_picture(*reloaded, raster_ids[picture.page], picture); !installed) {
      return std::unexpected(installed.error());
    }
    picture.rgb = {};  // the JPEG holds it now
  }
  // Waits until every picture is in: an image shared by two replaced pages is still drawn by the
  // second one until its turn has come. Pruning follows, so that objects nothing refers to any
  // longer are not written.
  drop_undrawn_originals(*reloaded, replaced);
  model::prune_unreachable_objects(*reloaded);
  return model::write_object_model(*reloaded);
}

}  // namespace qv
