#include "updater/version.h"

#include <charconv>
#include <cstddef>
#include <tuple>

#include "context/product.h"

namespace qv {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence of `length` bytes at `at`; anything
// else gives U+FFFD, which is not white space.
char32_t decode_at(std::string_view text, size_t at, size_t length) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return b(0) < 0x80 ? b(0) : 0xFFFD;
  for (size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
  }
  if (length == 2 && (b(0) & 0xE0) == 0xC0) return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (length == 3 && (b(0) & 0xF0) == 0xE0)
    return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return 0xFFFD;  // four-byte sequences hold no white space
}

size_t lead_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const size_t n = lead_length(static_cast<unsigned char>(text[0]));
    if (n > text.size() || !is_white_space(decode_at(text, 0, n))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last character.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const size_t n = text.size() - start;
    if (lead_length(static_cast<unsigned char>(text[start])) != n || !is_white_space(decode_at(text, start, n))) break;
    text.remove_suffix(n);
  }
  return text;
}

uint64_t read_field(std::string_view field) {
  if (field.empty()) return 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return 0;  // past 2^64 - 1
  return value;
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));

  uint64_t fields[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    fields[i] = read_field(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return VersionTriple{fields[0], fields[1], fields[2]};
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const VersionTriple a = parse_version(candidate);
  const VersionTriple b = parse_version(current);
  return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

std::string current_version_text() { return std::string(product::kVersion); }

}  // namespace qv
