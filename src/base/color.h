#pragma once
// Colour texts as they cross the command boundary ("#" and six hexadecimal
// digits for red, green and blue) and the colour component arrays of PDF
// objects they stand for. Annotations and form fields take an unusable text
// as "no colour" (hex_to_rgb); stamps, watermarks and redaction refuse it
// (parse_color).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv {

// Red, green and blue, each in [0, 1].
using Rgb = std::array<float, 3>;

// The default colour of stamp, watermark and redaction options.
inline constexpr std::string_view kDefaultStampColor = "#000000";

// White space (Unicode) around the text and any number of leading '#' are
// accepted, the '#' only after the trim; then exactly six ASCII hexadecimal
// digits (either case) must remain. Each pair is divided by 255. Anything
// else: "INVALID_COLOR".
Result<Rgb> parse_color(std::string_view text);

// parse_color without the error: the caller decides what an absent colour means.
std::optional<Rgb> hex_to_rgb(std::string_view text);

// One component is grey, three are RGB, four are CMYK; any other count
// gives nothing. Each channel is clamped to 0..1 (NaN counts as 0), scaled
// to 0..255 with halves rounded away from zero, and written as two
// lower-case hexadecimal digits after "#".
std::optional<std::string> color_to_hex(std::span<const float> components);

// color_to_hex of the three components, "#000000" when that gives nothing.
std::string annotation_color_hex(const Rgb& rgb);

}  // namespace qv
