#pragma once
// Colour texts ("#" and six hexadecimal digits) of annotation and form
// records, and the colour component arrays of PDF objects they stand for.
// An unusable input gives no value rather than an error: the caller decides
// what an absent colour means.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

using Rgb = std::array<float, 3>;

// One component is grey, three are RGB, four are CMYK; any other count
// gives nothing. Each channel is clamped to 0..1 (NaN counts as 0), scaled
// to 0..255 with halves rounded away from zero, and written as two
// lower-case hexadecimal digits after "#".
std::optional<std::string> color_to_hex(std::span<const float> components);

// The text trimmed of white space, every leading "#" dropped; exactly six
// hexadecimal digits (either case) must remain. Each pair divided by 255.
std::optional<Rgb> hex_to_rgb(std::string_view text);

// color_to_hex of the three components, "#000000" when that gives nothing.
std::string annotation_color_hex(const Rgb& rgb);

}  // namespace qv
