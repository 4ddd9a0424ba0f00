#include "pdf/model/text.h"

#include <algorithm>

namespace qv::model {





bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<char32_t> sorted_unique_chars(std::string_view text) {
  std::u32string chars = decode_utf8(text);
  std::vector<char32_t> out(chars.begin(), chars.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace qv::model
