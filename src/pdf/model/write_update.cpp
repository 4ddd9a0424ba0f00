// Incremental updates: a file's bytes left as they are, followed by the
// objects an edit added or changed and a cross-reference section that points
// back to the file's own. Used for the bytes an edit hands PDFium to reopen,
// never for a file saved on disk (a save writes the whole file again, so
// that nothing removed survives in it).

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include "pdf/model/file_text.h"
#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"
#include "pdf/model/serialize.h"
#include "pdf/model/update_section.h"
#include "pdf/model/xref_table.h"

namespace qv::model {

namespace {

// The largest object number PDF readers are required to handle.
constexpr uint32_t kUpdateMaxNumber = 8'388'607;

// The value of the first /Size key in `text` from `from` up to `to`.
std::optional<uint64_t> size_key(std::string_view text, size_t from, size_t to) {
  to = std::min(to, text.size());
  for (size_t at = text.find("/Size", from); at != std::string_view::npos && at < to; at = text.find("/Size", at + 1)) {
    const size_t after = at + 5;
    if (after < text.size() && (is_white_space(text[after]) || (text[after] >= '0' && text[after] <= '9'))) {
      size_t pos = after;
      return read_integer(text, pos);
    }
  }
  return std::nullopt;
}

// The objects an edit changed or added (`written`) and those it removed
// (`removed`), between two models of one file; false where the update cannot
// stand for the edit, and the whole file has to be written instead.
bool find_update_changes(const ObjectModel& before, const ObjectModel& after, const FileTail& tail,
                         std::vector<ObjectId>& removed, std::vector<std::pair<ObjectId, const Object*>>& written) {
  // What changed: both maps are ordered by id, so one walk finds it. An
  // object the edit removed is written as null rather than freed: it may
  // stand in one of the file's object streams, whose index readers then find
  // at odds with a free entry, and PDFium's save was seen to keep objects
  // freed so. The model holds the same null, so that it stays what a reader
  // makes of the updated file.
  if (after.source || before.source) {
    // Over one file read as asked: what the edit changed is what `after`
    // holds of its own that `before` reads otherwise.
    if (after.source != before.source || after.source->failed()) return false;
    for (const auto& [id, object] : after.objects) {
      const Object* was = before.get(id);
      if (!was || !(*was == object)) written.emplace_back(id, &object);
    }
    for (const auto& [id, object] : before.objects) {
      if (!after.objects.contains(id)) return false;  // taken out of `objects`, not removed
    }
  }
  auto b = before.source ? before.objects.end() : before.objects.begin();
  auto a = after.source ? after.objects.end() : after.objects.begin();
  while (b != before.objects.end() || a != after.objects.end()) {
    if (a == after.objects.end() || (b != before.objects.end() && b->first < a->first)) {
      removed.push_back(b->first);
      ++b;
    } else if (b == before.objects.end() || a->first < b->first) {
      written.emplace_back(a->first, &a->second);
      ++a;
    } else {
      if (!(a->second == b->second)) written.emplace_back(a->first, &a->second);
      ++a;
      ++b;
    }
  }
  std::erase_if(removed, [&](const ObjectId& id) {
    auto same = after.objects.lower_bound(ObjectId{id.number, 0});
    return same != after.objects.end() && same->first.number == id.number;
  });
  if (written.empty() && removed.empty()) return false;
  for (const auto& [id, object] : written) {
    if (id.number == 0 || id.number > kUpdateMaxNumber || left_out_by_writer(*object)) return false;
    // A new object under a number the file gives out to something the model
    // does not hold (one of its object streams or its cross-reference
    // stream) would take that number's place, and every object packed in it
    // with it.
    if (id.number < tail.xref_size && !(before.source ? before.get(id) != nullptr : before.objects.contains(id))) {
      return false;
    }
  }
  return true;
}

// Appends each written object to `out` with its entry, and raises `size` past
// its number; false where one holds a stream inside it (an update has no
// number to give it) or the update grows past a quarter of the file, where
// writing the whole file is the better bargain.
bool append_update_objects(ByteBuffer& out, std::vector<UpdateEntry>& entries,
                           const std::vector<std::pair<ObjectId, const Object*>>& written, const FileTail& tail,
                           uint32_t& size) {
  bool hoisted = false;
  SerializeContext context;
  context.hoist_stream = [&hoisted](const Stream&) {
    hoisted = true;
    return ObjectId{};
  };
  for (const auto& [id, object] : written) {
    size = std::max(size, id.number + 1);
    entries.push_back(UpdateEntry{id.number, tail.size + out.size(), id.generation});
    append_integer(out, id.number);
    out.push_back(' ');
    append_integer(out, id.generation);
    append_bytes(out, " obj\n");
    if (const Stream* stream = object->as_stream()) {
      append_stream(out, stream->dict,
                    std::string_view(reinterpret_cast<const char*>(stream->content.data()), stream->content.size()),
                    context);
    } else {
      append_object(out, *object, context);
    }
    append_bytes(out, "\nendobj\n");
    if (hoisted || out.size() > tail.size / 4) return false;
  }
  return true;
}

// The model's trailer without the keys that describe one cross-reference
// section, pointing back to the file's own section.
Dictionary update_trailer(const ObjectModel& after, const FileTail& tail) {
  Dictionary trailer;
  for (const auto& [key, value] : after.trailer) {
    if (key == "Size" || key == "Prev" || key == "XRefStm" || key == "Encrypt") continue;
    trailer.set(key, value);
  }
  trailer.set("Prev", Object::integer(int64_t(tail.xref_offset)));
  return trailer;
}

void append_update_xref_table(ByteBuffer& out, std::vector<UpdateEntry>& entries, Dictionary& trailer,
                              uint32_t size) {
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.number < y.number; });
  append_xref_table(out, entries);
  trailer.set("Size", Object::integer(size));
  append_bytes(out, "trailer\n");
  append_dictionary(out, trailer);
  out.push_back('\n');
}

// Appends the section as a cross-reference stream and raises `size` past the
// number that stream takes.
void append_update_xref_stream(ByteBuffer& out, std::vector<UpdateEntry>& entries, const Dictionary& trailer,
                               uint64_t xref_offset, uint32_t& size, ObjectModel& after) {
  // The section's own stream takes the next number, kept from the model's
  // new objects so that a later update never reuses it.
  const uint32_t own = size;
  size = own + 1;
  after.max_number = std::max(after.max_number, own);
  entries.push_back(UpdateEntry{own, xref_offset, 0});
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.number < y.number; });
  const XrefStreamRows rows = xref_stream_rows(entries);
  Array index;
  for (const auto& [first, count] : rows.runs) {
    index.items.push_back(Object::integer(first));
    index.items.push_back(Object::integer(count));
  }
  Array w;
  w.items = {Object::integer(1), Object::integer(rows.width), Object::integer(2)};
  Dictionary dict;
  dict.set("Type", Object::name("XRef"));
  dict.set("Size", Object::integer(size));
  dict.set("Index", Object(std::move(index)));
  dict.set("W", Object(std::move(w)));
  for (const auto& [key, value] : trailer) dict.set(key, value);
  append_integer(out, own);
  append_bytes(out, " 0 obj\n");
  append_stream(out, dict, rows.data);
  append_bytes(out, "\nendobj\n");
}

}  // namespace

std::optional<FileTail> read_file_tail(std::span<const uint8_t> bytes) {
  const std::string_view text = as_text(bytes);
  auto offset = read_startxref(bytes);
  if (!offset || *offset >= text.size()) return std::nullopt;
  std::optional<uint64_t> size;
  if (xref_table_at(text, size_t(*offset))) {
    const std::optional<XrefTable> table = read_xref_table(text, size_t(*offset));
    if (!table) return std::nullopt;
    const std::optional<size_t> end = dictionary_end(text, table->dictionary_at);
    size = size_key(text, table->dictionary_at, end ? *end : table->dictionary_at + 4096);
  } else {
    // A cross-reference stream: its dictionary stands before its data.
    const size_t data = text.find("stream", *offset);
    size = size_key(text, *offset, data == std::string_view::npos ? text.size() : data);
  }
  if (!size || *size == 0 || *size > kUpdateMaxNumber + 1) return std::nullopt;
  return FileTail{bytes.size(), *offset, uint32_t(*size)};
}

std::optional<FileTail> appended_update_tail(std::span<const uint8_t> update, uint64_t start, uint32_t size,
                                             XrefForm form) {
  auto offset = read_startxref(update);
  if (!offset || *offset < start || *offset - start >= update.size() || size == 0 || size > kUpdateMaxNumber + 1) {
    return std::nullopt;
  }
  const bool table = xref_table_at(as_text(update), size_t(*offset - start));
  if (table != (form == XrefForm::table)) return std::nullopt;
  return FileTail{start + update.size(), *offset, size};
}

void reserve_file_numbers(ObjectModel& model) {
  if (model.file_tail && model.file_tail->xref_size > 0) {
    model.max_number = std::max(model.max_number, model.file_tail->xref_size - 1);
  }
}

std::optional<std::vector<uint8_t>> write_pdf_update(const ObjectModel& before, ObjectModel& after) {
  if (!before.file_tail || before.security || after.security) return std::nullopt;
  if (before.version != after.version || before.xref_form != after.xref_form) return std::nullopt;
  const FileTail tail = *before.file_tail;

  std::vector<ObjectId> removed;
  std::vector<std::pair<ObjectId, const Object*>> written;
  if (!find_update_changes(before, after, tail, removed, written)) return std::nullopt;

  std::vector<UpdateEntry> entries;
  ByteBuffer out;
  out.push_back('\n');  // the file's last line may lack its end
  uint32_t size = tail.xref_size;
  const Object null_object;
  for (const ObjectId& id : removed) written.emplace_back(id, &null_object);
  if (!append_update_objects(out, entries, written, tail, size)) return std::nullopt;
  // A cross-reference stream takes the next number for itself.
  if (after.xref_form == XrefForm::stream && size > kUpdateMaxNumber) return std::nullopt;
  for (const ObjectId& id : removed) after.objects.emplace(id, Object());

  Dictionary trailer = update_trailer(after, tail);
  uint64_t xref_offset = tail.size + out.size();
  if (after.xref_form == XrefForm::table) {
    append_update_xref_table(out, entries, trailer, size);
  } else {
    append_update_xref_stream(out, entries, trailer, xref_offset, size, after);
  }
  append_bytes(out, "startxref\n");
  append_integer(out, int64_t(xref_offset));
  append_bytes(out, "\n%%EOF\n");
  after.file_tail = FileTail{tail.size + out.size(), xref_offset, size};
  return out;
}

std::expected<EditedFile, std::string> bytes_after_edit(const ObjectModel* before, uint64_t content_size,
                                                        ObjectModel& after) {
  if (before && before->file_tail && before->file_tail->size == content_size) {
    if (auto update = write_pdf_update(*before, after)) return EditedFile{std::move(*update), true};
  }
  if (after.source) return std::unexpected(std::string("the edit needs the whole document to be written"));
  auto whole = write_pdf(after);
  if (!whole) return std::unexpected(std::move(whole.error()));
  after.file_tail = read_file_tail(*whole);
  return EditedFile{std::move(*whole), false};
}

std::expected<std::vector<uint8_t>, std::string> packed_after_edit(ObjectModel& after) {
  auto packed = pack_into_object_streams(after);
  if (!packed) return packed;
  after.xref_form = XrefForm::stream;
  after.version = std::string(written_version(after.version, XrefForm::stream));
  after.file_tail = read_file_tail(*packed);
  return packed;
}

}  // namespace qv::model
