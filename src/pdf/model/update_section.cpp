// Cross-reference sections of incremental updates: read from another
// writer's update, written for ours.

#include "pdf/model/update_section.h"

#include <algorithm>
#include <cstdio>

#include "pdf/model/content.h"
#include "pdf/model/file_text.h"
#include "pdf/model/xref_table.h"

namespace qv::model {

namespace {

size_t skip_space(std::string_view text, size_t pos) {
  while (pos < text.size() && is_white_space(text[pos])) ++pos;
  return pos;
}

// Steps over white space before comparing, and leaves pos after that space even when the word does
// not match.
bool read_word(std::string_view text, size_t& pos, std::string_view word) {
  pos = skip_space(text, pos);
  if (text.substr(pos, word.size()) != word) return false;
  pos += word.size();
  return true;
}

// A cross-reference table: every entry in use but the free head of the list.
std::optional<UpdateSection> read_table(std::string_view text, size_t at, uint64_t start) {
  const std::optional<XrefTable> table = read_xref_table(text, at);
  if (!table) return std::nullopt;
  UpdateSection section{{}, at, {}, false};
  for (const XrefTableEntry& e : table->entries) {
    if (!e.in_use) {
      if (e.number != 0) return std::nullopt;  // a freed object: read the whole file instead
      continue;
    }
    // Table offsets count from the start of the whole file, while the update's text begins at
    // `start`: with start 1000, offset 1250 becomes 250. A smaller offset points into the older
    // part of the file and would wrap around in the subtraction.
    if (e.number == 0 || e.offset < start) return std::nullopt;
    section.entries.push_back(UpdateSection::Entry{ObjectId{e.number, e.generation}, size_t(e.offset - start)});
  }
  auto end = dictionary_end(text, table->dictionary_at);
  if (!end) return std::nullopt;
  // This is a view into the caller's text, not a copy, so the section must not outlive that text.
  section.dictionary = text.substr(table->dictionary_at, *end - table->dictionary_at);
  return section;
}

// "N G obj <<…>> stream", its data uncompressed: /W fields (a type of 0 or
// 1, or none), /Index runs (or 0 to /Size).
std::optional<UpdateSection> read_stream_section(std::string_view text, size_t at, uint64_t start) {
  UpdateSection section{{}, at, {}, true};
  size_t pos = at;
  if (!read_integer(text, pos) || !read_integer(text, pos) || !read_word(text, pos, "obj")) return std::nullopt;
  pos = skip_space(text, pos);
  if (text.substr(pos, 2) != "<<") return std::nullopt;
  auto end = dictionary_end(text, pos);
  if (!end) return std::nullopt;
  section.dictionary = text.substr(pos, *end - pos);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  size_t dict_pos = pos;
  auto parsed = parse_file_object(bytes, dict_pos);
  const Dictionary* dict = parsed ? parsed->as_dict() : nullptr;
  // The rows are read straight from the file's bytes below, so a stream that needs decoding is
  // turned down here.
  if (!dict || dict->has("Filter") || dict->has("DecodeParms")) return std::nullopt;
  const std::optional<XrefStreamLayout> layout = xref_stream_layout(*dict);
  const Object* length_entry = dict->get("Length");
  const std::optional<int64_t> length = length_entry ? length_entry->as_integer() : std::nullopt;
  if (!layout || !length || *length < 0) return std::nullopt;
  const auto& w = layout->widths;
  // The type takes one byte or is absent, the offset needs at least one byte, and the generation
  // must fit the two bytes of ObjectId's field.
  if (w[0] > 1 || w[1] < 1 || w[2] > 2) return std::nullopt;
  pos = *end;
  if (!read_word(text, pos, "stream")) return std::nullopt;
  // The data begins right after CR LF or a lone LF. A lone CR is refused, since a start that is
  // one byte off would shift every row.
  if (text.substr(pos, 2) == "\r\n") {
    pos += 2;
  } else if (pos < text.size() && text[pos] == '\n') {
    pos += 1;
  } else {
    return std::nullopt;
  }
  // Comparing with the bytes that remain, rather than adding the length to pos, cannot overflow.
  // The length must also equal the rows times their size exactly, so neither a partial row nor
  // extra bytes get through.
  if (uint64_t(*length) > text.size() - pos || uint64_t(*length) != layout->rows() * layout->row_size()) {
    return std::nullopt;
  }
  const auto rows = read_xref_stream_rows(bytes.subspan(pos, size_t(*length)), *layout);
  if (!rows) return std::nullopt;
  for (const XrefStreamRow& r : *rows) {
    if (r.type == 0 && r.number == 0) continue;
    // A freed or a packed object: read the whole file instead.
    if (r.type != 1 || r.number == 0 || r.second < start || r.third > UINT16_MAX) return std::nullopt;
    if (r.second - start == at) continue;  // the section's own stream, which a whole read leaves out too
    section.entries.push_back(UpdateSection::Entry{ObjectId{r.number, uint16_t(r.third)}, size_t(r.second - start)});
  }
  return section;
}

// Every entry points at "N G obj" of its own number and generation, before
// the section, and no number comes twice.
bool entries_sound(std::string_view text, UpdateSection& section) {
  // Sorting brings equal numbers next to each other, so comparing neighbours finds every
  // duplicate; it also gives the ascending order that UpdateSection promises.
  std::sort(section.entries.begin(), section.entries.end(),
            [](const UpdateSection::Entry& a, const UpdateSection::Entry& b) { return a.id.number < b.id.number; });
  for (size_t i = 0; i < section.entries.size(); ++i) {
    const UpdateSection::Entry& e = section.entries[i];
    if (i > 0 && section.entries[i - 1].id.number == e.id.number) return false;
    if (e.at >= section.at) return false;
    size_t pos = e.at;
    auto number = read_integer(text, pos);
    auto generation = read_integer(text, pos);
    // A number that could not be read is an empty optional, which never equals a value, so a
    // failed read is refused here as well.
    if (number != e.id.number || generation != e.id.generation || !read_word(text, pos, "obj")) return false;
  }
  // A section that lists no objects counts as unsound, so the caller gets none for it.
  return !section.entries.empty();
}

// Runs of consecutive numbers: (first, count).
std::vector<std::pair<uint32_t, uint32_t>> update_runs(const std::vector<UpdateEntry>& entries) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (const auto& e : entries) {
    // An entry extends the last run only when its number is the next one: 4, 5, 6, 9 gives (4, 3)
    // and (9, 1). This relies on the entries ascending.
    if (!runs.empty() && runs.back().first + runs.back().second == e.number) {
      ++runs.back().second;
    } else {
      runs.emplace_back(e.number, 1);
    }
  }
  return runs;
}

}  // namespace

std::optional<size_t> dictionary_end(std::string_view text, size_t pos) {
  // Counts open "<<" pairs. In "<</A<</B 1>>>>" the first ">>" brings the depth from 2 to 1 and
  // the second to 0, which ends the dictionary. Brackets inside strings and comments must not
  // count, so those are skipped whole.
  int depth = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '(') {
      // The clamp keeps pos within the text when the string's end is reported beyond it; the loop
      // then stops and the result is none.
      pos = std::min(literal_string_end(text, pos), text.size());
    } else if (c == '<' && pos + 1 < text.size() && text[pos + 1] == '<') {
      ++depth;
      pos += 2;
    } else if (c == '>' && pos + 1 < text.size() && text[pos + 1] == '>') {
      pos += 2;
      if (--depth == 0) return pos;
    } else if (c == '<') {
      // A single "<" opens a hexadecimal string. The test for "<<" has to come before this one, or
      // a nested dictionary would be taken for such a string.
      const size_t close = text.find('>', pos);
      if (close == std::string_view::npos) return std::nullopt;
      pos = close + 1;
    } else if (c == '%') {
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
    } else {
      ++pos;
    }
  }
  return std::nullopt;
}


std::optional<UpdateSection> read_update_section(std::string_view update, size_t at, uint64_t start) {
  // The form is told from the bytes at the section's start. Both readers give positions within the
  // update, so the same check of the entries serves either form.
  std::optional<UpdateSection> section =
      xref_table_at(update, at) ? read_table(update, at, start) : read_stream_section(update, at, start);
  if (!section || !entries_sound(update, *section)) return std::nullopt;
  return section;
}

void append_xref_table(ByteBuffer& out, const std::vector<UpdateEntry>& entries) {
  append_bytes(out, "xref\n");
  // Walks the entries alongside the runs and is not reset between them, since the runs cover the
  // entries in order, each exactly once.
  size_t next = 0;
  char line[32];
  for (const auto& [first, count] : update_runs(entries)) {
    append_integer(out, first);
    out.push_back(' ');
    append_integer(out, count);
    out.push_back('\n');
    for (uint32_t i = 0; i < count; ++i, ++next) {
      const UpdateEntry& e = entries[next];
      // An entry takes 20 bytes, the fixed size that lets readers seek to one directly: offset
      // 1234 with generation 0 gives "0000001234 00000 n", then a space and a line feed.
      std::snprintf(line, sizeof line, "%010llu %05u n \n", static_cast<unsigned long long>(e.offset),
                    unsigned(e.generation));
      append_bytes(out, std::string_view(line, 20));
    }
  }
}

XrefStreamRows xref_stream_rows(const std::vector<UpdateEntry>& entries) {
  XrefStreamRows rows;
  uint64_t largest = 0;
  // One width serves all rows, so the largest offset decides it: 70000 needs 3 bytes. The limit of
  // 8 in the loop below also prevents a shift by 64 bits, which is undefined.
  for (const auto& e : entries) largest = std::max(largest, e.offset);
  while (rows.width < 8 && (largest >> (8 * rows.width)) != 0) ++rows.width;
  for (const auto& e : entries) {
    rows.data.push_back('\x01');
    // Fields are written high byte first, as cross-reference streams require: offset 300 in two
    // bytes is 01 2C.
    for (int k = rows.width; k-- > 0;) rows.data.push_back(static_cast<char>((e.offset >> (8 * k)) & 0xFF));
    rows.data.push_back(static_cast<char>(e.generation >> 8));
    rows.data.push_back(static_cast<char>(e.generation & 0xFF));
  }
  rows.runs = update_runs(entries);
  return rows;
}

}  // namespace qv::model
