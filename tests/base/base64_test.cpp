/*
 * Takes each case both ways, encoding the bytes and decoding the text; lengths from zero to four
 * bytes bring out no, one and two padding signs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"

namespace qv {
namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, StandardPaddingBothWays) {
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{}, ""},
      {bytes("f"), "Zg=="},
      {bytes("fo"), "Zm8="},
      {bytes("foo"), "Zm9v"},
      {{0xFF, 0xFE, 0xFD, 0xFC}, "//79/A=="},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64_encode(raw), text);
    EXPECT_EQ(base64_decode(text), raw) << text;
  }
}

}  // namespace
}  // namespace qv
