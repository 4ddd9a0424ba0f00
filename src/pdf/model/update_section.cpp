// Cross-reference sections of incremental updates: read from another
// writer's update, written for ours.

#include "pdf/model/update_section.h"

#include <algorithm>
#include <cstdio>

#include "pdf/model/file_text.h"
#include "pdf/model/xref_table.h"

namespace qv::model {

namespace {

size_t skip_space(std::string_view text, size_t pos) {
  while (pos < text.size() && is_white_space(text[pos])) ++pos;
  return pos;
}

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
    if (e.number == 0 || e.offset < start) return std::nullopt;
    section.entries.push_back(UpdateSection::Entry{ObjectId{e.number, e.generation}, size_t(e.offset - start)});
  }
  auto end = dictionary_end(text, table->dictionary_at);
  if (!end) return std::nullopt;
  section.dictionary = text.substr(table->dictionary_at, *end - table->dictionary_at);
  return section;
}

// The integers of the array after `key` in a dictionary's text; none when
// the key is missing or holds anything else.
std::optional<std::vector<uint64_t>> integer_array(std::string_view dict, std::string_view key) {
  for (size_t at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
    size_t pos = skip_space(dict, at + key.size());
    if (pos >= dict.size() || dict[pos] != '[') continue;
    std::vector<uint64_t> values;
    ++pos;
    while (true) {
      pos = skip_space(dict, pos);
      if (pos < dict.size() && dict[pos] == ']') return values;
      auto value = read_integer(dict, pos);
      if (!value) return std::nullopt;
      values.push_back(*value);
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> integer_value(std::string_view dict, std::string_view key) {
  for (size_t at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
    size_t pos = at + key.size();
    if (pos < dict.size() && !is_white_space(dict[pos])) continue;  // a longer name
    auto value = read_integer(dict, pos);
    if (value) return value;
  }
  return std::nullopt;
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
  const std::string_view dict = text.substr(pos, *end - pos);
  section.dictionary = dict;
  if (dict.find("/Filter") != std::string_view::npos || dict.find("/DecodeParms") != std::string_view::npos) {
    return std::nullopt;
  }
  auto w = integer_array(dict, "/W");
  auto length = integer_value(dict, "/Length");
  if (!w || w->size() != 3 || !length || (*w)[0] > 1 || (*w)[1] < 1 || (*w)[1] > 8 || (*w)[2] > 2) {
    return std::nullopt;
  }
  std::vector<uint64_t> index;
  if (auto given = integer_array(dict, "/Index")) {
    index = std::move(*given);
  } else if (auto size = integer_value(dict, "/Size")) {
    index = {0, *size};
  }
  if (index.empty() || index.size() % 2 != 0) return std::nullopt;
  pos = *end;
  if (!read_word(text, pos, "stream")) return std::nullopt;
  if (text.substr(pos, 2) == "\r\n") {
    pos += 2;
  } else if (pos < text.size() && text[pos] == '\n') {
    pos += 1;
  } else {
    return std::nullopt;
  }
  const size_t width = size_t((*w)[0] + (*w)[1] + (*w)[2]);
  uint64_t count = 0;
  for (size_t i = 1; i < index.size(); i += 2) count += index[i];
  if (*length != count * width || pos + *length > text.size()) return std::nullopt;
  const std::string_view data = text.substr(pos, *length);
  auto field = [&](size_t at_byte, uint64_t bytes) {
    uint64_t value = 0;
    for (uint64_t k = 0; k < bytes; ++k) value = (value << 8) | uint8_t(data[at_byte + k]);
    return value;
  };
  size_t row = 0;
  for (size_t i = 0; i < index.size(); i += 2) {
    for (uint64_t k = 0; k < index[i + 1]; ++k, row += width) {
      const uint64_t number = index[i] + k;
      const uint64_t type = (*w)[0] == 0 ? 1 : field(row, (*w)[0]);
      const uint64_t offset = field(row + (*w)[0], (*w)[1]);
      const uint64_t generation = field(row + (*w)[0] + (*w)[1], (*w)[2]);
      if (type == 0 && number == 0) continue;
      // A freed or a packed object: read the whole file instead.
      if (type != 1 || number == 0 || number > UINT32_MAX || offset < start) return std::nullopt;
      if (offset - start == at) continue;  // the section's own stream, which a whole read leaves out too
      section.entries.push_back(UpdateSection::Entry{ObjectId{uint32_t(number), uint16_t(generation)}, size_t(offset - start)});
    }
  }
  return section;
}

// Every entry points at "N G obj" of its own number and generation, before
// the section, and no number comes twice.
bool entries_sound(std::string_view text, UpdateSection& section) {
  std::sort(section.entries.begin(), section.entries.end(),
            [](const UpdateSection::Entry& a, const UpdateSection::Entry& b) { return a.id.number < b.id.number; });
  for (size_t i = 0; i < section.entries.size(); ++i) {
    const UpdateSection::Entry& e = section.entries[i];
    if (i > 0 && section.entries[i - 1].id.number == e.id.number) return false;
    if (e.at >= section.at) return false;
    size_t pos = e.at;
    auto number = read_integer(text, pos);
    auto generation = read_integer(text, pos);
    if (number != e.id.number || generation != e.id.generation || !read_word(text, pos, "obj")) return false;
  }
  return !section.entries.empty();
}

// Runs of consecutive numbers: (first, count).
std::vector<std::pair<uint32_t, uint32_t>> update_runs(const std::vector<UpdateEntry>& entries) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (const auto& e : entries) {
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
  int depth = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '(') {
      pos = std::min(literal_string_end(text, pos), text.size());
    } else if (c == '<' && pos + 1 < text.size() && text[pos + 1] == '<') {
      ++depth;
      pos += 2;
    } else if (c == '>' && pos + 1 < text.size() && text[pos + 1] == '>') {
      pos += 2;
      if (--depth == 0) return pos;
    } else if (c == '<') {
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
  std::optional<UpdateSection> section =
      xref_table_at(update, at) ? read_table(update, at, start) : read_stream_section(update, at, start);
  if (!section || !entries_sound(update, *section)) return std::nullopt;
  return section;
}

void append_xref_table(ByteBuffer& out, const std::vector<UpdateEntry>& entries) {
  append_bytes(out, "xref\n");
  size_t next = 0;
  char line[32];
  for (const auto& [first, count] : update_runs(entries)) {
    append_integer(out, first);
    out.push_back(' ');
    append_integer(out, count);
    out.push_back('\n');
    for (uint32_t i = 0; i < count; ++i, ++next) {
      const UpdateEntry& e = entries[next];
      std::snprintf(line, sizeof line, "%010llu %05u n \n", static_cast<unsigned long long>(e.offset),
                    unsigned(e.generation));
      append_bytes(out, std::string_view(line, 20));
    }
  }
}

XrefStreamRows xref_stream_rows(const std::vector<UpdateEntry>& entries) {
  XrefStreamRows rows;
  uint64_t largest = 0;
  for (const auto& e : entries) largest = std::max(largest, e.offset);
  while (rows.width < 8 && (largest >> (8 * rows.width)) != 0) ++rows.width;
  for (const auto& e : entries) {
    rows.data.push_back('\x01');
    for (int k = rows.width; k-- > 0;) rows.data.push_back(static_cast<char>((e.offset >> (8 * k)) & 0xFF));
    rows.data.push_back(static_cast<char>(e.generation >> 8));
    rows.data.push_back(static_cast<char>(e.generation & 0xFF));
  }
  rows.runs = update_runs(entries);
  return rows;
}

}  // namespace qv::model
