#pragma once
// File names of split parts, and the Unicode text helpers they rest on
// (White_Space itself is in pdf/text/unicode.h).

#include <string>
#include <string_view>

namespace qv {

// Scalar values of UTF-8 text (invalid sequences become U+FFFD), and back.
std::u32string utf8_to_utf32(std::string_view text);
std::string utf32_to_utf8(std::u32string_view text);
// Text without white space at either end.
std::string trim_white_space(std::string_view text);

// Text made safe as (part of) a file name: control characters and
// \ / : * ? " < > | become spaces, runs of white space one space, ends
// trimmed, then cut to 60 characters (the cut is not trimmed again).
std::string clean_file_name(std::string_view text);

// A document's name without trailing ".pdf" (repeatedly), then without
// trailing ".PDF" (repeatedly), cleaned; other letter cases stay.
std::string split_base_name(std::string_view name);

}  // namespace qv
