#include "pdf/search/find.h"

#include <algorithm>

#include "base/json.h"
#include "pdf/text/page_geometry.h"
#include "base/unicode.h"

namespace qv {

bool is_line_end_hyphen(char32_t c) { return c == kLineEndHyphen || c == kSoftHyphen; }

NormalizedText normalize_search_text(std::u32string_view chars, bool match_case) {
  NormalizedText out;
  out.text.reserve(chars.size());
  out.source.reserve(chars.size());
  for (size_t k = 0; k < chars.size(); ++k) {
    char32_t c = chars[k];
    if (is_line_end_hyphen(c)) {
      // A word broken at a line end reads whole: the hyphen mark and the
      // line break after it are passed over.
      while (k + 1 < chars.size() && is_unicode_space(chars[k + 1])) ++k;
      continue;
    }
    if (is_unicode_space(c)) {
      if (out.text.empty() || out.text.back() == U' ') continue;
      out.text.push_back(U' ');
    } else if (match_case) {
      out.text.push_back(c);
    } else {
      // Letter case folds fully, so that a folding of several characters
      // ("ß" as "ss") and the final sigma compare like the rest; each
      // folded character maps back to the one it came from.
      const size_t before = out.text.size();
      append_case_folded(out.text, c);
      if (out.text.size() == before + 1) {
        out.source.push_back(k);
      } else {
        out.source.resize(out.text.size(), k);
      }
      continue;
    }
    out.source.push_back(k);
  }
  return out;
}

namespace {

// Whether the text holds a character that may decompose (nothing below
// U+00C0 does, nor is any of it a combining mark): text without one is its
// own decomposition.
bool may_decompose(std::u32string_view text) {
  return std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= 0xC0; });
}

// The normalised text decomposed, taken over as it is when nothing in it
// decomposes: most pages are plain Latin text, and searching them need not
// copy each page's text once more.
NormalizedText decomposed(NormalizedText text) {
  if (!may_decompose(text.text)) return text;
  return decompose_search_text(text);
}

}  // namespace

NormalizedText decompose_search_text(const NormalizedText& text) {
  NormalizedText out;
  out.text.reserve(text.text.size());
  out.source.reserve(text.text.size());
  for (size_t k = 0; k < text.text.size(); ++k) {
    const char32_t c = text.text[k];
    // Hangul syllables stay whole: their parts are letters that combine
    // without a mark, so a syllable taken apart would let a query match
    // part of another ("가" inside "각").
    if (c >= 0xAC00 && c <= 0xD7A3) {
      out.text.push_back(c);
    } else {
      append_canonical_decomposition(out.text, c);
    }
    out.source.resize(out.text.size(), k < text.source.size() ? text.source[k] : k);
  }
  // Marks that follow one another go in the order of their classes (a
  // stable sort of each run of marks), as the canonical order puts them.
  for (size_t k = 1; k < out.text.size(); ++k) {
    const uint8_t cls = combining_class(out.text[k]);
    if (cls == 0) continue;
    for (size_t j = k; j > 0; --j) {
      const uint8_t before = combining_class(out.text[j - 1]);
      if (before == 0 || before <= cls) break;
      std::swap(out.text[j - 1], out.text[j]);
      std::swap(out.source[j - 1], out.source[j]);
    }
  }
  return out;
}

bool is_word_char(char32_t c) { return c == U'_' || is_alphanumeric(c); }

std::string context_text(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (is_line_end_hyphen(c)) continue;  // marks, not text to show
    append_utf8(out, is_unicode_space(c) ? U' ' : c);
  }
  return out;
}


std::vector<SearchHit> find_in_page_text(const PageText& text, uint32_t page, std::string_view query, bool match_case,
                                         bool whole_word) {
  std::vector<SearchHit> hits;
  NormalizedText q = decomposed(normalize_search_text(decode_utf8(query), match_case));
  while (!q.text.empty() && q.text.back() == U' ') q.text.pop_back();
  if (q.text.empty()) return hits;

  const std::u32string page_chars(text.chars.begin(), text.chars.end());
  const std::u32string_view chars(page_chars);
  NormalizedText p = decomposed(normalize_search_text(chars, match_case));
  const std::u32string& hay = p.text;
  const std::u32string& needle = q.text;
  const size_t m = needle.size();
  const size_t n = hay.size();
  size_t i = 0;
  while (m <= n && i + m <= n) {
    size_t found = hay.find(needle, i);
    if (found == std::u32string::npos) break;
    i = found;
    size_t end = i + m;
    // A match that stops before a combining mark stops inside a letter
    // ("e" of a decomposed "é").
    if (end < n && combining_class(hay[end]) != 0) {
      ++i;
      continue;
    }
    if (whole_word) {
      bool glued_before = i > 0 && is_word_char(hay[i - 1]) && is_word_char(hay[i]);
      bool glued_after = end < n && is_word_char(hay[end]) && is_word_char(hay[end - 1]);
      if (glued_before || glued_after) {
        ++i;
        continue;
      }
    }
    size_t first = p.source[i];
    size_t last = p.source[end - 1];
    SearchHit hit;
    hit.page = page;
    hit.index = static_cast<uint32_t>(hits.size());
    hit.first_char = first;
    hit.last_char = last;
    for (size_t k = first; k <= last; ++k) {
      const Area& b = text.boxes[k];
      if (b.w <= 0 || b.h <= 0) continue;
      if (!hit.rects.empty() && same_line(hit.rects.back(), b)) {
        hit.rects.back() = union_rect(hit.rects.back(), b);
      } else {
        hit.rects.push_back(b);
      }
    }
    size_t before_start = first > kSearchContextChars ? first - kSearchContextChars : 0;
    hit.before = context_text(chars.substr(before_start, first - before_start));
    hit.matched = context_text(chars.substr(first, last - first + 1));
    size_t after_end = std::min(last + kSearchContextChars, chars.size() - 1);
    if (after_end > last) hit.after = context_text(chars.substr(last + 1, after_end - last));
    hits.push_back(std::move(hit));
    i = end;
  }
  return hits;
}

Json search_hit_to_json(const SearchHit& hit) {
  Json rects = Json::array();
  for (const auto& r : hit.rects) rects.push_back(area_to_json(r));
  Json out = Json::object();
  out["page"] = hit.page;
  out["index"] = hit.index;
  out["rects"] = std::move(rects);
  out["before"] = hit.before;
  out["matched"] = hit.matched;
  out["after"] = hit.after;
  return out;
}

}  // namespace qv
