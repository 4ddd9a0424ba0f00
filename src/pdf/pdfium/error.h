#pragma once
// Failures of the PDFium binding, and their error-record builder.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::pdfium {

struct Error {
  // What failed, as the binding names it ("PdfiumLibraryInternalError",
  // "PdfiumFunctionReturnValueIndicatedFailure", ...).
  std::string kind;
  // The FPDF_GetLastError code, where PDFium reported one.
  std::optional<unsigned long> library_code;
  // Extra words for failures of the binding's own (not from PDFium).
  std::string detail;
};

// A failed call: reads FPDF_GetLastError and names it.
Error last_error();
// A call whose return value said it failed, without a library error.
Error call_failed(std::string_view detail = {});
// The failure as one sentence.
std::string describe(const Error& error);

}  // namespace qv::pdfium

namespace qv {
AppError app_error_from_pdfium(std::string_view code, const pdfium::Error& error);
}
