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
#include "pdf/model/update_section.h"

namespace qv::model {

namespace {

void append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

void keep_number_texts(const Object& before, Object& after) {
  struct Walk {
    // Each number of `now` (an array) that equals a number of `old` (an
    // array) at the same place takes that number's text.
    static void run_by_value(const Object& old, Object& now) {
      const Array* old_array = old.as_array();
      Array* array = now.as_array();
      if (!old_array || !array || old_array->items.size() != array->items.size()) return;
      for (size_t i = 0; i < array->items.size(); ++i) run(old_array->items[i], array->items[i], 64);
    }
    static void run(const Object& old, Object& now, int depth) {
      if (depth > 64) return;  // deeper than any box or matrix an edit rewrites
      if (const std::string* text = old.real_text(); text && !text->empty()) {
        const std::optional<float> value = now.as_number();
        if (value && now.kind() != ObjectKind::reference && *value == *old.as_real()) now = old;
        return;
      }
      const Dictionary* old_dict = old.dict_or_stream_dict();
      if (Dictionary* dict = now.dict_or_stream_dict(); dict && old_dict) {
        for (auto& [key, value] : *dict) {
          if (const Object* was = old_dict->get(key)) {
            run(*was, value, depth + 1);
          } else if (key.ends_with("Box")) {
            // A box the edit added (a crop) shares the edges it kept with
            // the page's boxes: they are written as those were.
            for (const char* other : {"CropBox", "MediaBox"}) {
              if (const Object* box = old_dict->get(other)) run_by_value(*box, value);
            }
          }
        }
        return;
      }
      const Array* old_array = old.as_array();
      if (Array* array = now.as_array(); array && old_array && array->items.size() == old_array->items.size()) {
        for (size_t i = 0; i < array->items.size(); ++i) run(old_array->items[i], array->items[i], depth + 1);
      }
    }
  };
  Walk::run(before, after, 0);
}

std::optional<StartXref> find_startxref(std::span<const uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  const size_t found = text.rfind("startxref");
  if (found == std::string_view::npos) return std::nullopt;
  size_t pos = found + 9;
  return StartXref{found, read_integer(text, pos)};
}

std::optional<uint64_t> read_startxref(std::span<const uint8_t> bytes) {
  auto found = find_startxref(bytes);
  return found ? found->offset : std::nullopt;
}

std::optional<AppendedObjects> read_appended_objects(std::span<const uint8_t> update, uint64_t start, uint64_t prev) {
  const std::string_view text = as_text(update);
  auto offset = read_startxref(update);
  if (!offset || *offset < start || *offset - start >= text.size()) return std::nullopt;
  std::optional<UpdateSection> section = read_update_section(text, size_t(*offset - start), start);
  if (!section) return std::nullopt;

  // The objects as they stand, one after another, then the section's
  // dictionary as an object of its own (numbered past them all) so that the
  // loader reads it as it reads them, then our table.
  size_t first = section->at;
  for (const UpdateSection::Entry& e : section->entries) first = std::min(first, e.at);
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
  for (const UpdateSection::Entry& e : section->entries) {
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
  // A model over a file (ObjectModel::source) holds the file's numbers
  // there, and its own changes before them.
  auto held_generation = [&](uint32_t number) {
    std::optional<uint16_t> held = generation_in(model.objects, number);
    if (!held && model.source) held = model.source->generation_of(number);
    return held;
  };
  // PDFium drops every object numbered past the update's /Size.
  if (!model.objects.empty() && model.objects.rbegin()->first.number >= appended.size) return false;
  if (model.source && model.max_number >= appended.size) return false;
  std::vector<ObjectId> referred;
  for (const auto& [id, object] : appended.objects) {
    if (auto held = held_generation(id.number); held && *held != id.generation) return false;
    collect_references(object, referred);
  }
  for (const auto& [key, value] : appended.trailer) collect_references(value, referred);
  for (const ObjectId& id : referred) {
    auto held = generation_in(appended.objects, id.number);
    if (!held) held = held_generation(id.number);
    if (held && *held != id.generation) return false;
  }
  for (auto& [id, object] : appended.objects) {
    // PDFium writes each number of an object it rewrites in its own form
    // of the f32 it holds (595.2756 as 595.27557, 0.0 as 0): the same f32,
    // but another number to readers that read doubles, whose pages then
    // shift. What an edit left unchanged keeps the file's text.
    if (const Object* held = model.get(id)) keep_number_texts(*held, object);
    model.objects.insert_or_assign(id, std::move(object));
    model.max_number = std::max(model.max_number, id.number);
  }
  model.trailer = std::move(appended.trailer);
  model.file_tail.reset();
  return true;
}

}  // namespace qv::model
