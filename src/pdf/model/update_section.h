#pragma once
// The cross-reference section of an incremental update: read from the
// update another writer (PDFium) appended to a file, and written for ours.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/model/object.h"
#include "pdf/model/serialize.h"

namespace qv::model {

struct UpdateSection {
  struct Entry {
    ObjectId id;
    size_t at = 0;  // within the update
  };
  std::vector<Entry> entries;   // ascending by number
  size_t at = 0;                // where the section starts, within the update
  std::string_view dictionary;  // the trailer's, or the cross-reference stream's
  bool stream = false;
};

// The section at `at` of `update`, an update appended at offset `start` of
// a file: a cross-reference table, or an uncompressed cross-reference stream
// (its own entry left out). None unless every entry is in use and points at
// "N G obj" of its own number and generation before the section, and no
// number comes twice.
std::optional<UpdateSection> read_update_section(std::string_view update, size_t at, uint64_t start);

// Where the dictionary that opens at `pos` ("<<") ends, just past its ">>";
// strings and nested dictionaries are stepped over.
std::optional<size_t> dictionary_end(std::string_view text, size_t pos);

struct UpdateEntry {
  uint32_t number = 0;
  uint64_t offset = 0;
  uint16_t generation = 0;
};

// "xref" and its subsections for `entries`, ascending by number.
void append_xref_table(ByteBuffer& out, const std::vector<UpdateEntry>& entries);

// The data of a cross-reference stream for `entries` (ascending by number):
// rows of type 1, the offset in `width` bytes and the generation in 2; and
// the runs of consecutive numbers (first, count) for its /Index.
struct XrefStreamRows {
  std::string data;
  int width = 1;
  std::vector<std::pair<uint32_t, uint32_t>> runs;
};
XrefStreamRows xref_stream_rows(const std::vector<UpdateEntry>& entries);

}  // namespace qv::model
