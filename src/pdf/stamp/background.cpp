/*
 * Paints a filled rectangle of one colour over the visible box of each chosen page, as a stamp
 * stream of the background kind. add_background_job runs add_background_to_model inside a model
 * edit commit and maps the error codes of the result. Colour and page list are both checked before
 * the first page is touched.
 */
#include "pdf/stamp/background.h"

#include "pdf/engine/commit.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "base/color.h"
#include "pdf/stamp/stamp_fonts.h"
#include "pdf/stamp/stamp_stream.h"

namespace qv {

Status add_background_to_model(model::ObjectModel& model, const std::string& color,
                               const std::optional<std::vector<uint32_t>>& pages) {
  auto rgb = parse_color(color);
  if (!rgb) return std::unexpected(rgb.error());
  const std::vector<model::ObjectId> ids = model::page_ids(model);
  auto selected = select_stamp_pages(pages, ids.size());
  if (!selected) return std::unexpected(selected.error());
  using model::format_pdf_number_fine;
  for (uint32_t index : *selected) {
    const model::ObjectId page = ids[index];
    // The visible box, whatever the page's rotation.
    const PageBox box = page_box(model, page);
    std::string ops;
    for (float v : {(*rgb)[0], (*rgb)[1], (*rgb)[2]}) ops += format_pdf_number_fine(v) + ' ';
    ops += "rg ";
    // The re operator takes a corner and a size, not two corners: a box from (10, 20) to (210,
    // 320) gives 10 20 200 300.
    for (float v : {box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0}) ops += format_pdf_number_fine(v) + ' ';
    ops += "re f\n";
    // Each page gets a stream of its own, since the rectangle depends on that page's box.
    const model::ObjectId id =
        model.add_object(model::Object(add_stamp_stream(StampKind::background, true, std::move(ops))));
    if (auto rebuilt = rebuild_page_contents(model, page, {AddedStamp{id, StampKind::background, true}},
                                             {StampKind::background});
        !rebuilt) {
      return rebuilt;
    }
  }
  return {};
}

Result<DocState> add_background_job(EngineContext& ctx, uint32_t doc, const std::string& color,
                                    const std::optional<std::vector<uint32_t>>& pages) {
  auto edited = commit_object_model_edit(ctx, doc, "add_background", [&](model::ObjectModel& model) {
    return add_background_to_model(model, color, pages);
  });
  return with_model_edit_codes(std::move(edited), kRewriteCodes);
}

}  // namespace qv
