/*
 * Reads the two forms of a PDF cross-reference section from memory. For the classic table,
 * read_xref_table walks the text with one cursor that the token helpers move forward, gathering
 * entries until the trailer keyword ends the loop. For the stream form the work takes two calls:
 * xref_stream_layout turns the dictionary into field widths and number runs, and
 * read_xref_stream_rows cuts the decoded bytes by that layout. Malformed input yields nullopt, not
 * a partial result. No state is kept between calls.
 */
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
  // On failure `pos` stays past the white space skipped here, whereas read_keyword leaves it
  // untouched when the word is absent.
  pos = skip_space_and_comments(text, pos);
  uint64_t value = 0;
  const char* begin = text.data() + pos;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // from_chars takes no minus sign for an unsigned type, so "-1" ends here as well as a missing
  // digit or an overflow.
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
  // The byte after the word must end it: "trailer<<" and "trailer" at the end of the text match,
  // "trailers" does not.
  if (end < text.size() && !is_white_space(static_cast<unsigned char>(text[end])) &&
      !is_delimiter(static_cast<unsigned char>(text[end]))) {
    return false;
  }
  pos = end;
  return true;
}

}  // namespace

bool xref_table_at(std::string_view text, size_t at) {
  // The bound is tested first because string_view::substr throws when its start lies past the end.
  return at < text.size() && text.substr(skip_space_and_comments(text, at), 4) == "xref";
}

namespace {

// "oooooooooo ggggg n" and an end of line of two bytes at `at`.
bool strict_entry_at(std::string_view text, size_t at) {
  // The caller steps `at` by 20 without looking at the text's size, so `at` may lie past the end;
  // testing that first keeps the subtraction from wrapping around.
  if (at > text.size() || text.size() - at < 20) return false;
  const std::string_view entry = text.substr(at, 20);
  auto digits = [&](size_t from, size_t count) {
    return std::all_of(entry.begin() + ptrdiff_t(from), entry.begin() + ptrdiff_t(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view end = entry.substr(18);
  // In "0000000017 00000 n\r\n" the offset fills bytes 0 to 9, the generation 11 to 15, the kind
  // is byte 17 and the line end bytes 18 and 19.
  return digits(0, 10) && entry[10] == ' ' && digits(11, 5) && entry[16] == ' ' &&
         (entry[17] == 'n' || entry[17] == 'f') && (end == " \n" || end == " \r" || end == "\r\n");
}

}  // namespace

std::optional<XrefTable> read_xref_table(std::string_view text, size_t at) {
  if (!xref_table_at(text, at)) return std::nullopt;
  size_t pos = skip_space_and_comments(text, at) + 4;
  XrefTable table;
  while (true) {
    // Taken before read_keyword moves `pos` past the word, so that trailer_at is where the keyword
    // starts.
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
    // Keeps the cast of an entry's number to 32 bits exact: first 4294967295 with count 1 passes,
    // with count 2 is refused. A count of 0 is left out, since 0 + 0 - 1 would wrap around.
    if (*count > 0 && *first + *count - 1 > UINT32_MAX) return std::nullopt;
    // Two cursors run over the entries: `pos` reads tokens and decides what is accepted, `exact`
    // advances in fixed steps and only settles `strict`.
    size_t exact = pos;  // where the next entry stands when each is strict
    while (exact < text.size() && (text[exact] == ' ' || text[exact] == '\r' || text[exact] == '\n')) ++exact;
    for (uint64_t i = 0; i < *count; ++i) {
      // Once one entry fails, `strict` stays false for the whole table, later subsections
      // included; the entries are still read.
      if (table.strict && !strict_entry_at(text, exact)) table.strict = false;
      exact += 20;
      const std::optional<uint64_t> offset = read_number(text, pos);
      const std::optional<uint64_t> generation = read_number(text, pos);
      pos = skip_space_and_comments(text, pos);
      if (!offset || !generation || *generation > UINT16_MAX || pos >= text.size()) return std::nullopt;
      const char kind = text[pos++];
      if (kind != 'n' && kind != 'f') return std::nullopt;
      table.entries.push_back(XrefTableEntry{static_cast<uint32_t>(*first + i), *offset,
                                             static_cast<uint16_t>(*generation), kind == 'n'});
    }
    // Subsections "0 3" and "10 2" give 12; a following "50 0" leaves it at 12.
    if (*count > 0) table.listed_size = std::max(table.listed_size, *first + *count);
  }
}

uint64_t XrefStreamLayout::rows() const {
  uint64_t count = 0;
  for (const auto& run : runs) count += run.second;
  return count;
}

std::optional<XrefStreamLayout> xref_stream_layout(const Dictionary& dict) {
  const Object* w = dict.get("W");
  const Array* widths = w ? w->as_array() : nullptr;
  if (!widths || widths->items.size() != 3) return std::nullopt;
  XrefStreamLayout layout;
  for (size_t i = 0; i < 3; ++i) {
    const std::optional<int64_t> width = widths->items[i].as_integer();
    // Eight bytes are the most that a field's 64-bit value can hold.
    if (!width || *width < 0 || *width > 8) return std::nullopt;
    layout.widths[i] = static_cast<int>(*width);
  }
  if (layout.row_size() == 0) return std::nullopt;
  // /Index wins over /Size, which is then not even looked at. An empty /Index array is accepted
  // and gives no runs, hence no rows.
  if (const Object* index = dict.get("Index")) {
    const Array* items = index->as_array();
    if (!items || items->items.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < items->items.size(); i += 2) {
      const std::optional<int64_t> first = items->items[i].as_integer();
      const std::optional<int64_t> count = items->items[i + 1].as_integer();
      if (!first || !count || *first < 0 || *count < 0) return std::nullopt;
      layout.runs.emplace_back(static_cast<uint64_t>(*first), static_cast<uint64_t>(*count));
    }
    return layout;
  }
  const Object* size = dict.get("Size");
  const std::optional<int64_t> count = size ? size->as_integer() : std::nullopt;
  if (!count || *count < 0) return std::nullopt;
  layout.runs.emplace_back(0, static_cast<uint64_t>(*count));
  return layout;
}

std::optional<std::vector<XrefStreamRow>> read_xref_stream_rows(std::span<const uint8_t> data,
                                                                const XrefStreamLayout& layout) {
  const size_t row = layout.row_size();
  // Counted run by run, so that no sum of counts can wrap around.
  uint64_t rows = 0;
  for (const auto& run : layout.runs) {
    // `rows` never exceeds the number of whole rows in the data, so the subtraction cannot go
    // below zero. With room for 10 rows and 7 counted, a run of 4 is refused because only 3 are
    // left. This also bounds the reserve and the reads below.
    if (row == 0 || run.second > data.size() / row - rows) return std::nullopt;
    rows += run.second;
  }
  const auto& w = layout.widths;
  auto field = [&](size_t from, int width, uint64_t fallback) {
    if (width == 0) return fallback;
    uint64_t value = 0;
    // Big-endian: the bytes 01 02 03 give 66051.
    for (int k = 0; k < width; ++k) value = (value << 8) | data[from + static_cast<size_t>(k)];
    return value;
  };
  std::vector<XrefStreamRow> out;
  out.reserve(static_cast<size_t>(rows));
  size_t at = 0;
  for (const auto& [first, count] : layout.runs) {
    for (uint64_t i = 0; i < count; ++i, at += row) {
      const uint64_t number = first + i;
      if (number > UINT32_MAX) return std::nullopt;
      // With widths 1, 2, 1 the row 01 00 10 00 reads as type 1, second 16, third 0. A field of
      // width 0 takes no bytes, so the next one starts at the same place.
      out.push_back(XrefStreamRow{static_cast<uint32_t>(number), field(at, w[0], 1),
                                  field(at + static_cast<size_t>(w[0]), w[1], 0),
                                  field(at + static_cast<size_t>(w[0] + w[1]), w[2], 0)});
    }
  }
  return out;
}

}  // namespace qv::model
