#pragma once
// A quick scan of decoded content for the page-work estimate: operators and
// the names before them, as qpdf's tokenizer reads them, nothing built.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The tokens of decoded content the estimate needs, read as qpdf's
// tokenizer reads them but without building them: operators (qpdf's words:
// runs of regular characters that are not numbers, booleans or null) and
// names (decoded, with their slash); everything else (numbers, strings,
// arrays, dictionaries, comments, stray delimiters) is passed over. The
// scan of every content stream a page draws runs before each page load,
// where qpdf's tokenizer, which copies every token into strings, cost
// about as much as a sixth of exporting a page's text.
class ContentScanner {
 public:
  enum class Kind { end, name, word, other, bad };
  struct Token {
    Kind kind = Kind::end;
    std::string_view text;  // a word's bytes
  };

  explicit ContentScanner(std::string_view content) : s_(content) {}

  static bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v' || c == '\0';
  }
  static bool is_delimiter(char c) {
    return is_space(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
  }

  // The next token; a name's decoded bytes are in `name()`.
  Token next() {
    for (;;) {
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) return {};
      const char c = s_[pos_];
      if (c == '%') {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
        continue;
      }
      if (c == '/') return read_name();
      if (c == '(') return {skip_literal_string() ? Kind::other : Kind::bad, {}};
      if (c == '<') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') {
          pos_ += 2;
          return {Kind::other, {}};
        }
        return {skip_hex_string() ? Kind::other : Kind::bad, {}};
      }
      if (c == '>') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
          pos_ += 2;
          return {Kind::other, {}};
        }
        ++pos_;
        return {Kind::bad, {}};
      }
      if (c == ')') {
        ++pos_;
        return {Kind::bad, {}};
      }
      if (c == '[' || c == ']' || c == '{' || c == '}') {
        ++pos_;
        return {Kind::other, {}};
      }
      const size_t start = pos_;
      while (pos_ < s_.size() && !is_delimiter(s_[pos_])) ++pos_;
      const std::string_view text = s_.substr(start, pos_ - start);
      if (is_number(text) || text == "true" || text == "false" || text == "null") return {Kind::other, {}};
      return {Kind::word, text};
    }
  }

  const std::string& name() const { return name_; }

  // After the operator ID: passes over the character after it and the
  // image's data, up to the "EI" that ends it (which `next` then reads as
  // an operator), found as qpdf finds it: the first "EI" standing as a word
  // whose next ten tokens look like content, else the last "EI" standing as
  // a word; with none, the data runs to the end.
  void skip_inline_image() {
    if (pos_ < s_.size()) ++pos_;
    size_t from = pos_, last = std::string_view::npos;
    for (;;) {
      const size_t at = s_.find("EI", from);
      if (at == std::string_view::npos) break;
      from = at + 1;
      if (at + 2 < s_.size() && !is_delimiter(s_[at + 2])) continue;
      last = at;
      if (content_follows(at + 2)) {
        pos_ = at;
        return;
      }
    }
    pos_ = last == std::string_view::npos ? s_.size() : last;
  }

 private:
  // Whether the ten tokens after `at` (or those up to the end) hold no bad
  // token and no word mixing letters with other characters or holding a
  // control character.
  bool content_follows(size_t at) const {
    ContentScanner check(s_);
    check.pos_ = at;
    for (int i = 0; i < 10; ++i) {
      const Token t = check.next();
      if (t.kind == Kind::end) return true;
      if (t.kind == Kind::bad) return false;
      if (t.kind != Kind::word) continue;
      bool alpha = false, other = false;
      for (char ch : t.text) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '*') {
          alpha = true;
        } else if (static_cast<signed char>(ch) < 32 && !is_space(ch)) {
          return false;
        } else {
          other = true;
        }
      }
      if (alpha && other) return false;
    }
    return true;
  }

  static bool is_number(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0, dots = 0;
    for (; i < t.size(); ++i) {
      if (t[i] >= '0' && t[i] <= '9') {
        ++digits;
      } else if (t[i] == '.' && dots == 0) {
        ++dots;
      } else {
        return false;
      }
    }
    return digits > 0;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Read as qpdf reads a name: "#" and two hexadecimal digits is the byte
  // they spell, except "#00", which makes the token bad; a stray "#" is
  // read as a zero byte (qpdf's mark of it), so that no resource has that
  // name.
  Token read_name() {
    name_.assign(1, '/');
    bool bad = false;
    ++pos_;
    while (pos_ < s_.size() && !is_delimiter(s_[pos_])) {
      const char c = s_[pos_++];
      if (c != '#') {
        name_.push_back(c);
        continue;
      }
      const int high = pos_ < s_.size() ? hex_value(s_[pos_]) : -1;
      const int low = high >= 0 && pos_ + 1 < s_.size() ? hex_value(s_[pos_ + 1]) : -1;
      if (low < 0) {
        name_.push_back('\0');
      } else if (high == 0 && low == 0) {
        bad = true;
        pos_ += 2;
      } else {
        name_.push_back(static_cast<char>(high * 16 + low));
        pos_ += 2;
      }
    }
    return {bad ? Kind::bad : Kind::name, {}};
  }

  // A string in parentheses, nested ones and escapes within; false when
  // the content ends inside it.
  bool skip_literal_string() {
    int depth = 0;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ < s_.size()) ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  // A string in angle brackets: hexadecimal digits and white space.
  bool skip_hex_string() {
    ++pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '>') return true;
      if (!is_space(c) && hex_value(c) < 0) return false;
    }
    return false;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string name_;
};

}  // namespace qv
