#include "pdf/redact/patterns.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "pdf/search/find.h"

namespace qv {

namespace {

constexpr int kMaxPatternNesting = 250;
constexpr int64_t kMaxPatternMemory = 10 * 1024 * 1024;

// The Unicode White_Space characters, for a character class.
constexpr std::string_view kSpaceClassItems = "\\t-\\r\\x{85}\\p{Z}";
constexpr std::string_view kWordClassItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

// Names of the groups that mark \b and \B in a compiled pattern.
constexpr std::string_view kBoundaryGroup = "qvb";
constexpr std::string_view kNonBoundaryGroup = "qvB";

bool pattern_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The rewriting of a pattern, one piece at a time: where it stands in the
// pattern and what it has written, which every step reads and moves on.
struct UnicodePatternRewrite {
  std::string_view p;
  std::string out;
  size_t i = 0;
  bool in_class = false;
  bool quoted = false;  // inside \Q ... \E
  int depth = 0;
  int markers = 0;

  // Inside \Q ... \E everything is copied as it stands up to the \E.
  void quoted_piece() {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size() && p[i + 1] == 'E') {
      quoted = false;
      out += "\\E";
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }

  // A backslash and what follows it.
  void escape_piece() {
    const char e = p[i + 1];
    i += 2;
    if (!in_class && (e == 'b' || e == 'B')) {
      // RE2's boundaries know only ASCII words. An empty named group
      // marks the place instead; the match is then checked there
      // against Unicode word characters (redact_matches).
      out += "(?P<";
      out += e == 'b' ? kBoundaryGroup : kNonBoundaryGroup;
      out += std::to_string(++markers);
      out += ">)";
      return;
    }
    switch (e) {
      case 'd':
        out += "\\p{Nd}";
        return;
      case 'D':
        out += "\\P{Nd}";
        return;
      case 's':
        out += in_class ? std::string(kSpaceClassItems) : "[" + std::string(kSpaceClassItems) + "]";
        return;
      case 'S':
        if (in_class) break;
        out += "[^" + std::string(kSpaceClassItems) + "]";
        return;
      case 'w':
        out += in_class ? std::string(kWordClassItems) : "[" + std::string(kWordClassItems) + "]";
        return;
      case 'W':
        if (in_class) break;
        out += "[^" + std::string(kWordClassItems) + "]";
        return;
      case 'Q':
        quoted = true;
        break;
      default:
        break;
    }
    out += '\\';
    out += e;
    // Keep a multi-byte character after the backslash whole.
    while (i < p.size() && pattern_utf8_continuation(p[i])) out += p[i++];
  }

  // A character inside a class: a POSIX class in it is copied whole.
  void class_piece() {
    const char c = p[i];
    if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      size_t close = p.find(":]", i + 2);
      if (close != std::string_view::npos) {
        out.append(p.substr(i, close + 2 - i));
        i = close + 2;
        return;
      }
    }
    if (c == ']') in_class = false;
    out += c;
    ++i;
  }

  void class_open() {
    in_class = true;
    out += p[i];
    ++i;
    // A ']' right after '[' or '[^' is a member of the class.
    if (i < p.size() && p[i] == '^') out += p[i++];
    if (i < p.size() && p[i] == ']') out += p[i++];
  }

  // Any other character, groups counted as they open and close; false when
  // they nest too deeply or a group's name is not closed.
  bool plain_piece() {
    const char c = p[i];
    if (c == '(') {
      if (++depth > kMaxPatternNesting) return false;
      // Only the boundary marks capture: the pattern's own groups are
      // turned into plain ones.
      if (i + 1 < p.size() && p[i + 1] == '?') {
        if (p.substr(i + 1, 3) == "?P<") {
          const size_t close = p.find('>', i + 4);
          if (close == std::string_view::npos) return false;
          out += "(?:";
          i = close + 1;
          return true;
        }
      } else {
        out += "(?:";
        ++i;
        return true;
      }
    } else if (c == ')') {
      depth = std::max(depth - 1, 0);
    }
    out += c;
    ++i;
    return true;
  }
};

// The pattern with the Perl classes turned into their Unicode forms, or
// nothing when it nests too deeply.
std::optional<std::string> unicode_pattern(std::string_view p) {
  UnicodePatternRewrite rewrite{.p = p};
  rewrite.out.reserve(p.size() + 16);
  while (rewrite.i < p.size()) {
    const char c = p[rewrite.i];
    if (rewrite.quoted) {
      rewrite.quoted_piece();
    } else if (c == '\\' && rewrite.i + 1 < p.size()) {
      rewrite.escape_piece();
    } else if (rewrite.in_class) {
      rewrite.class_piece();
    } else if (c == '[') {
      rewrite.class_open();
    } else if (!rewrite.plain_piece()) {
      return std::nullopt;
    }
  }
  return std::move(rewrite.out);
}

size_t pattern_char_length(std::string_view text, size_t at) {
  size_t n = 1;
  while (at + n < text.size() && pattern_utf8_continuation(text[at + n])) ++n;
  return n;
}

// The character that ends just before `at` and the one that starts there.
bool pattern_word_before(std::string_view text, size_t at) {
  if (at == 0) return false;
  size_t start = at - 1;
  while (start > 0 && pattern_utf8_continuation(text[start])) --start;
  const std::u32string c = decode_utf8(text.substr(start, at - start));
  return !c.empty() && is_word_char(c.back());
}

bool pattern_word_after(std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  const std::u32string c = decode_utf8(text.substr(at, pattern_char_length(text, at)));
  return !c.empty() && is_word_char(c.front());
}

struct BoundaryMark {
  int group = 0;
  bool boundary = true;  // \b, else \B
};

std::vector<BoundaryMark> boundary_marks(const re2::RE2& expression) {
  std::vector<BoundaryMark> marks;
  for (const auto& [name, index] : expression.NamedCapturingGroups()) {
    if (name.starts_with(kBoundaryGroup)) marks.push_back({index, true});
    if (name.starts_with(kNonBoundaryGroup)) marks.push_back({index, false});
  }
  return marks;
}

}  // namespace

std::string_view redact_preset_name(RedactPreset preset) {
  switch (preset) {
    case RedactPreset::email:
      return "email";
    case RedactPreset::phone:
      return "phone";
    case RedactPreset::card:
      return "card";
    case RedactPreset::url:
      return "url";
  }
  return "email";
}

std::optional<RedactPreset> redact_preset_from_name(std::string_view name) {
  for (RedactPreset p : {RedactPreset::email, RedactPreset::phone, RedactPreset::card, RedactPreset::url}) {
    if (redact_preset_name(p) == name) return p;
  }
  return std::nullopt;
}

std::string_view redact_preset_pattern(RedactPreset preset) {
  switch (preset) {
    case RedactPreset::email:
      return R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})";
    case RedactPreset::phone:
      return R"((?:\+\d{1,3}[ .\-]?)?(?:\(\d{1,4}\)[ .\-]?)?\d{2,4}[ .\-]?\d{3,4}[ .\-]?\d{3,4})";
    case RedactPreset::card:
      return R"(\b(?:\d[ \-]?){12,18}\d\b)";
    case RedactPreset::url:
      return R"((?:https?://|www\.)[^\s<>()]+[^\s<>().,;:!?])";
  }
  return {};
}

Result<std::shared_ptr<const re2::RE2>> compile_redact_pattern(std::string_view pattern, bool match_case) {
  std::optional<std::string> translated = unicode_pattern(pattern);
  if (!translated) return fail("INVALID_PATTERN");
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_case_sensitive(match_case);
  options.set_log_errors(false);
  options.set_max_mem(kMaxPatternMemory);
  options.set_perl_classes(true);
  options.set_word_boundary(true);
  // Captures are kept only for the boundary marks (the pattern's own
  // groups no longer capture).
  options.set_never_capture(false);
  auto compiled = std::make_shared<const re2::RE2>(*translated, options);
  if (!compiled->ok()) return fail("INVALID_PATTERN");
  return compiled;
}

Result<std::vector<RedactPattern>> build_redact_patterns(const FindQuery& query) {
  std::vector<RedactPattern> out;
  for (RedactPreset preset : query.presets) {
    auto compiled = compile_redact_pattern(redact_preset_pattern(preset), false);
    if (!compiled) return std::unexpected(compiled.error());
    out.push_back(RedactPattern{std::string(redact_preset_name(preset)), std::move(*compiled), preset});
  }
  if (query.pattern && !query.pattern->empty()) {
    // The page text the patterns run over is composed (NFC); so is the
    // pattern's own text, so that letters written either way meet.
    std::string pattern = *query.pattern;
    if (std::ranges::any_of(pattern, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      pattern.clear();
      for (char32_t c : canonical_composition(decode_utf8(*query.pattern))) append_utf8(pattern, c);
    }
    auto compiled = compile_redact_pattern(pattern, query.match_case);
    if (!compiled) return std::unexpected(compiled.error());
    out.push_back(RedactPattern{"pattern", std::move(*compiled), std::nullopt});
  }
  return out;
}

bool redact_hit_passes(const RedactPattern& pattern, std::string_view matched) {
  if (!pattern.kind) return true;
  std::vector<int> digits;
  for (char c : matched) {
    if (c >= '0' && c <= '9') digits.push_back(c - '0');
  }
  switch (*pattern.kind) {
    case RedactPreset::phone:
      return digits.size() >= 8 && digits.size() <= 15;
    case RedactPreset::card: {
      if (digits.size() < 13 || digits.size() > 19) return false;
      int sum = 0;
      for (size_t i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i];
        if (i % 2 == 1) {
          d *= 2;
          if (d >= 10) d -= 9;
        }
        sum += d;
      }
      return sum % 10 == 0;
    }
    default:
      return true;
  }
}

std::vector<std::pair<size_t, size_t>> redact_matches(const re2::RE2& expression, std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  const std::vector<BoundaryMark> marks = boundary_marks(expression);
  const int groups = expression.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> match(static_cast<size_t>(std::max(groups, 0)) + 1);
  size_t pos = 0;
  re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size()) {
    if (!expression.Match(input, pos, text.size(), re2::RE2::UNANCHORED, match.data(), static_cast<int>(match.size()))) {
      break;
    }
    const size_t start = static_cast<size_t>(match[0].data() - text.data());
    const size_t end = start + match[0].size();
    bool bounded = true;
    for (const BoundaryMark& mark : marks) {
      const re2::StringPiece& at = match[static_cast<size_t>(mark.group)];
      if (at.data() == nullptr) continue;  // in a branch the match did not take
      const size_t p = static_cast<size_t>(at.data() - text.data());
      const bool is_boundary = pattern_word_before(text, p) != pattern_word_after(text, p);
      if (is_boundary != mark.boundary) bounded = false;
    }
    if (!bounded) {
      // Another match may begin at the next character.
      if (start >= text.size()) break;
      pos = start + pattern_char_length(text, start);
      continue;
    }
    out.emplace_back(start, end);
    if (end > start) {
      pos = end;
    } else {
      if (end >= text.size()) break;
      pos = end + pattern_char_length(text, end);
    }
  }
  return out;
}

}  // namespace qv
