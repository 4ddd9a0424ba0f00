#pragma once
// Documents for the optimiser tests, built as object models in code: pages
// whose content draws image XObjects and shows text with embedded fonts.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pdf/model/filters.h"
#include "pdf/model/model_io.h"
#include "pdf/model/stream_compress.h"
#include "pdf/images/jpeg_codec.h"
#include "support/test_support.h"

namespace qv::test {

using model::Dictionary;
using model::Object;
using model::ObjectId;
using model::ObjectModel;

// A document with a catalog (1), a page tree (2) and no pages yet.
inline ObjectModel optimize_empty_document() {
  ObjectModel m;
  m.version = "1.7";
  m.set_object({1, 0}, Object(Dictionary{{"Type", Object::name("Catalog")}, {"Pages", Object::reference(2)}}));
  m.set_object({2, 0},
               Object(Dictionary{
                   {"Type", Object::name("Pages")}, {"Kids", Object(model::Array{})}, {"Count", Object::integer(0)}}));
  m.trailer.set("Root", Object::reference(1));
  return m;
}

// Adds a page with the content and resources; answers the page's id.
inline ObjectId optimize_add_page(ObjectModel& m, const std::string& content, Dictionary resources,
                                  Dictionary extra = {}) {
  ObjectId contents =
      m.add_object(Object(model::new_stream(Dictionary{}, std::vector<uint8_t>(content.begin(), content.end()))));
  model::Array box;
  box.items = {Object::integer(0), Object::integer(0), Object::integer(612), Object::integer(792)};
  Dictionary page{{"Type", Object::name("Page")},
                  {"Parent", Object::reference(2)},
                  {"MediaBox", Object(std::move(box))},
                  {"Resources", Object(std::move(resources))},
                  {"Contents", Object(contents)}};
  for (auto& [k, v] : extra) page.set(k, v);
  ObjectId id = m.add_object(Object(std::move(page)));
  Dictionary& tree = *m.get_mut({2, 0})->as_dict();
  tree.get_mut("Kids")->as_array()->items.emplace_back(id);
  tree.set("Count", Object::integer(int64_t(tree.get("Kids")->as_array()->items.size())));
  return id;
}

// RGB samples of a smooth picture (compresses well as JPEG, badly raw).
inline std::vector<uint8_t> optimize_picture(uint32_t w, uint32_t h, uint32_t components = 3) {
  std::vector<uint8_t> px(size_t(w) * h * components);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < components; ++c) {
        px[(size_t(y) * w + x) * components + c] = uint8_t((x * (c + 1) + y * (3 - c) + (x * y) % 7) & 0xFF);
      }
    }
  }
  return px;
}

// An image XObject of the samples: Flate-compressed raw samples, or a JPEG.
inline ObjectId optimize_add_image(ObjectModel& m, uint32_t w, uint32_t h, const std::string& space = "DeviceRGB",
                                   bool jpeg = false, int quality = 95) {
  const uint32_t components = space == "DeviceGray" ? 1 : 3;
  auto px = optimize_picture(w, h, components);
  Dictionary dict{{"Type", Object::name("XObject")},   {"Subtype", Object::name("Image")},
                  {"Width", Object::integer(w)},       {"Height", Object::integer(h)},
                  {"ColorSpace", Object::name(space)}, {"BitsPerComponent", Object::integer(8)}};
  std::vector<uint8_t> data;
  if (jpeg) {
    data = *encode_jpeg(px, w, h, components == 1 ? JpegPixels::gray : JpegPixels::rgb, quality);
    dict.set("Filter", Object::name("DCTDecode"));
  } else {
    data = model::flate_encode(px);
    dict.set("Filter", Object::name("FlateDecode"));
  }
  return m.add_object(Object(model::new_stream(std::move(dict), std::move(data))));
}

// Content that draws the named image at w × h points.
inline std::string optimize_draw(const std::string& name, float w, float h, float x = 0, float y = 0) {
  return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " " + std::to_string(x) + " " + std::to_string(y) +
         " cm /" + name + " Do Q\n";
}

inline Dictionary optimize_xobjects(std::vector<std::pair<std::string, ObjectId>> entries) {
  Dictionary x;
  for (auto& [name, id] : entries) x.set(name, Object(id));
  return Dictionary{{"XObject", Object(std::move(x))}};
}

inline std::vector<uint8_t> optimize_bytes(const ObjectModel& m) { return *model::write_pdf(m); }

}  // namespace qv::test
