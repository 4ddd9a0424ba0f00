#pragma once
// Small TrueType fonts made in code for the font tests: a few glyphs (boxes
// and composites), chosen cmap subtables, metrics, OS/2, name and post tables.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct TestComponent {
  uint16_t glyph = 0;
  int16_t dx = 0;
  int16_t dy = 0;
  uint16_t extra_flags = 0;  // WE_HAVE_A_SCALE and the like; their bytes are written as zeros
};

struct TestGlyph {
  // Simple glyph: a box from (x0, y0) to (x1, y1). Empty when both are zero.
  int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<TestComponent> components;  // composite when not empty
  uint16_t advance = 500;
  std::vector<uint8_t> raw;  // when not empty: the glyph's bytes as given
};

struct TestCmapSubtable {
  uint16_t platform = 3;
  uint16_t encoding = 1;
  uint16_t format = 4;  // 0, 4, 6 or 12
  std::map<char32_t, uint16_t> map;
};

struct TestNameRecord {
  uint16_t platform = 3, encoding = 1, language = 0x409, name_id = 6;
  std::vector<uint8_t> bytes;  // stored as given
};

struct TestOs2 {
  uint16_t version = 4;
  uint16_t fs_type = 0;
  uint16_t fs_selection = 0;
  int16_t typo_ascender = 0, typo_descender = 0;
  uint16_t win_ascent = 0, win_descent = 0;
  int16_t cap_height = 0;
  std::optional<size_t> length;  // default: 96 (100 for version 5)
};

struct TestFontSpec {
  std::vector<TestGlyph> glyphs;  // glyph 0 first
  std::vector<TestCmapSubtable> cmaps;
  uint16_t units_per_em = 1000;
  int16_t x_min = 0, y_min = -200, x_max = 1000, y_max = 800;
  int16_t ascender = 800, descender = -200;
  bool long_loca = false;
  std::optional<uint16_t> number_of_hmetrics;  // default: every glyph
  std::optional<TestOs2> os2 = TestOs2{};
  std::vector<TestNameRecord> names;
  std::optional<std::vector<uint8_t>> post;  // the post table's bytes
  std::vector<std::pair<std::string, std::vector<uint8_t>>> extra_tables;
  std::vector<std::string> omit_tables;  // tags left out ("glyf", "loca", ...)
};

// A name record of the UTF-16BE text (ASCII) for the Windows platform.
TestNameRecord windows_name(uint16_t name_id, const std::string& ascii);
// A post table of the given version and length (italicAngle etc. filled with
// recognisable bytes).
std::vector<uint8_t> test_post_table(uint32_t version, size_t length);

// A font whose glyph 1.. are boxes and whose cmap (3,1 format 4, and 3,10
// format 12 when some character is beyond the BMP) maps each character to
// the next glyph id: glyphs for `chars` in order, each with its own box.
TestFontSpec simple_font_spec(const std::u32string& chars);

std::vector<uint8_t> build_test_font(const TestFontSpec& spec);
// A collection of the faces, in order.
std::vector<uint8_t> build_test_collection(const std::vector<std::vector<uint8_t>>& fonts);

// Reading fonts back in tests.
uint16_t be16(const std::vector<uint8_t>& d, size_t at);
uint32_t be32(const std::vector<uint8_t>& d, size_t at);
// The table's bytes of a single-face font file, or nothing.
std::optional<std::vector<uint8_t>> table_bytes(const std::vector<uint8_t>& font, const std::string& tag);
// The tags of the directory, in order.
std::vector<std::string> table_tags(const std::vector<uint8_t>& font);

}  // namespace qv::test
