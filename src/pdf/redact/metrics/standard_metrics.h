#pragma once
// The metrics of the fourteen standard fonts, for text whose font object
// has no /Widths: the widths are those of the fonts every reader carries,
// so text measured with them lands where the reader draws it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

enum class StandardFont : uint8_t {
  helvetica, helvetica_bold, helvetica_oblique, helvetica_bold_oblique,
  times_roman, times_bold, times_italic, times_bold_italic,
  courier, courier_bold, courier_oblique, courier_bold_oblique,
  symbol, zapf_dingbats,
};

// The standard font that a /BaseFont name means or that readers put in its
// place (subset prefixes and letter case ignored; Arial counts as
// Helvetica, Times New Roman as Times, and so on).
std::optional<StandardFont> standard_font_for(std::string_view base_font);

// Symbol and ZapfDingbats are addressed by code, through their own encodings.
bool standard_font_has_own_encoding(StandardFont font);

// The width of a named glyph of one of the twelve text fonts.
std::optional<uint16_t> standard_glyph_width(StandardFont font, std::string_view glyph);
// The width of a code of Symbol or ZapfDingbats in its own encoding.
std::optional<uint16_t> standard_code_width(StandardFont font, uint32_t code);

// The glyph names of codes 32 to 255 (empty where nothing is encoded).
std::string_view win_ansi_glyph(uint32_t code);
std::string_view standard_encoding_glyph(uint32_t code);

}  // namespace qv
