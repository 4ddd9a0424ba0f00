/*
 * Computes a keyed 64-bit hash of bytes that arrive in pieces. Writing packs them little-endian
 * into 8-byte blocks, keeps an incomplete block in tail_ between calls, and mixes each full block
 * into the four state words. The result therefore depends on the bytes and their order, not on how
 * calls split them. Finishing works on copies of the state, so more can be written afterwards.
 */
#include "pdf/model/siphash.h"

#include <bit>

namespace qv::model {

namespace {

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(uint64_t k0, uint64_t k1, int c, int d)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_(c),
      d_(d) {}

void SipHasher::compress(uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher::write(std::span<const uint8_t> bytes) {
  length_ += bytes.size();
  size_t i = 0;
  // A tail left by an earlier call is filled first: with 3 bytes held, the next one lands in bits
  // 24 to 31.
  while (ntail_ != 0 && i < bytes.size()) {
    tail_ |= uint64_t(bytes[i++]) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= uint64_t(bytes[i + b]) << (8 * b);
    compress(m);
  }
  for (; i < bytes.size(); ++i) tail_ |= uint64_t(bytes[i]) << (8 * ntail_++);
}

void SipHasher::write(std::string_view bytes) {
  write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher::write_u8(uint8_t value) { write(std::span<const uint8_t>(&value, 1)); }

void SipHasher::write_u64(uint64_t value) {
  uint8_t bytes[8];
  for (int b = 0; b < 8; ++b) bytes[b] = static_cast<uint8_t>(value >> (8 * b));
  write(std::span<const uint8_t>(bytes, 8));
}

uint64_t SipHasher::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most 7 bytes are pending, so the top byte is free for the length modulo 256, which makes a
  // trailing zero byte count.
  uint64_t m = tail_ | ((length_ & 0xFF) << 56);
  v3 ^= m;
  for (int i = 0; i < c_; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= m;
  v2 ^= 0xFF;
  for (int i = 0; i < d_; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace qv::model
