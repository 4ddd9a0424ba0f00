#pragma once
// The character classes of PDF's syntax, which every reader of the object
// model shares, and a file's bytes read as text where its structure is plain
// words and numbers: the end of a file, a cross-reference section, an
// update's trailer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// The position of the first byte from `pos` that is neither white space nor
// part of a comment (from "%" to the end of its line).
inline size_t skip_space_and_comments(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    if (is_white_space(static_cast<unsigned char>(text[pos]))) {
      ++pos;
    } else if (text[pos] == '%') {
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
  return pos;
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

// The position just past the literal string that opens at `pos` (nested
// parentheses balanced, escaped characters skipped); npos where it does not
// end.
inline size_t literal_string_end(std::string_view text, size_t pos) {
  int nesting = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '(') {
      ++nesting;
    } else if (text[pos] == ')' && --nesting == 0) {
      return pos + 1;
    }
  }
  return std::string_view::npos;
}

// Whether the body of an object written at its offset, from just after its
// "obj", reads as one value up to its "endobj" or the "stream" of a stream
// object: strings end, dictionaries and arrays close in order, and no
// keyword of the file's structure ("obj", "stream", "endstream", "endobj")
// stands inside them. A stream's data is not read. Readers repair such a
// body each in their own way (a stream written inside a page's dictionary,
// say), so a file holding one is read whole at open. Where it reads, `end`
// (when given) is set just past that "endobj" or "stream".
inline bool object_body_reads(std::string_view text, size_t at, size_t* end = nullptr) {
  std::string open;  // '<' for each dictionary, '[' for each array not yet closed
  auto regular = [](unsigned char c) { return !is_white_space(c) && !is_delimiter(c); };
  while (at < text.size()) {
    const unsigned char c = text[at];
    if (is_white_space(c)) {
      ++at;
    } else if (c == '%') {
      while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    } else if (c == '(') {
      at = literal_string_end(text, at);
      if (at == std::string_view::npos) return false;
    } else if (c == '<' && text.substr(at, 2) == "<<") {
      open.push_back('<');
      at += 2;
    } else if (c == '<') {
      at = text.find('>', at);
      if (at == std::string_view::npos) return false;
      ++at;
    } else if (c == '>') {
      if (text.substr(at, 2) != ">>" || open.empty() || open.back() != '<') return false;
      open.pop_back();
      at += 2;
    } else if (c == '[') {
      open.push_back('[');
      ++at;
    } else if (c == ']') {
      if (open.empty() || open.back() != '[') return false;
      open.pop_back();
      ++at;
    } else if (c == '/') {
      ++at;
      while (at < text.size() && regular(text[at])) ++at;
    } else if (!regular(c)) {
      ++at;  // a brace or a stray delimiter: the value around it is judged
    } else {
      const size_t start = at;
      while (at < text.size() && regular(text[at])) ++at;
      const std::string_view word = text.substr(start, at - start);
      if (word == "endobj" || word == "stream") {
        if (end) *end = at;
        return open.empty();
      }
      if (word == "obj" || word == "endstream") return false;
    }
  }
  return false;
}

// Whether the object written at `offset` begins there as "N G obj" with
// these numbers and a body that reads as one value.
inline bool object_stands_at(std::string_view text, uint64_t offset, uint64_t number, uint64_t generation) {
  if (offset >= text.size()) return false;
  size_t at = static_cast<size_t>(offset);
  const std::optional<uint64_t> n = read_integer(text, at);
  const std::optional<uint64_t> g = read_integer(text, at);
  if (n != number || g != generation) return false;
  while (at < text.size() && is_white_space(text[at])) ++at;
  return text.substr(at, 3) == "obj" && object_body_reads(text, at + 3);
}

}  // namespace qv::model
