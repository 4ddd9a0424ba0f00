#pragma once
// Colour texts as they cross the command boundary: six hexadecimal digits
// for red, green and blue, usually written with a leading '#'.

#include <array>
#include <string_view>

#include "base/error.h"

namespace qv {

// Red, green and blue, each in [0, 1].
using RgbColor = std::array<float, 3>;

// The default colour of stamp and watermark options.
inline constexpr std::string_view kDefaultStampColor = "#000000";

// White space around the text and any number of leading '#' are accepted,
// then exactly six ASCII hexadecimal digits (either case); each pair is
// divided by 255. Anything else: "INVALID_COLOR".
Result<RgbColor> parse_color(std::string_view text);

}  // namespace qv
