// Reading the objects of an incremental update another writer appended to a
// file, without reading the file: the update's cross-reference section gives
// each object's place, and the objects alone, copied into a small file of
// their own with a cross-reference table of ours, are read by the loader.
// References to objects the update does not hold stay references, so they
// still name the file's own objects once the update is put into its model.

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "pdf/model/file_text.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/model/qpdf_reader.h"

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

// Where the dictionary that opens at `pos` ("<<") ends, just past its ">>";
// strings and nested dictionaries are stepped over.
std::optional<size_t> dictionary_end(std::string_view text, size_t pos) {
  int depth = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '(') {
      int parens = 0;
      for (; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
          ++pos;
        } else if (text[pos] == '(') {
          ++parens;
        } else if (text[pos] == ')' && --parens == 0) {
          break;
        }
      }
      ++pos;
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

struct Entry {
  ObjectId id;
  size_t at = 0;  // within the update
};

struct Section {
  std::vector<Entry> entries;
  size_t at = 0;                // where the cross-reference section starts, within the update
  std::string_view dictionary;  // the trailer's, or the cross-reference stream's
  bool stream = false;
};

// "first count" subsections of 20-byte entries, then "trailer" and its dictionary.
std::optional<Section> read_table(std::string_view text, size_t at, uint64_t start) {
  Section section{{}, at, {}, false};
  size_t pos = at + 4;
  while (true) {
    size_t next = pos;
    if (read_word(text, next, "trailer")) {
      pos = next;
      break;
    }
    auto first = read_integer(text, pos);
    auto count = read_integer(text, pos);
    if (!first || !count || *count > text.size() / 18) return std::nullopt;
    for (uint64_t i = 0; i < *count; ++i) {
      auto offset = read_integer(text, pos);
      auto generation = read_integer(text, pos);
      pos = skip_space(text, pos);
      if (!offset || !generation || *generation > 65535 || pos >= text.size()) return std::nullopt;
      const char kind = text[pos++];
      const uint64_t number = *first + i;
      if (kind == 'f') {
        if (number != 0) return std::nullopt;  // a freed object: read the whole file instead
        continue;
      }
      if (kind != 'n' || number == 0 || number > UINT32_MAX || *offset < start) return std::nullopt;
      section.entries.push_back(Entry{ObjectId{uint32_t(number), uint16_t(*generation)}, size_t(*offset - start)});
    }
  }
  pos = skip_space(text, pos);
  if (text.substr(pos, 2) != "<<") return std::nullopt;
  auto end = dictionary_end(text, pos);
  if (!end) return std::nullopt;
  section.dictionary = text.substr(pos, *end - pos);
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
std::optional<Section> read_stream_section(std::string_view text, size_t at, uint64_t start) {
  Section section{{}, at, {}, true};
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
      section.entries.push_back(Entry{ObjectId{uint32_t(number), uint16_t(generation)}, size_t(offset - start)});
    }
  }
  return section;
}

// Every entry points at "N G obj" of its own number and generation, before
// the section, and no number comes twice.
bool entries_sound(std::string_view text, Section& section) {
  std::sort(section.entries.begin(), section.entries.end(),
            [](const Entry& a, const Entry& b) { return a.id.number < b.id.number; });
  for (size_t i = 0; i < section.entries.size(); ++i) {
    const Entry& e = section.entries[i];
    if (i > 0 && section.entries[i - 1].id.number == e.id.number) return false;
    if (e.at >= section.at) return false;
    size_t pos = e.at;
    auto number = read_integer(text, pos);
    auto generation = read_integer(text, pos);
    if (number != e.id.number || generation != e.id.generation || !read_word(text, pos, "obj")) return false;
  }
  return !section.entries.empty();
}

void append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::optional<uint64_t> read_startxref(std::span<const uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  const size_t window = std::min<size_t>(text.size(), 2048);
  const size_t found = text.substr(text.size() - window).rfind("startxref");
  if (found == std::string_view::npos) return std::nullopt;
  size_t pos = text.size() - window + found + 9;
  return read_integer(text, pos);
}

std::optional<AppendedObjects> read_appended_objects(std::span<const uint8_t> update, uint64_t start, uint64_t prev) {
  const std::string_view text = as_text(update);
  auto offset = read_startxref(update);
  if (!offset || *offset < start || *offset - start >= text.size()) return std::nullopt;
  const size_t at = size_t(*offset - start);
  std::optional<Section> section =
      text.substr(at, 4) == "xref" ? read_table(text, at, start) : read_stream_section(text, at, start);
  if (!section || !entries_sound(text, *section)) return std::nullopt;

  // The objects as they stand, one after another, then the section's
  // dictionary as an object of its own (numbered past them all) so that the
  // loader reads it as it reads them, then our table.
  size_t first = section->at;
  for (const Entry& e : section->entries) first = std::min(first, e.at);
  constexpr std::string_view kHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<uint8_t> small;
  small.reserve(kHeader.size() + (section->at - first) + section->dictionary.size() + 64 +
                20 * (section->entries.size() + 2));
  append(small, kHeader);
  append(small, text.substr(first, section->at - first));
  const uint32_t own = section->entries.back().id.number + 1;
  const size_t own_at = small.size() + 1;
  append(small, "\n" + std::to_string(own) + " 0 obj\n");
  append(small, section->dictionary);
  append(small, "\nendobj\n");
  const size_t table_at = small.size();
  append(small, "xref\n0 1\n0000000000 65535 f \n");
  char line[32];
  auto add_entry = [&](size_t place, uint16_t generation) {
    std::snprintf(line, sizeof line, "%010zu %05u n \n", place, unsigned(generation));
    append(small, std::string_view(line, 20));
  };
  for (size_t i = 0; i < section->entries.size();) {
    size_t j = i + 1;
    while (j < section->entries.size() && section->entries[j].id.number == section->entries[j - 1].id.number + 1) ++j;
    append(small, std::to_string(section->entries[i].id.number) + " " + std::to_string(j - i) + "\n");
    for (; i < j; ++i) add_entry(kHeader.size() + section->entries[i].at - first, section->entries[i].id.generation);
  }
  append(small, std::to_string(own) + " 1\n");
  add_entry(own_at, 0);
  append(small, "trailer\n<< /Size " + std::to_string(own + 1) + " >>\nstartxref\n" + std::to_string(table_at) +
                    "\n%%EOF\n");

  ObjectModel read;
  std::string error;
  bool repaired = true;
  if (!read_with_qpdf(small.data(), small.size(), nullptr, read, error, &repaired) || repaired || read.security) {
    return std::nullopt;
  }
  auto trailer = read.objects.find(ObjectId{own, 0});
  if (trailer == read.objects.end() || !trailer->second.as_dict()) return std::nullopt;
  // The update must follow on from the file's own last section and its
  // /Size cover every entry: a reader of the whole file otherwise goes
  // elsewhere for the objects before the update, or drops those past the
  // /Size. Another section it points to (/XRefStm) would add entries that
  // are not read here.
  const Dictionary& dictionary = *trailer->second.as_dict();
  const Object* given_prev = dictionary.get("Prev");
  const Object* size = dictionary.get("Size");
  if (!given_prev || given_prev->as_integer() != std::optional<int64_t>(int64_t(prev))) return std::nullopt;
  if (!size || !size->as_integer() || *size->as_integer() <= int64_t(section->entries.back().id.number) ||
      *size->as_integer() > int64_t(UINT32_MAX)) {
    return std::nullopt;
  }
  AppendedObjects appended;
  appended.size = uint32_t(*size->as_integer());
  for (const auto& [key, value] : dictionary) {
    if (key == "Encrypt" || key == "XRefStm") return std::nullopt;
    if (key == "Size" || key == "Prev") continue;
    if (section->stream && (key == "Type" || key == "W" || key == "Index" || key == "Length" || key == "Filter" ||
                            key == "DecodeParms" || key == "DL")) {
      continue;
    }
    appended.trailer.set(key, value);
  }
  if (!appended.trailer.get("Root")) return std::nullopt;
  read.objects.erase(trailer);
  // Each entry's object, read (a structural stream is left out by the
  // loader, as a whole read leaves it out; the file's own would stand).
  if (read.objects.size() != section->entries.size()) return std::nullopt;
  for (const Entry& e : section->entries) {
    if (!read.objects.contains(e.id)) return std::nullopt;
  }
  appended.objects = std::move(read.objects);
  return appended;
}

bool apply_appended_objects(ObjectModel& model, AppendedObjects appended) {
  // PDFium does not weigh generations: it writes what it changed under
  // generation 0, references included, and follows a reference to whatever
  // object holds its number. Here a reference names one generation, so an
  // object of the update that takes a number the model holds under another
  // generation, or a reference of the update to a number held under another
  // generation, would leave references dangling that PDFium still follows.
  auto generation_in = [](const std::map<ObjectId, Object>& objects, uint32_t number) -> std::optional<uint16_t> {
    auto same = objects.lower_bound(ObjectId{number, 0});
    if (same == objects.end() || same->first.number != number) return std::nullopt;
    return same->first.generation;
  };
  // PDFium drops every object numbered past the update's /Size.
  if (!model.objects.empty() && model.objects.rbegin()->first.number >= appended.size) return false;
  std::vector<ObjectId> referred;
  for (const auto& [id, object] : appended.objects) {
    if (auto held = generation_in(model.objects, id.number); held && *held != id.generation) return false;
    collect_references(object, referred);
  }
  for (const auto& [key, value] : appended.trailer) collect_references(value, referred);
  for (const ObjectId& id : referred) {
    auto held = generation_in(appended.objects, id.number);
    if (!held) held = generation_in(model.objects, id.number);
    if (held && *held != id.generation) return false;
  }
  for (auto& [id, object] : appended.objects) {
    model.objects.insert_or_assign(id, std::move(object));
    model.max_number = std::max(model.max_number, id.number);
  }
  model.trailer = std::move(appended.trailer);
  model.file_tail.reset();
  return true;
}

}  // namespace qv::model
