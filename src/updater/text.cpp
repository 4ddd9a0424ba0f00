/*
 * Decodes outside text and re-encodes it, turning C0, DEL and C1 controls, tabs and newlines
 * included, into U+FFFD.
 */
#include "updater/text.h"

#include "base/utf8.h"

namespace qv {

std::string displayable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode_utf8(text)) {
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    append_utf8(out, control ? char32_t(0xFFFD) : c);
  }
  return out;
}

}  // namespace qv
