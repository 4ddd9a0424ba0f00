#pragma once
// The records that carry recognised text through one OCR job: words with
// pixel boxes from the recogniser, words with text matrices in PDF user
// space for the text layer, and what the job hands to the write-back.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/matrix.h"

namespace qv::ocr {

struct RecognizedWord {
  std::string text;  // UTF-8
  float left = 0;    // pixels of the page image, origin top-left, y down
  float top = 0;
  float width = 0;
  float height = 0;
  float confidence = std::numeric_limits<float>::quiet_NaN();  // 0 to 100 as the recogniser rates the word
  // Which way the text runs in the page image: 0 left to right, 1 down,
  // 2 right to left (upside down), 3 up; the box stays upright in the image.
  uint8_t quarter_turns = 0;
};

// The words of one recognised line, in reading order; never empty.
using RecognizedLine = std::vector<RecognizedWord>;

struct PlacedOcrWord {
  std::string text;               // trimmed, with one trailing space where the placement adds one
  Matrix matrix{};                // text space at font size 1 to PDF user space
};

struct OcrPageLayer {
  uint32_t page = 0;
  std::vector<PlacedOcrWord> words;  // never empty
};

struct OcrCommitRequest {
  std::vector<OcrPageLayer> pages;
  uint64_t revision = 0;
  uint32_t doc = 0;
  uint32_t skipped = 0;
};

}  // namespace qv::ocr
