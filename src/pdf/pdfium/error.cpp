#include "pdf/pdfium/error.h"

#include "pdf/pdfium/library.h"

namespace qv::pdfium {

std::string_view library_error_name(unsigned long code) {
  switch (code) {
    case kErrSuccess: return "Success";
    case kErrUnknown: return "Unknown";
    case kErrFile: return "FileError";
    case kErrFormat: return "FormatError";
    case kErrPassword: return "PasswordError";
    case kErrSecurity: return "SecurityError";
    case kErrPage: return "PageError";
    default: return "Unknown";
  }
}

Error last_error() {
  unsigned long code = api().FPDF_GetLastError();
  return Error{"PdfiumLibraryInternalError", code, {}};
}

Error call_failed(std::string_view detail) {
  return Error{"PdfiumFunctionReturnValueIndicatedFailure", std::nullopt, std::string(detail)};
}

std::string describe(const Error& error) {
  if (error.library_code) {
    return error.kind + "(\n    " + std::string(library_error_name(*error.library_code)) + ",\n)";
  }
  if (!error.detail.empty()) return error.kind + "(\n    \"" + error.detail + "\",\n)";
  return error.kind;
}

}  // namespace qv::pdfium

namespace qv {
AppError app_error_from_pdfium(std::string_view code, const pdfium::Error& error) {
  return app_error_with_message(code, pdfium::describe(error));
}
}  // namespace qv
