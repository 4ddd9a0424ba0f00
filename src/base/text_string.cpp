/*
 * Converts PDF text strings to and from Unicode. Reading picks the decoder from the leading
 * byte-order mark and falls back to PDFDocEncoding when there is none. Writing uses the encoding
 * asked for, but turns to UTF-16BE when PDFDocEncoding cannot hold the text or its bytes would be
 * misread. One table of exceptions to Latin-1 serves both directions, so the two stay in step.
 */
#include "base/text_string.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace qv {

namespace {

// The characters of PDFDocEncoding that are not where Latin-1 has them.
struct PdfDocCode {
  char32_t ch;
  uint8_t code;
};
constexpr PdfDocCode kPdfDocCodes[] = {
    {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D}, {0x02DA, 0x1E},
    {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83}, {0x2014, 0x84}, {0x2013, 0x85},
    {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89}, {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C},
    {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F}, {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93},
    {0xFB02, 0x94}, {0x0141, 0x95}, {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A},
    {0x0142, 0x9B}, {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0},
};

// The character of each byte.
constexpr std::array<char32_t, 256> kPdfDocChars = [] {
  std::array<char32_t, 256> out{};
  for (uint32_t b = 0; b < 256; ++b) out[b] = b;
  for (const PdfDocCode& entry : kPdfDocCodes) out[entry.code] = entry.ch;
  return out;
}();

}  // namespace

TextStringEncoding text_string_encoding(std::string_view bytes) {
  if (bytes.starts_with("\xFE\xFF")) return TextStringEncoding::utf16be;
  if (bytes.starts_with("\xFF\xFE")) return TextStringEncoding::utf16le;
  if (bytes.starts_with("\xEF\xBB\xBF")) return TextStringEncoding::utf8;
  return TextStringEncoding::pdfdoc;
}

std::u32string decode_text_string(std::string_view bytes) {
  // A last odd byte reads as if a zero byte followed it.
  auto units = [&] { return bytes.size() % 2 ? std::string(bytes.substr(2)) + '\0' : std::string(bytes.substr(2)); };
  // Only the UTF-16 cases call units(), since its substr(2) would throw on a string shorter than
  // two bytes. FE FF 00 41 42 is padded to 00 41 42 00 and reads as U+0041 U+4200.
  switch (text_string_encoding(bytes)) {
    case TextStringEncoding::utf16be: return decode_utf16_lossy(units(), true);
    case TextStringEncoding::utf16le: return decode_utf16_lossy(units(), false);
    case TextStringEncoding::utf8: return decode_utf8(bytes.substr(3));
    case TextStringEncoding::pdfdoc: break;
  }
  std::u32string out;
  out.reserve(bytes.size());
  // The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
  // index.
  for (char c : bytes) out.push_back(kPdfDocChars[static_cast<uint8_t>(c)]);
  return out;
}

std::string text_string_utf8(std::string_view bytes) { return to_utf8(decode_text_string(bytes)); }

std::optional<uint8_t> pdfdoc_byte(char32_t c) {
  for (const PdfDocCode& entry : kPdfDocCodes) {
    if (entry.ch == c) return entry.code;
  }
  // Outside the table a character is its own byte, except where that byte means something else or
  // is undefined. U+20AC has byte 0xA0 from the table, so U+00A0 has none.
  if (c < 0x18 || (c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c <= 0xFF && c != 0xAD)) return static_cast<uint8_t>(c);
  return std::nullopt;
}

std::string encode_text_string(std::u32string_view text, TextStringEncoding encoding) {
  std::string out;
  switch (encoding) {
    case TextStringEncoding::utf8:
      out = "\xEF\xBB\xBF";
      for (char32_t c : text) append_utf8(out, c);
      return out;
    case TextStringEncoding::utf16be:
    case TextStringEncoding::utf16le: return utf16be_bytes(text, true);
    case TextStringEncoding::pdfdoc: break;
  }
  out.reserve(text.size());
  for (char32_t c : text) {
    const std::optional<uint8_t> byte = pdfdoc_byte(c);
    // One character without a byte sends the whole text to UTF-16BE, dropping what was gathered,
    // as a string has a single encoding.
    if (!byte) return utf16be_bytes(text, true);
    out.push_back(static_cast<char>(*byte));
  }
  // Bytes that would read as a byte-order mark ("þÿ" at the start) go as
  // UTF-16BE, which reads back as written.
  if (text_string_encoding(out) != TextStringEncoding::pdfdoc) return utf16be_bytes(text, true);
  return out;
}

}  // namespace qv
