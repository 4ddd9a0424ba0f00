#pragma once
// The one reader of cross-reference sections. A classic table: "xref", subsections
// "first count" each followed by count entries "offset generation n|f", then
// "trailer" and its dictionary. Every reader of a file's sections (the
// object-by-object reader, the reader of another writer's update, the
// correction of a complete save's /Size, the file's tail) reads a table
// through it, so that all of them take and refuse the same tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/model/object.h"

namespace qv::model {

struct XrefTableEntry {
  uint32_t number = 0;
  uint64_t offset = 0;  // of a free entry: the next free number
  uint16_t generation = 0;
  bool in_use = false;  // 'n'; else 'f'
};

struct XrefTable {
  std::vector<XrefTableEntry> entries;  // as the table lists them
  size_t trailer_at = 0;                // where "trailer" stands
  size_t dictionary_at = 0;             // where the trailer's dictionary opens ("<<")
  // One more than the highest number a subsection of at least one entry
  // lists (0 for a table that lists none).
  uint64_t listed_size = 0;
  // Every entry is written as the format has it, twenty bytes: a ten-digit
  // offset, a five-digit generation, the kind, and an end of line of two
  // bytes. Other readers warn of any other entry, and repair the file.
  bool strict = true;
};

// Whether the table's keyword "xref" stands at `at`, after any white space
// and comments.
bool xref_table_at(std::string_view text, size_t at);

// The table whose keyword stands at `at` (after any white space and
// comments). Entries are read as tokens, as readers that recover a damaged
// table read them: an entry of 19 bytes (one end-of-line character and no
// space before it), of 21 (a space and CR LF), or with more or less space
// between its fields reads the same, and comments may stand between any two
// tokens. None when a token is missing or out of its range: a number that
// does not fit 64 bits, a generation above 65535, an object number above
// 2^32 - 1, an entry kind other than 'n' or 'f', a subsection that claims
// more entries than the rest of the text could hold, no "trailer" followed
// by "<<".
std::optional<XrefTable> read_xref_table(std::string_view text, size_t at);

// A cross-reference stream's layout, from its dictionary: the widths of its
// three fields (/W) and the runs of numbers its rows stand for (/Index, as
// (first, count) pairs, else 0 to /Size).
struct XrefStreamLayout {
  std::array<int, 3> widths{};
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  size_t row_size() const { return size_t(widths[0] + widths[1] + widths[2]); }
  uint64_t rows() const;
};

// None where /W is not three integers of 0 to 8 (none all 0), or /Index is
// not pairs of integers of 0 or more, or neither /Index nor /Size is given.
std::optional<XrefStreamLayout> xref_stream_layout(const Dictionary& dict);

struct XrefStreamRow {
  uint32_t number = 0;
  uint64_t type = 1;  // a type field of width 0 reads as 1
  uint64_t second = 0;
  uint64_t third = 0;
};

// The rows of a cross-reference stream's decoded data, in the order the runs
// give them. None where the data is too short for every row, or a number
// passes 2^32 - 1. Each reader keeps its own policy on which rows it takes
// (an update still declines freed and packed objects).
std::optional<std::vector<XrefStreamRow>> read_xref_stream_rows(std::span<const uint8_t> data,
                                                                const XrefStreamLayout& layout);

}  // namespace qv::model
