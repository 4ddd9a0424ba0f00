#pragma once
// UTF-8 text helpers for names, strings and fonts.

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace qv::model {

using ::qv::append_utf8;
using ::qv::decode_utf8;
using ::qv::is_unicode_space;
using ::qv::utf8_lossy;
// The distinct characters of the text in ascending order.
std::vector<char32_t> sorted_unique_chars(std::string_view text);

}  // namespace qv::model
