#pragma once
// Colour texts: '#' and six hexadecimal digits for red, green and blue.

#include <string>
#include <string_view>

#include "pdf/engine/error.h"

namespace qv {

struct RgbColor {
  float r = 0, g = 0, b = 0;  // each 0..1
  friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

// White space around the text and any number of leading '#' are accepted,
// then exactly six ASCII hexadecimal digits. "INVALID_COLOR" otherwise.
Result<RgbColor> parse_color(std::string_view text);

// The colour of colour fields that are absent: "#000000".
std::string default_color();

}  // namespace qv
