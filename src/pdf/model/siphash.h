#pragma once
// SipHash with both key halves zero, fed as a byte stream: the 64-bit keys
// that compare gives words and the optimiser gives streams. Two rounds
// counts are kept so that the core can be checked against the published
// SipHash-2-4 vectors; the program itself uses SipHash-1-3.

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::model {

class SipHasher {
 public:
  // c compression rounds per block, d finalisation rounds.
  SipHasher(uint64_t k0, uint64_t k1, int c, int d);
  void write(std::span<const uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(uint8_t value);
  // Eight little-endian bytes.
  void write_u64(uint64_t value);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;   // bytes not yet forming a whole block, little-endian
  uint32_t ntail_ = 0;  // how many
  uint64_t length_ = 0;
  int c_, d_;
};

// SipHash-1-3 with zero keys, as the program uses it.
inline SipHasher sip13() { return SipHasher(0, 0, 1, 3); }

}  // namespace qv::model
