#pragma once
// The Unicode rules that page text, search and the document texts share
// (White_Space, lower-case mapping, letters and digits), from ICU, with
// ASCII answered without a library call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A Unicode scalar value: at most 10FFFF and not a surrogate.
constexpr bool is_scalar_value(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The White_Space property (tab, line feed, space, no-break space, ...).
bool is_white_space(char32_t c);
// The first character of the full lower-case mapping.
char32_t lower_first(char32_t c);
// Alphabetic, or numeric (decimal digits, letter numbers and other numbers).
bool is_alphanumeric(char32_t c);

// Appends the UTF-8 form of a scalar value (others become U+FFFD).
void append_utf8(std::string& out, char32_t c);

// UTF-16LE bytes as code points; nothing when a surrogate is unpaired. A
// last odd byte is ignored.
std::optional<std::u32string> decode_utf16le(const uint8_t* bytes, size_t length);

// The text without White_Space at either end.
std::u32string_view trim_white_space(std::u32string_view text);

std::string to_utf8(std::u32string_view text);

}  // namespace qv
