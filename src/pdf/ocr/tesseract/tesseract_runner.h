#pragma once
// Recognition with Tesseract: the page image goes to a temporary TIFF, the
// "tesseract" executable reads it and writes TSV on its standard output,
// and the word rows become recognised lines.

#include <filesystem>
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

// "OCR_LANGUAGE_UNAVAILABLE", "ENCODE_FAILED", "OCR_FAILED", "OCR_UNAVAILABLE".
Result<std::vector<RecognizedLine>> run_tesseract(const BgraImage& image, const std::string& language);

// Word rows (level 5) grouped into lines by page, block, paragraph and line
// numbers. Never fails; unusable rows are skipped.
std::vector<RecognizedLine> parse_tesseract_tsv(std::string_view text);

}  // namespace qv::ocr
