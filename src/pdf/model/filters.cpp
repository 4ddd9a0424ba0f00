/*
 * Undoes the filters that PDF streams are stored under, and rewrites a dictionary's filter entries
 * to match a list of stages. The whole-buffer path runs from decode_stream or decode_filter
 * through decode_one, which picks a decoder by name and then undoes a Flate or LZW predictor; a
 * chain is decoded in the order of its names, one stage's output feeding the next. decode_within
 * runs such a chain against a size limit, handing a final Flate stage without a predictor to its
 * sink in chunks. Inflating reuses state kept per thread, so concurrent threads share nothing
 * here.
 */
#include "pdf/model/filters.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "pdf/model/file_text.h"
#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"

namespace qv::model {

namespace {

using Bytes = std::vector<uint8_t>;
using Decoded = std::expected<Bytes, std::string>;

// decode_within tells this error from others by comparing texts, so a decoder that hits its limit
// must return this one and no other failure may use the same words.
std::unexpected<std::string> too_large() { return std::unexpected(std::string("decoded stream too large")); }

// A missing dictionary, a missing key or a value that is no number gives the fallback. A real is
// cut towards zero, so 12.9 reads as 12.
int64_t int_param(const Dictionary* parms, std::string_view key, int64_t fallback) {
  if (!parms) return fallback;
  const Object* value = parms->get(key);
  if (!value) return fallback;
  if (auto i = value->as_integer()) return *i;
  if (auto r = value->as_real()) return static_cast<int64_t>(*r);
  return fallback;
}

// Output that fits this is inflated into the thread's own buffer and
// copied out at its length: most streams (page content, object streams)
// are smaller, and a buffer made for each would be zeroed first.
constexpr size_t kInflateScratch = size_t{256} << 10;

// One decompressor and one such buffer per thread: the model reads
// thousands of streams.
struct QuickInflater {
  // The allocation may fail and leave null; inflate_whole then returns none and zlib does the
  // work.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::unique_ptr<uint8_t[]> scratch;
  ~QuickInflater() {
    if (d) libdeflate_free_decompressor(d);
  }
};

// The stream inflated whole by libdeflate (about twice zlib's speed), or
// none where it does not end as a whole zlib stream within `capacity`
// bytes (damaged, cut short, a wrong checksum, a preset dictionary, or too
// long): zlib then decodes it, keeping what such data gives.
std::optional<Bytes> inflate_whole(std::span<const uint8_t> data, size_t capacity) {
  // The inflater lives as long as its thread, so the scratch buffer, once allocated, is held until
  // the thread ends.
  thread_local QuickInflater inflater;
  if (!inflater.d) return std::nullopt;
  // Flate packs page content and object streams about five to one; room
  // for more than that is not touched unless used.
  size_t room = std::min(std::max(kInflateScratch, data.size() * 8), capacity);
  // Each round starts again from the first input byte with more room, since libdeflate cannot
  // resume a decompression that ran out of space.
  while (true) {
    std::unique_ptr<uint8_t[]> large;
    uint8_t* out = nullptr;
    if (room <= kInflateScratch) {
      if (!inflater.scratch) inflater.scratch.reset(new uint8_t[kInflateScratch]);
      out = inflater.scratch.get();
    } else {
      // Plain new leaves the bytes unset, where a vector would zero them all before libdeflate
      // writes a single one.
      large.reset(new uint8_t[room]);
      out = large.get();
    }
    size_t used = 0, produced = 0;
    // Passing `produced` lets the output be shorter than `room`, and passing `used` lets bytes
    // follow the end of the zlib stream; those are ignored.
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(inflater.d, data.data(), data.size(), out, room, &used, &produced);
    if (result == LIBDEFLATE_SUCCESS) return Bytes(out, out + produced);
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room >= capacity) return std::nullopt;
    // Grows fourfold, from 256 KiB to 1 MiB to 4 MiB, and stops at `capacity`. Dividing before
    // comparing keeps room * 4 from overflowing.
    room = capacity / 4 < room ? capacity : room * 4;
  }
}

// Tries libdeflate on the whole stream first and falls back to zlib, which can return the part of
// a truncated stream that was decoded. `ended` is set to true when the stream's end was reached
// and is otherwise left alone, so the caller must start it as false.
Decoded inflate_data(std::span<const uint8_t> data, size_t limit, bool* ended = nullptr) {
  // One byte beyond the limit tells a stream that ends exactly at the limit
  // from one that goes on.
  const size_t capacity = limit + 1;
  if (auto whole = inflate_whole(data, capacity)) {
    if (ended) *ended = true;
    if (whole->size() > limit) return too_large();
    return std::move(*whole);
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected(std::string("inflate: cannot start"));
  Bytes out(std::min(std::max<size_t>(data.size() * 4, 1024), capacity));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  while (true) {
    // The buffer doubles when full. Once it is full at `capacity`, limit + 1 bytes have come out,
    // which the check after the loop turns into the too-large error.
    if (zs.total_out == out.size()) {
      if (out.size() >= capacity) break;
      out.resize(std::min(out.size() * 2, capacity));
    }
    // The output pointer is set anew in every round because resize may have moved the buffer.
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    const int status = inflate(&zs, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      if (ended) *ended = true;
      break;
    }
    if (status == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated data: keep what was decoded
    // Other statuses, a damaged block or a needed preset dictionary among them, drop what was
    // decoded and return zlib's message. It is copied before inflateEnd, which ends the stream it
    // belongs to.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      std::string text = std::string("inflate: ") + (zs.msg ? zs.msg : "data error");
      inflateEnd(&zs);
      return std::unexpected(text);
    }
  }
  const size_t produced = zs.total_out;
  inflateEnd(&zs);
  if (produced > limit) return too_large();
  out.resize(produced);
  return out;
}

}  // namespace

// Fills `out` with the first out.size() bytes of the inflated data and tells whether it was
// filled. A stream that holds more still succeeds, its surplus ignored; one that gives less, or in
// which zlib finds a data error, fails.
bool inflate_known_size(std::span<const uint8_t> data, std::span<uint8_t> out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&zs, Z_FINISH);
  const size_t produced = out.size() - zs.avail_out;
  inflateEnd(&zs);
  return (status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_OK) && produced >= out.size();
}

namespace {

// PNG's Paeth predictor: the neighbour nearest to left + up - up_left, ties going to left, then
// up. For left 10, up 20 and up_left 15 the estimate is 15, the distances are 5, 5 and 0, and 15
// is returned.
int paeth(int left, int up, int up_left) {
  const int p = left + up - up_left;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - up_left);
  return (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : up_left);
}

// One row's differences `d` undone into `cur`, `above` the row before as
// undone (none for the first). A loop per filter type: the type is the
// row's, and deciding it per byte cost more than the adding.
void undo_png_row(uint8_t tag, const uint8_t* __restrict d, uint8_t* __restrict cur, const uint8_t* __restrict above,
                  size_t n, size_t pixel_bytes) {
  // The first pixel has no left neighbour, so its bytes are handled apart; the minimum covers a
  // cut row shorter than one pixel.
  const size_t lead = std::min(pixel_bytes, n);
  switch (tag) {
    case 0:
      std::memcpy(cur, d, n);
      return;
    case 1:
      for (size_t i = 0; i < lead; ++i) cur[i] = d[i];
      // Must run left to right, as each byte adds the already undone byte one pixel back. The sum
      // wraps modulo 256: 250 + 10 gives 4.
      for (size_t i = lead; i < n; ++i) cur[i] = uint8_t(d[i] + cur[i - pixel_bytes]);
      return;
    case 2:
      if (!above) {
        std::memcpy(cur, d, n);
      } else {
        for (size_t i = 0; i < n; ++i) cur[i] = uint8_t(d[i] + above[i]);
      }
      return;
    case 3:
      if (!above) {
        for (size_t i = 0; i < lead; ++i) cur[i] = d[i];
        for (size_t i = lead; i < n; ++i) cur[i] = uint8_t(d[i] + cur[i - pixel_bytes] / 2);
      } else {
        for (size_t i = 0; i < lead; ++i) cur[i] = uint8_t(d[i] + above[i] / 2);
        // The two neighbours are added as ints, so the average does not wrap: left 200 and above
        // 101 give 150, and a difference of 5 makes 155.
        for (size_t i = lead; i < n; ++i) cur[i] = uint8_t(d[i] + (cur[i - pixel_bytes] + above[i]) / 2);
      }
      return;
    case 4:
      if (!above) {
        // Left alone is the nearest of left, nothing above and nothing above-left.
        for (size_t i = 0; i < lead; ++i) cur[i] = d[i];
        for (size_t i = lead; i < n; ++i) cur[i] = uint8_t(d[i] + cur[i - pixel_bytes]);
      } else {
        // With zero for left and above-left the predictor comes out as the byte above.
        for (size_t i = 0; i < lead; ++i) cur[i] = uint8_t(d[i] + paeth(0, above[i], 0));
        for (size_t i = lead; i < n; ++i) {
          cur[i] = uint8_t(d[i] + paeth(cur[i - pixel_bytes], above[i], above[i - pixel_bytes]));
        }
      }
      return;
    default:
      return;
  }
}

}  // namespace

// Works in place and returns the undone length, to which the caller must shrink the data. With
// row_bytes 4, ten bytes in are two rows of one tag and four samples, and eight come out. None is
// returned for a row type above 4.
std::optional<size_t> undo_png_rows(std::span<uint8_t> data, size_t row_bytes, size_t pixel_bytes) {
  // Each row's samples are written where the tags before them were, the
  // row above (as undone) just before them. The row's differences are
  // copied out first, so that the undoing reads and writes memory apart.
  std::vector<uint8_t> diffs(row_bytes);
  size_t in = 0;
  size_t out = 0;
  while (in < data.size()) {
    const uint8_t tag = data[in++];
    // The last row may be cut short; what it has is still undone.
    const size_t n = std::min(row_bytes, data.size() - in);
    // A stray tag as the very last byte has no samples to undo, so its value does not matter.
    if (tag > 4 && n > 0) return std::nullopt;
    if (n > 0) std::memcpy(diffs.data(), data.data() + in, n);
    uint8_t* current = data.data() + out;
    // Output rows lie back to back without tags, so the row above starts exactly row_bytes
    // earlier. Only the last row can be short, hence the rows before it are full.
    const uint8_t* above = out >= row_bytes ? current - row_bytes : nullptr;
    undo_png_row(tag, diffs.data(), current, above, n, pixel_bytes);
    in += n;
    out += n;
  }
  return out;
}

namespace {

// Codes are read from the high bits down, 9 to 12 bits wide, and table[code] holds the bytes a
// code stands for. `early_change` of 1 widens the codes one entry sooner than 0. Input that runs
// out without an end code keeps its output.
Decoded lzw_decode(std::span<const uint8_t> data, int early_change, size_t limit) {
  Bytes out;
  std::vector<Bytes> table;
  auto reset = [&] {
    // Slots 256 (clear) and 257 (end) stay empty but are counted, so the first entry added gets
    // code 258.
    table.assign(258, Bytes());
    for (int i = 0; i < 256; ++i) table[i] = Bytes{static_cast<uint8_t>(i)};
  };
  reset();
  int code_bits = 9;
  uint32_t buffer = 0;
  int buffered = 0;
  size_t pos = 0;
  int previous = -1;
  while (true) {
    while (buffered < code_bits) {
      if (pos >= data.size()) return out;  // ran out without an end code
      // Bits already used are pushed up and out of the 32-bit buffer; at most 19 are unread at
      // once, and the mask below drops the older ones.
      buffer = (buffer << 8) | data[pos++];
      buffered += 8;
    }
    int code = static_cast<int>((buffer >> (buffered - code_bits)) & ((1u << code_bits) - 1));
    buffered -= code_bits;
    if (code == 256) {
      reset();
      code_bits = 9;
      // The first code after a clear has no predecessor, so it adds no entry.
      previous = -1;
      continue;
    }
    if (code == 257) break;
    Bytes entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[static_cast<size_t>(code)];
      if (previous >= 0) {
        Bytes added = table[static_cast<size_t>(previous)];
        // The new entry is the previous code's bytes plus the first byte of this one. Codes 256
        // and 257 were dealt with above, so `entry` is not empty here.
        added.push_back(entry[0]);
        table.push_back(std::move(added));
      }
    } else if (code == static_cast<int>(table.size()) && previous >= 0) {
      // The code names the entry about to be added, which must be the previous bytes followed by
      // their own first byte. Codes 65 then 258 right after a clear give A, then AA.
      entry = table[static_cast<size_t>(previous)];
      entry.push_back(entry[0]);
      table.push_back(entry);
    } else {
      return std::unexpected(std::string("LZW: bad code"));
    }
    if (out.size() + entry.size() > limit) return too_large();
    out.insert(out.end(), entry.begin(), entry.end());
    previous = code;
    // With an early change of 1 the step to 10 bits comes when the table holds 511 entries, with 0
    // when it holds 512. At 12 bits the width stays until a clear.
    const size_t next = table.size() + static_cast<size_t>(early_change);
    if (next >= 2048) {
      code_bits = 12;
    } else if (next >= 1024) {
      code_bits = 11;
    } else if (next >= 512) {
      code_bits = 10;
    }
    if (table.size() >= 4096) {
      // A full table must be cleared by the encoder; stop adding entries.
      previous = -1;
    }
  }
  return out;
}

// Takes no limit, since two digits make one byte and the output cannot outgrow its input. White
// space may stand between the digits of a pair.
Decoded ascii_hex_decode(std::span<const uint8_t> data) {
  Bytes out;
  out.reserve(data.size() / 2);
  int high = -1;
  for (uint8_t c : data) {
    if (c == '>') break;
    if (is_white_space(c)) continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return std::unexpected(std::string("ASCIIHex: bad digit"));
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // An odd last digit counts as if a 0 followed it: a lone 7 gives 0x70.
  if (high >= 0) out.push_back(static_cast<uint8_t>(high * 16));
  return out;
}

Decoded ascii85_decode(std::span<const uint8_t> data, size_t limit) {
  Bytes out;
  out.reserve(data.size() * 4 / 5 + 4);
  uint32_t group[5];
  int count = 0;
  size_t i = 0;
  // The optional opening marker is skipped; its tilde is no digit and would otherwise end the data
  // at once.
  if (data.size() >= 2 && data[0] == '<' && data[1] == '~') i = 2;
  for (; i < data.size(); ++i) {
    uint8_t c = data[i];
    if (is_white_space(c)) continue;
    if (c == '~') break;
    // Stands for four zero bytes, and only between groups; inside one it fails the range check
    // below. It is the one case where output outgrows input, hence the limit check.
    if (c == 'z' && count == 0) {
      if (out.size() + 4 > limit) return too_large();
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') return std::unexpected(std::string("ASCII85: bad character"));
    group[count++] = c - '!';
    if (count == 5) {
      uint64_t value = 0;
      for (int k = 0; k < 5; ++k) value = value * 85 + group[k];
      // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, so the sum is kept in 64
      // bits and checked.
      if (value > 0xFFFFFFFFu) return std::unexpected(std::string("ASCII85: group out of range"));
      for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
      count = 0;
    }
  }
  if (count == 1) return std::unexpected(std::string("ASCII85: lone final character"));
  if (count > 1) {
    // A final group of n characters gives n - 1 bytes, padded with the highest digit so that the
    // bytes kept come out whole. The characters 5s are digits 20 and 82; padded they make
    // 1094984874, whose top byte is 65, the letter A.
    for (int k = count; k < 5; ++k) group[k] = 84;
    uint64_t value = 0;
    for (int k = 0; k < 5; ++k) value = value * 85 + group[k];
    if (value > 0xFFFFFFFFu) return std::unexpected(std::string("ASCII85: group out of range"));
    for (int k = 0; k < count - 1; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * (3 - k))));
  }
  return out;
}

// A length byte of 0 to 127 copies the next length + 1 bytes, 129 to 255 repeats the next byte 257
// - length times (254 gives three copies), and 128 ends the data. A copy that runs past the input
// is cut to what is there.
Decoded run_length_decode(std::span<const uint8_t> data, size_t limit) {
  Bytes out;
  size_t i = 0;
  while (i < data.size()) {
    uint8_t length = data[i++];
    if (length == 128) break;
    if (length < 128) {
      size_t n = std::min<size_t>(length + 1u, data.size() - i);
      if (out.size() + n > limit) return too_large();
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(i + n));
      i += n;
    } else {
      if (i >= data.size()) break;
      size_t n = 257u - length;
      if (out.size() + n > limit) return too_large();
      out.insert(out.end(), n, data[i++]);
    }
  }
  return out;
}

Decoded apply_predictor(Bytes data, const Dictionary* parms) {
  const int64_t predictor = int_param(parms, "Predictor", 1);
  if (predictor <= 1) return data;
  const int64_t colors = int_param(parms, "Colors", 1);
  const int64_t bpc = int_param(parms, "BitsPerComponent", 8);
  const int64_t columns = int_param(parms, "Columns", 1);
  // These bounds keep the row size below well within 64 bits: 32 colors of 16 bits over 2^24
  // columns make 2^33 bits, one gibibyte a row.
  if (colors < 1 || colors > 32 || (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) || columns < 1 ||
      columns > (1 << 24)) {
    return std::unexpected(std::string("predictor: bad parameters"));
  }
  // The left neighbour is at least one byte back even when pixels are smaller than a byte. Three
  // colors of 8 bits over 100 columns give 3 bytes a pixel and 300 a row, the PNG tag not counted.
  const size_t pixel_bytes = static_cast<size_t>(std::max<int64_t>(1, (colors * bpc + 7) / 8));
  const size_t row_bytes = static_cast<size_t>((colors * bpc * columns + 7) / 8);
  if (predictor == 2) {
    if (bpc != 8) return std::unexpected(std::string("TIFF predictor: only 8 bits per component"));
    for (size_t row = 0; row + row_bytes <= data.size(); row += row_bytes) {
      // Going left to right matters, as the byte added must already be undone. The first pixel
      // stands as it is, and so does an incomplete last row.
      for (size_t i = pixel_bytes; i < row_bytes; ++i) data[row + i] = static_cast<uint8_t>(data[row + i] + data[row + i - pixel_bytes]);
    }
    return data;
  }
  // Values above 2 all come here: the tag before each row, not the Predictor number, says how that
  // row was coded.
  const std::optional<size_t> rows = undo_png_rows(data, row_bytes, pixel_bytes);
  if (!rows) return std::unexpected(std::string("PNG predictor: bad row type"));
  data.resize(*rows);
  return data;
}

}  // namespace

namespace {

// Accepts the full filter names and their short forms. `cut_short` is only ever raised here, and
// only by Flate, so it stays true through the later stages of a chain; the caller clears it first.
Decoded decode_one(std::string_view name, const Dictionary* parms, std::span<const uint8_t> data, size_t limit,
                   bool* cut_short) {
  if (name == "FlateDecode" || name == "Fl") {
    bool ended = false;
    auto inflated = inflate_data(data, limit, &ended);
    if (!inflated) return inflated;
    if (cut_short && !ended) *cut_short = true;
    return apply_predictor(std::move(*inflated), parms);
  }
  if (name == "LZWDecode" || name == "LZW") {
    auto decoded = lzw_decode(data, static_cast<int>(int_param(parms, "EarlyChange", 1) != 0), limit);
    if (!decoded) return decoded;
    return apply_predictor(std::move(*decoded), parms);
  }
  if (name == "ASCIIHexDecode" || name == "AHx") return ascii_hex_decode(data);
  if (name == "ASCII85Decode" || name == "A85") return ascii85_decode(data, limit);
  if (name == "RunLengthDecode" || name == "RL") return run_length_decode(data, limit);
  if (name == "Crypt") {
    const Object* crypt_name = parms ? parms->get("Name") : nullptr;
    // The Identity crypt filter, also meant when no name is given, leaves the bytes alone. Another
    // crypt name falls through to the error, as image filters such as DCTDecode do.
    if (!crypt_name || crypt_name->is_name("Identity")) return Bytes(data.begin(), data.end());
  }
  return std::unexpected("filter " + std::string(name) + " cannot be decoded");
}

}  // namespace

Decoded decode_filter(std::string_view name, const Dictionary* parms, std::span<const uint8_t> data, size_t limit) {
  return decode_one(name, parms, data, limit, nullptr);
}

// Has no document to follow references with, so Filter and its parameters must stand directly in
// the dictionary; filter_stages resolves them. A stream without filters returns its content as
// stored.
Decoded decode_stream(const Stream& stream, size_t limit, bool* cut_short) {
  if (cut_short) *cut_short = false;
  const Object* filter = stream.dict.get("Filter");
  if (!filter) return stream.content;
  const Object* parms = stream.dict.get("DecodeParms");
  if (!parms) parms = stream.dict.get("DP");

  std::vector<std::pair<std::string, const Dictionary*>> chain;
  if (const Name* single = filter->as_name()) {
    chain.emplace_back(single->bytes, parms ? parms->as_dict() : nullptr);
  } else if (const Array* list = filter->as_array()) {
    const Array* parm_list = parms ? parms->as_array() : nullptr;
    for (size_t i = 0; i < list->items.size(); ++i) {
      const Name* name = list->items[i].as_name();
      if (!name) return std::unexpected(std::string("filter is not a name"));
      const Dictionary* p = nullptr;
      // Parameters pair with filters by position; filters beyond the end of a shorter list get
      // none.
      if (parm_list && i < parm_list->items.size()) p = parm_list->items[i].as_dict();
      chain.emplace_back(name->bytes, p);
    }
  } else {
    return std::unexpected(std::string("filter is not a name"));
  }

  if (chain.empty()) return stream.content;
  // The first stage reads the stream's bytes where they lie.
  Bytes data;
  std::span<const uint8_t> in(stream.content.data(), stream.content.size());
  for (const auto& [name, p] : chain) {
    auto decoded = decode_one(name, p, in, limit, cut_short);
    if (!decoded) return decoded;
    // The stage has finished reading `in`, which may view the old `data`, so the buffer can be
    // replaced now; the view must then be set to the new one.
    data = std::move(*decoded);
    in = data;
  }
  return data;
}

// An empty list means the stream has no filter; none means Filter is neither a name nor an array
// of names. A stage without parameters holds a null object, which set_filter_stages relies on.
std::optional<std::vector<FilterStage>> filter_stages(const ObjectModel& document, const Stream& stream) {
  std::vector<FilterStage> stages;
  const Object* filter = stream.dict.get("Filter");
  if (!filter) return stages;
  const Object& f = resolve_reference(document, *filter);
  const Object* parms_entry = stream.dict.get("DecodeParms");
  const Object* parms = parms_entry ? &resolve_reference(document, *parms_entry) : nullptr;
  if (const Name* name = f.as_name()) {
    stages.push_back({name->bytes, parms ? *parms : Object()});
  } else if (const Array* array = f.as_array()) {
    const Array* parms_array = parms ? parms->as_array() : nullptr;
    for (size_t i = 0; i < array->items.size(); ++i) {
      const Name* name = resolve_reference(document, array->items[i]).as_name();
      if (!name) return std::nullopt;
      Object p;
      if (parms_array && i < parms_array->items.size()) p = resolve_reference(document, parms_array->items[i]);
      stages.push_back({name->bytes, std::move(p)});
    }
  } else {
    return std::nullopt;
  }
  return stages;
}

// True for the general-purpose filters decoded here, in both spellings; `flate` says whether Flate
// counts among them. Crypt and image filters give false.
bool is_general_filter(std::string_view f, bool flate) {
  return (flate && (f == "FlateDecode" || f == "Fl")) || f == "LZWDecode" || f == "LZW" || f == "ASCIIHexDecode" ||
         f == "AHx" || f == "ASCII85Decode" || f == "A85" || f == "RunLengthDecode" || f == "RL";
}

// The stages are undone in list order, and one failure gives none rather than a partly decoded
// result. No stages gives a copy of the data.
std::optional<std::vector<uint8_t>> undo_filter_stages(std::span<const uint8_t> data,
                                                       std::span<const FilterStage> stages) {
  Bytes out(data.begin(), data.end());
  for (const FilterStage& stage : stages) {
    auto decoded = decode_filter(stage.name, stage.parms.as_dict(), out);
    if (!decoded) return std::nullopt;
    out = std::move(*decoded);
  }
  return out;
}

void set_filter_stages(Dictionary& dict, std::span<const FilterStage> stages) {
  dict.remove("Filter");
  dict.remove("DecodeParms");
  // DL hints at the decoded length, which may no longer hold under other filters.
  dict.remove("DL");
  if (stages.empty()) return;
  const bool any_parms =
      std::any_of(stages.begin(), stages.end(), [](const FilterStage& s) { return !s.parms.is_null(); });
  if (stages.size() == 1) {
    dict.set("Filter", Object::name(stages.front().name));
    if (any_parms) dict.set("DecodeParms", stages.front().parms);
    return;
  }
  Array names, parms;
  for (const FilterStage& stage : stages) {
    names.items.push_back(Object::name(stage.name));
    // Null stands in for a stage without parameters, so both arrays stay in step: if just the
    // second of two filters has parameters, the array is null and then its dictionary.
    parms.items.push_back(stage.parms);
  }
  dict.set("Filter", Object(std::move(names)));
  if (any_parms) dict.set("DecodeParms", Object(std::move(parms)));
}

namespace {

// Inflates `data`, handing each chunk that comes out to `take` while the
// total stays within `limit`.
BoundedDecode inflate_within(std::span<const uint8_t> data, uint64_t limit,
                             const std::function<bool(std::span<const uint8_t>)>& take) {
  // One inflater and one output buffer per thread, reset for each stream:
  // the estimate inflates thousands of small streams, and zlib's state and
  // window cost more to set up than a page's content to inflate.
  constexpr size_t kChunk = 64 << 10;
  struct Inflater {
    // zlib's state refers back to this z_stream, so the struct must stay where it was initialised;
    // as a thread_local it does.
    z_stream zs{};
    bool ready = false;
    std::unique_ptr<uint8_t[]> chunk;
    Inflater() : ready(inflateInit(&zs) == Z_OK), chunk(new uint8_t[kChunk]) {}
    ~Inflater() {
      if (ready) inflateEnd(&zs);
    }
  };
  // `take` must not start another inflate_within on this thread, which would reset this stream and
  // overwrite the chunk. The span it is given holds good only during the call.
  thread_local Inflater inflater;
  if (!inflater.ready || inflateReset(&inflater.zs) != Z_OK) return BoundedDecode::failed;
  z_stream& zs = inflater.zs;
  uint8_t* const chunk = inflater.chunk.get();
  // The data goes in as stream data is read from a file, ten kilobytes at
  // a time, so that what a damaged stream gives before its error is what
  // other readers give.
  constexpr size_t kSlice = 10240;
  size_t offset = 0;
  uint64_t total = 0;
  // Runs once even for empty data, where zlib reports that it can do nothing and the result is
  // decoded with no output.
  do {
    const size_t slice = std::min(kSlice, data.size() - offset);
    zs.next_in = const_cast<Bytef*>(data.data() + offset);
    zs.avail_in = static_cast<uInt>(slice);
    offset += slice;
    while (true) {
      zs.next_out = chunk;
      zs.avail_out = static_cast<uInt>(kChunk);
      int status = inflate(&zs, Z_NO_FLUSH);
      // A wrong checksum after whole data ends the data as other readers
      // take it; any other error gives nothing of the call that found it.
      if (status == Z_DATA_ERROR && zs.msg && std::strcmp(zs.msg, "incorrect data check") == 0) {
        status = Z_STREAM_END;
      }
      if (status == Z_BUF_ERROR) break;  // nothing more to do with this slice
      if (status != Z_OK && status != Z_STREAM_END) return BoundedDecode::failed;
      const size_t produced = kChunk - zs.avail_out;
      if (produced > 0) {
        // Written as room left, so the sum cannot overflow: with a limit of 100 and 90 taken, a
        // chunk of 11 exceeds the 10 left and is not handed on.
        if (produced > limit - std::min(total, limit)) return BoundedDecode::past_limit;
        total += produced;
        if (!take(std::span<const uint8_t>(chunk, produced))) return BoundedDecode::past_limit;
      }
      if (status == Z_STREAM_END) return BoundedDecode::decoded;
      // Free output space means zlib holds nothing back, so the next slice is due. A full chunk
      // may hide pending output and needs another round.
      if (zs.avail_in == 0 && zs.avail_out > 0) break;
    }
  } while (offset < data.size());
  // Data that ends before the end of its stream keeps what was decoded.
  return BoundedDecode::decoded;
}

// A predictor needs whole rows before its bytes are final, so only Flate without one can be passed
// on chunk by chunk.
bool plain_flate(const FilterStage& stage) {
  return (stage.name == "FlateDecode" || stage.name == "Fl") && int_param(stage.parms.as_dict(), "Predictor", 1) <= 1;
}

}  // namespace

// The sink may already have received chunks when the result is failed or past_limit, so a caller
// must discard them itself. A sink that returns false also ends in past_limit, and it is not
// called for empty output.
BoundedDecode decode_within(std::span<const uint8_t> data, std::span<const FilterStage> stages, uint64_t limit,
                            const std::function<bool(std::span<const uint8_t>)>& sink) {
  // An earlier stage may hold more bytes than the final output, as hex digits take two for one, so
  // it is allowed twice the limit plus one. Capping the limit first keeps this from overflowing.
  const size_t whole_limit = static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX / 4) * 2 + 1);
  std::optional<Bytes> held;
  auto current = [&] { return held ? std::span<const uint8_t>(*held) : data; };
  for (size_t i = 0; i < stages.size(); ++i) {
    const FilterStage& stage = stages[i];
    const bool last = i + 1 == stages.size();
    if (last && plain_flate(stage)) return inflate_within(current(), limit, sink);
    // Staying below SIZE_MAX keeps the limit + 1 in inflate_data from wrapping to zero.
    const size_t stage_limit = last ? static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX - 1)) : whole_limit;
    auto decoded = decode_filter(stage.name, stage.parms.as_dict(), current(), stage_limit);
    if (!decoded) return decoded.error() == too_large().error() ? BoundedDecode::past_limit : BoundedDecode::failed;
    held = std::move(*decoded);
  }
  const std::span<const uint8_t> out = current();
  // Needed because some decoders, such as ASCIIHex, and an empty stage list do not hold the output
  // to the limit.
  if (out.size() > limit) return BoundedDecode::past_limit;
  if (!out.empty() && !sink(out)) return BoundedDecode::past_limit;
  return BoundedDecode::decoded;
}

// An empty result means that compression failed, as even empty data makes a zlib stream of some
// bytes.
std::vector<uint8_t> flate_encode(std::span<const uint8_t> data) { return deflate_quick(data).value_or(Bytes{}); }

}  // namespace qv::model
