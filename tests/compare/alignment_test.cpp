// Words of a page, their hashes, page similarity and the page alignment.

#include "pdf/compare/alignment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pdf/model/siphash.h"
#include "pdf/text/page_text.h"

namespace qv {
namespace {

// A page text from characters on a baseline, each 5 wide, 10 high; '\n'
// moves to the next line (20 lower) and has no box.
PageText page_of(const std::u32string& text) {
  PageText page;
  float x = 0, y = 0;
  for (char32_t c : text) {
    page.chars.push_back(uint32_t(c));
    if (c == U'\n') {
      page.boxes.push_back(Area{});
      x = 0;
      y += 20;
      continue;
    }
    page.boxes.push_back(Area{x, y, 5, 10});
    x += 5;
  }
  return page;
}

std::vector<std::string> words_of(const std::vector<PageToken>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.push_back(t.text);
  return out;
}

TEST(SipHash, MatchesTheReferenceVectorsOfSipHash24) {
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::pair<size_t, uint64_t> vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {15, 0xa129ca6149be45e5ULL}};
  for (auto [n, expected] : vectors) {
    std::vector<uint8_t> msg(n);
    for (size_t i = 0; i < n; ++i) msg[i] = uint8_t(i);
    model::SipHasher h(k0, k1, 2, 4);
    h.write(msg);
    EXPECT_EQ(h.finish(), expected) << n;
  }
}

TEST(SipHash, PiecesHashLikeTheWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  model::SipHasher whole = model::sip13();
  whole.write(text);
  for (size_t cut = 0; cut <= text.size(); cut += 3) {
    model::SipHasher parts = model::sip13();
    parts.write(std::string_view(text).substr(0, cut));
    parts.write(std::string_view(text).substr(cut));
    EXPECT_EQ(parts.finish(), whole.finish());
  }
  EXPECT_EQ(token_hash("word"), [] {
    model::SipHasher h = model::sip13();
    h.write("word\xFF");
    return h.finish();
  }());
  EXPECT_NE(token_hash("Word"), token_hash("word"));
  EXPECT_NE(token_hash("word,"), token_hash("word"));
}

TEST(Tokenize, SplitsAtWhiteSpaceAndTheTwoExtraCodePoints) {
  const std::u32string text = U"a\tb\u00A0c\u3000d\u2028e\uFFFEf\u0002g\u0001h i";
  EXPECT_EQ(words_of(tokenize_page_text(page_of(text))),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g\u0001h", "i"}));
}

TEST(Tokenize, WordBoxesAndLineBreaks) {
  auto tokens = tokenize_page_text(page_of(U"ab cd"));
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].rect, (Area{0, 0, 10, 10}));
  EXPECT_EQ(tokens[1].rect, (Area{15, 0, 10, 10}));
  EXPECT_EQ(tokens[1].hash, token_hash("cd"));

  // A word printed across a line without a separator: the first character of
  // the next line does not overlap the word's box and starts a new word.
  PageText page = page_of(U"ab");
  page.chars.push_back('c');
  page.boxes.push_back(Area{0, 20, 5, 10});
  EXPECT_EQ(words_of(tokenize_page_text(page)), (std::vector<std::string>{"ab", "c"}));

  // Characters without a box join the word without the line test.
  PageText boxless = page_of(U"ab");
  boxless.chars.push_back('c');
  boxless.boxes.push_back(Area{});
  auto joined = tokenize_page_text(boxless);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].text, "abc");
  EXPECT_EQ(joined[0].rect, (Area{0, 0, 10, 10}));

  // Readers stop at the shorter list.
  PageText uneven = page_of(U"abc");
  uneven.boxes.pop_back();
  EXPECT_EQ(words_of(tokenize_page_text(uneven)), (std::vector<std::string>{"ab"}));
}

std::vector<uint64_t> hashes(std::initializer_list<const char*> words) {
  std::vector<PageToken> tokens;
  for (const char* w : words) tokens.push_back(PageToken{w, token_hash(w), {}});
  return page_hash_list(tokens);
}

TEST(Similarity, MultisetIntersectionOverUnion) {
  EXPECT_EQ(page_similarity({}, {}), 1.0f);
  EXPECT_EQ(page_similarity(hashes({"a"}), {}), 0.0f);
  EXPECT_EQ(page_similarity(hashes({"a", "b", "c"}), hashes({"c", "a", "b"})), 1.0f);
  EXPECT_FLOAT_EQ(page_similarity(hashes({"a", "a", "b"}), hashes({"a", "c"})), 1.0f / 4.0f);
}

TEST(Alignment, Cases) {
  auto p = [](int n) { return std::vector<uint64_t>{uint64_t(n) * 7919, uint64_t(n) * 7919 + 1}; };
  using Pages = std::vector<std::vector<uint64_t>>;
  using Pairs = std::vector<PagePair>;
  const std::optional<uint32_t> none;
  EXPECT_EQ(align_pages({}, {}), Pairs{});
  EXPECT_EQ(align_pages({}, Pages{p(1), p(2), p(3)}), (Pairs{{none, 0}, {none, 1}, {none, 2}}));
  EXPECT_EQ(align_pages(Pages{p(1), p(2)}, {}), (Pairs{{0, none}, {1, none}}));
  EXPECT_EQ(align_pages(Pages{p(1), p(2), p(3)}, Pages{p(1), p(2), p(3)}), (Pairs{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(align_pages(Pages{p(1), p(2), p(3)}, Pages{p(2), p(3), p(4)}),
            (Pairs{{0, none}, {1, 0}, {2, 1}, {none, 2}}));
  // Unrelated pages do not pair: one is deleted and the other added.
  EXPECT_EQ(align_pages(Pages{p(1)}, Pages{p(2)}), (Pairs{{none, 0}, {0, none}}));
  // A page replaced in place, where every page also holds words common to
  // all: those do not make the two pages alike.
  auto with_common = [&](int n) {
    auto list = p(n);
    list.insert(list.end(), {1, 2, 3, 4, 5, 6});
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(align_pages(Pages{with_common(1), with_common(2), with_common(3), with_common(4)},
                        Pages{with_common(1), with_common(9), with_common(3), with_common(4)}),
            (Pairs{{0, 0}, {none, 1}, {1, none}, {2, 2}, {3, 3}}));
  // Pages that share some of their own words still pair.
  auto changed = p(2);
  changed.push_back(99);
  EXPECT_EQ(align_pages(Pages{with_common(1), p(2), with_common(3)}, Pages{with_common(1), changed, with_common(3)}),
            (Pairs{{0, 0}, {1, 1}, {2, 2}}));
  // A page without words pairs with one that has some.
  EXPECT_EQ(align_pages(Pages{{}}, Pages{p(2)}), (Pairs{{0, 0}}));
  // An inserted page in the middle.
  EXPECT_EQ(align_pages(Pages{p(1), p(2), p(3)}, Pages{p(1), p(9), p(2), p(3)}),
            (Pairs{{0, 0}, {none, 1}, {1, 2}, {2, 3}}));
  // Two empty pages pair at no cost.
  EXPECT_EQ(align_pages(Pages{{}, {}}, Pages{{}, {}}), (Pairs{{0, 0}, {1, 1}}));
}

TEST(Alignment, LongDocumentsStayInTheBand) {
  std::vector<std::vector<uint64_t>> a, b;
  for (int i = 0; i < 300; ++i) a.push_back({uint64_t(i) * 31 + 5});
  b = a;
  b.erase(b.begin() + 150);
  auto pairs = align_pages(a, b);
  ASSERT_EQ(pairs.size(), 300u);
  EXPECT_EQ(pairs[150], (PagePair{150, std::nullopt}));
  EXPECT_EQ(pairs[299], (PagePair{299, 298}));
}

}  // namespace
}  // namespace qv
