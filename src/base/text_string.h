#pragma once
// PDF text strings (titles, document information, annotation contents,
// outline entries, names in trees): the one reader of their encodings and
// the one writer back, and PDFDocEncoding, the one-byte encoding a string
// without a byte-order mark holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class TextStringEncoding : uint8_t {
  pdfdoc,   // no byte-order mark
  utf16be,  // after FE FF
  utf16le,  // after FF FE: not what PDF writes, but what some writers do and other readers show
  utf8,     // after EF BB BF
};

// The encoding the string's first bytes mark.
TextStringEncoding text_string_encoding(std::string_view bytes);

// The characters of a text string in the encoding its first bytes mark. An
// unpaired surrogate and an invalid UTF-8 sequence read as U+FFFD; a last
// odd byte of UTF-16 reads as if a zero byte followed it; a byte
// PDFDocEncoding leaves undefined reads as the Latin-1 character of that
// byte. Other readers show them so.
std::u32string decode_text_string(std::string_view bytes);
// The same as UTF-8.
std::string text_string_utf8(std::string_view bytes);

// The PDFDocEncoding byte of a character; none for a character the
// encoding lacks (nor for the bytes it leaves undefined).
std::optional<uint8_t> pdfdoc_byte(char32_t c);

// The characters as a text string in the encoding given, with its mark;
// PDFDocEncoding where every character has a byte, else UTF-16BE. UTF-16LE
// is written as UTF-16BE.
std::string encode_text_string(std::u32string_view text, TextStringEncoding encoding);

}  // namespace qv
