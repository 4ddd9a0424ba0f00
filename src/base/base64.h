#pragma once
// Standard Base64 (RFC 4648: '+' and '/', padded with '='): the one encoder
// and decoder of every layer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

std::string base64_encode(std::span<const uint8_t> bytes);

// Strict: refuses a length that is not a multiple of four, a missing or
// misplaced '=', any character outside the alphabet (white space included)
// and non-zero bits beyond the last whole byte.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace qv
