/*
 * Turns text into drawable strings: the text is decoded from UTF-8, tabs become spaces and
 * controls are dropped, either line by line or as one joined line.
 */
#include "pdf/fonts/text_lines.h"

#include "pdf/model/text.h"

namespace qv {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::vector<std::string> drawable_lines(std::string_view text) {
  std::vector<std::string> lines;
  const std::u32string chars = model::decode_utf8(text);
  std::string line;
  bool open = false;  // a line has begun since the last break
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029) {
      // Steps over the LF of a CR LF pair, so "a\r\nb" gives "a" and "b" with no empty line
      // between them.
      if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
      open = false;
      continue;
    }
    open = true;
    if (c == U'\t') {
      line.push_back(' ');
    } else if (!is_control(c)) {
      model::append_utf8(line, c);
    }
  }
  // A dropped control still opens a line: "\n" gives one empty line, "\n" and U+0001 give two.
  if (open) lines.push_back(std::move(line));
  return lines;
}

std::string drawable_line(std::string_view text) {
  std::string out;
  for (char32_t c : model::decode_utf8(text)) {
    if (c == U'\t') {
      out.push_back(' ');
    } else if (!is_control(c) && c != 0x2028 && c != 0x2029) {
      model::append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace qv
