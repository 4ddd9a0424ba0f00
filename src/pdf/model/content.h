#pragma once
// Content streams as lists of operations, and back. One parser for every
// subsystem that rewrites page content (redaction, stamps, the optimiser,
// forms). Parsing is all or nothing: bad input gives an error, never a
// partial list.

#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/object.h"

namespace qv::model {

// One operator with its operands. An inline image is the operator "BI" with
// one operand: a stream whose dictionary holds the image's parameters (keys
// as written, abbreviations kept) and whose content is the image data.
struct Operation {
  std::string op;
  std::vector<Object> operands;
  friend bool operator==(const Operation&, const Operation&) = default;
};

struct Content {
  std::vector<Operation> operations;
};

// Arrays and dictionaries in operands nest at most this deep.
inline constexpr int kMaxContentNesting = 256;

std::expected<Content, std::string> parse_content(std::span<const uint8_t> bytes);
inline std::expected<Content, std::string> parse_content(std::string_view text) {
  return parse_content(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Where one operation stands in the bytes it was parsed from: from its
// first operand (or its operator when it has none) to just past its
// operator (past "EI" for an inline image).
struct OperationSpan {
  size_t begin = 0;
  size_t end = 0;
};
// parse_content, with the span of each operation, in order.
std::expected<Content, std::string> parse_content(std::span<const uint8_t> bytes, std::vector<OperationSpan>& spans);

// The same, reading past the stray closing brackets and braces outside any
// operand (`]`, `}`, `{`) that renderers skip: for walks that must see what a
// viewer draws.
std::expected<Content, std::string> parse_content_lenient(std::span<const uint8_t> bytes);

// parse_content_lenient one operation at a time, for walks that read each
// once: `visit` sees the operator and its operands (the parser's own,
// reused for the next) and answers whether to go on. Answers whether the
// walk went to the end; an error when the bytes do not parse, after the
// operations before the fault were visited.
using OperationVisitor = std::function<bool(std::string_view op, std::span<const Object> operands)>;
std::expected<bool, std::string> scan_content_lenient(std::span<const uint8_t> bytes, const OperationVisitor& visit);

// One object as a file's body writes it, starting at `pos` of `bytes`
// (white space and comments before it skipped; "N G R" read as a
// reference); `pos` moves past it. A stream's data is not part of it: its
// dictionary is the object read. A key a dictionary writes twice keeps its
// first place and its last value; `repeated_key`, where given, is then set
// (qpdf warns of it, and its reading counts as a repair).
std::expected<Object, std::string> parse_file_object(std::span<const uint8_t> bytes, size_t& pos,
                                                     bool* repeated_key = nullptr);

// Adds the bytes of every "/Name" token found in content bytes, without
// reading its operations: a quick look at what a content may name. Names in
// strings or inline image data are found as well.
void add_content_name_tokens(std::span<const uint8_t> bytes, std::set<std::string, std::less<>>& out);

// One operation per line: the operands separated by single spaces, then the
// operator, then a line feed.
std::vector<uint8_t> encode_content(const Content& content);

}  // namespace qv::model
