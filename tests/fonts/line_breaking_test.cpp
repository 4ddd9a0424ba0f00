// Line breaking of appearance text in the scripts that write words without
// spaces between them (Thai, Khmer, Myanmar) or build long clusters
// (Devanagari, Bengali, Tamil), with the installed fonts. Each line is
// shaped alone by HarfBuzz's own hb-shape in the face it is drawn with: a
// line that began with a mark torn from its consonant would show a dotted
// circle or .notdef there.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/unicode.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/model/model_io.h"
#include "pdf/model/text.h"
#include "support/test_support.h"

namespace qv {
namespace {

struct WrapCase {
  const char* name;
  const char* text;
  // Words fit a line: every line ends where ICU's (dictionary) line
  // breaking allows. Otherwise the word is cut, between clusters only.
  bool words_fit;
};

const WrapCase kWrapCases[] = {
    {"thai", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29\u0e32\u0e17\u0e35\u0e48"
             "\u0e2a\u0e27\u0e22\u0e07\u0e32\u0e21\u0e21\u0e32\u0e01\u0e41\u0e25\u0e30\u0e21\u0e35\u0e1b\u0e23\u0e30\u0e27\u0e31"
             "\u0e15\u0e34\u0e28\u0e32\u0e2a\u0e15\u0e23\u0e4c\u0e22\u0e32\u0e27\u0e19\u0e32\u0e19",
     true},
    {"khmer", "\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a\u1782\u17ba\u1787\u17b6\u1797\u17b6\u179f\u17b6"
              "\u1795\u17d2\u179b\u17bc\u179c\u1780\u17b6\u179a\u1793\u17c3\u1794\u17d2\u179a\u1791\u17c1\u179f"
              "\u1780\u1798\u17d2\u1796\u17bb\u1787\u17b6",
     true},
    {"myanmar", "\u1019\u103c\u1014\u103a\u1019\u102c\u1018\u102c\u101e\u102c\u1005\u1000\u102c\u1038\u101e\u100a\u103a"
                "\u1010\u101b\u102c\u1038\u101d\u1004\u103a\u1018\u102c\u101e\u102c\u1005\u1000\u102c\u1038\u1016\u103c"
                "\u1005\u103a\u101e\u100a\u103a",
     true},
    // One word each, far wider than the line.
    {"devanagari", "\u0905\u0902\u0924\u0930\u094d\u0930\u093e\u0937\u094d\u091f\u094d\u0930\u0940\u092f\u0915\u0930"
                   "\u0923\u0915\u094d\u0937\u0947\u0924\u094d\u0930\u093e\u0927\u093f\u0915\u093e\u0930\u093f\u092f\u094b\u0902",
     false},
    {"bengali", "\u0986\u09a8\u09cd\u09a4\u09b0\u09cd\u099c\u09be\u09a4\u09bf\u0995\u09ad\u09be\u09ac\u09c7\u09b8\u09cd"
                "\u09ac\u09c0\u0995\u09c3\u09a4\u09bf\u09aa\u09cd\u09b0\u09be\u09aa\u09cd\u09a4",
     false},
    // Words of consonants stacked with Khmer's coeng and Myanmar's virama.
    {"khmer_stacks", "\u179f\u17d2\u178f\u17d2\u179a\u17b8\u179f\u17d2\u178f\u17d2\u179a\u17b8\u179f\u17d2\u178f"
                     "\u17d2\u179a\u17b8\u179f\u17d2\u178f\u17d2\u179a\u17b8\u179f\u17d2\u178f\u17d2\u179a\u17b8",
     false},
    {"myanmar_stacks", "\u1000\u1019\u1039\u1018\u102c\u1000\u1019\u1039\u1018\u102c\u1000\u1019\u1039\u1018"
                       "\u102c\u1000\u1019\u1039\u1018\u102c\u1000\u1019\u1039\u1018\u102c",
     false},
    {"tamil", "\u0bb8\u0bcd\u0bb0\u0bc0\u0bb2\u0b99\u0bcd\u0b95\u0bbe\u0bb5\u0bbf\u0bb2\u0bcd\u0bb5\u0bbe\u0bb4\u0bc1\u0bae"
              "\u0bcd\u0ba4\u0bae\u0bbf\u0bb4\u0bcd\u0bae\u0b95\u0bcd\u0b95\u0bb3\u0bc1\u0b95\u0bcd\u0b95\u0bc1",
     false},
};

// The glyph names hb-shape gives the text in the font file.
std::string hb_glyphs(const std::string& font_path, const std::string& text) {
  return test::run_process({"hb-shape", "--no-positions", "--no-clusters", "--font-file=" + font_path, "--text=" + text})
      .out;
}

TEST(LineBreaking, ScriptsWithoutSpacesAndLongWordsBreakOnlyWhereAllowed) {
  for (const WrapCase& c : kWrapCases) {
    SCOPED_TRACE(c.name);
    auto doc = model::new_pdf_object_model();
    const TextFonts fonts = prepare_text_fonts(doc, c.text);
    ASSERT_FALSE(fonts.fallback);
    ASSERT_EQ(fonts.fonts.size(), 1u);
    const std::string& font_path = fonts.fonts[0].font->path;
    const std::u32string text = model::decode_utf8(c.text);
    // A third of the text, but wider than any of its words (wider than a
    // quarter of it, which holds the longest word of the paragraphs above).
    const float width = measure_text_width(fonts, c.text, 12) / 3;
    const auto lines = wrap_text_paragraphs(fonts, c.text, 12, width);
    ASSERT_GE(lines.size(), 3u);

    std::u32string joined;
    std::vector<size_t> ends;
    for (const WrappedLine& line : lines) {
      EXPECT_FALSE(line.right_to_left);
      const std::string glyphs = hb_glyphs(font_path, line.text);
      EXPECT_EQ(glyphs.find("25CC"), std::string::npos) << line.text << " " << glyphs;
      EXPECT_EQ(glyphs.find(".notdef"), std::string::npos) << line.text << " " << glyphs;
      EXPECT_EQ(glyphs.find("dotted"), std::string::npos) << line.text << " " << glyphs;
      joined += model::decode_utf8(line.text);
      ends.push_back(joined.size());
      // No line but the last runs past the width by more than rounding.
      if (c.words_fit) {
        EXPECT_LE(measure_text_width(fonts, line.text, 12), width + 0.5f) << line.text;
      }
    }
    EXPECT_EQ(joined, text);
    ends.pop_back();

    std::vector<size_t> clusters{0};
    for (const auto& g : grapheme_clusters(text)) clusters.push_back(clusters.back() + g.size());
    const std::vector<size_t> allowed = line_break_positions(text);
    for (size_t end : ends) {
      EXPECT_TRUE(std::binary_search(clusters.begin(), clusters.end(), end)) << "line ends inside a cluster at " << end;
      if (c.words_fit) {
        EXPECT_TRUE(std::binary_search(allowed.begin(), allowed.end(), end)) << "line ends inside a word at " << end;
      }
    }
  }
}

}  // namespace
}  // namespace qv
