#pragma once
// Recognition with Tesseract: each page image goes to a temporary TIFF, the
// "tesseract" executable reads it (several pages named in a list file in one
// run) and writes TSV on its standard output, and the word rows become
// recognised lines, page by page.

#include <atomic>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdf/ocr/ocr_records.h"
#include "pdf/view/rasterize.h"

namespace qv::ocr {

// Non-empty, only ASCII letters, digits, '+' and '_'.
bool valid_tesseract_language(std::string_view language);

// "quorvane-pdf-ocr-{pid}-{nanoseconds}.tif" in the temporary folder.
std::filesystem::path tesseract_temp_path();

// A page written for Tesseract: grey TIFF in the temporary folder, the
// file removed when the object goes.
class TesseractPage {
 public:
  TesseractPage() = default;
  TesseractPage(TesseractPage&& other) noexcept;
  TesseractPage& operator=(TesseractPage&& other) noexcept;
  TesseractPage(const TesseractPage&) = delete;
  TesseractPage& operator=(const TesseractPage&) = delete;
  ~TesseractPage();

  // "OCR_FAILED" (with the system's text) when the file cannot be written.
  static Result<TesseractPage> write(const BgraImage& image);
  static Result<TesseractPage> write_grey(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

  const std::filesystem::path& path() const { return path_; }

 private:
  void remove();
  std::filesystem::path path_;
};

// The lines read on each page, in order, by one run of Tesseract over all
// of them (a page that reads as turned is asked again on its own).
// "OCR_LANGUAGE_UNAVAILABLE", "OCR_FAILED", "OCR_UNAVAILABLE"; "CANCELLED"
// as soon as `cancel` is set (the run under way is killed).
Result<std::vector<std::vector<RecognizedLine>>> run_tesseract_pages(std::span<const TesseractPage> pages,
                                                                     const std::string& language,
                                                                     const std::atomic<bool>* cancel = nullptr);

// Word rows (level 5) grouped into lines by page, block, paragraph and line
// numbers. Never fails; unusable rows are skipped.
std::vector<RecognizedLine> parse_tesseract_tsv(std::string_view text);

}  // namespace qv::ocr
