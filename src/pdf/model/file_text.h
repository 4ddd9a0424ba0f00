#pragma once
// The character classes of PDF's syntax, which every reader of the object
// model shares, and a file's bytes read as text where its structure is plain
// words and numbers: the end of a file, a cross-reference section, an
// update's trailer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#if __cplusplus >= 202002L
#include <span>
#endif

namespace qv::model {

// (The fuzz build compiles the qpdf reader, which includes this, as C++17.)
#if __cplusplus >= 202002L
inline std::string_view as_text(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
#endif

// PDF's white space: NUL, tab, line feed, form feed, carriage return, space.
inline bool is_white_space(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// PDF's delimiters: ( ) < > [ ] { } / %.
inline bool is_delimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// The unsigned integer at `pos` (after any white space); `pos` moves past it.
inline std::optional<uint64_t> read_integer(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_white_space(text[pos])) ++pos;
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + uint64_t(text[pos] - '0');
    if (value > (uint64_t(1) << 40)) return std::nullopt;
  }
  return value;
}

}  // namespace qv::model
