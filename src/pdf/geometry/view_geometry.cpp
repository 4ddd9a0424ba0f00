/*
 * Computes a page's user-space-to-view matrix and extracts text from names, strings and streams.
 * page_view_geometry cuts the inherited boxes to one visible box and picks a matrix by rotation;
 * entry_text resolves an entry and leaves names and strings to object_text.
 */
#include "pdf/geometry/view_geometry.h"

#include <cmath>

#include "base/text_string.h"
#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"

namespace qv {

std::optional<std::array<float, 4>> inherited_box(const model::ObjectModel& model, const model::Dictionary& page,
                                                  std::string_view key) {
  const model::Object* entry = model::inherited_entry(model, page, key);
  if (!entry) return std::nullopt;
  std::vector<float> n = model::number_array(model, *entry);
  // The count is checked on the numbers that number_array returned, not on the items of the
  // original array.
  if (n.size() != 4) return std::nullopt;
  return std::array<float, 4>{std::fmin(n[0], n[2]), std::fmin(n[1], n[3]), std::fmax(n[0], n[2]),
                              std::fmax(n[1], n[3])};
}

Matrix page_view_geometry(const model::ObjectModel& model, model::ObjectId page) {
  const model::Object* object = model.get(page);
  const model::Dictionary* dict = object ? object->as_dict() : nullptr;
  if (!dict) return kIdentityMatrix;

  std::array<float, 4> box = inherited_box(model, *dict, "MediaBox").value_or(std::array<float, 4>{0, 0, 612, 792});
  if (auto crop = inherited_box(model, *dict, "CropBox")) {
    const float nx0 = std::fmax((*crop)[0], box[0]);
    const float nx1 = std::fmin((*crop)[2], box[2]);
    // The crop is used only if it overlaps the MediaBox with a positive width and height. A crop
    // from x 700 to 800 on a page 612 wide gives 700 and 612, so the whole MediaBox stays.
    if (nx1 > nx0) {
      const float ny0 = std::fmax((*crop)[1], box[1]);
      const float ny1 = std::fmin((*crop)[3], box[3]);
      if (ny1 > ny0) box = {nx0, ny0, nx1, ny1};
    }
  }
  int64_t rotation = 0;
  if (const model::Object* rotate = model::inherited_entry(model, *dict, "Rotate")) {
    if (auto value = rotate->as_integer()) {
      // The remainder keeps the sign, so -90 is lifted to 270. A value that is no quarter turn,
      // such as 45, falls to the unrotated matrix below.
      rotation = *value % 360;
      if (rotation < 0) rotation += 360;
    }
  }
  // The offsets move the displayed top-left corner to (0, 0). At 90 on a 612 x 792 page,
  // user-space (0, 0) stays at (0, 0) and (612, 0) goes to (0, 612), down the left side.
  const auto [x0, y0, x1, y1] = box;
  switch (rotation) {
    case 90: return Matrix{0, 1, 1, 0, -y0, -x0};
    case 180: return Matrix{-1, 0, 0, 1, x1, -y0};
    case 270: return Matrix{0, -1, -1, 0, y1, x1};
    default: return Matrix{1, 0, 0, -1, -x0, y1};
  }
}

std::string object_text(const model::Object& object) {
  if (const model::Name* name = object.as_name()) return model::utf8_lossy(name->bytes);
  if (const model::String* string = object.as_string()) return text_string_utf8(string->bytes);
  return {};
}

std::optional<std::string> entry_text(const model::ObjectModel& model, const model::Dictionary& dict,
                                      std::string_view key) {
  const model::Object* value = model::get_resolved(model, dict, key);
  if (!value) return std::nullopt;
  if (value->as_name() || value->as_string()) return object_text(*value);
  if (const model::Stream* stream = value->as_stream()) {
    std::vector<uint8_t> data;
    // An unfiltered stream is copied as it stands; only one with a /Filter goes through the
    // decoder.
    if (stream->dict.has("Filter")) {
      auto decoded = model::decode_stream(*stream);
      data = decoded ? std::move(*decoded) : stream->content.to_vector();
    } else {
      data = stream->content;
    }
    return text_string_utf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  return std::nullopt;
}

}  // namespace qv
