#include "pdf/view/lone_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/fresh_memory.h"
#include "base/jpeg_codec.h"
#include "base/matrix.h"
#include "pdf/model/filters.h"
#include "pdf/model/lazy_file.h"
#include "pdf/text/page_geometry.h"

namespace qv {

struct LoneImageFile::Parts {
  pdfium::FileBytes::Piece bytes;
  model::LazyFile file;
  model::PageTree tree;
};

LoneImageFile::LoneImageFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
LoneImageFile::~LoneImageFile() = default;

std::unique_ptr<LoneImageFile> LoneImageFile::open(const pdfium::FileBytes& bytes) {
  // A file with updates appended is held in pieces: drawn as PDFium draws it.
  if (bytes.pieces().size() != 1 || !bytes.pieces()[0]) return nullptr;
  pdfium::FileBytes::Piece piece = bytes.pieces()[0];
  std::optional<model::LazyFile> file = model::LazyFile::open(std::span<const uint8_t>(*piece), piece);
  if (!file) return nullptr;
  std::optional<model::PageTree> tree = model::read_page_tree(*file);
  // A page that inherits its resources from a node is left to PDFium, as is
  // a tree other readers may walk otherwise.
  if (!tree || file->failed() || !tree->regular || tree->inner_nodes_pass_entries) return nullptr;
  auto parts = std::make_unique<Parts>(Parts{std::move(piece), std::move(*file), std::move(*tree)});
  return std::unique_ptr<LoneImageFile>(new LoneImageFile(std::move(parts)));
}

namespace {

using model::Object;

// The entry's value, its reference followed once (a stream with its
// dictionary alone); none when absent or when it does not read.
std::optional<Object> entry(model::LazyFile& file, const model::Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  if (!value) return std::nullopt;
  if (auto id = value->as_reference()) return file.read(*id, false);
  return *value;
}

bool absent_or_null(model::LazyFile& file, const model::Dictionary& dict, std::string_view key) {
  auto value = entry(file, dict, key);
  return !value || value->is_null();
}

// Colour components of the picture's colour space when it is plainly grey
// or RGB; 0 otherwise (named spaces, Indexed, Lab, CMYK, separations).
uint32_t plain_components(model::LazyFile& file, const Object& space) {
  if (space.is_name("DeviceGray")) return 1;
  if (space.is_name("DeviceRGB")) return 3;
  const model::Array* array = space.as_array();
  if (!array || array->items.size() != 2) return 0;
  const Object& family = array->items[0];
  if (family.is_name("CalGray")) return 1;
  if (family.is_name("CalRGB")) return 3;
  if (!family.is_name("ICCBased")) return 0;
  auto id = array->items[1].as_reference();
  std::optional<Object> profile = id ? file.read(*id, false) : std::nullopt;
  const model::Stream* stream = profile ? profile->as_stream() : nullptr;
  const Object* n = stream ? stream->dict.get("N") : nullptr;
  const auto count = n ? n->as_integer() : std::nullopt;
  return count == 1 ? 1 : count == 3 ? 3 : 0;
}

}  // namespace

std::optional<LoneImageFile::Image> LoneImageFile::image(uint32_t page) {
  model::LazyFile& file = parts_->file;
  if (page >= parts_->tree.pages.size()) return std::nullopt;
  const model::Dictionary& dict = parts_->tree.pages[page].dict;
  // Annotations are drawn over the page.
  if (auto annots = entry(file, dict, "Annots"); annots && !annots->is_null()) {
    const model::Array* list = annots->as_array();
    if (!list || !list->items.empty()) return std::nullopt;
  }
  auto resources = entry(file, dict, "Resources");
  const model::Dictionary* res = resources ? resources->as_dict() : nullptr;
  if (!res) return std::nullopt;
  auto xobjects = entry(file, *res, "XObject");
  const model::Dictionary* names = xobjects ? xobjects->as_dict() : nullptr;
  if (!names || names->size() != 1) return std::nullopt;
  auto id = names->begin()->second.as_reference();
  if (!id) return std::nullopt;
  std::span<const uint8_t> stored;
  std::optional<Object> object = file.read(*id, false, &stored);
  const model::Stream* stream = object ? object->as_stream() : nullptr;
  if (!stream || file.failed()) return std::nullopt;
  const model::Dictionary& image = stream->dict;
  if (const Object* subtype = image.get("Subtype"); !subtype || !subtype->is_name("Image")) return std::nullopt;
  // Masks, decode arrays and stencils change what is drawn of the samples.
  for (const char* key : {"Mask", "SMask", "Decode"}) {
    if (!absent_or_null(file, image, key)) return std::nullopt;
  }
  if (auto stencil = entry(file, image, "ImageMask"); stencil && stencil->as_bool().value_or(false)) {
    return std::nullopt;
  }
  if (auto in_data = entry(file, image, "SMaskInData"); in_data && in_data->as_integer().value_or(0) != 0) {
    return std::nullopt;
  }
  auto bits = entry(file, image, "BitsPerComponent");
  auto width = entry(file, image, "Width");
  auto height = entry(file, image, "Height");
  auto space = entry(file, image, "ColorSpace");
  if (!bits || bits->as_integer() != 8 || !width || !height || !space) return std::nullopt;
  const int64_t w = width->as_integer().value_or(0), h = height->as_integer().value_or(0);
  if (w < 1 || h < 1 || w > 100'000 || h > 100'000) return std::nullopt;
  Image out;
  out.width = uint32_t(w);
  out.height = uint32_t(h);
  out.components = plain_components(file, *space);
  if (out.components == 0) return std::nullopt;
  // The samples are inflated whole into memory of their declared size: a
  // picture larger than any page may decode is left to PDFium's drawing,
  // which works through it in bands.
  constexpr uint64_t kMaxSampleBytes = uint64_t{256} << 20;
  if (uint64_t(w) * uint64_t(h) * out.components > kMaxSampleBytes) return std::nullopt;
  if (auto filter = entry(file, image, "Filter"); filter && !filter->is_null()) {
    const Object* name = &*filter;
    if (const model::Array* chain = filter->as_array()) {
      if (chain->items.size() != 1) return std::nullopt;
      name = &chain->items[0];
    }
    if (name->is_name("DCTDecode")) {
      out.jpeg = true;
    } else if (name->is_name("FlateDecode")) {
      out.flate = true;
      auto parms = entry(file, image, "DecodeParms");
      if (parms && parms->as_array()) {
        const model::Array& list = *parms->as_array();
        if (list.items.size() != 1) return std::nullopt;
        const Object& only = list.items[0];
        parms = only.as_reference() ? file.read(*only.as_reference(), false) : std::optional<Object>(only);
      }
      if (parms && !parms->is_null() && !parms->as_dict()) return std::nullopt;
      if (parms) out.parms = std::move(*parms);
    } else {
      return std::nullopt;
    }
  }
  out.stored_size = stored.size();
  return out;
}

namespace {

// The Flate samples, inflated at once into their final room and their PNG
// predictors undone in place: the object model's general decoder copies
// and clears its buffers as they grow, which for a scan's 26 MB of rows
// costs more than PDFium's drawing. Only the plain cases: no predictor, or
// PNG predictors over 8-bit samples of the image's own width and colours.
// The samples are the first `wanted` bytes of `room`.
bool inflate_samples(std::span<const uint8_t> raw, const LoneImageFile::Image& info, size_t wanted,
                     std::vector<uint8_t>& room) {
  int64_t predictor = 1;
  if (const model::Dictionary* parms = info.parms.as_dict()) {
    auto number = [&](const char* key, int64_t fallback) {
      const Object* v = parms->get(key);
      return v ? v->as_integer().value_or(-1) : fallback;
    };
    predictor = number("Predictor", 1);
    if (predictor >= 10 && (number("Colors", 1) != info.components || number("BitsPerComponent", 8) != 8 ||
                            number("Columns", 1) != info.width)) {
      return false;
    }
    if (predictor != 1 && predictor < 10) return false;
  }
  const size_t row = size_t(info.width) * info.components;
  const bool png = predictor >= 10;
  const size_t inflated = png ? (row + 1) * info.height : wanted;
  // Grown only: a page of the size seen before takes the same memory.
  if (room.size() < inflated) resize_fresh(room, inflated);
  const std::span<uint8_t> rows(room.data(), inflated);
  if (!model::inflate_known_size(raw, rows)) return false;
  if (!png) return true;
  const std::optional<size_t> samples = model::undo_png_rows(rows, row, info.components);
  return samples && *samples >= wanted;
}

// The grey samples of the picture, one byte a pixel, rows top to bottom,
// in `buffers`.
std::optional<std::span<const uint8_t>> picture_grey(const pdfium::Api& a, FPDF_PAGEOBJECT object,
                                                     const LoneImageFile::Image& info, LoneImageBuffers& buffers) {
  const size_t pixels = size_t(info.width) * info.height;
  const size_t wanted = pixels * info.components;
  // The stored bytes, as the file holds them (their size checked before).
  std::vector<uint8_t>& raw = buffers.stored;
  if (raw.size() < info.stored_size) resize_fresh(raw, info.stored_size);
  const std::span<uint8_t> stored(raw.data(), info.stored_size);
  if (stored.empty() ||
      a.FPDFImageObj_GetImageDataRaw(object, stored.data(), (unsigned long)stored.size()) != stored.size()) {
    return std::nullopt;
  }
  std::vector<uint8_t>& data = buffers.samples;
  if (info.jpeg) {
    auto decoded = decode_jpeg(stored, JpegPixels::gray, pixels);
    if (!decoded || decoded->width != info.width || decoded->height != info.height) return std::nullopt;
    data = std::move(decoded->samples);
    if (data.size() < pixels) return std::nullopt;
    return std::span<const uint8_t>(data.data(), pixels);
  }
  std::span<const uint8_t> samples = stored;
  if (info.flate) {
    if (!inflate_samples(stored, info, wanted, data)) return std::nullopt;
    samples = std::span<const uint8_t>(data.data(), wanted);
  }
  if (samples.size() < wanted) return std::nullopt;
  if (info.components == 1) return samples.first(pixels);
  // Luma in 1/256ths, as make_grey weighs a drawn page; written over the
  // front of the samples, each pixel after its colours are read.
  if (!info.flate) {
    data.assign(samples.begin(), samples.begin() + std::ptrdiff_t(wanted));
  }
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = data.data() + i * 3;
    data[i] = uint8_t((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
  }
  return std::span<const uint8_t>(data.data(), pixels);
}

// Where each output sample of an axis takes its input from: the first
// input sample, and the share of each input sample it averages.
struct AxisSpans {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<float> weights;  // count[k] weights per output k, in order
  std::vector<size_t> at;      // where output k's weights begin
};

// `in` samples averaged down to `out` (in >= out): output k covers the
// input interval [k·r, (k+1)·r) with r = in / out, each input sample
// weighed by how much of it lies inside.
AxisSpans area_spans(uint32_t in, uint32_t out) {
  AxisSpans s;
  s.first.resize(out);
  s.count.resize(out);
  s.at.resize(out);
  const double r = double(in) / double(out);
  for (uint32_t k = 0; k < out; ++k) {
    const double lo = k * r, hi = std::min(double(in), (k + 1) * r);
    const uint32_t first = uint32_t(lo);
    const uint32_t last = std::min(in - 1, uint32_t(std::ceil(hi) - 1));
    s.first[k] = first;
    s.count[k] = last - first + 1;
    s.at[k] = s.weights.size();
    for (uint32_t i = first; i <= last; ++i) {
      const double cover = std::min(hi, double(i + 1)) - std::max(lo, double(i));
      s.weights.push_back(float(std::max(0.0, cover) / r));
    }
  }
  return s;
}

// The picture read at (x, y) of its turned frame: source index base + x·sx + y·sy.
struct Frame {
  const uint8_t* pixels = nullptr;
  int64_t base = 0, sx = 1, sy = 0;
  uint32_t width = 0, height = 0;  // of the turned frame
};

// The frame averaged down into a `dw` × `dh` window of `dst` (row stride
// `stride`): rows first, into one row of sums at a time.
void area_scale(const Frame& f, uint8_t* dst, size_t stride, uint32_t dw, uint32_t dh) {
  const AxisSpans xs = area_spans(f.width, dw);
  const AxisSpans ys = area_spans(f.height, dh);
  std::vector<float> row(f.width);
  for (uint32_t k = 0; k < dh; ++k) {
    std::fill(row.begin(), row.end(), 0.0f);
    for (uint32_t n = 0; n < ys.count[k]; ++n) {
      const float w = ys.weights[ys.at[k] + n];
      const int64_t line = f.base + int64_t(ys.first[k] + n) * f.sy;
      if (f.sx == 1) {
        const uint8_t* p = f.pixels + line;
        for (uint32_t x = 0; x < f.width; ++x) row[x] += w * float(p[x]);
      } else {
        for (uint32_t x = 0; x < f.width; ++x) row[x] += w * float(f.pixels[line + int64_t(x) * f.sx]);
      }
    }
    uint8_t* out = dst + size_t(k) * stride;
    for (uint32_t j = 0; j < dw; ++j) {
      float sum = 0;
      const float* w = xs.weights.data() + xs.at[j];
      const float* v = row.data() + xs.first[j];
      for (uint32_t n = 0; n < xs.count[j]; ++n) sum += w[n] * v[n];
      out[j] = uint8_t(std::clamp(sum + 0.5f, 0.0f, 255.0f));
    }
  }
}

bool along(float main, float across) { return std::fabs(main) > 0 && std::fabs(across) <= 1e-3f * std::fabs(main); }

}  // namespace

bool draw_lone_image_grey(const pdfium::Api& a, FPDF_PAGE page, LoneImageFile& file, uint32_t index, int width,
                          int height, float scale, BgraImage& out, LoneImageBuffers& buffers) {
  if (width < 1 || height < 1 || a.FPDFPage_CountObjects(page) != 1) return false;
  FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(page, 0);
  if (!object || a.FPDFPageObj_GetType(object) != pdfium::kPageObjectImage) return false;
  if (a.FPDFPageObj_HasTransparency(object)) return false;
  if (FPDF_CLIPPATH clip = a.FPDFPageObj_GetClipPath(object); clip && a.FPDFClipPath_CountPaths(clip) > 0) {
    return false;
  }
  const auto info = file.image(index);
  if (!info) return false;
  // The image PDFium holds is the one the file's resources name: the same
  // stored bytes and size.
  FPDF_IMAGEOBJ_METADATA meta{};
  if (!a.FPDFImageObj_GetImageMetadata(object, page, &meta) || meta.width != info->width ||
      meta.height != info->height || a.FPDFImageObj_GetImageDataRaw(object, nullptr, 0) != info->stored_size) {
    return false;
  }
  FS_MATRIX m{};
  if (!a.FPDFPageObj_GetMatrix(object, &m)) return false;
  Matrix view;
  {
    // The page's map to view points, as the text layer places words by it.
    pdfium::ThreadApi on_this(a);
    view = page_view_matrix(page);
  }
  // The picture's corners in pixels of the drawing: its first row lies at
  // the top of the image space (v = 1).
  auto device = [&](float u, float v) {
    const float x = m.a * u + m.c * v + m.e, y = m.b * u + m.d * v + m.f;
    const MatrixPoint p = apply_matrix(view, x, y);
    return MatrixPoint{p.x * scale, p.y * scale};
  };
  const MatrixPoint origin = device(0, 1), row_end = device(1, 1), column_end = device(0, 0);
  const float rx = row_end.x - origin.x, ry = row_end.y - origin.y;
  const float cx = column_end.x - origin.x, cy = column_end.y - origin.y;
  const bool upright = along(rx, ry) && along(cy, cx);
  const bool turned = along(ry, rx) && along(cx, cy);
  if (!upright && !turned) return false;
  const float left = std::min({origin.x, row_end.x, column_end.x, origin.x + rx + cx});
  const float right = std::max({origin.x, row_end.x, column_end.x, origin.x + rx + cx});
  const float top = std::min({origin.y, row_end.y, column_end.y, origin.y + ry + cy});
  const float bottom = std::max({origin.y, row_end.y, column_end.y, origin.y + ry + cy});
  long x0 = std::lround(left), x1 = std::lround(right), y0 = std::lround(top), y1 = std::lround(bottom);
  // A picture reaching past the page by more than rounding is cut there:
  // left to PDFium.
  if (x0 < -1 || y0 < -1 || x1 > width + 1 || y1 > height + 1) return false;
  x0 = std::max(0L, x0), y0 = std::max(0L, y0), x1 = std::min(long(width), x1), y1 = std::min(long(height), y1);
  if (x1 <= x0 || y1 <= y0) return false;

  // The picture turned to the page's frame: x along the drawing's x.
  const int64_t w = info->width, h = info->height;
  Frame f;
  if (upright) {
    f.width = info->width, f.height = info->height;
    const bool flip_x = rx < 0, flip_y = cy < 0;
    f.sx = flip_x ? -1 : 1;
    f.sy = flip_y ? -w : w;
    f.base = (flip_x ? w - 1 : 0) + (flip_y ? (h - 1) * w : 0);
  } else {
    // Rows run down the drawing, columns across it.
    f.width = info->height, f.height = info->width;
    const bool flip_x = cx < 0, flip_y = ry < 0;
    f.sx = flip_x ? -w : w;
    f.sy = flip_y ? -1 : 1;
    f.base = (flip_x ? (h - 1) * w : 0) + (flip_y ? w - 1 : 0);
  }
  const uint32_t dw = uint32_t(x1 - x0), dh = uint32_t(y1 - y0);
  // A coarser picture is enlarged by PDFium, whose smoothing a reader of
  // small text is better served by.
  if (f.width < dw || f.height < dh) return false;
  auto grey = picture_grey(a, object, *info, buffers);
  if (!grey) return false;
  f.pixels = grey->data();

  out.width = uint32_t(width);
  out.height = uint32_t(height);
  out.grey = true;
  resize_fresh(out.pixels, size_t(width) * size_t(height));
  std::fill(out.pixels.begin(), out.pixels.end(), uint8_t(255));
  area_scale(f, out.pixels.data() + size_t(y0) * size_t(width) + size_t(x0), size_t(width), dw, dh);
  return true;
}

}  // namespace qv
