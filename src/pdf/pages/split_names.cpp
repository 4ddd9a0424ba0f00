/*
 * Turns titles and document names into text fit for file names. The text is decoded to code
 * points, cleaned and encoded again, so no step works on part of a character.
 */
#include "pdf/pages/split_names.h"

#include "base/files.h"
#include "base/utf8.h"

namespace qv {

std::string clean_file_name(std::string_view text) {
  static constexpr std::u32string_view kRefused = U"\\/:*?\"<>|";
  std::u32string s = decode_utf8(text);
  for (char32_t& c : s) {
    // A space, not removal, keeps words apart: "a/b" becomes "a b".
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || kRefused.find(c) != std::u32string_view::npos) c = U' ';
  }
  std::u32string joined;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && is_unicode_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_unicode_space(s[i])) ++i;
    if (i > start) {
      if (!joined.empty()) joined.push_back(U' ');
      joined.append(s, start, i - start);
    }
  }
  if (joined.size() > 60) joined.resize(60);
  return to_utf8(joined);
}

std::string split_base_name(std::string_view name) {
  // "a.PDF.pdf" gives "a", but "a.pdf.PDF" gives "a.pdf".
  std::string_view base = name;
  while (base.ends_with(".pdf")) base.remove_suffix(4);
  while (base.ends_with(".PDF")) base.remove_suffix(4);
  return clean_file_name(base);
}

}  // namespace qv
