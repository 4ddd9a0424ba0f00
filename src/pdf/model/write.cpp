// Our PDF writer. It never renumbers: the front end holds object numbers
// (annotation and field ids) across edits, so every object is written under
// the number and generation it has in the model.

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "pdf/model/crypt_filters.h"
#include "pdf/model/crypto.h"
#include "pdf/model/filters.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/model/serialize.h"
#include "pdf/model/stream_compress.h"

namespace qv::model {

namespace {

// The largest object number PDF readers are required to handle.
constexpr uint32_t kMaxObjectNumber = 8'388'607;
// Objects in one object stream.
constexpr size_t kObjectsPerStream = 100;
// Objects sorted by shape together before they are cut into object streams:
// a whole number of streams.
constexpr size_t kPackWindow = 10 * kObjectsPerStream;
static_assert(kPackWindow % kObjectsPerStream == 0);

// An object's shape for grouping like objects: its text with each run of
// digits (with signs and points) as one '0', cut at 40 bytes.
std::string object_shape(const ByteBuffer& text) {
  std::string shape;
  bool in_number = false;
  for (uint8_t c : text) {
    if (shape.size() >= 40) break;
    const bool numeric = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
    if (numeric && in_number) continue;
    in_number = numeric;
    shape.push_back(numeric ? '0' : char(c));
  }
  return shape;
}
// The entries of a cross-reference stream's own dictionary, which a
// trailer's entries of the same name never replace.
bool writer_xref_stream_key(std::string_view key) {
  static constexpr std::string_view kOwn[] = {"Type",   "Size",        "W",  "Index", "Length",
                                              "Filter", "DecodeParms", "DL", "Prev",  "XRefStm"};
  for (std::string_view own : kOwn) {
    if (key == own) return true;
  }
  return false;
}
// A cross-reference stream needs at least this version.
constexpr std::string_view kXrefStreamVersion = "1.5";

struct WriteError {
  std::string text;
};

struct XrefEntry {
  uint64_t offset = 0;
  uint16_t generation = 0;
};

// How a stream is encrypted as it is written. A stream whose own /Crypt
// filter names a crypt filter is encrypted as that filter says, which need
// not be the file's default for streams (files whose attachments alone are
// encrypted name theirs so). Any other stream, an embedded file too, is
// encrypted by the default for streams, as qpdf and other readers decrypt
// it (/EFF only tells writers what to give new attachments). Read without
// the file's key, a stream is held as the file stores it and written so.
CryptMethod stream_method(const SecurityState& state, const Dictionary& dict) {
  if (state.key_unknown) return CryptMethod::identity;
  const Object* type = dict.get("Type");
  if (type && type->is_name("XRef")) return CryptMethod::identity;
  if (type && type->is_name("Metadata") && !state.encrypt_metadata) return CryptMethod::identity;
  if (const std::optional<std::string> named = stream_crypt_filter(dict)) {
    if (const std::optional<CryptMethod> method = crypt_filter_method(state.encrypt_dictionary, *named)) {
      return *method;
    }
  }
  return state.stream_method;
}

bool writer_is_linearized(const ObjectModel& model) {
  for (const auto& [id, object] : model.objects) {
    if (const Dictionary* dict = object.as_dict(); dict && dict->has("Linearized")) return true;
  }
  return false;
}

bool writer_type_is(const Dictionary* dict, std::string_view type) {
  const Object* value = dict ? dict->get("Type") : nullptr;
  return value && value->is_name(type);
}

// The stream encoded anew where that makes it shorter (the XMP metadata
// stays readable as it is): its outer layers of general-purpose filters
// (ASCIIHex, ASCII85, LZW, RunLength) undone, and deflated when no filter is
// left. `model` resolves what its dictionary names.
std::optional<Stream> stream_encoded_for_save(const ObjectModel& model, const Stream& stream) {
  if (stream.content.empty()) return std::nullopt;
  if (writer_type_is(&stream.dict, "Metadata")) return std::nullopt;
  auto stages = filter_stages(model, stream);
  if (!stages) return std::nullopt;
  size_t undone = 0;
  while (undone < stages->size() && is_general_filter((*stages)[undone].name, false)) ++undone;
  if (undone == 0 && !stages->empty()) return std::nullopt;
  std::span<const FilterStage> rest = std::span<const FilterStage>(*stages).subspan(undone);
  auto data = undo_filter_stages(stream.content, std::span<const FilterStage>(*stages).first(undone));
  if (!data) return std::nullopt;
  Stream out{stream.dict, std::move(*data)};
  const FilterStage flate{"FlateDecode", Object()};
  if (rest.empty()) {
    auto deflated = deflate_quick(out.content);
    if (!deflated) return std::nullopt;
    out.content = std::move(*deflated);
    rest = std::span<const FilterStage>(&flate, 1);
  }
  set_filter_stages(out.dict, rest);
  if (out.content.size() + 19 >= stream.content.size()) return std::nullopt;
  return out;
}

class Writer {
 public:
  Writer(const ObjectModel& model, const WriteOptions& options, const WorkProgress* progress)
      : model_(model), options_(options), compact_(options.compact), progress_(progress) {}

  // The packed file that `start` begins: its objects stand first, the
  // model's are written after them.
  ByteBuffer write_after(PackedFileStart start) {
    check_numbers();
    out_ = std::move(start.bytes);
    for (const auto& [number, offset] : start.objects) entries_.emplace_back(number, XrefEntry{offset, 0});
    started_ = true;
    return write_packed();
  }

  ByteBuffer write() {
    check_numbers();
    if (options_.reachable_only) reachable_ = reachable_objects(model_);
    if (options_.object_streams && !model_.security) return write_packed();
    reserve_output(96, true);

    write_header(model_.xref_form);

    for (const auto& [id, object] : model_.objects) {
      tick();
      if (left_out_by_writer(object) || !reached(id)) continue;
      write_indirect(id, object);
    }

    std::optional<ObjectId> encrypt_ref;
    if (model_.security) encrypt_ref = write_encrypt_dictionary(*model_.security);

    write_hoisted();
    Dictionary trailer = new_trailer(encrypt_ref);

    if (model_.xref_form == XrefForm::stream) {
      write_xref_stream(std::move(trailer));
    } else {
      write_xref_table(std::move(trailer));
    }
    return std::move(out_);
  }

 private:
  // Room for the whole file at once, so that the buffer is not copied as it
  // grows: a copy of a large file's bytes into fresh memory costs more than
  // writing them, and leaves twice the room behind. The room is the streams
  // as they are held (most of a large file's bytes) and, for each object,
  // `per_object` bytes, or as much as the text of a sample of the objects
  // measures where `measured` (objects written as they are, not packed);
  // an eighth more for what no estimate sees. Room not written to is never
  // touched, so it costs no memory.
  void reserve_output(size_t per_object, bool measured) {
    constexpr size_t kSampled = 256;
    const size_t count = model_.objects.size();
    const size_t every = std::max<size_t>(1, count / kSampled);
    size_t streams = 1024, index = 0, sampled = 0, sampled_bytes = 0;
    ByteBuffer sample;
    SerializeContext context;
    context.compact = compact_;
    for (const auto& [id, object] : model_.objects) {
      const Stream* stream = object.as_stream();
      if (stream) streams += stream->content.size();
      if (!measured || index++ % every != 0) continue;
      sample.clear();
      if (stream) {
        append_dictionary(sample, stream->dict, context);
      } else {
        append_object(sample, object, context);
      }
      // "N G obj", "endobj", the stream keywords and its cross-reference entry.
      sampled_bytes += sample.size() + 64;
      ++sampled;
    }
    if (sampled > 0) per_object = std::max(per_object, sampled_bytes / sampled);
    const size_t estimate = streams + count * per_object;
    out_.reserve(out_.size() + estimate + estimate / 8);
  }

  void write_header(XrefForm form) {
    append_bytes(out_, "%PDF-");
    append_bytes(out_, written_version(model_.version, form));
    append_bytes(out_, "\n%\xE2\xE3\xCF\xD3\n");
  }

  // Writes the objects that stay top-level, in number order, and returns the
  // others to be packed; `highest` is raised to the highest number held.
  std::vector<std::pair<ObjectId, const Object*>> write_top_level_keep_packable(
      std::optional<ObjectId> encrypt_target, uint32_t& highest) {
    const bool linearized = writer_is_linearized(model_);
    std::vector<std::pair<ObjectId, const Object*>> packed;
    for (const auto& [id, object] : model_.objects) {
      highest = std::max(highest, id.number);
      const Dictionary* dict = object.dict_or_stream_dict();
      if (object.as_stream() && writer_type_is(dict, "ObjStm")) continue;
      // An object an edit removed stands as null (write_pdf_update): a
      // reference to a number with no object reads as null all the same.
      if (object.is_null() || !reached(id)) continue;
      const bool top = id.generation != 0 || object.as_stream() || id == encrypt_target ||
                       writer_type_is(object.as_dict(), "ObjStm") || writer_type_is(object.as_dict(), "XRef") ||
                       (linearized && writer_type_is(object.as_dict(), "Catalog"));
      if (top) {
        tick();
        write_indirect(id, object);
      } else {
        packed.emplace_back(id, &object);
      }
    }
    return packed;
  }

  // Serialises the window of packed objects from `begin` into `texts`, and
  // orders them in `order`: within a window those of one shape (a link's
  // dictionary, its action, its destination) stand together, which deflates
  // much better than the kinds interleaved as files number them (the
  // manual's object streams 126 KB smaller, its cross-reference stream
  // 42 KB larger). A quick write keeps number order.
  void serialize_pack_window(const std::vector<std::pair<ObjectId, const Object*>>& packed, size_t begin,
                             SerializeContext& context, std::vector<ByteBuffer>& texts, std::vector<size_t>& order) {
    const size_t window_end = std::min(packed.size(), begin + kPackWindow);
    texts.assign(window_end - begin, ByteBuffer());
    order.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      tick();
      append_object(texts[i], *packed[begin + i].second, context);
      order[i] = i;
    }
    if (!options_.quick_compression) {
      std::vector<std::string> shapes(texts.size());
      for (size_t i = 0; i < texts.size(); ++i) shapes[i] = object_shape(texts[i]);
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return shapes[a] < shapes[b]; });
    }
  }

  // Writes object stream `number` holding packed objects `begin` to `end`
  // (their texts from the window serialised last), and notes where each
  // object stands for the cross-reference stream.
  void write_object_stream(uint32_t number, const std::vector<std::pair<ObjectId, const Object*>>& packed,
                           size_t begin, size_t end, const std::vector<ByteBuffer>& texts,
                           const std::vector<size_t>& order, SerializeContext& context) {
    const size_t window_begin = begin - begin % kPackWindow;
    std::string pairs;
    ByteBuffer bodies;
    for (size_t i = begin; i < end; ++i) {
      const size_t at = order[i - window_begin];
      const uint32_t object_number = packed[window_begin + at].first.number;
      if (i != begin) pairs.push_back(' ');
      pairs += std::to_string(object_number) + " " + std::to_string(bodies.size());
      bodies.insert(bodies.end(), texts[at].begin(), texts[at].end());
      bodies.push_back(' ');
      packed_entries_.emplace_back(object_number, std::make_pair(number, uint16_t(i - begin)));
    }
    pairs.push_back(' ');
    ByteBuffer raw(pairs.begin(), pairs.end());
    raw.insert(raw.end(), bodies.begin(), bodies.end());
    auto deflated = !options_.quick_compression    ? deflate_strong(raw)
                    : options_.fastest_compression ? deflate_fastest(raw)
                                                   : deflate_quick(raw);
    if (!deflated) throw WriteError{"object stream compression failed"};
    const std::string_view compressed(reinterpret_cast<const char*>(deflated->data()), deflated->size());
    Dictionary dict;
    dict.set("Type", Object::name("ObjStm"));
    dict.set("N", Object::integer(int64_t(end - begin)));
    dict.set("First", Object::integer(int64_t(pairs.size())));
    dict.set("Filter", Object::name("FlateDecode"));
    begin_object(ObjectId{number, 0});
    append_stream(out_, dict, compressed, context);
    end_object();
  }

  // The file with small objects packed into compressed object streams of at
  // most 100 objects, numbered on from the highest object number, and a
  // cross-reference stream after them; null objects are left out. Streams,
  // objects of another generation, the encryption dictionary and the catalog
  // of a linearised file stay top-level objects.
  ByteBuffer write_packed() {
    // A packed file is written to be small, so its dictionaries and arrays
    // are written without the spaces that delimiters make unneeded.
    compact_ = true;
    // Small objects go deflated into object streams: a few bytes each here.
    reserve_output(24, false);
    if (!started_) write_header(XrefForm::stream);
    std::optional<ObjectId> encrypt_target;
    if (const Object* encrypt = model_.trailer.get("Encrypt")) encrypt_target = encrypt->as_reference();

    uint32_t highest = model_.max_number;
    const std::vector<std::pair<ObjectId, const Object*>> packed =
        write_top_level_keep_packable(encrypt_target, highest);
    const size_t stream_count = (packed.size() + kObjectsPerStream - 1) / kObjectsPerStream;
    if (uint64_t(highest) + stream_count + 1 > kMaxObjectNumber) throw WriteError{"too many objects"};
    // Streams that stood inside packed objects are numbered after the object streams.
    next_number_ = std::max(next_number_, highest + 1);
    std::vector<uint32_t> stream_numbers(stream_count);
    for (uint32_t& number : stream_numbers) number = allocate().number;

    SerializeContext context;
    context.compact = compact_;
    context.hoist_stream = [this](const Stream& stream) {
      ObjectId hoisted = allocate();
      hoisted_.emplace_back(hoisted, stream);
      return hoisted;
    };
    // The objects are written a window at a time, in number order.
    std::vector<ByteBuffer> texts;
    std::vector<size_t> order;
    for (size_t k = 0; k < stream_count; ++k) {
      const size_t begin = k * kObjectsPerStream, end = std::min(packed.size(), begin + kObjectsPerStream);
      if (begin % kPackWindow == 0) serialize_pack_window(packed, begin, context, texts, order);
      write_object_stream(stream_numbers[k], packed, begin, end, texts, order, context);
    }
    write_hoisted();
    Dictionary trailer = new_trailer(encrypt_target);
    write_packed_xref(std::move(trailer));
    return std::move(out_);
  }

  // The cross-reference stream of a packed file, as small as it can be
  // made: each field only as wide as its largest value needs, no /Index
  // (every number from 0 is listed, which is the default), and the rows
  // stored raw, deflated, or deflated over PNG "Up" rows (each row differs
  // little from the one above), whichever makes the shorter object (with
  // quick compression, raw or deflated over "Up" rows).
  void write_packed_xref(Dictionary trailer) {
    ObjectId id = allocate();
    const uint64_t xref_offset = out_.size();
    entries_.emplace_back(id.number, XrefEntry{xref_offset, 0});
    uint32_t size = table_size();
    for (const auto& [number, where] : packed_entries_) size = std::max(size, number + 1);
    // Free entries, the head of the list included, carry generation 0: a
    // reader takes the next generation from the object it finds, and the
    // narrower field pays on every row.
    std::vector<std::array<uint64_t, 3>> rows(size, {0, 0, 0});
    for (const auto& [number, entry] : entries_) rows[number] = {1, entry.offset, entry.generation};
    for (const auto& [number, where] : packed_entries_) rows[number] = {2, where.first, where.second};
    auto width_of = [](uint64_t value) {
      int bytes = 1;
      while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
      return bytes;
    };
    int w2 = 1, w3 = 1;
    for (const auto& row : rows) {
      w2 = std::max(w2, width_of(row[1]));
      w3 = std::max(w3, width_of(row[2]));
    }
    const size_t row_bytes = size_t(1 + w2 + w3);
    std::vector<uint8_t> data;
    data.reserve(rows.size() * row_bytes);
    for (const auto& row : rows) {
      data.push_back(uint8_t(row[0]));
      for (int b = w2; b-- > 0;) data.push_back(uint8_t(row[1] >> (8 * b)));
      for (int b = w3; b-- > 0;) data.push_back(uint8_t(row[2] >> (8 * b)));
    }
    Dictionary dict;
    dict.set("Type", Object::name("XRef"));
    dict.set("Size", Object::integer(size));
    Array w;
    w.items = {Object::integer(1), Object::integer(w2), Object::integer(w3)};
    dict.set("W", Object(std::move(w)));
    for (auto& [key, value] : trailer) {
      if (!writer_xref_stream_key(key)) dict.set(key, value);
    }

    SerializeContext context;
    context.compact = compact_;
    auto object_length = [&context](const Dictionary& d, const std::vector<uint8_t>& bytes) {
      ByteBuffer probe;
      append_stream(probe, d, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), context);
      return probe.size();
    };
    std::vector<uint8_t> best = data;
    Dictionary best_dict = dict;
    size_t best_length = object_length(dict, data);
    auto consider = [&](const std::vector<uint8_t>& input, std::optional<Dictionary> parms, bool quick) {
      auto deflated = !quick ? deflate_smallest(input)
                      : options_.quick_compression && options_.fastest_compression ? deflate_fastest(input)
                                                                                   : deflate_quick(input);
      if (!deflated) return;
      Dictionary d = dict;
      d.set("Filter", Object::name("FlateDecode"));
      if (parms) d.set("DecodeParms", Object(std::move(*parms)));
      const size_t length = object_length(d, *deflated);
      if (length < best_length) {
        best_length = length;
        best = std::move(*deflated);
        best_dict = std::move(d);
      }
    };
    // The rows deflated as they stand rarely beat the predicted ones, and
    // zlib's highest level spends long on their repeats (most of a large
    // file's write): they are deflated at the default level only, and a
    // quick write leaves them out.
    if (!options_.quick_compression) consider(data, std::nullopt, true);
    std::vector<uint8_t> predicted;
    predicted.reserve(data.size() + rows.size());
    for (size_t row = 0; row < rows.size(); ++row) {
      predicted.push_back(2);  // PNG Up
      for (size_t i = row * row_bytes; i < (row + 1) * row_bytes; ++i) {
        predicted.push_back(uint8_t(data[i] - (row ? data[i - row_bytes] : 0)));
      }
    }
    consider(predicted, Dictionary{{"Predictor", Object::integer(12)}, {"Columns", Object::integer(int64_t(row_bytes))}},
             options_.quick_compression);
    append_integer(out_, id.number);
    append_bytes(out_, " 0 obj\n");
    append_stream(out_, best_dict, std::string_view(reinterpret_cast<const char*>(best.data()), best.size()), context);
    end_object();
    write_trailer_tail(xref_offset);
  }

  // One more object handled: reported now and then; a cancel stops the write.
  void tick() {
    if (object_handled(progress_, ++done_, model_.objects.size())) throw WriteError{"cancelled"};
  }

  // The context of objects that need neither a cipher nor a place for streams.
  SerializeContext text_context() const {
    SerializeContext context;
    context.compact = compact_;
    return context;
  }

  void check_numbers() {
    uint32_t previous = 0;
    bool first = true;
    for (const auto& [id, object] : model_.objects) {
      if (id.number == 0) throw WriteError{"object number 0 cannot be written"};
      if (id.number > kMaxObjectNumber) throw WriteError{"object number " + std::to_string(id.number) + " is too large"};
      if (!first && id.number == previous) {
        throw WriteError{"object number " + std::to_string(id.number) + " is used twice"};
      }
      previous = id.number;
      first = false;
    }
    next_number_ = std::max(model_.max_number, previous) + 1;
    if (model_.security && model_.security->encrypt_id) {
      next_number_ = std::max(next_number_, model_.security->encrypt_id->number + 1);
    }
  }

  // A number for a new object. Numbers that references name though no
  // object holds them are passed over: a new object there would be read as
  // what they name (a dangling /Info as an object stream).
  ObjectId allocate() {
    if (!dangling_) dangling_ = dangling_numbers();
    while (dangling_->contains(next_number_)) ++next_number_;
    if (next_number_ > kMaxObjectNumber) throw WriteError{"too many objects"};
    return ObjectId{next_number_++, 0};
  }

  // The numbers at or above the first one allocate() may give out that
  // references name (an object of the model may hold none below it, either).
  std::set<uint32_t> dangling_numbers() const {
    std::set<uint32_t> numbers;
    if (reachable_) {
      for (auto it = reachable_->lower_bound(ObjectId{next_number_, 0}); it != reachable_->end(); ++it) {
        numbers.insert(it->number);
      }
      return numbers;
    }
    std::vector<ObjectId> references;
    for (const auto& [key, value] : model_.trailer) collect_references(value, references);
    for (const auto& [id, object] : model_.objects) collect_references(object, references);
    for (const ObjectId& id : references) {
      if (id.number >= next_number_) numbers.insert(id.number);
    }
    return numbers;
  }

  void begin_object(ObjectId id) {
    entries_.emplace_back(id.number, XrefEntry{out_.size(), id.generation});
    append_integer(out_, id.number);
    out_.push_back(' ');
    append_integer(out_, id.generation);
    append_bytes(out_, " obj\n");
  }

  void end_object() { append_bytes(out_, "\nendobj\n"); }

  // Streams that stood inside other objects get objects of their own; they
  // may hold further streams.
  void write_hoisted() {
    while (!hoisted_.empty()) {
      auto batch = std::move(hoisted_);
      hoisted_.clear();
      for (auto& [id, stream] : batch) write_indirect(id, Object(std::move(stream)));
    }
  }

  // The file's trailer entries less those that describe the old file's
  // cross-reference sections, with the encryption dictionary written here.
  Dictionary new_trailer(const std::optional<ObjectId>& encrypt) const {
    Dictionary trailer;
    for (const auto& [key, value] : model_.trailer) {
      if (key == "Size" || key == "Prev" || key == "XRefStm" || key == "Encrypt") continue;
      trailer.set(key, value);
    }
    if (encrypt) trailer.set("Encrypt", Object(*encrypt));
    return trailer;
  }

  // The stream encoded anew where the options ask for it.
  std::optional<Stream> encoded_for_save(const Stream& stream) const {
    if (!options_.compress_streams || model_.security) return std::nullopt;
    return stream_encoded_for_save(model_, stream);
  }

  void write_indirect(ObjectId id, const Object& object) {
    const SecurityState* security = model_.security ? &*model_.security : nullptr;
    StringCipher cipher;
    SerializeContext context;
    context.compact = compact_;
    context.hoist_stream = [this](const Stream& stream) {
      ObjectId hoisted = allocate();
      hoisted_.emplace_back(hoisted, stream);
      return hoisted;
    };
    if (security && security->string_method != CryptMethod::identity) {
      cipher = [security, id](std::string_view bytes) {
        auto encrypted = encrypt_bytes(*security, security->string_method, id, bytes);
        if (!encrypted) throw WriteError{encrypted.error()};
        return std::move(*encrypted);
      };
      context.cipher = &cipher;
    }
    begin_object(id);
    if (const Stream* stream = object.as_stream()) {
      std::string_view content(reinterpret_cast<const char*>(stream->content.data()), stream->content.size());
      CryptMethod method = security ? stream_method(*security, stream->dict) : CryptMethod::identity;
      if (method != CryptMethod::identity) {
        auto encrypted = encrypt_bytes(*security, method, id, content);
        if (!encrypted) throw WriteError{encrypted.error()};
        append_stream(out_, stream->dict, *encrypted, context);
      } else if (auto encoded = encoded_for_save(*stream)) {
        append_stream(out_, encoded->dict,
                      std::string_view(reinterpret_cast<const char*>(encoded->content.data()), encoded->content.size()),
                      context);
      } else {
        append_stream(out_, stream->dict, content, context);
      }
    } else {
      append_object(out_, object, context);
    }
    end_object();
  }

  ObjectId write_encrypt_dictionary(const SecurityState& state) {
    ObjectId id;
    bool taken = true;
    if (state.encrypt_id) {
      auto it = model_.objects.lower_bound(ObjectId{state.encrypt_id->number, 0});
      taken = it != model_.objects.end() && it->first.number == state.encrypt_id->number;
    }
    if (!taken) {
      id = *state.encrypt_id;
    } else {
      id = allocate();
    }
    begin_object(id);
    append_dictionary(out_, state.encrypt_dictionary, text_context());
    end_object();
    return id;
  }

  // Entries for 0 .. size-1; numbers without an object are free and chained
  // into the free list that starts at entry 0.
  struct Table {
    std::vector<std::pair<char, XrefEntry>> rows;  // 'n' in use, 'f' free (offset = next free)
  };

  Table build_table(uint32_t size) {
    std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Table table;
    table.rows.assign(size, {'f', XrefEntry{0, 0}});
    for (const auto& [number, entry] : entries_) table.rows[number] = {'n', entry};
    uint32_t next_free = 0;
    for (uint32_t n = size; n-- > 1;) {
      if (table.rows[n].first == 'f') {
        table.rows[n].second.offset = next_free;
        next_free = n;
      }
    }
    table.rows[0] = {'f', XrefEntry{next_free, 65535}};
    return table;
  }

  uint32_t table_size() const {
    uint32_t highest = 0;
    for (const auto& [number, entry] : entries_) highest = std::max(highest, number);
    return highest + 1;
  }

  void write_trailer_tail(uint64_t xref_offset) {
    append_bytes(out_, "startxref\n");
    append_integer(out_, static_cast<int64_t>(xref_offset));
    append_bytes(out_, "\n%%EOF\n");
  }

  void write_xref_table(Dictionary trailer) {
    const uint32_t size = table_size();
    Table table = build_table(size);
    const uint64_t xref_offset = out_.size();
    append_bytes(out_, "xref\n0 ");
    append_integer(out_, size);
    out_.push_back('\n');
    char line[32];
    for (const auto& [state, entry] : table.rows) {
      std::snprintf(line, sizeof line, "%010llu %05u %c \n", static_cast<unsigned long long>(entry.offset % 10000000000ULL),
                    static_cast<unsigned>(entry.generation), state);
      // Each entry is exactly 20 bytes: 10 + 1 + 5 + 1 + 1 + a two-byte end of line.
      append_bytes(out_, std::string_view(line, 20));
    }
    Dictionary full;
    full.set("Size", Object::integer(size));
    for (auto& [key, value] : trailer) full.set(key, value);
    append_bytes(out_, "trailer\n");
    append_dictionary(out_, full, text_context());
    out_.push_back('\n');
    write_trailer_tail(xref_offset);
  }

  void write_xref_stream(Dictionary trailer) {
    ObjectId id = allocate();
    const uint64_t xref_offset = out_.size();
    entries_.emplace_back(id.number, XrefEntry{xref_offset, 0});
    const uint32_t size = table_size();
    Table table = build_table(size);

    int offset_bytes = 1;
    for (const auto& [state, entry] : table.rows) {
      while (offset_bytes < 8 && (entry.offset >> (8 * offset_bytes)) != 0) ++offset_bytes;
    }
    std::string data;
    data.reserve(table.rows.size() * static_cast<size_t>(3 + offset_bytes));
    for (const auto& [state, entry] : table.rows) {
      data.push_back(state == 'n' ? '\x01' : '\x00');
      for (int b = offset_bytes; b-- > 0;) data.push_back(static_cast<char>((entry.offset >> (8 * b)) & 0xFF));
      data.push_back(static_cast<char>(entry.generation >> 8));
      data.push_back(static_cast<char>(entry.generation & 0xFF));
    }
    Dictionary dict;
    dict.set("Type", Object::name("XRef"));
    dict.set("Size", Object::integer(size));
    Array w;
    w.items = {Object::integer(1), Object::integer(offset_bytes), Object::integer(2)};
    dict.set("W", Object(std::move(w)));
    for (auto& [key, value] : trailer) {
      if (!writer_xref_stream_key(key)) dict.set(key, value);
    }

    append_integer(out_, id.number);
    append_bytes(out_, " 0 obj\n");
    append_stream(out_, dict, data, text_context());
    end_object();
    write_trailer_tail(xref_offset);
  }

  bool reached(ObjectId id) const { return !reachable_ || reachable_->contains(id); }

  const ObjectModel& model_;
  // The objects reached from the trailer, where only they are written.
  std::optional<ObjectIdSet> reachable_;
  const WriteOptions options_;
  bool compact_;
  const WorkProgress* progress_;
  uint64_t done_ = 0;
  ByteBuffer out_;
  bool started_ = false;  // out_ holds a header and objects of a PackedFileStart
  // Objects placed in object streams: number -> (stream number, index).
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint16_t>>> packed_entries_;
  uint32_t next_number_ = 1;
  // See allocate(); found when the first new number is given out.
  std::optional<std::set<uint32_t>> dangling_;
  std::vector<std::pair<uint32_t, XrefEntry>> entries_;
  std::vector<std::pair<ObjectId, Stream>> hoisted_;
};

}  // namespace

bool left_out_by_writer(const Object& object) {
  const Dictionary* dict = object.dict_or_stream_dict();
  if (!dict) return false;
  if (writer_type_is(dict, "ObjStm") || writer_type_is(dict, "XRef")) return true;
  return object.as_dict() && dict->has("Linearized") && !dict->has("Type");
}

PackedFileStart::PackedFileStart(std::string_view version, size_t expected_size) {
  bytes.reserve(expected_size);
  append_bytes(bytes, "%PDF-");
  append_bytes(bytes, written_version(version, XrefForm::stream));
  append_bytes(bytes, "\n%\xE2\xE3\xCF\xD3\n");
}

void PackedFileStart::add_stream(uint32_t number, const Stream& stream, const ObjectModel& model) {
  objects.emplace_back(number, bytes.size());
  append_integer(bytes, number);
  append_bytes(bytes, " 0 obj\n");
  SerializeContext context;
  context.compact = true;
  const std::optional<Stream> encoded = stream_encoded_for_save(model, stream);
  const Stream& written = encoded ? *encoded : stream;
  append_stream(bytes, written.dict,
                std::string_view(reinterpret_cast<const char*>(written.content.data()), written.content.size()), context);
  append_bytes(bytes, "\nendobj\n");
}

std::expected<std::vector<uint8_t>, std::string> write_packed_after(PackedFileStart start, const ObjectModel& model,
                                                                    const WriteOptions& options) {
  if (model.security) return std::unexpected(std::string("a packed start is never encrypted"));
  WriteOptions packed = options;
  packed.object_streams = true;
  try {
    return Writer(model, packed, nullptr).write_after(std::move(start));
  } catch (const WriteError& e) {
    return std::unexpected(e.text);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

std::string_view written_version(std::string_view version, XrefForm form) {
  return form == XrefForm::stream && version < kXrefStreamVersion ? kXrefStreamVersion : version;
}

std::expected<std::vector<uint8_t>, std::string> write_pdf(const ObjectModel& model, const WriteOptions& options,
                                                           const WorkProgress* progress) {
  // A model that holds only what an edit touched would be written without
  // the rest of its file.
  if (model.source) return std::unexpected(std::string("the document is not read whole"));
  try {
    return Writer(model, options, progress).write();
  } catch (const WriteError& e) {
    return std::unexpected(e.text);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

Result<std::vector<uint8_t>> write_object_model(ObjectModel& model) {
  auto bytes = write_pdf(model);
  if (!bytes) return std::unexpected(app_error_from_object_model("PDF_REWRITE_FAILED", bytes.error()));
  return std::move(*bytes);
}

}  // namespace qv::model
