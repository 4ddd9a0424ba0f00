#include "pdf/engine/decoded_size.h"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace qv {

namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

struct PastLimit : std::runtime_error {
  PastLimit() : std::runtime_error("decoded data past the limit") {}
};

// Counts what the decoder hands on and, when asked, keeps it; stops the
// decoder once the count goes past the limit. qpdf catches what a pipeline
// throws and answers false, so the sink also remembers that it stopped.
class CountingSink : public Pipeline {
 public:
  CountingSink(uint64_t limit, std::string* out) : Pipeline("decoded size", nullptr), limit_(limit), out_(out) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > limit_ - std::min(count_, limit_)) {
      count_ = limit_ + 1;
      past_limit_ = true;
      throw PastLimit();
    }
    count_ += len;
    if (out_) out_->append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  uint64_t count() const { return count_; }
  bool past_limit() const { return past_limit_; }

 private:
  uint64_t limit_;
  std::string* out_;
  uint64_t count_ = 0;
  bool past_limit_ = false;
};

bool pipe_decoded(QPDFObjectHandle stream, CountingSink& sink) {
  try {
    return stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, true, false) && !sink.past_limit();
  } catch (const std::exception&) {
    return false;
  }
}

uint64_t mul_bounded(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kSaturated / b ? kSaturated : a * b;
}

uint64_t positive_integer(QPDFObjectHandle value) {
  if (value.isInteger()) return value.getIntValue() > 0 ? uint64_t(value.getIntValue()) : 0;
  if (value.isReal()) {
    double d = value.getNumericValue();
    return d >= 1 && d < 1e18 ? uint64_t(d) : 0;
  }
  return 0;
}

// Colour components per sample of an image's colour space; 4 (the most
// that a common space has) when it cannot be told.
uint64_t components(QPDFObjectHandle space, int depth = 0) {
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
  QPDFObjectHandle family = space.getArrayItem(0);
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
uint64_t declared_bytes(QPDFObjectHandle dict) {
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

uint64_t one_image(QPDFObjectHandle image, uint64_t limit) {
  QPDFObjectHandle dict = image.getDict();
  uint64_t bytes = declared_bytes(dict);
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (bytes <= limit && filter.isArray() && filter.getArrayNItems() > 1) {
    bytes = add_bounded(bytes, decoded_length(image, limit - bytes));
  }
  return std::min(bytes, add_bounded(limit, 1));
}

}  // namespace

bool decode_within(QPDFObjectHandle stream, uint64_t limit, std::string& out, bool& past_limit) {
  CountingSink sink(limit, &out);
  const bool decoded = pipe_decoded(stream, sink);
  past_limit = sink.past_limit();
  return decoded;
}

uint64_t decoded_length(QPDFObjectHandle stream, uint64_t limit) {
  CountingSink sink(limit, nullptr);
  pipe_decoded(stream, sink);
  return sink.count();
}

uint64_t image_decoded_bytes(QPDFObjectHandle image, uint64_t limit) {
  if (!image.isStream()) return 0;
  uint64_t total = one_image(image, limit);
  for (const char* key : {"/SMask", "/Mask"}) {
    if (total > limit) break;
    QPDFObjectHandle mask = image.getDict().getKey(key);
    if (mask.isStream()) total = add_bounded(total, one_image(mask, limit - total));
  }
  return std::min(total, add_bounded(limit, 1));
}

}  // namespace qv
