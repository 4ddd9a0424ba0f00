#include "pdf/model/stream_compress.h"

#include <zlib.h>

namespace qv::model {

namespace {

std::optional<std::vector<uint8_t>> deflate_with(std::span<const uint8_t> raw, int strategy,
                                                 int level = Z_BEST_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  // The buffer was sized for the worst case, about the input's size: give
  // the slack back, or every stream a job keeps holds its raw size.
  out.shrink_to_fit();
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> deflate_smallest(std::span<const uint8_t> raw) {
  // One call of deflate takes at most 4 GiB.
  if (raw.size() > 0xFFFFFFFFull) return std::nullopt;
  auto best = deflate_with(raw, Z_DEFAULT_STRATEGY);
  // Data of many near-random small values (samples, tables) sometimes
  // packs tighter when short matches give way to Huffman codes.
  auto filtered = deflate_with(raw, Z_FILTERED);
  if (filtered && (!best || filtered->size() < best->size())) best = std::move(filtered);
  return best;
}

std::optional<std::vector<uint8_t>> deflate_strong(std::span<const uint8_t> raw) {
  if (raw.size() > 0xFFFFFFFFull) return std::nullopt;
  return deflate_with(raw, Z_DEFAULT_STRATEGY);
}

std::optional<std::vector<uint8_t>> deflate_quick(std::span<const uint8_t> raw) {
  if (raw.size() > 0xFFFFFFFFull) return std::nullopt;
  return deflate_with(raw, Z_DEFAULT_STRATEGY, Z_DEFAULT_COMPRESSION);
}

std::optional<std::vector<uint8_t>> deflate_fastest(std::span<const uint8_t> raw) {
  if (raw.size() > 0xFFFFFFFFull) return std::nullopt;
  return deflate_with(raw, Z_DEFAULT_STRATEGY, Z_BEST_SPEED);
}

namespace {

void compress_with(Stream& stream, std::optional<std::vector<uint8_t>> (*pack)(std::span<const uint8_t>)) {
  if (stream.dict.has("Filter")) return;
  const auto& raw = stream.content;
  auto out = pack(raw);
  if (!out || out->size() + 19 >= raw.size()) return;
  stream.dict.set("Filter", Object::name("FlateDecode"));
  stream.content = std::move(*out);
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(stream.content.size())));
}

}  // namespace

void compress_stream(Stream& stream) { compress_with(stream, &deflate_smallest); }

void compress_content_stream(Stream& stream) { compress_with(stream, &deflate_strong); }

Stream new_stream(Dictionary dict, std::vector<uint8_t> content) {
  Stream stream{std::move(dict), std::move(content)};
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(stream.content.size())));
  return stream;
}

}  // namespace qv::model
