#pragma once
// Unicode text encodings used throughout the program: UTF-8 decoding with
// replacement, encoding, and UTF-16 in either byte order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// A Unicode scalar value: at most 10FFFF and not a surrogate.
constexpr bool is_scalar_value(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The text without White_Space at either end, at the end, at the start.
std::u32string_view trim_white_space(std::u32string_view text);
std::u32string_view trim_white_space_end(std::u32string_view text);
std::u32string_view trim_white_space_start(std::u32string_view text);
// Cuts UTF-8 text to at most `max_bytes`, back to the start of the character
// that would be cut in half, so that no partial sequence is left at the end.
void truncate_utf8(std::string& text, size_t max_bytes);

// UTF-8 text without White_Space at either end: a view into it. An invalid
// sequence is not white space, so trimming stops at it.
std::string_view trim_white_space(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past 10FFFF).
bool is_valid_utf8(std::string_view text);
// The code points of UTF-8 text; each invalid sequence becomes U+FFFD (one
// per maximal invalid subpart, as Unicode recommends).
std::u32string decode_utf8(std::string_view text);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 form of a scalar value (anything else becomes U+FFFD).
void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view text);

// UTF-16, the one encoder and decoder of the program: ICU, PDFium and PDF
// strings (text strings, hex strings in content, ToUnicode maps) take it.

// Appends the UTF-16 code units of a scalar value (anything else becomes
// U+FFFD).
void append_utf16(std::u16string& out, char32_t c);
std::u16string to_utf16(std::u32string_view text);
// Appends a character's UTF-16BE bytes, or the same as hexadecimal digits
// (four upper-case digits a code unit: a hex string's or a ToUnicode map's
// form).
void append_utf16be(std::string& out, char32_t c);
void append_utf16be_hex(std::string& out, char32_t c);
// The text in UTF-16BE, after the byte-order mark FE FF where asked.
std::string utf16be_bytes(std::u32string_view text, bool byte_order_mark);

// UTF-16 code units as code points; each unpaired surrogate becomes U+FFFD.
std::u32string from_utf16(std::u16string_view units);
// UTF-16 bytes as code points; nothing when a surrogate is unpaired. A last
// odd byte is ignored.
std::optional<std::u32string> decode_utf16(std::span<const uint8_t> bytes, bool big_endian);
std::optional<std::u32string> decode_utf16(std::string_view bytes, bool big_endian);
inline std::optional<std::u32string> decode_utf16le(const uint8_t* bytes, size_t length) {
  return decode_utf16(std::span(bytes, length), false);
}
// The same, with each unpaired surrogate read as U+FFFD.
std::u32string decode_utf16_lossy(std::string_view bytes, bool big_endian);

}  // namespace qv
