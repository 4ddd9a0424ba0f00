#include "pdf/model/stream_compress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/parallel.h"

namespace qv::model {

namespace {

// Data from this size on is deflated in pieces side by side at the
// strongest level: a megabyte of page content or samples takes zlib's
// strongest level a good part of a second on one core.
constexpr size_t kPieceFrom = size_t{512} << 10;
constexpr size_t kMinPiece = size_t{256} << 10;
constexpr size_t kMaxPieces = 4;
constexpr size_t kWindow = size_t{32} << 10;

// The zlib format made of pieces deflated apart (raw deflate), each primed
// with the 32 KiB of data before it, so that matches reach back across the
// seam as they would in one pass, and ended by a flush to a byte boundary
// (the last one finished): the pieces joined are one deflate stream. The
// pieces depend on the data's size alone, never on the cores, so the same
// data always gives the same bytes. None when zlib fails.
std::optional<std::vector<uint8_t>> deflate_in_pieces(std::span<const uint8_t> raw, int strategy, int level) {
  const size_t count = std::min(kMaxPieces, std::max<size_t>(1, raw.size() / kMinPiece));
  const size_t step = (raw.size() + count - 1) / count;
  std::vector<std::vector<uint8_t>> pieces(count);
  std::atomic<bool> failed{false};
  parallel_for(count, parallel_workers(kMaxPieces), [&](size_t i) {
    const size_t begin = i * step, end = std::min(raw.size(), begin + step);
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
      failed = true;
      return;
    }
    if (begin > 0) {
      const size_t primed = std::min(kWindow, begin);
      deflateSetDictionary(&z, raw.data() + begin - primed, static_cast<uInt>(primed));
    }
    const size_t bound = deflateBound(&z, static_cast<uLong>(end - begin)) + 16;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bound]);
    z.next_in = const_cast<Bytef*>(raw.data() + begin);
    z.avail_in = static_cast<uInt>(end - begin);
    z.next_out = buffer.get();
    z.avail_out = static_cast<uInt>(bound);
    const bool last = i + 1 == count;
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) failed = true;
    pieces[i].assign(buffer.get(), buffer.get() + z.total_out);
    deflateEnd(&z);
  });
  if (failed) return std::nullopt;
  size_t total = 6;
  for (const auto& piece : pieces) total += piece.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  // The zlib header of a 32 KiB window at the strongest level (the only
  // level deflated in pieces).
  out.push_back(0x78);
  out.push_back(0xDA);
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  const uint32_t check = uint32_t(adler32_z(adler32(0, nullptr, 0), raw.data(), raw.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(check >> shift));
  return out;
}

std::optional<std::vector<uint8_t>> deflate_with(std::span<const uint8_t> raw, int strategy,
                                                 int level = Z_BEST_COMPRESSION) {
  if (level == Z_BEST_COMPRESSION && raw.size() >= kPieceFrom) return deflate_in_pieces(raw, strategy, level);
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) return std::nullopt;
  // The buffer is sized for the worst case, about the input's size, and
  // left unfilled (zeroing it cost as much as a quick deflate); the result
  // is copied out at its own size, or every stream a job keeps would hold
  // its raw size.
  const size_t bound = deflateBound(&z, static_cast<uLong>(raw.size()));
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bound]);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = buffer.get();
  z.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return std::vector<uint8_t>(buffer.get(), buffer.get() + produced);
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

namespace {

constexpr int kDenseLevel = 7;
// libdeflate's levels 6 and 1 pack a little tighter than zlib's default
// and fastest levels, in about half the time (page content of a
// 2,415-page manual: 1.8 % fewer bytes in 56 % of the time at 6).
constexpr int kQuickLevel = 6;
constexpr int kFastLevel = 1;

// One compressor per thread and level: it holds its match finder's tables
// (up to about a megabyte), which making anew for each of a document's
// thousands of streams would fault in again every time.
template <int Level>
libdeflate_compressor* thread_compressor() {
  struct Held {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(Level);
    ~Held() {
      if (compressor) libdeflate_free_compressor(compressor);
    }
  };
  thread_local Held held;
  return held.compressor;
}

// The bytes in the zlib format packed by libdeflate, with its own header
// (which names the level as zlib's would); none when packing fails.
template <int Level>
std::optional<std::vector<uint8_t>> deflate_libdeflate(std::span<const uint8_t> raw) {
  libdeflate_compressor* compressor = thread_compressor<Level>();
  if (!compressor) return std::nullopt;
  const size_t bound = libdeflate_zlib_compress_bound(compressor, raw.size());
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bound]);
  const size_t produced = libdeflate_zlib_compress(compressor, raw.data(), raw.size(), buffer.get(), bound);
  if (produced < 6) return std::nullopt;
  return std::vector<uint8_t>(buffer.get(), buffer.get() + produced);
}

}  // namespace

std::optional<std::vector<uint8_t>> deflate_dense(std::span<const uint8_t> raw) {
  auto packed = deflate_libdeflate<kDenseLevel>(raw);
  // libdeflate's header calls its level 7 the default; packed tighter than
  // zlib's strongest, the data says so (the level in a zlib header is a note
  // for writers, read by no inflater), and a later optimise leaves it be.
  if (packed) {
    (*packed)[0] = 0x78;
    (*packed)[1] = 0xDA;
  }
  return packed;
}

std::optional<std::vector<uint8_t>> deflate_quick(std::span<const uint8_t> raw) {
  return deflate_libdeflate<kQuickLevel>(raw);
}

std::optional<std::vector<uint8_t>> deflate_fastest(std::span<const uint8_t> raw) {
  return deflate_libdeflate<kFastLevel>(raw);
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

void compress_content_stream_quick(Stream& stream) { compress_with(stream, &deflate_quick); }

Stream new_stream(Dictionary dict, std::vector<uint8_t> content) {
  return new_stream(std::move(dict), StreamData(std::move(content)));
}

Stream new_stream(Dictionary dict, StreamData content) {
  Stream stream{std::move(dict), std::move(content)};
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(stream.content.size())));
  return stream;
}

}  // namespace qv::model
