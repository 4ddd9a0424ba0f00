/*
 * Builds records of PDFium failures and turns them into sentences. A record holds either PDFium's
 * own code or the binding's words, and describe() picks the wording from whichever is there.
 * app_error_from_pdfium() pairs that sentence with the caller's error code.
 */
#include "pdf/pdfium/error.h"

#include "pdf/pdfium/library.h"

namespace qv::pdfium {

// PDFium keeps one last-error value, so call this straight after the failed call, before another
// call can replace it.
Error last_error() {
  unsigned long code = api().FPDF_GetLastError();
  return Error{"PdfiumLibraryInternalError", code, {}};
}

Error call_failed(std::string_view detail) {
  return Error{"PdfiumFunctionReturnValueIndicatedFailure", std::nullopt, std::string(detail)};
}

namespace {

std::string library_error_sentence(unsigned long code) {
  switch (code) {
    case kErrSuccess: return "PDFium failed without giving a reason.";
    case kErrUnknown: return "PDFium failed for an unknown reason.";
    case kErrFile: return "PDFium could not read the file.";
    case kErrFormat: return "PDFium could not read the data as a PDF.";
    case kErrPassword: return "PDFium needs the correct password for this document.";
    case kErrSecurity: return "PDFium does not support this document's security handler.";
    case kErrPage: return "PDFium could not find or read the page.";
    default: return "PDFium failed with error code " + std::to_string(code) + ".";
  }
}

}  // namespace

// One sentence: these texts reach the user as the message of an error.
std::string describe(const Error& error) {
  // A library code wins over any detail, even when it is kErrSuccess.
  if (error.library_code) return library_error_sentence(*error.library_code);
  const std::string& detail = error.detail;
  if (detail.empty()) return "A PDFium call failed.";
  // A detail that begins like a PDFium function name is taken as one: "FPDF_LoadPage" becomes
  // "PDFium's FPDF_LoadPage call failed."
  if (detail.starts_with("FPDF") || detail.starts_with("FORM_")) return "PDFium's " + detail + " call failed.";
  std::string sentence = detail;
  // The detail is not empty here, so its first and last characters exist. "no such page" becomes
  // "No such page."
  if (sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  if (sentence.back() != '.') sentence += '.';
  return sentence;
}

}  // namespace qv::pdfium

namespace qv {
AppError app_error_from_pdfium(std::string_view code, const pdfium::Error& error) {
  return app_error_with_message(code, pdfium::describe(error));
}
}  // namespace qv
