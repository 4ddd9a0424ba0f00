#pragma once
// Recognised words (boxes in page-image pixels) turned into text matrices in
// the page's PDF user space, so that the invisible text layer covers the
// printed words: one font size (the line height) and one baseline per line,
// each word stretched to reach the next.

#include <vector>

#include "pdf/ocr/ocr_records.h"
#include "pdf/text/page_geometry.h"

namespace qv::ocr {

// CJK punctuation, kana, the unified ideographs (with extension A and the
// compatibility block) and the half- and full-width forms.
bool is_ocr_cjk(char32_t c);

// Never fails; a line from which nothing can be placed gives an empty list.
std::vector<PlacedOcrWord> place_ocr_line(const RecognizedLine& line, const Matrix& view_matrix, float scale);

}  // namespace qv::ocr
