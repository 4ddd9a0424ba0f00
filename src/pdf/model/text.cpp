/*
 * Decodes UTF-8 to code points and sorts them first, because std::unique drops only neighbouring
 * equal values.
 */
#include "pdf/model/text.h"

#include <algorithm>

namespace qv::model {

std::vector<char32_t> sorted_unique_chars(std::string_view text) {
  std::u32string chars = decode_utf8(text);
  std::vector<char32_t> out(chars.begin(), chars.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace qv::model
