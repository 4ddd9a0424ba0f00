#pragma once
// Reading the records of the conversion and OCR commands from their JSON
// arguments: each is an object (keys it does not name ignored, null as
// absent) or an array of its values in key order.

#include "app/args.h"
#include "pdf/convert/export_options.h"
#include "pdf/convert/topdf/images_to_pdf.h"
#include "pdf/ocr/ocr_job.h"

namespace qv {

template <>
struct Decode<convert::ExportKind> {
  static std::expected<convert::ExportKind, std::string> from(const Json& v);
};
// {"kind", "dpi", "quality", "pages"} or [kind, dpi?, quality?, pages?].
template <>
struct Decode<convert::ExportOptions> {
  static std::expected<convert::ExportOptions, std::string> from(const Json& v);
};
// "image", "a4" or "letter".
template <>
struct Decode<convert::ImagePageSize> {
  static std::expected<convert::ImagePageSize, std::string> from(const Json& v);
};
// {"language", "pages", "skipText"} or [language, pages?, skipText?].
template <>
struct Decode<ocr::OcrOptions> {
  static std::expected<ocr::OcrOptions, std::string> from(const Json& v);
};

}  // namespace qv
