#include "pdf/pages/split_names.h"

#include "pdf/engine/files.h"
#include "pdf/text/unicode.h"

namespace qv {

std::u32string utf8_to_utf32(std::string_view in) {
  std::string valid = to_valid_utf8(in);
  std::u32string out;
  out.reserve(valid.size());
  const auto* b = reinterpret_cast<const unsigned char*>(valid.data());
  for (size_t i = 0; i < valid.size();) {
    unsigned char c = b[i];
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (b[i + k] & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::string utf32_to_utf8(std::u32string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : in) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string trim_white_space(std::string_view text) {
  std::u32string s = utf8_to_utf32(text);
  size_t begin = 0, end = s.size();
  while (begin < end && is_white_space(s[begin])) ++begin;
  while (end > begin && is_white_space(s[end - 1])) --end;
  return utf32_to_utf8(std::u32string_view(s).substr(begin, end - begin));
}

std::string clean_file_name(std::string_view text) {
  static constexpr std::u32string_view kRefused = U"\\/:*?\"<>|";
  std::u32string s = utf8_to_utf32(text);
  for (char32_t& c : s) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || kRefused.find(c) != std::u32string_view::npos) c = U' ';
  }
  std::u32string joined;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && is_white_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_white_space(s[i])) ++i;
    if (i > start) {
      if (!joined.empty()) joined.push_back(U' ');
      joined.append(s, start, i - start);
    }
  }
  if (joined.size() > 60) joined.resize(60);
  return utf32_to_utf8(joined);
}

std::string split_base_name(std::string_view name) {
  std::string_view base = name;
  while (base.ends_with(".pdf")) base.remove_suffix(4);
  while (base.ends_with(".PDF")) base.remove_suffix(4);
  return clean_file_name(base);
}

}  // namespace qv
