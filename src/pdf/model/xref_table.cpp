#include "pdf/model/xref_table.h"

#include <algorithm>
#include <charconv>

#include "pdf/model/file_text.h"

namespace qv::model {

namespace {

// The unsigned integer at `pos` (after white space and comments); `pos`
// moves past it. None where no digit stands there or the value does not
// fit 64 bits.
std::optional<uint64_t> read_number(std::string_view text, size_t& pos) {
  pos = skip_space_and_comments(text, pos);
  uint64_t value = 0;
  const char* begin = text.data() + pos;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  pos += static_cast<size_t>(end - begin);
  return value;
}

// Whether `word` stands at `pos` (after white space and comments) as a word
// of its own; `pos` moves past it then.
bool read_keyword(std::string_view text, size_t& pos, std::string_view word) {
  const size_t at = skip_space_and_comments(text, pos);
  if (text.substr(at, word.size()) != word) return false;
  const size_t end = at + word.size();
  if (end < text.size() && !is_white_space(static_cast<unsigned char>(text[end])) &&
      !is_delimiter(static_cast<unsigned char>(text[end]))) {
    return false;
  }
  pos = end;
  return true;
}

}  // namespace

bool xref_table_at(std::string_view text, size_t at) {
  return at < text.size() && text.substr(skip_space_and_comments(text, at), 4) == "xref";
}

std::optional<XrefTable> read_xref_table(std::string_view text, size_t at) {
  if (!xref_table_at(text, at)) return std::nullopt;
  size_t pos = skip_space_and_comments(text, at) + 4;
  XrefTable table;
  while (true) {
    size_t trailer = skip_space_and_comments(text, pos);
    if (read_keyword(text, pos, "trailer")) {
      table.trailer_at = trailer;
      pos = skip_space_and_comments(text, pos);
      if (text.substr(pos, 2) != "<<") return std::nullopt;
      table.dictionary_at = pos;
      return table;
    }
    const std::optional<uint64_t> first = read_number(text, pos);
    const std::optional<uint64_t> count = read_number(text, pos);
    // The shortest entry, "0 0 n", and a separator: six bytes.
    if (!first || !count || *first > UINT32_MAX || *count > (text.size() - pos + 1) / 6) return std::nullopt;
    if (*count > 0 && *first + *count - 1 > UINT32_MAX) return std::nullopt;
    for (uint64_t i = 0; i < *count; ++i) {
      const std::optional<uint64_t> offset = read_number(text, pos);
      const std::optional<uint64_t> generation = read_number(text, pos);
      pos = skip_space_and_comments(text, pos);
      if (!offset || !generation || *generation > UINT16_MAX || pos >= text.size()) return std::nullopt;
      const char kind = text[pos++];
      if (kind != 'n' && kind != 'f') return std::nullopt;
      table.entries.push_back(XrefTableEntry{static_cast<uint32_t>(*first + i), *offset,
                                             static_cast<uint16_t>(*generation), kind == 'n'});
    }
    if (*count > 0) table.listed_size = std::max(table.listed_size, *first + *count);
  }
}

}  // namespace qv::model
