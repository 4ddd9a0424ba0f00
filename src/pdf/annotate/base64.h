#pragma once
// Standard Base64 (RFC 4648: '+' and '/', padded with '='), strict on input.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

std::string base64_encode_standard(std::span<const uint8_t> bytes);

// Refuses a length that is not a multiple of four, a missing or misplaced
// '=', any character outside the alphabet (white space included) and
// non-zero bits beyond the last whole byte.
std::optional<std::vector<uint8_t>> base64_decode_standard(std::string_view text);

// The part of a data URL after its first ',' (the whole text when there is
// none), trimmed of Unicode white space at both ends.
std::string_view data_url_payload(std::string_view text);

}  // namespace qv
