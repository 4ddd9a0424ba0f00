#pragma once
// UTF-8 text helpers for names, strings and fonts.

#include <string>
#include <string_view>
#include <vector>

namespace qv::model {

// The code points of UTF-8 text; each invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
// The Unicode White_Space property.
bool is_unicode_space(char32_t c);
// The distinct characters of the text in ascending order.
std::vector<char32_t> sorted_unique_chars(std::string_view text);

}  // namespace qv::model
