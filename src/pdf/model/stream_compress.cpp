#include "pdf/model/stream_compress.h"

#include <zlib.h>

namespace qv::model {

void compress_stream(Stream& stream) {
  if (stream.dict.has("Filter")) return;
  const auto& raw = stream.content;
  uLongf bound = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(bound);
  if (compress2(out.data(), &bound, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) return;
  out.resize(bound);
  if (out.size() + 19 >= raw.size()) return;
  stream.dict.set("Filter", Object::name("FlateDecode"));
  stream.content = std::move(out);
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(stream.content.size())));
}

Stream new_stream(Dictionary dict, std::vector<uint8_t> content) {
  Stream stream{std::move(dict), std::move(content)};
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(stream.content.size())));
  return stream;
}

}  // namespace qv::model
