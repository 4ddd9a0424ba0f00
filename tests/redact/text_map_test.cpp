// Text maps known wrong, and terms cut out of the text a map gives glyphs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/redact/text_map_check.h"

namespace qv::test {
namespace {

std::string cmap(const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
         "endcodespacerange " +
         body + " endcmap end end";
}

TEST(TextMap, KnownWrongMaps) {
  const struct {
    const char* body;
    bool wrong;
  } cases[] = {
      {"2 beginbfchar <0041> <0041> <0042> <00660066> endbfchar", false},          // letters, a ligature
      {"1 beginbfchar <0003> <> endbfchar", true},                                   // a glyph without text
      {"1 beginbfchar <004B> <062D064E0628064A0020> endbfchar", true},               // a whole word and a space
      {"1 beginbfchar <004B> <062D064E0628064A00200068> endbfchar", true},           // two words
      {"1 beginbfrange <0041> <0043> [<0041> <> <0043>] endbfrange", true},
      {"1 beginbfrange <0041> <005A> <0041> endbfrange", false},
      {"1 beginbfrange <0041> <005A> <> endbfrange", true},
  };
  for (const auto& c : cases) EXPECT_EQ(text_map_known_wrong(cmap(c.body)), c.wrong) << c.body;
}

TEST(TextMap, TermsCutOutOfGlyphTexts) {
  const std::vector<std::string> terms = {"Secret"};
  // "SECRET x" on one glyph loses the word; other entries stay as written.
  auto cut = cmap_without_terms(
      cmap("2 beginbfchar <0041> <0041> <004B> <005300450043005200450054002000780079> endbfchar"), terms);
  ASSERT_TRUE(cut.has_value());
  EXPECT_NE(cut->find("<0041> <0041> <004B> <002000780079>"), std::string::npos) << *cut;
  EXPECT_FALSE(cmap_without_terms(cmap("1 beginbfchar <0041> <0053> endbfchar"), terms).has_value());
}

}  // namespace
}  // namespace qv::test
