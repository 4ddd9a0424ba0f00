#pragma once
// A scanner's page drawn grey without PDFium drawing it: a page that shows
// nothing but one opaque image, upright or turned by quarter turns, is that
// image's pixels scaled down onto white. PDFium draws such a page by
// decoding the picture into a cached colour bitmap, copying it, stretching
// it and compositing it, each into fresh memory: about half a second of
// CPU for an A4 page at 300 dpi, most of the work of recognising a scan
// outside the recogniser. Here the picture is decoded once (PDFium's
// filters, or our JPEG decoder) and averaged down in one pass.
//
// For readers of the page's text (recognition): the pixels are not the
// ones PDFium draws, only close to them. Every page that does not plainly
// qualify (other content, annotations, masks, a decode array, a clip, an
// unusual colour space or filter, a picture coarser than the drawing) is
// left to PDFium.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pdf/model/object.h"
#include "pdf/pdfium/file_bytes.h"
#include "pdf/pdfium/library.h"
#include "pdf/view/rasterize.h"

namespace qv {

// What the file says of its pages' pictures, read object by object from
// the bytes once per document (the dictionaries PDFium does not show: masks,
// decode arrays, annotations).
class LoneImageFile {
 public:
  ~LoneImageFile();
  // None where the file does not read straight (encrypted, a damaged
  // cross-reference, a page tree whose pages inherit entries).
  static std::unique_ptr<LoneImageFile> open(const pdfium::FileBytes& bytes);

  // The stored size of the one image the page's resources hold, when the
  // page and that image qualify as a scan; none otherwise.
  struct Image {
    uint32_t width = 0, height = 0;
    uint32_t components = 0;  // 1 grey, 3 RGB
    bool jpeg = false;        // DCTDecode alone
    bool flate = false;       // FlateDecode alone, with `parms`
    model::Object parms;      // the Flate filter's parameters (a predictor)
    uint64_t stored_size = 0;
  };
  std::optional<Image> image(uint32_t page);

 private:
  struct Parts;
  explicit LoneImageFile(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// Memory a drawing works in, kept from page to page by whoever draws many:
// a scan's samples are megabytes, and fresh memory of that size costs more
// in page faults than decoding into it does.
struct LoneImageBuffers {
  std::vector<uint8_t> stored;   // the picture's bytes as the file holds them
  std::vector<uint8_t> samples;  // decoded
};

// Draws the loaded page grey at `scale` into `out` (its buffer used again)
// as PDFium would place it, when the page is a lone image that `file`
// vouches for and whose picture is at least as fine as the drawing; false
// (and `out` unspecified) where PDFium must draw it.
bool draw_lone_image_grey(const pdfium::Api& a, FPDF_PAGE page, LoneImageFile& file, uint32_t index, int width,
                          int height, float scale, BgraImage& out, LoneImageBuffers& buffers);

}  // namespace qv
