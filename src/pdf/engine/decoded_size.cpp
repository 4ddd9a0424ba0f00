#include "pdf/engine/decoded_size.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "pdf/engine/codec_declared.h"
#include "pdf/model/filters.h"

namespace qv {

namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

struct PastLimit : std::runtime_error {
  PastLimit() : std::runtime_error("decoded data past the limit") {}
};

// Counts what the decoder hands on and, when asked, keeps it; refuses a
// chunk that would take the count past the limit.
class CountingSink {
 public:
  CountingSink(uint64_t limit, std::string* out) : limit_(limit), out_(out) {}
  bool take(const unsigned char* data, size_t len) {
    if (len > limit_ - std::min(count_, limit_)) {
      stop();
      return false;
    }
    count_ += len;
    if (out_) out_->append(reinterpret_cast<const char*>(data), len);
    return true;
  }
  void stop() {
    count_ = limit_ + 1;
    past_limit_ = true;
  }
  uint64_t count() const { return count_; }
  uint64_t limit() const { return limit_; }
  bool past_limit() const { return past_limit_; }

 private:
  uint64_t limit_;
  std::string* out_;
  uint64_t count_ = 0;
  bool past_limit_ = false;
};

// The sink as the end of a qpdf pipeline: it stops the decoder by throwing,
// which qpdf catches and answers false for, so the sink remembers it.
class SinkPipeline : public Pipeline {
 public:
  explicit SinkPipeline(CountingSink& sink) : Pipeline("decoded size", nullptr), sink_(sink) {}
  void write(unsigned char const* data, size_t len) override {
    if (!sink_.take(data, len)) throw PastLimit();
  }
  void finish() override {}

 private:
  CountingSink& sink_;
};

bool pipe_decoded(QPDFObjectHandle stream, CountingSink& sink) {
  SinkPipeline pipeline(sink);
  try {
    return stream.pipeStreamData(&pipeline, nullptr, 0, qpdf_dl_generalized, true, false) && !sink.past_limit();
  } catch (const std::exception&) {
    return false;
  }
}

// The stream's filters in order, by their full names, each with its
// parameters (one set for all, or an array as long as the filters). None
// where a filter is not a name or the parameters do not match the filters.
template <class Handle>
std::optional<std::vector<std::pair<std::string, Handle>>> filter_list(Handle dict) {
  std::vector<Handle> filters;
  Handle filter = dict.getKey("/Filter");
  if (filter.isName()) {
    filters.push_back(filter);
  } else if (filter.isArray()) {
    for (int i = 0; i < filter.getArrayNItems(); ++i) {
      Handle item = filter.getArrayItem(i);
      if (!item.isName()) return std::nullopt;
      filters.push_back(item);
    }
  } else if (!filter.isNull()) {
    return std::nullopt;
  }
  Handle parms = dict.getKey("/DecodeParms");
  if (parms.isArray() && parms.getArrayNItems() == 0) parms = Handle::newNull();
  std::vector<Handle> each;
  if (parms.isArray()) {
    for (int i = 0; i < parms.getArrayNItems(); ++i) each.push_back(parms.getArrayItem(i));
    if (!filters.empty() && each.size() != filters.size()) return std::nullopt;
  } else {
    each.assign(filters.size(), parms);
  }
  std::vector<std::pair<std::string, Handle>> list;
  for (size_t i = 0; i < filters.size(); ++i) {
    std::string name = filters[i].getName().substr(1);
    static const std::pair<const char*, const char*> kNames[] = {
        {"Fl", "FlateDecode"}, {"LZW", "LZWDecode"},       {"A85", "ASCII85Decode"}, {"AHx", "ASCIIHexDecode"},
        {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"}};
    for (const auto& [abbreviated, full] : kNames) {
      if (name == abbreviated) name = full;
    }
    list.emplace_back(std::move(name), each[i]);
  }
  return list;
}

// One filter as qpdf's general decode takes it; none for a filter it does
// not decode at that level (RunLength and the image codecs among them).
template <class Handle>
std::optional<model::FilterStage> general_stage(const std::string& name, Handle parms) {
  if (name != "FlateDecode" && name != "LZWDecode" && name != "ASCII85Decode" && name != "ASCIIHexDecode") {
    return std::nullopt;
  }
  model::Object stage_parms;
  if ((name == "FlateDecode" || name == "LZWDecode") && parms.isDictionary()) {
    // Parameters are read as the decoder reads them: plain numbers only.
    model::Dictionary plain;
    for (const char* key : {"/Predictor", "/Colors", "/BitsPerComponent", "/Columns", "/EarlyChange"}) {
      Handle value = parms.getKey(key);
      if (value.isInteger()) plain.set(std::string(key + 1), model::Object::integer(value.getIntValue()));
    }
    stage_parms = model::Object(std::move(plain));
  }
  return model::FilterStage{name, std::move(stage_parms)};
}

// The stream's filters as qpdf's general decode takes them; none where qpdf
// would hand on the stored data instead (a filter it does not decode at
// that level, parameters it cannot follow).
template <class Handle>
std::optional<std::vector<model::FilterStage>> general_stages(Handle dict, size_t leave_last = 0) {
  auto list = filter_list(dict);
  if (!list || list->size() < leave_last) return std::nullopt;
  std::vector<model::FilterStage> stages;
  for (size_t i = 0; i + leave_last < list->size(); ++i) {
    auto stage = general_stage((*list)[i].first, (*list)[i].second);
    if (!stage) return std::nullopt;
    stages.push_back(std::move(*stage));
  }
  return stages;
}

bool pipe_decoded(FileObject stream, CountingSink& sink) {
  if (!stream.isStream()) return false;
  const std::span<const uint8_t> stored = stream.stored_data();
  const std::optional<std::vector<model::FilterStage>> stages = general_stages(stream.getDict());
  if (!stages) return sink.take(stored.data(), stored.size());
  const model::BoundedDecode outcome =
      model::decode_within(stored, *stages, sink.limit(),
                           [&](std::span<const uint8_t> chunk) { return sink.take(chunk.data(), chunk.size()); });
  if (outcome == model::BoundedDecode::past_limit && !sink.past_limit()) sink.stop();
  return outcome == model::BoundedDecode::decoded && !sink.past_limit();
}

uint64_t mul_bounded(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSaturated / b ? kSaturated : a * b;
}

template <class Handle>
uint64_t positive_integer(Handle value) {
  if (value.isInteger()) return value.getIntValue() > 0 ? uint64_t(value.getIntValue()) : 0;
  if (value.isReal()) {
    double d = value.getNumericValue();
    return d >= 1 && d < 1e18 ? uint64_t(d) : 0;
  }
  return 0;
}

// Colour components per sample of an image's colour space; 4 (the most
// that a common space has) when it cannot be told.
template <class Handle>
uint64_t components(Handle space, int depth = 0) {
  if (depth > 4) return 4;
  if (space.isName()) {
    const std::string name = space.getName();
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray" || name == "/Indexed" || name == "/I" ||
        name == "/Separation") {
      return 1;
    }
    if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB" || name == "/Lab") return 3;
    return 4;
  }
  if (!space.isArray() || space.getArrayNItems() == 0) return 4;
  Handle family = space.getArrayItem(0);
  if (!family.isName()) return 4;
  const std::string name = family.getName();
  if (name == "/ICCBased" && space.getArrayNItems() > 1 && space.getArrayItem(1).isStream()) {
    uint64_t n = positive_integer(space.getArrayItem(1).getDict().getKey("/N"));
    return n > 0 && n <= 32 ? n : 4;
  }
  if (name == "/DeviceN" && space.getArrayNItems() > 1 && space.getArrayItem(1).isArray()) {
    return std::max(1, space.getArrayItem(1).getArrayNItems());
  }
  if (name == "/Indexed" || name == "/I" || name == "/Separation") return 1;
  return components(family, depth + 1);
}

// The samples the dictionary declares, in bytes.
template <class Handle>
uint64_t declared_bytes(Handle dict) {
  const uint64_t width = positive_integer(dict.getKey("/Width"));
  const uint64_t height = positive_integer(dict.getKey("/Height"));
  const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  uint64_t bits = mask ? 1 : positive_integer(dict.getKey("/BitsPerComponent"));
  if (bits == 0 || bits > 16) bits = 8;
  const uint64_t per_pixel = mask ? 1 : mul_bounded(components(dict.getKey("/ColorSpace")), bits);
  const uint64_t row = mul_bounded(width, per_pixel);
  return mul_bounded(row == kSaturated ? row : (row + 7) / 8, height);
}

uint64_t add_bounded(uint64_t a, uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }

template <class Handle>
bool decode_within_as(Handle stream, uint64_t limit, std::string& out, bool& past_limit) {
  CountingSink sink(limit, &out);
  const bool decoded = pipe_decoded(stream, sink);
  past_limit = sink.past_limit();
  return decoded;
}

// Most of an image codec's input decoded through the filters before it to
// read the header it declares its size in: a JPEG 2000 header is at the
// start; JBIG2 segments follow one another, and those past this go uncounted.
constexpr uint64_t kCodecInputRead = 16ull << 20;

// Calls `read` with the stream's data as it lies in the file (decrypted).
bool with_stored(FileObject stream, const std::function<void(std::span<const uint8_t>)>& read) {
  read(stream.stored_data());
  return true;
}
bool with_stored(QPDFObjectHandle stream, const std::function<void(std::span<const uint8_t>)>& read) {
  try {
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    read(std::span<const uint8_t>(raw->getBuffer(), raw->getSize()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Calls `read` with the input of the stream's last filter: the stored data
// through the filters before it, at most kCodecInputRead bytes of it.
// Nothing is read when a filter before it is not a general one.
template <class Handle>
void with_codec_input(Handle stream, const std::function<void(std::span<const uint8_t>)>& read) {
  const auto stages = general_stages(stream.getDict(), 1);
  if (!stages) return;
  with_stored(stream, [&](std::span<const uint8_t> stored) {
    if (stages->empty()) return read(stored);
    std::vector<uint8_t> input;
    model::decode_within(stored, *stages, kCodecInputRead, [&](std::span<const uint8_t> chunk) {
      const size_t room = kCodecInputRead - input.size();
      input.insert(input.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(std::min(room, chunk.size())));
      return input.size() < kCodecInputRead;
    });
    read(input);
  });
}

// The samples an image codec allocates by, as its own data (JPEG 2000,
// JBIG2) or its parameters (CCITT fax) declare them, whatever /Width and
// /Height say: 0 for any other last filter and for what cannot be read.
template <class Handle>
uint64_t codec_declared_bytes(Handle image) {
  Handle dict = image.getDict();
  const auto filters = filter_list(dict);
  if (!filters || filters->empty()) return 0;
  const std::string name = filters->back().first;
  Handle parms = filters->back().second;
  uint64_t bytes = 0;
  if (name == "CCITTFaxDecode") {
    // The decoder's bitmap is /Columns by /Rows, each the dictionary's
    // size where it is not given.
    Handle columns = parms.isDictionary() ? parms.getKey("/Columns") : Handle::newNull();
    Handle rows = parms.isDictionary() ? parms.getKey("/Rows") : Handle::newNull();
    const uint64_t width = columns.isNull() ? 1728 : positive_integer(columns);
    const uint64_t height = positive_integer(rows) ? positive_integer(rows) : positive_integer(dict.getKey("/Height"));
    bytes = bitmap_bytes(width, height);
  } else if (name == "JPXDecode") {
    with_codec_input(image, [&](std::span<const uint8_t> input) { bytes = jpx_declared_bytes(input); });
  } else if (name == "JBIG2Decode") {
    with_codec_input(image, [&](std::span<const uint8_t> input) { bytes = jbig2_declared_bytes(input); });
    Handle globals = parms.isDictionary() ? parms.getKey("/JBIG2Globals") : Handle::newNull();
    if (globals.isStream()) {
      std::string data;
      bool past_limit = false;
      decode_within_as(globals, kCodecInputRead, data, past_limit);
      const auto* begin = reinterpret_cast<const uint8_t*>(data.data());
      bytes = add_bounded(bytes, jbig2_declared_bytes(std::span<const uint8_t>(begin, data.size())));
    }
  }
  return bytes;
}

template <class Handle>
uint64_t one_image(Handle image, uint64_t limit) {
  Handle dict = image.getDict();
  // The decoder allocates by what its data declares where that is more.
  uint64_t bytes = std::max(declared_bytes(dict), codec_declared_bytes(image));
  Handle filter = dict.getKey("/Filter");
  if (bytes <= limit && filter.isArray() && filter.getArrayNItems() > 1) {
    bytes = add_bounded(bytes, decoded_length(image, limit - bytes));
  }
  return std::min(bytes, add_bounded(limit, 1));
}

template <class Handle>
uint64_t decoded_length_as(Handle stream, uint64_t limit) {
  CountingSink sink(limit, nullptr);
  pipe_decoded(stream, sink);
  return sink.count();
}

template <class Handle>
uint64_t image_decoded_bytes_as(Handle image, uint64_t limit) {
  if (!image.isStream()) return 0;
  uint64_t total = one_image(image, limit);
  for (const char* key : {"/SMask", "/Mask"}) {
    if (total > limit) break;
    Handle mask = image.getDict().getKey(key);
    if (mask.isStream()) total = add_bounded(total, one_image(mask, limit - total));
  }
  return std::min(total, add_bounded(limit, 1));
}

}  // namespace

bool decode_within(QPDFObjectHandle stream, uint64_t limit, std::string& out, bool& past_limit) {
  return decode_within_as(stream, limit, out, past_limit);
}
bool decode_within(FileObject stream, uint64_t limit, std::string& out, bool& past_limit) {
  return decode_within_as(stream, limit, out, past_limit);
}

uint64_t decoded_length(QPDFObjectHandle stream, uint64_t limit) { return decoded_length_as(stream, limit); }
uint64_t decoded_length(FileObject stream, uint64_t limit) { return decoded_length_as(stream, limit); }

std::optional<uint64_t> decoded_length_bound(QPDFObjectHandle) { return std::nullopt; }
std::optional<uint64_t> decoded_length_bound(FileObject stream) {
  if (!stream.isStream()) return std::nullopt;
  const auto filters = filter_list(stream.getDict());
  if (!filters) return std::nullopt;
  const uint64_t stored = stream.stored_data().size();
  if (filters->empty()) return stored;
  if (filters->size() != 1 || filters->front().first != "FlateDecode" || !filters->front().second.isNull()) {
    return std::nullopt;
  }
  // The zlib header and the block headers only lower the ratio; one
  // byte's worth more leaves room for any rounding of the bits.
  constexpr uint64_t kMostPerStoredByte = 1032;
  return mul_bounded(add_bounded(stored, 1), kMostPerStoredByte);
}

uint64_t image_decoded_bytes(QPDFObjectHandle image, uint64_t limit) { return image_decoded_bytes_as(image, limit); }
uint64_t image_decoded_bytes(FileObject image, uint64_t limit) { return image_decoded_bytes_as(image, limit); }

}  // namespace qv
