/*
 * Reads PDF content streams, and single objects of a file's body, into model objects, and writes
 * content back as bytes. One recursive parser serves all readers: each_operation gathers operands
 * until an operator arrives and hands both to a callback, while value and object read nested data.
 * All its methods advance one shared position, and each leaves it just past what it read. Errors
 * travel as exceptions inside the parser and become error texts in the functions at the end. The
 * name scan there works on raw bytes without the parser, sharing only the decoding of names.
 */
#include "pdf/model/content.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "pdf/model/file_text.h"
#include "pdf/model/serialize.h"

namespace qv::model {

namespace {

// Thrown from any depth of the parser and caught in each function below that runs one, so it does
// not leave this source file.
struct ParseError {
  std::string text;
};

bool is_regular(uint8_t c) { return !is_white_space(c) && !is_delimiter(c); }

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of the name whose text starts at `pos` (past its '/'), its #xx
// escapes undone; `pos` moves past it.
std::string name_bytes(std::span<const uint8_t> data, size_t& pos) {
  std::string bytes;
  while (pos < data.size() && is_regular(data[pos])) {
    const uint8_t c = data[pos];
    // A '#' without two hex digits after it is kept as an ordinary character. "A#20B" gives "A B",
    // while "A#2" stays "A#2".
    if (c == '#' && pos + 2 < data.size() && hex_value(data[pos + 1]) >= 0 && hex_value(data[pos + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(data[pos + 1]) * 16 + hex_value(data[pos + 2])));
      pos += 3;
    } else {
      bytes.push_back(static_cast<char>(c));
      ++pos;
    }
  }
  return bytes;
}

// A token made only of number characters that is a valid PDF number.
std::optional<Object> parse_number(std::string_view token) {
  if (token.empty()) return std::nullopt;
  size_t i = 0;
  if (token[0] == '+' || token[0] == '-') i = 1;
  bool digits = false, dot = false;
  for (size_t k = i; k < token.size(); ++k) {
    char c = token[k];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return std::nullopt;
    }
  }
  // A sign or a dot alone, such as "-" or ".", has no digit and is no number; "5." and ".5" are.
  if (!digits) return std::nullopt;
  // std::from_chars accepts a leading minus but not a plus, so "+7" is read from "7" and "-7" is
  // passed whole.
  std::string_view body = token.substr(token[0] == '+' ? 1 : 0);
  if (!dot) {
    int64_t value = 0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), value);
    if (res.ec == std::errc() && res.ptr == body.data() + body.size()) return Object::integer(value);
    // Too large for an integer: keep it as a real.
  }
  float value = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    value = body.starts_with('-') ? -HUGE_VALF : HUGE_VALF;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  // The token's own text goes along with the value, since a float cannot hold every decimal
  // exactly, 0.1 for one.
  return Object::real(value, std::string(token));
}

// Only the first character is looked at, so the token must not be empty. A token that passes here
// but fails parse_number, such as "1.2.3", is reported as a bad number and not taken for an
// operator.
bool looks_numeric(std::string_view token) {
  const char c = token[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

class Parser {
 public:
  Parser(std::span<const uint8_t> bytes, bool lenient) : data_(bytes), lenient_(lenient) {}

  // One object of a file's body at `pos` ("N G R" read as a reference);
  // answers where it ends.
  Object file_object(size_t pos, size_t& end) {
    // Only objects of a file's body may hold references. In page content "1 0 R" has no such
    // meaning, so the flag stays off for the other entry points.
    references_ = true;
    pos_ = pos;
    Object out = value(0);
    end = pos_;
    return out;
  }
  // Whether a dictionary read so far wrote a key twice.
  bool repeated_key() const { return repeated_key_; }

  Content parse(std::vector<OperationSpan>* spans = nullptr) {
    Content content;
    // An operation with its operands takes a dozen bytes or more in most
    // content: room for that many up front spares the list most of its
    // regrowth (bounded, since inline image data counts as bytes too).
    content.operations.reserve(std::min<size_t>(data_.size() / 16, size_t{1} << 16));
    each_operation([&](std::string_view op, std::vector<Object>& operands, size_t begin) {
      content.operations.push_back(Operation{std::string(op), std::move(operands)});
      // At this point pos_ lies just past the operator, or past EI for an inline image, so the
      // span covers the operands, the operator and any image data, but not the white space around
      // them.
      if (spans) spans->push_back({begin, pos_});
      return true;
    });
    return content;
  }

  // Hands each operation to `visit(op, operands, begin)` in order; the
  // operands are the parser's, emptied after each call. Stops early when
  // `visit` answers false (and then answers false itself).
  template <class Visit>
  bool each_operation(Visit&& visit) {
    std::vector<Object> operands;
    size_t begin = 0;  // where the operation being read began
    while (true) {
      skip_space_and_comments();
      if (pos_ >= data_.size()) break;
      // The start is noted only while no operand is waiting. In "1 0 0 RG" it stays at the "1" and
      // does not move on to the later operands.
      if (operands.empty()) begin = pos_;
      const uint8_t c = data_[pos_];
      // In lenient mode a stray closing bracket or a brace between operands is skipped, and the
      // operands gathered so far are kept. A stray '>' or ')' still fails in object.
      if (lenient_ && (c == ']' || c == '}' || c == '{')) {
        ++pos_;
        continue;
      }
      if (is_regular(c)) {
        std::string_view token = regular_token();
        // The keywords must be tested first: true, false and null are made of regular characters
        // and would otherwise be taken for operators.
        if (auto keyword = keyword_object(token)) {
          operands.push_back(std::move(*keyword));
          continue;
        }
        if (looks_numeric(token)) {
          auto number = parse_number(token);
          if (!number) throw ParseError{"bad number '" + std::string(token) + "'"};
          operands.push_back(std::move(*number));
          continue;
        }
        if (token == "BI") {
          if (!operands.empty()) throw ParseError{"operands before an inline image"};
          // An inline image is handed on as one BI operation with a single stream operand, the
          // form encode_content looks for. ID and EI are consumed here, which is why meeting them
          // on their own is an error.
          operands.push_back(inline_image());
          token = "BI";
        } else if (token == "ID" || token == "EI") {
          throw ParseError{"inline image operator outside an image"};
        }
        // The token is a view into the input, not a copy, so a visitor that wants to keep the
        // operator beyond the input's life must copy it.
        if (!visit(token, operands, begin)) return false;
        operands.clear();
        continue;
      }
      operands.push_back(object(0));
    }
    // Operands left over mean that the content was cut off or that its last operator is missing.
    // The operations before them have already been visited.
    if (!operands.empty()) throw ParseError{"operands without an operator at the end"};
    return true;
  }

 private:
  void skip_space_and_comments() {
    while (pos_ < data_.size()) {
      const uint8_t c = data_[pos_];
      if (is_white_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  std::string_view regular_token() {
    const size_t start = pos_;
    while (pos_ < data_.size() && is_regular(data_[pos_])) ++pos_;
    return std::string_view(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
  }

  static std::optional<Object> keyword_object(std::string_view token) {
    if (token == "true") return Object::boolean(true);
    if (token == "false") return Object::boolean(false);
    if (token == "null") return Object();
    return std::nullopt;
  }

  // One operand object starting at a delimiter or a regular token.
  Object object(int depth) {
    // Arrays and dictionaries call value, which calls this again one level deeper. The limit keeps
    // hostile or broken nesting from using up the stack.
    if (depth > kMaxContentNesting) throw ParseError{"operands nested too deeply"};
    skip_space_and_comments();
    if (pos_ >= data_.size()) throw ParseError{"unexpected end of content"};
    const uint8_t c = data_[pos_];
    switch (c) {
      case '/': return Object(name());
      case '(': return literal_string();
      case '<':
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') return dictionary(depth);
        return hex_string();
      case '[': {
        ++pos_;
        Array array;
        while (true) {
          skip_space_and_comments();
          if (pos_ >= data_.size()) throw ParseError{"unterminated array"};
          if (data_[pos_] == ']') {
            ++pos_;
            // A file's objects stay in a model while the document is
            // open: they keep no room to grow (a page's dictionary of five
            // entries would hold room for eight).
            if (references_) array.items.shrink_to_fit();
            return Object(std::move(array));
          }
          array.items.push_back(value(depth + 1));
        }
      }
      default: break;
    }
    throw ParseError{std::string("unexpected '") + static_cast<char>(c) + "'"};
  }

  // An object inside an array or a dictionary: a keyword, a number or a
  // delimited object; an operator there is an error.
  Object value(int depth) {
    skip_space_and_comments();
    if (pos_ >= data_.size()) throw ParseError{"unexpected end of content"};
    if (!is_regular(data_[pos_])) return object(depth);
    std::string_view token = regular_token();
    if (auto keyword = keyword_object(token)) return std::move(*keyword);
    if (looks_numeric(token)) {
      if (auto number = parse_number(token)) {
        // The number is already consumed, so a reference can only be told by reading on. If none
        // follows, the position is put back and the plain number is returned.
        if (references_) {
          if (auto reference = reference_after(*number)) return Object(*reference);
        }
        return std::move(*number);
      }
      throw ParseError{"bad number '" + std::string(token) + "'"};
    }
    throw ParseError{"operator '" + std::string(token) + "' inside an array or dictionary"};
  }

  // The reference "N G R" whose number `number` was just read: the
  // generation and the R follow it. Nothing is read otherwise.
  std::optional<ObjectId> reference_after(const Object& number) {
    const std::optional<int64_t> n = number.as_integer();
    // An object number must fit ObjectId's 32 bits. Reals and negative numbers cannot start a
    // reference.
    if (!n || *n < 0 || *n > UINT32_MAX) return std::nullopt;
    const size_t start = pos_;
    skip_space_and_comments();
    if (pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '9') {
      const std::optional<Object> generation = parse_number(regular_token());
      const std::optional<int64_t> g = generation ? generation->as_integer() : std::nullopt;
      skip_space_and_comments();
      // The R must stand alone, so "1 0 RG" is not a reference. The generation must fit 16 bits,
      // that is, be at most 65535.
      if (g && *g >= 0 && *g <= UINT16_MAX && pos_ < data_.size() && data_[pos_] == 'R' &&
          (pos_ + 1 == data_.size() || !is_regular(data_[pos_ + 1]))) {
        ++pos_;
        return ObjectId{static_cast<uint32_t>(*n), static_cast<uint16_t>(*g)};
      }
    }
    // Back to just after the first number, so that what was looked at is read again as values of
    // its own. In "[1 2 3]" the 2 and the 3 are tried after the 1 and then read as the next items.
    pos_ = start;
    return std::nullopt;
  }

  Object dictionary(int depth) {
    pos_ += 2;
    Dictionary dict;
    // A key written twice keeps its first place and its last value. Short
    // dictionaries look for it among their entries; a long one (a name
    // table of thousands of entries, read whole with the file) keeps its
    // keys in a set instead, so that it costs no more than its length.
    constexpr size_t kLookedUp = 32;
    std::unordered_set<std::string> keys;
    while (true) {
      skip_space_and_comments();
      if (pos_ >= data_.size()) throw ParseError{"unterminated dictionary"};
      if (data_[pos_] == '>') {
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '>') {
          pos_ += 2;
          if (references_) dict.shrink_to_fit();
          return Object(std::move(dict));
        }
        throw ParseError{"unexpected '>'"};
      }
      if (data_[pos_] != '/') throw ParseError{"dictionary key is not a name"};
      Name key = name();
      Object item = value(depth + 1);
      // With "/A 1 /B 2 /A 3" the third entry finds A in place, so the result is A 3, B 2 and
      // repeated_key_ is set.
      if (dict.size() < kLookedUp) {
        if (Object* earlier = dict.get_mut(key.bytes)) {
          *earlier = std::move(item);
          repeated_key_ = true;
        } else {
          dict.append_new(std::move(key.bytes), std::move(item));
        }
        continue;
      }
      // Filled once, when the dictionary has reached 32 entries, from the keys it holds by then.
      // From there on every new key goes into the set too, so the set and the dictionary stay in
      // step.
      if (keys.empty()) {
        for (const auto& [known, ignored] : dict) keys.insert(known);
      }
      if (keys.insert(key.bytes).second) {
        // The set took a copy of the key, so the key itself may still be moved into the
        // dictionary.
        dict.append_new(std::move(key.bytes), std::move(item));
      } else {
        dict.set(std::move(key.bytes), std::move(item));
        repeated_key_ = true;
      }
    }
  }

  Name name() {
    ++pos_;  // '/'
    return Name{name_bytes(data_, pos_)};
  }

  Object literal_string() {
    ++pos_;  // '('
    std::string bytes;
    // Balanced parentheses need no escape and belong to the string: "(a(b)c)" gives "a(b)c". Only
    // the one that brings the count to 0 ends it.
    int nesting = 1;
    while (true) {
      if (pos_ >= data_.size()) throw ParseError{"unterminated string"};
      uint8_t c = data_[pos_++];
      if (c == '(') {
        ++nesting;
      } else if (c == ')') {
        if (--nesting == 0) break;
      } else if (c == '\\') {
        if (pos_ >= data_.size()) throw ParseError{"unterminated string"};
        c = data_[pos_++];
        switch (c) {
          case 'n': bytes.push_back('\n'); continue;
          case 'r': bytes.push_back('\r'); continue;
          case 't': bytes.push_back('\t'); continue;
          case 'b': bytes.push_back('\b'); continue;
          case 'f': bytes.push_back('\f'); continue;
          case '\r':
            // A backslash before an end of line joins the two lines and adds nothing. CR LF counts
            // as one end of line, so its LF is skipped too.
            if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
            continue;
          case '\n': continue;
          default: break;
        }
        if (c >= '0' && c <= '7') {
          int value = c - '0';
          // At most two more octal digits are taken, three in all: "\0534" is the byte 053, a plus
          // sign, followed by the character 4. A shorter escape ends at the first character that
          // is not an octal digit.
          for (int k = 0; k < 2 && pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '7'; ++k) {
            value = value * 8 + (data_[pos_++] - '0');
          }
          // Three digits can exceed a byte, and the bits above it are dropped: "\501" is 321,
          // which leaves 65, the letter A.
          bytes.push_back(static_cast<char>(value & 0xFF));
          continue;
        }
        // For any other character the backslash is dropped and the character kept. Escaped
        // parentheses and backslashes come through here, and so do not touch the nesting count.
        bytes.push_back(static_cast<char>(c));
        continue;
      } else if (c == '\r') {
        // An unescaped end of line reads as a single line feed.
        if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
        bytes.push_back('\n');
        continue;
      }
      bytes.push_back(static_cast<char>(c));
    }
    return Object::string(std::move(bytes), StringForm::literal);
  }

  Object hex_string() {
    ++pos_;  // '<'
    std::string bytes;
    int high = -1;
    while (true) {
      if (pos_ >= data_.size()) throw ParseError{"unterminated hexadecimal string"};
      const uint8_t c = data_[pos_++];
      if (c == '>') break;
      if (is_white_space(c)) continue;
      const int v = hex_value(c);
      if (v < 0) throw ParseError{"bad character in a hexadecimal string"};
      if (high < 0) {
        high = v;
      } else {
        bytes.push_back(static_cast<char>(high * 16 + v));
        high = -1;
      }
    }
    // An odd last digit counts as if a 0 followed it: "<48656>" gives the bytes 48, 65 and 60 in
    // hexadecimal.
    if (high >= 0) bytes.push_back(static_cast<char>(high * 16));
    return Object::string(std::move(bytes), StringForm::hex);
  }

  // The byte length of an uncompressed inline image's data, when its
  // parameters give it.
  static std::optional<size_t> inline_data_length(const Dictionary& dict) {
    auto lookup = [&](std::string_view full, std::string_view short_name) -> const Object* {
      const Object* v = dict.get(full);
      return v ? v : dict.get(short_name);
    };
    // A stated length comes first and holds for filtered data too. One that is negative or not an
    // integer is ignored, and the size is then worked out from the picture's parameters.
    for (std::string_view key : {"L", "Length"}) {
      if (const Object* length = dict.get(key)) {
        if (auto n = length->as_integer(); n && *n >= 0) return static_cast<size_t>(*n);
      }
    }
    // The size of filtered data does not follow from width and height, so the caller must search
    // for EI.
    if (lookup("Filter", "F")) return std::nullopt;
    const Object* w = lookup("Width", "W");
    const Object* h = lookup("Height", "H");
    if (!w || !h || !w->as_integer() || !h->as_integer()) return std::nullopt;
    const int64_t width = *w->as_integer(), height = *h->as_integer();
    // These bounds keep the product below in range: at most 100000 × 4 × 16 bits a row, or 800000
    // bytes, times 100000 rows, far under the limit of int64_t.
    if (width <= 0 || height <= 0 || width > 100000 || height > 100000) return std::nullopt;
    int64_t components = 0, bpc = 0;
    const Object* mask = lookup("ImageMask", "IM");
    if (mask && mask->as_bool().value_or(false)) {
      components = 1;
      bpc = 1;
    } else {
      const Object* b = lookup("BitsPerComponent", "BPC");
      if (!b || !b->as_integer()) return std::nullopt;
      bpc = *b->as_integer();
      const Object* cs = lookup("ColorSpace", "CS");
      if (!cs) return std::nullopt;
      // A colour space may be a name or an array whose first item is the name, as in an indexed
      // space. Indexed samples are one palette index each, hence one component.
      const Name* n = cs->as_name();
      if (const Array* a = cs->as_array(); a && !a->items.empty()) n = a->items[0].as_name();
      if (!n) return std::nullopt;
      const std::string& s = n->bytes;
      if (s == "G" || s == "DeviceGray" || s == "I" || s == "Indexed") components = 1;
      else if (s == "RGB" || s == "DeviceRGB") components = 3;
      else if (s == "CMYK" || s == "DeviceCMYK") components = 4;
      else return std::nullopt;
    }
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return std::nullopt;
    // Each row is padded to whole bytes before the rows are multiplied. A mask 10 wide and 3 high
    // takes (10 + 7) / 8 = 2 bytes a row, 6 in all; rounding the total of 30 bits instead would
    // give 4.
    return static_cast<size_t>((width * components * bpc + 7) / 8 * height);
  }

  // "EI" standing alone at `at`: preceded by the data and followed by white
  // space, a delimiter or the end.
  bool ends_image_at(size_t at) const {
    // The size is tested first, so neither byte is read past the end.
    if (at + 2 > data_.size() || data_[at] != 'E' || data_[at + 1] != 'I') return false;
    return at + 2 == data_.size() || !is_regular(data_[at + 2]);
  }

  Object inline_image() {
    Dictionary dict;
    while (true) {
      skip_space_and_comments();
      if (pos_ >= data_.size()) throw ParseError{"unterminated inline image"};
      // Keys are kept as written, short or long; inline_data_length looks for both forms.
      if (data_[pos_] == '/') {
        Name key = name();
        dict.set(std::move(key.bytes), value(1));
        continue;
      }
      if (!is_regular(data_[pos_])) throw ParseError{"bad inline image parameters"};
      std::string_view token = regular_token();
      if (token != "ID") throw ParseError{"bad inline image parameters"};
      break;
    }
    // One white-space byte separates ID from the data.
    if (pos_ < data_.size() && is_white_space(data_[pos_])) ++pos_;
    const size_t start = pos_;
    size_t end = std::string::npos;
    // The length is believed only if that much data is left and EI follows it, with or without
    // white space between. Otherwise the search below decides.
    if (auto length = inline_data_length(dict); length && *length <= data_.size() - start) {
      size_t after = start + *length;
      size_t probe = after;
      while (probe < data_.size() && is_white_space(data_[probe])) ++probe;
      if (ends_image_at(probe)) {
        // The data ends at the computed length, so white space before EI is left out, while bytes
        // inside the data that look like EI do no harm.
        end = after;
        pos_ = probe + 2;
      }
    }
    if (end == std::string::npos) {
      for (size_t at = start; at + 2 <= data_.size(); ++at) {
        // An EI counts only at the very start of the data or after white space, and only if no
        // regular character follows, so "EIx" does not end the image.
        if ((at == start || is_white_space(data_[at - 1])) && ends_image_at(at)) {
          end = at > start ? at - 1 : at;  // the white space before EI is not data
          pos_ = at + 2;
          break;
        }
      }
      if (end == std::string::npos) throw ParseError{"inline image without EI"};
    }
    Stream image;
    image.dict = std::move(dict);
    image.content.assign(data_.begin() + static_cast<std::ptrdiff_t>(start),
                         data_.begin() + static_cast<std::ptrdiff_t>(end));
    return Object(std::move(image));
  }

  std::span<const uint8_t> data_;
  bool lenient_ = false;
  bool references_ = false;
  bool repeated_key_ = false;
  size_t pos_ = 0;
};

}  // namespace

std::expected<Object, std::string> parse_file_object(std::span<const uint8_t> bytes, size_t& pos, bool* repeated_key) {
  try {
    size_t end = pos;
    Parser parser(bytes, false);
    Object out = parser.file_object(pos, end);
    // The caller's position moves only on success. After an error it still points at the object's
    // start.
    pos = end;
    // The flag is only ever set, not cleared, so one variable can gather the answer over many
    // objects. The caller must start it at false.
    if (repeated_key && parser.repeated_key()) *repeated_key = true;
    return out;
  } catch (const ParseError& e) {
    return std::unexpected("object: " + e.text);
  }
}

std::expected<Content, std::string> parse_content(std::span<const uint8_t> bytes) {
  try {
    return Parser(bytes, false).parse();
  } catch (const ParseError& e) {
    return std::unexpected("content stream: " + e.text);
  }
}

std::expected<Content, std::string> parse_content(std::span<const uint8_t> bytes, std::vector<OperationSpan>& spans) {
  // Spans run parallel to the operations: entry i belongs to operation i. After an error the list
  // may hold the spans read before it, though no content is returned.
  spans.clear();
  try {
    return Parser(bytes, false).parse(&spans);
  } catch (const ParseError& e) {
    return std::unexpected("content stream: " + e.text);
  }
}

std::expected<Content, std::string> parse_content_lenient(std::span<const uint8_t> bytes) {
  try {
    return Parser(bytes, true).parse();
  } catch (const ParseError& e) {
    return std::unexpected("content stream: " + e.text);
  }
}

std::expected<bool, std::string> scan_content_lenient(std::span<const uint8_t> bytes, const OperationVisitor& visit) {
  try {
    // The answer is false when the visitor stopped the scan and true when the end was reached. An
    // error can come after some operations have been visited, so a visitor's results are complete
    // only on true.
    return Parser(bytes, true).each_operation(
        [&](std::string_view op, std::vector<Object>& operands, size_t) { return visit(op, operands); });
  } catch (const ParseError& e) {
    return std::unexpected("content stream: " + e.text);
  }
}

std::vector<uint8_t> encode_content(const Content& content) {
  ByteBuffer out;
  for (const Operation& operation : content.operations) {
    // Only a BI with exactly one stream operand is written as an inline image. Anything else takes
    // the general path of operands followed by the operator.
    if (operation.op == "BI" && operation.operands.size() == 1 && operation.operands[0].as_stream()) {
      const Stream& image = *operation.operands[0].as_stream();
      append_bytes(out, "BI");
      for (const auto& [key, value] : image.dict) {
        out.push_back(' ');
        append_name(out, key);
        out.push_back(' ');
        append_object(out, value);
      }
      // The single space after ID is the one byte the parser skips before the data, and the line
      // feed before EI is the one it leaves out, so the image bytes read back unchanged.
      append_bytes(out, " ID ");
      out.insert(out.end(), image.content.begin(), image.content.end());
      append_bytes(out, "\nEI\n");
      continue;
    }
    for (const Object& operand : operation.operands) {
      append_object(out, operand);
      out.push_back(' ');
    }
    append_bytes(out, operation.op);
    out.push_back('\n');
  }
  return out;
}

void add_content_name_tokens(std::span<const uint8_t> bytes, std::set<std::string, std::less<>>& out) {
  // Every slash starts a name here, also inside strings, comments and image data. The set can
  // therefore hold names the content does not use, but it misses no name other than the empty one.
  for (size_t pos = 0; pos < bytes.size(); ++pos) {
    if (bytes[pos] != '/') continue;
    ++pos;
    std::string name = name_bytes(bytes, pos);
    if (!name.empty()) out.insert(std::move(name));
    // name_bytes stops on the byte after the name, and the loop adds one more. Without the step
    // back, the second slash of "/F1/F2" would be jumped over and F2 lost.
    --pos;
  }
}

}  // namespace qv::model
