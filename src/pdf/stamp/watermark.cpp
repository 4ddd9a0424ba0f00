/*
 * Puts a text, an image or both in the middle of the chosen pages, turned by an angle and made as
 * transparent as asked. Image and fonts are loaded and embedded once before the page loop; the
 * loop then works out positions from the size of the displayed page and writes one stream per
 * page. The image is drawn first and the text over it. Resources are attached to the page under
 * the names the stream uses, and rebuild_page_contents then places the stream in its layer.
 */
#include "pdf/stamp/watermark.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "pdf/engine/commit.h"
#include "pdf/fonts/text_lines.h"
#include "pdf/geometry/page_box.h"
#include "pdf/images/image_file.h"
#include "pdf/images/image_xobject.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/resource_name.h"
#include "pdf/model/text.h"
#include "pdf/geometry/placement.h"
#include "pdf/stamp/stamp_fonts.h"
#include "pdf/stamp/stamp_stream.h"

namespace qv {

namespace {

// What the page loop needs of the embedded image: its object, its resource name, and the pixel
// size for the aspect ratio. The name is made once and shared by all chosen pages.
struct WatermarkImage {
  model::ObjectId id;
  std::string name;
  uint32_t width = 1;
  uint32_t height = 1;
};

}  // namespace

Status add_watermark_to_model(model::ObjectModel& model, const Watermark& options) {
  const std::string text = options.text ? utf8_lossy(trim_white_space(*options.text)) : std::string();
  std::optional<LoadedImage> image;
  if (options.image && !options.image->empty()) {
    auto loaded = load_image_file(*options.image);
    if (!loaded) return std::unexpected(loaded.error());
    image = std::move(*loaded);
  }
  // Text of nothing but white space has been trimmed to empty by now, and an empty image option
  // was never loaded, so both count as not given.
  if (text.empty() && !image) return fail("EMPTY_WATERMARK");
  const std::vector<model::ObjectId> ids = model::page_ids(model);
  auto selected = select_stamp_pages(options.pages, ids.size());
  if (!selected) return std::unexpected(selected.error());
  const float size = std::min(400.0f, std::max(6.0f, options.size));
  auto rgb = parse_color(options.color);
  if (!rgb) return std::unexpected(rgb.error());

  std::optional<StampFonts> fonts;
  if (!text.empty()) {
    auto prepared = prepare_stamp_fonts(model, options.font, drawable_lines(text));
    if (!prepared) return std::unexpected(prepared.error());
    fonts = std::move(*prepared);
  }
  std::optional<WatermarkImage> picture;
  if (image) {
    // The opacity goes into the image's soft mask.
    picture = WatermarkImage{add_image_xobject(model, *image, options.opacity), model::unique_resource_name("QvIm"),
                             image->width(), image->height()};
    // The loaded image is let go before the page loop, which works from the embedded object alone.
    image.reset();
  }

  // Degrees to radians: 90 becomes about 1.5708. The text matrix further down is given the angle
  // in degrees instead.
  const float theta = options.rotation * 0.017453292f;
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  const float scale = std::min(1.0f, std::max(0.02f, options.scale));
  const float alpha = std::max(0.0f, options.opacity);
  using model::format_pdf_number_fine;

  for (uint32_t index : *selected) {
    const model::ObjectId page = ids[index];
    const PageBox box = page_box(model, page);
    const ViewFrame frame = view_frame(box);
    const float cx = frame.width * 0.5f;
    const float cy = frame.height * 0.5f;
    std::string content;

    if (picture) {
      if (auto set = set_page_resource(model, page, "XObject", picture->name, model::Object(picture->id)); !set) {
        return set;
      }
      // The width is a share of the displayed page and the height follows from the aspect ratio: a
      // 200 by 100 image at scale 0.5 on a page 600 wide becomes 300 by 150.
      const float w = std::max(frame.width * scale, 1.0f);
      const float h = static_cast<float>(picture->height) * w / static_cast<float>(picture->width);
      // The origin is the image's lower left corner: the centre less half of each rotated side.
      // View y grows downwards, hence the minus signs. Unrotated on a 600 by 800 page, that 300 by
      // 150 image starts at 300 - 150 = 150 and 400 + 75 = 475.
      const float ox = cx - 0.5f * (c * w) - 0.5f * (-s * h);
      const float oy = cy - 0.5f * (-s * w) - 0.5f * (-c * h);
      const PdfPoint x_axis = view_to_pdf_vector(box, c * w, -s * w);
      const PdfPoint y_axis = view_to_pdf_vector(box, -s * h, -c * h);
      const PdfPoint origin = view_to_pdf_point(box, ox, oy);
      // The image has its own q ... Q, because its matrix would otherwise also move and scale the
      // text that follows.
      content += "q " + placement_operands({x_axis.x, x_axis.y, y_axis.x, y_axis.y, origin.x, origin.y}) + " cm /" +
                 picture->name + " Do Q\n";
    }

    if (fonts && !fonts->lines.empty()) {
      // Nearly full opacity needs no graphics state. Otherwise one is set after the image has been
      // drawn, so the opacity already in the image's mask is not applied twice.
      if (options.opacity < 0.999f) {
        const std::string gs_name = model::unique_resource_name("QvGS");
        model::Dictionary gs;
        gs.set("Type", model::Object::name("ExtGState"));
        gs.set("ca", model::Object::real(alpha));
        gs.set("CA", model::Object::real(alpha));
        const model::ObjectId gs_id = model.add_object(model::Object(std::move(gs)));
        if (auto set = set_page_resource(model, page, "ExtGState", gs_name, model::Object(gs_id)); !set) return set;
        content += "/" + gs_name + " gs\n";
      }
      content += format_pdf_number_fine((*rgb)[0]) + ' ' + format_pdf_number_fine((*rgb)[1]) + ' ' +
                 format_pdf_number_fine((*rgb)[2]) + " rg\n";
      if (auto attached = add_stamp_font_resources(fonts->fonts, model, page); !attached) return attached;
      // The lines centred one below the other, the block on the page's centre.
      const size_t lines = fonts->lines.size();
      const float line_height = size * 1.25f;
      for (size_t i = 0; i < lines; ++i) {
        const DrawnLine& line = fonts->lines[i];
        // An empty line draws nothing but still takes up its place, since the offset is reckoned
        // from the index. Past this check the line has a first run to take the capital height
        // from.
        if (line.empty()) continue;
        const float wt = line.width(size);
        const LoadedFont& first = *line.runs().front().font;
        const float ht = static_cast<float>(first.cap_height) * size / static_cast<float>(first.units_per_em);
        // Offsets are even around zero: at size 40 the line height is 50, so three lines lie at
        // -50, 0 and 50, and two at -25 and 25.
        const float down = (static_cast<float>(i) - 0.5f * static_cast<float>(lines - 1)) * line_height;
        // The offset follows the rotated downward direction (s, c), so the block turns as a whole.
        // Each line is then centred by half its width and half its capital height.
        const float ox = cx + down * s - 0.5f * (c * wt) - 0.5f * (-s * ht);
        const float oy = cy + down * c - 0.5f * (-s * wt) - 0.5f * (-c * ht);
        write_stamp_text_runs(content, fonts->fonts, line, size,
                              rotated_placement_matrix(box, ox, oy, options.rotation));
      }
    }

    const model::ObjectId id =
        model.add_object(model::Object(add_stamp_stream(StampKind::watermark, options.behind, std::move(content))));
    // The layer is given here and to add_stamp_stream alike: this one places the stream now, while
    // later rebuilds know only the mark in its dictionary, so the two must agree.
    if (auto rebuilt = rebuild_page_contents(model, page, {AddedStamp{id, StampKind::watermark, options.behind}}, {});
        !rebuilt) {
      return rebuilt;
    }
  }
  return {};
}

Result<DocState> add_watermark_job(EngineContext& ctx, uint32_t doc, const Watermark& options) {
  auto edit = [&](model::ObjectModel& model) { return add_watermark_to_model(model, options); };
  return with_model_edit_codes(commit_object_model_edit(ctx, doc, "add_watermark", edit), kRewriteCodes);
}

}  // namespace qv
