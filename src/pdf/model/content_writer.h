#pragma once
// Writing content and appearance streams as text: the two number formatters
// every writer uses, the operator lines several writers share, and the rule
// that turns Unicode text into a PDF string.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/model/object.h"

namespace qv::model {

using ContentBuffer = std::vector<uint8_t>;

// At most 3 decimals from the exact value of the f32, rounded to nearest with
// ties to even, trailing zeros and a trailing '.' removed, never an exponent
// nor a negative zero; a non-finite value gives "0".
std::string format_pdf_number(float value);
// The same with at most 4 decimals (a non-finite value also gives "0").
std::string format_pdf_number_fine(float value);

// Appends the text and one line feed.
void push_content_line(ContentBuffer& buffer, std::string_view text);
// The name the appearance writers give the same operation.
inline void append_content_line(ContentBuffer& buffer, std::string_view text) { push_content_line(buffer, text); }
// "r g b rg" and "r g b RG", each with its line feed.
void fill_color_op(ContentBuffer& buffer, float r, float g, float b);
void stroke_color_op(ContentBuffer& buffer, float r, float g, float b);
// "x y w h re" and its line feed.
void rect_op(ContentBuffer& buffer, float x, float y, float w, float h);
// An ellipse inside the box (x, y, w, h): one "m" line at the rightmost point
// and four "c" lines counter-clockwise back to it; no closing "h".
void ellipse_path_ops(ContentBuffer& buffer, float x, float y, float w, float h);

// Pure ASCII text as a literal string of its bytes; anything else as the
// bytes FE FF and UTF-16BE, in hexadecimal form.
Object pdf_text_string(std::string_view text);

}  // namespace qv::model
