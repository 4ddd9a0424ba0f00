/*
 * Turns a loaded picture into a PDFium image page object. new_image_object creates the empty
 * object and hands it to fill_jpeg or fill_rgba, depending on which form the variant holds. JPEG
 * bytes travel still encoded through a read callback, while RGBA samples are repacked into a
 * buffer that a PDFium bitmap wraps. A failure comes back as an AppError built from the name of a
 * PDFium call.
 */
#include "pdf/images/image_object.h"

#include <cstring>
#include <limits>

#include "pdf/pdfium/error.h"

namespace qv {

namespace {

AppError pdfium_failure(std::string_view call) {
  return app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed(call));
}

// The file access PDFium reads the JPEG through: a private copy of the bytes.
struct JpegReader {
  std::vector<uint8_t> bytes;
};

int read_jpeg_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const auto* reader = static_cast<const JpegReader*>(param);
  // The first test keeps the subtraction in the second from wrapping. With 100 bytes held,
  // position 90 and size 20 is refused because 20 > 10. Returning 0 tells PDFium that the read
  // failed.
  if (position > reader->bytes.size() || size > reader->bytes.size() - position) return 0;
  std::memcpy(buffer, reader->bytes.data() + position, size);
  return 1;
}

Status fill_jpeg(FPDF_PAGEOBJECT object, const LoadedImage::Jpeg& jpeg) {
  if (jpeg.bytes.size() > std::numeric_limits<unsigned long>::max()) {
    return std::unexpected(pdfium_failure("FPDFImageObj_LoadJpegFileInline"));
  }
  JpegReader reader{jpeg.bytes};
  // The record points at the local reader. The inline variant of the call takes in the data before
  // it returns, so neither has to live longer.
  FPDF_FILEACCESS access{static_cast<unsigned long>(reader.bytes.size()), &read_jpeg_block, &reader};
  if (!pdfium::api().FPDFImageObj_LoadJpegFileInline(nullptr, 0, object, &access)) {
    return std::unexpected(pdfium_failure("FPDFImageObj_LoadJpegFileInline"));
  }
  return {};
}

Status fill_rgba(FPDF_PAGEOBJECT object, const LoadedImage::Rgba& rgba) {
  constexpr uint64_t kIntMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // The copy loop indexes by width and height alone, so a shorter pixel buffer would be read past
  // its end.
  if (rgba.pixels.size() < uint64_t(rgba.width) * rgba.height * 4) {
    return std::unexpected(pdfium_failure("FPDFBitmap_CreateEx"));
  }
  // PDFium gives a bitmap with an alpha channel a soft mask, even one that
  // masks nothing: an opaque picture goes in without one.
  bool opaque = true;
  for (size_t i = 3; opaque && i < rgba.pixels.size(); i += 4) opaque = rgba.pixels[i] == 255;
  const uint64_t bytes_per_pixel = opaque ? 3 : 4;
  // Rows are padded to a multiple of 4 bytes: an opaque row of 5 pixels has 15 bytes and gets a
  // stride of 16.
  const uint64_t stride = (uint64_t(rgba.width) * bytes_per_pixel + 3) / 4 * 4;
  // PDFium takes these sizes as int, so they must fit before the casts below.
  if (rgba.width > kIntMax || rgba.height > kIntMax || stride > kIntMax || stride * rgba.height > kIntMax) {
    return std::unexpected(pdfium_failure("FPDFBitmap_CreateEx"));
  }
  std::vector<uint8_t> bgr(static_cast<size_t>(stride * rgba.height));
  for (uint32_t y = 0; y < rgba.height; ++y) {
    const uint8_t* s = rgba.pixels.data() + size_t(y) * rgba.width * 4;
    uint8_t* d = bgr.data() + size_t(y) * stride;
    for (uint32_t x = 0; x < rgba.width; ++x, s += 4, d += bytes_per_pixel) {
      // PDFium bitmaps store blue first, so red and blue change places.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      if (!opaque) d[3] = s[3];
    }
  }
  const pdfium::Api& a = pdfium::api();
  // The bitmap uses this buffer without copying it, so bgr must outlive bitmap; declaring bgr
  // first ensures that.
  pdfium::Bitmap bitmap(a.FPDFBitmap_CreateEx(static_cast<int>(rgba.width), static_cast<int>(rgba.height),
                                              opaque ? pdfium::kBitmapBGR : pdfium::kBitmapBGRA, bgr.data(),
                                              static_cast<int>(stride)));
  if (!bitmap) return std::unexpected(pdfium_failure("FPDFBitmap_CreateEx"));
  if (!a.FPDFImageObj_SetBitmap(nullptr, 0, object, bitmap.get())) {
    return std::unexpected(pdfium_failure("FPDFImageObj_SetBitmap"));
  }
  return {};
}

}  // namespace

Result<pdfium::PageObject> new_image_object(FPDF_DOCUMENT document, const LoadedImage& image) {
  pdfium::PageObject object(pdfium::api().FPDFPageObj_NewImageObj(document));
  if (!object) return std::unexpected(pdfium_failure("FPDFPageObj_NewImageObj"));
  Status filled = std::visit(
      [&](const auto& form) -> Status {
        if constexpr (std::is_same_v<std::decay_t<decltype(form)>, LoadedImage::Jpeg>) {
          return fill_jpeg(object.get(), form);
        } else {
          return fill_rgba(object.get(), form);
        }
      },
      image.form);
  if (!filled) return std::unexpected(filled.error());
  return object;
}

}  // namespace qv
