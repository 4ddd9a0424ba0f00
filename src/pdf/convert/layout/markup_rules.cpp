/*
 * Decides how laid-out page text reads as markup: which blocks are headings or list items, where
 * links begin and end, and how text and link targets are escaped. Heading and list decisions take
 * the body text size as an argument, a value that can be measured here over a set of page layouts.
 * A block that counts as a heading is never a list item. The functions share no state and work
 * only from their arguments.
 */
#include "pdf/convert/layout/markup_rules.h"

#include <algorithm>
#include <utility>

#include "pdf/model/text.h"
#include "base/utf8.h"
#include "pdf/text/page_links.h"

namespace qv::convert {

size_t block_char_count(const TextBlock& block) {
  size_t n = 0;
  for (const TextRun& r : block.runs) n += r.text.size();
  return n;
}

std::optional<ListItem> list_item_of(const TextBlock& block, float body) {
  // Headings win, so "1. Scope" in large type keeps its number as heading text instead of becoming
  // a list item.
  if (heading_level(block, body)) return std::nullopt;
  const std::u32string text = line_text(block.runs);
  size_t begin = 0;
  while (begin < text.size() && is_unicode_space(text[begin])) ++begin;
  if (begin == text.size()) return std::nullopt;
  size_t end = begin;
  if (is_bullet(text[begin])) {
    // A bullet may touch its item's first word.
    end = begin + 1;
  } else {
    while (end < text.size() && !is_unicode_space(text[end])) ++end;
  }
  const std::u32string_view word = std::u32string_view(text).substr(begin, end - begin);
  if (!is_list_marker(word)) return std::nullopt;
  size_t after = end;
  while (after < text.size() && is_unicode_space(text[after])) ++after;
  if (after == text.size()) return std::nullopt;
  ListItem item;
  if (word.size() == 1) {
    item.kind = ListItem::Kind::bullet;
  } else if (word.front() != U'(' &&
             std::all_of(word.begin(), word.end() - 1, [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
    item.kind = ListItem::Kind::number;
    uint32_t n = 0;
    // The marker's last character is left out: "12." gives 1, then 1 * 10 + 2 = 12. Markers such
    // as "(3)" or "a)" go to the branch below instead.
    for (char32_t c : word.substr(0, word.size() - 1)) n = n * 10 + static_cast<uint32_t>(c - U'0');
    item.number = n;
  } else {
    item.kind = ListItem::Kind::other;
  }
  // The runs from the first character of the item's text on.
  size_t skip = after;
  for (const TextRun& r : block.runs) {
    // skip counts the characters still to drop. With runs "• M" and "ilk" it starts at 2: the
    // first run is cut to "M" and the second is kept whole. Empty runs fall out here too, since 0
    // >= 0.
    if (skip >= r.text.size()) {
      skip -= r.text.size();
      continue;
    }
    TextRun kept = r;
    kept.text.erase(0, skip);
    skip = 0;
    item.rest.push_back(std::move(kept));
  }
  return item;
}

namespace {

std::vector<LinkSpan> markup_spans_of(const std::vector<TextRun>& runs) {
  std::vector<LinkSpan> spans;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string* link = runs[i].link ? &*runs[i].link : nullptr;
    const bool same =
        !spans.empty() && (spans.back().link == link || (spans.back().link && link && *spans.back().link == *link));
    if (same) {
      spans.back().end = i + 1;
    } else {
      spans.push_back(LinkSpan{link, i, i + 1});
    }
  }
  return spans;
}

}  // namespace

LinkedRuns link_spans(const std::vector<TextRun>& runs) {
  LinkedRuns out;
  for (const LinkSpan& span : markup_spans_of(runs)) {
    if (!span.link) {
      out.runs.insert(out.runs.end(), runs.begin() + static_cast<std::ptrdiff_t>(span.begin),
                      runs.begin() + static_cast<std::ptrdiff_t>(span.end));
      continue;
    }
    std::u32string whole;
    for (size_t i = span.begin; i < span.end; ++i) whole += runs[i].text;
    const std::u32string_view core = trim_white_space(std::u32string_view(whole));
    // A link over white space alone gets an empty core at the end of the text, so all of it ends
    // up unlinked.
    const size_t first = core.empty() ? whole.size() : static_cast<size_t>(core.data() - whole.data());
    const size_t last = first + core.size();
    // Each run cut at the core's two ends: the parts outside link nowhere.
    size_t at = 0;
    for (size_t i = span.begin; i < span.end; ++i) {
      const TextRun& run = runs[i];
      const size_t begin = at;
      const size_t end = at + run.text.size();
      at = end;
      // Four ascending cut points give the parts before, inside and after the core. A single run "
      // go " gives 0, 1, 3, 4, so only "go" keeps the link.
      const size_t cuts[] = {begin, std::clamp(first, begin, end), std::clamp(last, begin, end), end};
      for (size_t k = 0; k < 3; ++k) {
        if (cuts[k + 1] <= cuts[k]) continue;
        TextRun part = run;
        part.text = run.text.substr(cuts[k] - begin, cuts[k + 1] - cuts[k]);
        if (k != 1) part.link.reset();
        out.runs.push_back(std::move(part));
      }
    }
  }
  // Spans index the cut runs and point at links inside out.runs, so this waits until the vector
  // has stopped growing.
  out.spans = markup_spans_of(out.runs);
  return out;
}

std::optional<std::string> link_href(std::string_view uri) {
  const std::optional<std::string> accepted = accept_uri(uri);
  if (!accepted) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(accepted->size());
  for (char ch : *accepted) {
    const auto c = static_cast<unsigned char>(ch);
    // A percent sign passes through, so escapes already present aren't escaped twice, while "a b"
    // becomes "a%20b". An ampersand passes too and is left for markup escaping.
    const bool unsafe = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '(' ||
                        c == ')' || c == '`' || c == '{' || c == '}' || c == '|' || c == '^';
    if (unsafe) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::optional<int> heading_level(const TextBlock& block, float body) {
  size_t count = block_char_count(block);
  if (count == 0 || count > 200 || block.line_count > 3) return std::nullopt;
  // A table of contents' entry names a heading but is none, however large
  // its type.
  if (is_contents_entry(line_text(block.runs))) return std::nullopt;
  // The floor of 1 avoids dividing by zero. With a body of 10, sizes 18, 14 and 12 give ratios
  // 1.8, 1.4 and 1.2, so levels 1, 2 and 3, while 11 gives none.
  float r = block.size / std::max(body, 1.0f);
  if (r >= 1.75f) return 1;
  if (r >= 1.35f) return 2;
  if (r >= 1.15f) return 3;
  return std::nullopt;
}

std::string escape_markup(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    switch (c) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'"':
        out += "&quot;";
        break;
      case U'\t':
      case U'\n':
      case U'\r':
        out.push_back(static_cast<char>(c));
        break;
      default:
        // XML 1.0 doesn't allow these characters even as references, so they are dropped without a
        // replacement.
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) break;
        append_utf8(out, c);
    }
  }
  return out;
}

std::string escape_markup(std::string_view utf8) {
  return escape_markup(std::u32string_view(model::decode_utf8(utf8)));
}

float body_text_size(const std::vector<PageLayout>& layouts) {
  std::vector<std::pair<float, uint64_t>> tally;
  for (const PageLayout& layout : layouts) {
    auto count = [&](const std::vector<TextRun>& runs) {
      for (const TextRun& run : runs) {
        // White space is not counted, so wide gaps can't outweigh real text.
        uint64_t n = static_cast<uint64_t>(
            std::count_if(run.text.begin(), run.text.end(), [](char32_t c) { return !is_unicode_space(c); }));
        auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == run.size; });
        if (it != tally.end()) {
          it->second += n;
        } else {
          tally.emplace_back(run.size, n);
        }
      }
    };
    for (const LayoutBlock& block : layout.blocks) {
      if (const auto* text = std::get_if<TextBlock>(&block)) count(text->runs);
      // A table's text is body text too.
      if (const auto* table = std::get_if<TableBlock>(&block))
        for (const auto& row : table->rows)
          for (const auto& cell : row) count(cell);
    }
  }
  if (tally.empty()) return 11.0f;
  float size = tally.front().first;
  uint64_t best = tally.front().second;
  for (const auto& [s, n] : tally) {
    // On a tie the size first seen later wins: 10 and 12 with 500 characters each, met in that
    // order, give 12.
    if (n >= best) {
      best = n;
      size = s;
    }
  }
  // A size of zero or below gives the same fallback as layouts without text runs.
  return size > 0 ? size : 11.0f;
}

}  // namespace qv::convert
