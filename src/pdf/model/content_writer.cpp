/*
 * Writes PDF content as text lines into a byte buffer and turns Unicode text into string objects.
 * The colour, rectangle and ellipse functions share one path: the numbers are formatted to at most
 * three decimals, joined with the operator into one line, and appended by push_content_line.
 * Nothing is kept between calls, so the order of calls is the order of the operators in the
 * stream.
 */
#include "pdf/model/content_writer.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "pdf/model/text.h"

namespace qv::model {

namespace {

// Fixed notation from the exact binary value (f32 widens to double without
// loss), then the trailing zeros and point dropped.
std::string format_fixed(float value, int decimals) {
  // The largest float has 39 digits before the point, so with a sign, the point and four decimals
  // the text always fits and the result's error code needs no look.
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, decimals);
  std::string text(buf, res.ptr);
  // Zeros are cut only when there is a point, since those of a whole number count: 1.500 becomes
  // 1.5 and 2.000 becomes 2, but a plain 100 must stay.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A small negative value such as -0.0001 prints as -0.000 at three decimals and is cut to -0 by
  // now.
  if (text.empty() || text == "-0") return "0";
  return text;
}

void append_numbers_and_op(ContentBuffer& buffer, std::initializer_list<float> numbers, std::string_view op) {
  std::string line;
  for (float n : numbers) {
    line += format_pdf_number(n);
    line += ' ';
  }
  line += op;
  push_content_line(buffer, line);
}

}  // namespace

std::string format_pdf_number(float value) {
  if (!std::isfinite(value)) return "0";
  return format_fixed(value, 3);
}

std::string format_pdf_number_fine(float value) {
  if (!std::isfinite(value)) return "0";
  return format_fixed(value, 4);
}

void push_content_line(ContentBuffer& buffer, std::string_view text) {
  buffer.insert(buffer.end(), text.begin(), text.end());
  buffer.push_back('\n');
}

void fill_color_op(ContentBuffer& buffer, float r, float g, float b) { append_numbers_and_op(buffer, {r, g, b}, "rg"); }

void stroke_color_op(ContentBuffer& buffer, float r, float g, float b) { append_numbers_and_op(buffer, {r, g, b}, "RG"); }

void rect_op(ContentBuffer& buffer, float x, float y, float w, float h) { append_numbers_and_op(buffer, {x, y, w, h}, "re"); }

void ellipse_path_ops(ContentBuffer& buffer, float x, float y, float w, float h) {
  // The share of the radius at which the control points lie so that one cubic curve comes close to
  // a quarter ellipse. The box 0 0 10 20 starts at 10 10, and its first curve has control points
  // 10 15.523 and 7.761 20 and ends at 5 20.
  const float k = 0.5522848f;
  const float rx = w * 0.5f;
  const float ry = h * 0.5f;
  const float cx = x + rx;
  const float cy = y + ry;
  append_numbers_and_op(buffer, {cx + rx, cy}, "m");
  append_numbers_and_op(buffer, {cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry}, "c");
  append_numbers_and_op(buffer, {cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy}, "c");
  append_numbers_and_op(buffer, {cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry}, "c");
  append_numbers_and_op(buffer, {cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy}, "c");
}

Object pdf_text_string(std::string_view text) {
  bool ascii = true;
  // The bytes are read as unsigned because a signed char would make those from 0x80 up negative,
  // and they would pass for ASCII.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return Object::string(std::string(text), StringForm::literal);
  std::string bytes = utf16be_bytes(decode_utf8(text), true);
  return Object::string(std::move(bytes), StringForm::hex);
}

}  // namespace qv::model
