// Well-formed UTF-8 as the program reads it from files and PDFium.

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace qv {
namespace {

TEST(Utf8, ValidityFollowsTheUnicodeRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // 2, 3 and 4 bytes
      {"\xEF\xBF\xBD", true},                              // a real replacement character
      {"\xC3", false},                                     // cut short
      {"\xC0\xAF", false},                                 // overlong
      {"\xE0\x80\xAF", false},                             // overlong, 3 bytes
      {"\xED\xA0\x80", false},                             // surrogate
      {"\xF4\x90\x80\x80", false},                         // past 10FFFF
      {"\x80", false},                                     // stray continuation byte
      {"ok\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace qv
