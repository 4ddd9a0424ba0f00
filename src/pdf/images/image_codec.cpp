/*
 * Decodes image XObjects into plain samples and packs samples into image streams again.
 * decode_image_xobject handles raw data, general filters and a lone JPEG;
 * decode_bilevel_image_xobject covers JBIG2 and CCITT data by wrapping the image in a small
 * document and having PDFium decode it. Both fill a DecodedImage, whose rows are padded to whole
 * bytes as image_row_bytes computes, and store_image_pixels takes that form back. Input that
 * cannot be handled gives an empty result.
 */
#include "pdf/images/image_codec.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/stream_compress.h"
#include "pdf/pdfium/handles.h"
#include "base/jpeg_codec.h"

namespace qv {

namespace {

using model::Object;

// An integer or real resolved once as a count: truncated, negative and
// undefined values 0, anything else 0.
uint64_t codec_count_value(const model::ObjectModel& model, const Object* value) {
  // Missing and unusable values both become 0, which the decoders refuse as a width or height. A
  // real such as 12.9 counts as 12.
  if (!value) return 0;
  const Object& v = model::resolve_reference(model, *value);
  if (auto i = v.as_integer()) return *i < 0 ? 0 : static_cast<uint64_t>(*i);
  if (auto r = v.as_real()) {
    if (!std::isfinite(*r) || *r <= 0) return 0;
    double d = std::trunc(static_cast<double>(*r));
    // Tested before the cast, as a double of 2^64 or more cannot be converted; the bound lies just
    // below that.
    return d >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(d);
  }
  return 0;
}

std::optional<uint64_t> codec_components_of_name(std::string_view name) {
  // An indexed space has one component because each sample is a single palette index, whatever the
  // base space holds.
  if (name == "DeviceGray" || name == "CalGray" || name == "Indexed" || name == "G" || name == "I") return 1;
  if (name == "DeviceRGB" || name == "CalRGB" || name == "Lab" || name == "RGB") return 3;
  if (name == "DeviceCMYK" || name == "CMYK") return 4;
  return std::nullopt;
}

// Collects the names in the order in which the filters are undone. The result is empty without a
// /Filter, which decode_image_xobject takes to mean raw samples.
std::vector<std::string> codec_filter_names(const model::Dictionary& dict) {
  std::vector<std::string> names;
  const Object* filter = dict.get("Filter");
  if (!filter) return names;
  if (const model::Name* n = filter->as_name()) {
    names.push_back(n->bytes);
  } else if (const model::Array* a = filter->as_array()) {
    for (const Object& item : a->items) {
      if (const model::Name* n = item.as_name()) names.push_back(n->bytes);
    }
  }
  return names;
}

// A decode-parameters value for the one-page document of a bilevel
// decode: each entry resolved once, the JBIG2 global segments copied in as
// an object of that document.
Object codec_bilevel_parms(const model::ObjectModel& model, const Object& value, model::ObjectModel& into) {
  const Object& parms = model::resolve_reference(model, value);
  if (const model::Array* array = parms.as_array()) {
    model::Array out;
    // Items are converted one for one, nulls included, because the position in the array ties the
    // parameters to a filter.
    for (const Object& item : array->items) out.items.push_back(codec_bilevel_parms(model, item, into));
    return Object(std::move(out));
  }
  const model::Dictionary* dict = parms.as_dict();
  // A stream is no parameter dictionary and becomes null; other plain values, such as null, are
  // passed through.
  if (!dict) return parms.as_stream() ? Object() : parms;
  model::Dictionary out;
  for (const auto& [key, entry] : *dict) {
    const Object& resolved = model::resolve_reference(model, entry);
    if (key == "JBIG2Globals") {
      // The globals must be an indirect stream, so they are added to the new document and referred
      // to by their id there. The old reference would name a different object or none.
      if (const model::Stream* globals = resolved.as_stream()) out.set(key, Object::reference(into.add_object(*globals)));
      continue;
    }
    // Other streams cannot stand directly inside a dictionary and are left out.
    if (resolved.as_stream()) continue;
    // The resolved value is stored, since a reference into the source document would mean nothing
    // in the new one.
    out.set(key, resolved);
  }
  return Object(std::move(out));
}

}  // namespace

uint64_t image_row_bytes(const DecodedImage& image) {
  // Rounds up to whole bytes, because PDF image rows start on a byte boundary: 10 pixels of one
  // bit take 2 bytes, and 3 RGB pixels of 8 bits take 9.
  return (image.width * image.components * image.bits_per_component + 7) / 8;
}

// Counts the samples per pixel of a colour space given as a name or as an array led by its family
// name. None means that the layout is unknown, and callers then refuse the image.
std::optional<uint64_t> color_space_components(const model::ObjectModel& model, const model::Object* space) {
  if (!space) return std::nullopt;
  const Object& cs = model::resolve_reference(model, *space);
  if (const model::Name* name = cs.as_name()) return codec_components_of_name(name->bytes);
  const model::Array* array = cs.as_array();
  if (!array || array->items.empty()) return std::nullopt;
  const model::Name* family = array->items[0].as_name();
  if (!family) return std::nullopt;
  const std::string& f = family->bytes;
  if (f == "I" || f == "Indexed" || f == "CalGray" || f == "Separation") return 1;
  if (f == "Lab" || f == "CalRGB") return 3;
  if (f == "DeviceN") {
    if (array->items.size() < 2) return std::nullopt;
    const model::Array* names = model::resolve_reference(model, array->items[1]).as_array();
    if (!names || names->items.empty()) return std::nullopt;
    // One component for each colorant name: [/DeviceN [/Cyan /Gold] ...] has 2.
    return names->items.size();
  }
  if (f == "ICCBased") {
    if (array->items.size() < 2) return std::nullopt;
    const model::Stream* profile = model::resolve_reference(model, array->items[1]).as_stream();
    if (!profile) return std::nullopt;
    const Object* n = profile->dict.get("N");
    if (!n) return std::nullopt;
    const Object& nv = model::resolve_reference(model, *n);
    if (!nv.as_number()) return std::nullopt;
    uint64_t count = codec_count_value(model, &nv);
    // ICC profiles in PDF have 1, 3 or 4 components, so another /N is refused.
    if (count == 1 || count == 3 || count == 4) return count;
    return std::nullopt;
  }
  // Device spaces may also be written as arrays, such as [/DeviceRGB]. A family unknown to the
  // table, such as Pattern, ends here with none.
  return codec_components_of_name(f);
}

std::optional<DecodedImage> decode_image_xobject(const model::ObjectModel& model, const model::Stream& image) {
  const model::Dictionary& dict = image.dict;
  const uint64_t width = codec_count_value(model, dict.get("Width"));
  const uint64_t height = codec_count_value(model, dict.get("Height"));
  // A missing size reads as 0 and is refused here.
  if (width == 0 || height == 0) return std::nullopt;
  // Each side is at most 200,000,000 here, so the product cannot overflow.
  if (width > kMaxDecodedImagePixels || height > kMaxDecodedImagePixels || width * height > kMaxDecodedImagePixels) {
    return std::nullopt;
  }
  bool image_mask = false;
  if (const Object* m = dict.get("ImageMask")) image_mask = m->as_bool().value_or(false);

  const std::vector<std::string> filters = codec_filter_names(dict);
  for (const std::string& f : filters) {
    // These filters are not decoded on this path. The bilevel ones have their own in
    // decode_bilevel_image_xobject.
    if (f == "Crypt" || f == "JPXDecode" || f == "JBIG2Decode" || f == "CCITTFaxDecode") return std::nullopt;
  }
  const bool dct =
      std::any_of(filters.begin(), filters.end(), [](const std::string& f) { return f == "DCTDecode" || f == "DCT"; });
  if (dct) {
    // The compressed bytes go straight to the JPEG decoder, so no other filter may stand around
    // them. A stencil mask has one bit per pixel, which JPEG does not produce.
    if (filters.size() != 1 || image_mask) return std::nullopt;
    auto components = color_space_components(model, dict.get("ColorSpace"));
    // Four-component images are refused, as only gray and RGB output is asked for below.
    if (!components || *components == 4) return std::nullopt;
    const JpegPixels output = *components == 1 ? JpegPixels::gray : JpegPixels::rgb;
    auto decoded = decode_jpeg(image.content, output, kMaxDecodedImagePixels);
    if (!decoded) return std::nullopt;
    const uint64_t out_components = *components == 1 ? 1 : 3;
    // The JPEG carries its own size. If it differs from the dictionary, the samples would not fit
    // the width and height reported to the caller.
    if (decoded->width != width || decoded->height != height) return std::nullopt;
    // Also refuses a colour space that does not fit the output: a DeviceN space with 2 colorants
    // asks for RGB here, and three samples per pixel cannot match 2 x width x height.
    if (decoded->samples.size() != *components * width * height) return std::nullopt;
    DecodedImage out;
    out.samples = std::move(decoded->samples);
    out.width = width;
    out.height = height;
    out.components = out_components;
    out.from_jpeg = true;
    out.image_mask = false;
    out.bits_per_component = 8;
    return out;
  }

  DecodedImage out;
  out.width = width;
  out.height = height;
  out.image_mask = image_mask;
  // A stencil mask is one bit per pixel by definition, so its /BitsPerComponent and /ColorSpace
  // are not consulted.
  if (image_mask) {
    out.components = 1;
    out.bits_per_component = 1;
  } else {
    // An absent entry counts as 8 bits, but one that is present and not a number becomes 0 and is
    // refused below.
    uint64_t bits = 8;
    if (const Object* b = dict.get("BitsPerComponent")) {
      const Object& bv = model::resolve_reference(model, *b);
      bits = 0;
      if (auto i = bv.as_integer()) {
        // Clamped before the cast to keep the value in range; 300 becomes 255, which the list of
        // allowed depths refuses.
        bits = static_cast<uint64_t>(std::clamp<int64_t>(*i, 0, 255));
      } else if (auto r = bv.as_real(); r && std::isfinite(*r)) {
        bits = static_cast<uint64_t>(std::clamp(*r, 0.0f, 255.0f));
      }
    }
    auto components = color_space_components(model, dict.get("ColorSpace"));
    if (!components) return std::nullopt;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;
    out.components = *components;
    out.bits_per_component = static_cast<uint8_t>(bits);
  }
  // Must follow the choice of components and depth, from which image_row_bytes computes the row.
  const uint64_t needed = image_row_bytes(out) * height;
  if (filters.empty()) {
    out.samples = image.content;
  } else {
    // The limit lets the largest image through whole while still bounding
    // what a hostile filter chain can expand to.
    const size_t limit = std::max<size_t>(model::kMaxDecodedSize, static_cast<size_t>(needed) + 4096);
    auto decoded = model::decode_stream(image, limit);
    if (!decoded) return std::nullopt;
    out.samples = std::move(*decoded);
  }
  // Short data is refused, so readers can index every row. Extra bytes at the end are kept, and
  // store_image_pixels cuts them off.
  if (out.samples.size() < needed) return std::nullopt;
  return out;
}

// Builds a new image stream on a copy of `source`, so entries not touched here, such as
// /ColorSpace, carry over and have to suit the samples. Gray or RGB samples of 8 bits become a
// JPEG when allowed; the rest is stored without loss.
std::optional<model::Stream> store_image_pixels(const model::Dictionary& source, const DecodedImage& image,
                                                bool allow_jpeg, uint8_t quality) {
  model::Dictionary dict = source;
  // These entries describe the old encoding. Left in place, they would make a reader decode the
  // new bytes with the wrong filter or length.
  dict.remove("Filter");
  dict.remove("DecodeParms");
  dict.remove("Length");
  dict.set("Width", Object::integer(static_cast<int64_t>(image.width)));
  dict.set("Height", Object::integer(static_cast<int64_t>(image.height)));
  // A mask keeps whatever depth entry the source had.
  if (!image.image_mask) dict.set("BitsPerComponent", Object::integer(image.bits_per_component));

  if (allow_jpeg && image.bits_per_component == 8 && (image.components == 1 || image.components == 3) &&
      !image.image_mask) {
    // JPEG stores each side in 16 bits. A larger image gives no result here rather than falling
    // back to the lossless form.
    if (image.width > 65535 || image.height > 65535) return std::nullopt;
    // At 8 bits a row needs no padding, so the count is simply width x height x components. The
    // span below passes exactly that many samples, without a surplus tail.
    const size_t count = static_cast<size_t>(image.width * image.height * image.components);
    if (image.samples.size() < count) return std::nullopt;
    auto jpeg = encode_jpeg(std::span<const uint8_t>(image.samples.data(), count), static_cast<uint32_t>(image.width),
                            static_cast<uint32_t>(image.height),
                            image.components == 1 ? JpegPixels::gray : JpegPixels::rgb, quality);
    if (!jpeg) return std::nullopt;
    dict.set("Filter", Object::name("DCTDecode"));
    // The stream now has a /Filter, so no later compression pass touches it.
    return model::new_stream(std::move(dict), std::move(*jpeg));
  }

  const uint64_t needed = image_row_bytes(image) * image.height;
  if (image.samples.size() < needed) return std::nullopt;
  // Copies only the rows the image needs, leaving out trailing bytes that the decoder may have
  // kept.
  std::vector<uint8_t> data(image.samples.begin(), image.samples.begin() + static_cast<std::ptrdiff_t>(needed));
  model::Stream stream = model::new_stream(std::move(dict), std::move(data));
  model::compress_stream(stream);
  return stream;
}

}  // namespace qv

namespace qv {

namespace {

// Whether the filters end in a bilevel one that PDFium decodes, with none
// before it that has to come last or that our reading cannot undo.
bool bilevel_filters_decodable(const std::vector<std::string>& filters) {
  // The bilevel filter must be the last to be undone, as its output is the samples: [FlateDecode
  // CCITTFaxDecode] passes, [CCITTFaxDecode FlateDecode] does not.
  if (filters.empty()) return false;
  const std::string& last = filters.back();
  if (last != "JBIG2Decode" && last != "CCITTFaxDecode" && last != "CCF") return false;
  // The bound `i + 1` leaves out the last filter, which was checked above. It also avoids
  // subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < filters.size(); ++i) {
    const std::string& f = filters[i];
    if (f == "Crypt" || f == "JPXDecode" || f == "JBIG2Decode" || f == "CCITTFaxDecode" || f == "CCF" ||
        f == "DCTDecode" || f == "DCT") {
      return false;
    }
  }
  return true;
}

// A one-page document that draws the image alone, as one bit of
// DeviceGray with the default decode array and no masks: PDFium then puts
// out black for each 0 the filters produce and white for each 1, whatever
// the image's own /Decode, /ImageMask and colour space say.
std::optional<std::vector<uint8_t>> bilevel_probe_document(const model::ObjectModel& model,
                                                           const model::Stream& image, uint64_t width,
                                                           uint64_t height) {
  // Expects an image with a /Filter, which is dereferenced below without a test;
  // bilevel_filters_decodable has refused images without one by then.
  const model::Dictionary& dict = image.dict;
  model::ObjectModel page_doc;
  model::Dictionary image_dict{{"Type", Object::name("XObject")},
                               {"Subtype", Object::name("Image")},
                               {"Width", Object::integer(static_cast<int64_t>(width))},
                               {"Height", Object::integer(static_cast<int64_t>(height))},
                               {"ColorSpace", Object::name("DeviceGray")},
                               {"BitsPerComponent", Object::integer(1)}};
  image_dict.set("Filter", *dict.get("Filter"));
  if (const Object* parms = dict.get("DecodeParms")) {
    Object copied = codec_bilevel_parms(model, *parms, page_doc);
    if (!copied.is_null()) image_dict.set("DecodeParms", std::move(copied));
  }
  // The compressed bytes are copied unchanged under the original filters, so the decoding is left
  // to PDFium.
  const model::ObjectId image_id = page_doc.add_object(model::new_stream(std::move(image_dict), image.content));
  // The image covers a one-point page. That size does not matter, because the bitmap is later
  // taken from the image object and not from a rendered page.
  const std::string draw = "q 1 0 0 1 0 0 cm /I Do Q";
  const model::ObjectId content_id =
      page_doc.add_object(model::new_stream({}, std::vector<uint8_t>(draw.begin(), draw.end())));
  const model::ObjectId catalog_id = page_doc.add_object(Object());
  // Added empty to obtain an id first: the page names its parent and the parent lists the page, so
  // one of them has to be filled in afterwards.
  const model::ObjectId pages_id = page_doc.add_object(Object());
  model::Array box;
  for (int v : {0, 0, 1, 1}) box.items.push_back(Object::integer(v));
  const model::ObjectId page_id = page_doc.add_object(Object(model::Dictionary{
      {"Type", Object::name("Page")},
      {"Parent", Object::reference(pages_id)},
      {"MediaBox", Object(std::move(box))},
      {"Resources", Object(model::Dictionary{
                        {"XObject", Object(model::Dictionary{{"I", Object::reference(image_id)}})}})},
      {"Contents", Object::reference(content_id)}}));
  model::Array kids;
  kids.items.push_back(Object::reference(page_id));
  page_doc.set_object(pages_id, Object(model::Dictionary{{"Type", Object::name("Pages")},
                                                         {"Kids", Object(std::move(kids))},
                                                         {"Count", Object::integer(1)}}));
  page_doc.set_object(catalog_id, Object(model::Dictionary{{"Type", Object::name("Catalog")},
                                                           {"Pages", Object::reference(pages_id)}}));
  page_doc.trailer.set("Root", Object::reference(catalog_id));
  auto bytes = model::write_pdf(page_doc);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The image's samples, one bit each, from the bitmap PDFium drew: a bit is
// set where the level is light.
void bilevel_samples_from_bitmap(const uint8_t* buffer, int stride, int pixel_bytes, DecodedImage& out) {
  const uint64_t row_bytes = image_row_bytes(out);
  // All bits start at 0, so the loop only has to set the light ones.
  out.samples.assign(row_bytes * out.height, 0);
  for (uint64_t y = 0; y < out.height; ++y) {
    // The bitmap's stride can be larger than its pixels need, so source lines step by stride and
    // output rows by row_bytes.
    const uint8_t* line = buffer + y * static_cast<uint64_t>(stride);
    uint8_t* row = out.samples.data() + y * row_bytes;
    for (uint64_t x = 0; x < out.width; ++x) {
      // The green channel of a colour bitmap, the one channel of a gray one.
      const uint8_t level = line[x * static_cast<uint64_t>(pixel_bytes) + (pixel_bytes > 1 ? 1 : 0)];
      // The leftmost pixel is the highest bit. Pixel 10 goes to byte 1 with mask 0x80 >> 2, which
      // is 0x20.
      if (level >= 128) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
    }
  }
}

}  // namespace

std::optional<DecodedImage> decode_bilevel_image_xobject(const model::ObjectModel& model, const model::Stream& image) {
  const model::Dictionary& dict = image.dict;
  const uint64_t width = codec_count_value(model, dict.get("Width"));
  const uint64_t height = codec_count_value(model, dict.get("Height"));
  // The single sides are tested before the product, which keeps the multiplication from
  // overflowing.
  if (width == 0 || height == 0 || width > kMaxDecodedImagePixels || height > kMaxDecodedImagePixels ||
      width * height > kMaxDecodedImagePixels) {
    return std::nullopt;
  }
  // Without a loaded PDFium there is no decoder for these filters, so this comes before the work
  // of building the document.
  if (!pdfium::api_ready()) return std::nullopt;
  if (!bilevel_filters_decodable(codec_filter_names(dict))) return std::nullopt;
  bool image_mask = false;
  if (const Object* m = dict.get("ImageMask")) image_mask = m->as_bool().value_or(false);
  if (!image_mask) {
    // The result always has one component of one bit, so an image that declares anything else is
    // refused. Stencil masks skip this test, as they have no colour space.
    if (color_space_components(model, dict.get("ColorSpace")) != uint64_t{1}) return std::nullopt;
    if (const Object* b = dict.get("BitsPerComponent")) {
      // An absent depth is accepted. A value that is not a number compares unequal to 1 and is
      // refused.
      if (model::resolve_reference(model, *b).as_number() != 1.0f) return std::nullopt;
    }
  }
  auto bytes = bilevel_probe_document(model, image, width, height);
  if (!bytes) return std::nullopt;

  const pdfium::Api& a = pdfium::api();
  // Taken before the first PDFium call below and declared ahead of the handles. Locals are
  // destroyed in reverse order, so bitmap, page and document are closed while the hold still
  // lasts.
  auto hold = pdfium::hold_api_calls();
  // Declared before the document, which reads them while it is open.
  const std::vector<uint8_t> file = std::move(*bytes);
  pdfium::RawDocument doc(a.FPDF_LoadMemDocument64(file.data(), file.size(), nullptr));
  if (!doc) return std::nullopt;
  pdfium::Page page(a.FPDF_LoadPage(doc.get(), 0));
  // The page was written with a single image, so another count or type means that PDFium did not
  // read it as intended.
  if (!page || a.FPDFPage_CountObjects(page.get()) != 1) return std::nullopt;
  FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(page.get(), 0);
  if (!object || a.FPDFPageObj_GetType(object) != pdfium::kPageObjectImage) return std::nullopt;
  pdfium::Bitmap bitmap(a.FPDFImageObj_GetBitmap(object));
  if (!bitmap) return std::nullopt;
  const int format = a.FPDFBitmap_GetFormat(bitmap.get());
  // The pixel size in bytes; 0 marks a format that the copy loop cannot read and is refused below.
  const int pixel_bytes = format == pdfium::kBitmapGray  ? 1
                          : format == pdfium::kBitmapBGR ? 3
                          : format == pdfium::kBitmapBGRx || format == pdfium::kBitmapBGRA ? 4
                                                                                           : 0;
  const auto* buffer = static_cast<const uint8_t*>(a.FPDFBitmap_GetBuffer(bitmap.get()));
  const int stride = a.FPDFBitmap_GetStride(bitmap.get());
  // The bitmap must match the declared size pixel for pixel, or the copy would read past its end
  // or shift the image. The stride test also refuses a negative stride.
  if (pixel_bytes == 0 || !buffer || static_cast<uint64_t>(a.FPDFBitmap_GetWidth(bitmap.get())) != width ||
      static_cast<uint64_t>(a.FPDFBitmap_GetHeight(bitmap.get())) != height ||
      stride < static_cast<int64_t>(width) * pixel_bytes) {
    return std::nullopt;
  }

  DecodedImage out;
  out.width = width;
  out.height = height;
  out.components = 1;
  out.bits_per_component = 1;
  // Carried along so that store_image_pixels still writes a stencil mask as one.
  out.image_mask = image_mask;
  bilevel_samples_from_bitmap(buffer, stride, pixel_bytes, out);
  return out;
}

}  // namespace qv
