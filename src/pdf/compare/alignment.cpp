#include "pdf/compare/alignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "pdf/model/siphash.h"
#include "pdf/text/page_geometry.h"
#include "pdf/text/page_text.h"
#include "base/utf8.h"

namespace qv {

namespace {

// A new word starts when a character overlaps the word's box vertically by
// less than this share of the smaller height.
constexpr float kSameLineOverlap = 0.3f;

bool alignment_positive(const Area& a) { return a.w > 0 && a.h > 0; }

enum : uint8_t { kMoveNone = 0, kMovePair = 1, kMoveSkipA = 2, kMoveSkipB = 3 };

// The pages as the alignment weighs them: each page's words without the
// ones found on many pages of the two documents together (the commonest
// words of the language, running heads and feet), which make any two pages
// of one book look a little alike.
struct WeighedPages {
  std::vector<std::vector<uint64_t>> a, b;
};

WeighedPages distinctive_words(const std::vector<std::vector<uint64_t>>& a,
                               const std::vector<std::vector<uint64_t>>& b) {
  const size_t pages = a.size() + b.size();
  std::unordered_map<uint64_t, uint32_t> pages_holding;
  for (const auto* side : {&a, &b}) {
    for (const auto& list : *side) {
      for (size_t k = 0; k < list.size(); ++k) {
        if (k == 0 || list[k] != list[k - 1]) ++pages_holding[list[k]];
      }
    }
  }
  // A word on both sides of one unchanged page is on two pages: kept always.
  const double limit = std::max(2.0, double(pages) * kCommonWordShare);
  auto keep = [&](const std::vector<std::vector<uint64_t>>& side) {
    std::vector<std::vector<uint64_t>> out;
    out.reserve(side.size());
    for (const auto& list : side) {
      auto& kept = out.emplace_back();
      for (uint64_t h : list) {
        if (pages_holding[h] <= limit) kept.push_back(h);
      }
    }
    return out;
  };
  return {keep(a), keep(b)};
}

// What pairing page i of a with page j of b costs: 1 minus their similarity
// over their distinctive words (over all their words when neither has a
// distinctive one). Two pages that both have distinctive words and share
// almost none are another page put in the place of one taken out: they do
// not pair (infinity), so the page shows as deleted and the other as added.
float pairing_cost(const std::vector<uint64_t>& all_a, const std::vector<uint64_t>& all_b,
                   const std::vector<uint64_t>& few_a, const std::vector<uint64_t>& few_b) {
  if (few_a.empty() && few_b.empty()) return 1.0f - page_similarity(all_a, all_b);
  const float s = page_similarity(few_a, few_b);
  if (!few_a.empty() && !few_b.empty() && s < kUnrelatedPageSimilarity) return std::numeric_limits<float>::infinity();
  return 1.0f - s;
}

}  // namespace

uint64_t token_hash(std::string_view text) {
  model::SipHasher h = model::sip13();
  h.write(text);
  h.write_u8(0xFF);
  return h.finish();
}

bool is_token_separator(uint32_t c) {
  // White_Space, and the two marks PDFium puts where a line breaks.
  return is_unicode_space(c) || c == 0xFFFE || c == 0x0002;
}

std::vector<PageToken> tokenize_page_text(const PageText& text) {
  std::vector<PageToken> tokens;
  std::string word;
  Area box;
  auto end_word = [&] {
    if (!word.empty()) tokens.push_back(PageToken{word, token_hash(word), box});
    word.clear();
    box = Area{};
  };
  const size_t n = std::min(text.chars.size(), text.boxes.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = text.chars[i];
    if (is_token_separator(c)) {
      end_word();
      continue;
    }
    const Area& r = text.boxes[i];
    if (!word.empty() && alignment_positive(r) && alignment_positive(box)) {
      float overlap = (std::min(box.y + box.h, r.y + r.h) - std::max(box.y, r.y)) / std::min(box.h, r.h);
      if (std::max(0.0f, overlap) < kSameLineOverlap) end_word();
    }
    append_utf8(word, is_scalar_value(c) ? char32_t(c) : U'\uFFFD');
    box = union_rect(box, r);
  }
  end_word();
  return tokens;
}

Result<std::vector<PageToken>> tokenize_page(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto text = page_text(ctx, doc, page);
  if (!text) return std::unexpected(text.error());
  return tokenize_page_text(**text);
}

std::vector<uint64_t> page_hash_list(std::span<const PageToken> tokens) {
  std::vector<uint64_t> hashes;
  hashes.reserve(tokens.size());
  for (const PageToken& t : tokens) hashes.push_back(t.hash);
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

float page_similarity(std::span<const uint64_t> a, std::span<const uint64_t> b) {
  if (a.empty() && b.empty()) return 1.0f;
  if (a.empty() || b.empty()) return 0.0f;
  size_t common = 0, i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++common;
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  const size_t total = a.size() + b.size() - common;
  return float(common) / float(std::max<size_t>(1, total));
}

std::vector<PagePair> align_pages(const std::vector<std::vector<uint64_t>>& a,
                                  const std::vector<std::vector<uint64_t>>& b) {
  const size_t na = a.size(), nb = b.size();
  const size_t cols = nb + 1;
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> cost((na + 1) * cols, inf);
  std::vector<uint8_t> move((na + 1) * cols, kMoveNone);
  cost[0] = 0;
  const float band = float(na > nb ? na - nb : nb - na) + kAlignmentBand;
  const WeighedPages few = distinctive_words(a, b);

  for (size_t i = 0; i <= na; ++i) {
    const float centre = na > 0 ? (float(i) * float(nb)) / float(na) : 0.0f;
    for (size_t j = 0; j <= nb; ++j) {
      if (i == 0 && j == 0) continue;
      if (std::fabs(float(j) - centre) > band) continue;
      float best = inf;
      uint8_t step = kMoveNone;
      if (i > 0 && j > 0 && std::isfinite(cost[(i - 1) * cols + (j - 1)])) {
        float c = cost[(i - 1) * cols + (j - 1)] + pairing_cost(a[i - 1], b[j - 1], few.a[i - 1], few.b[j - 1]);
        if (c != inf) {
          best = c;
          step = kMovePair;
        }
      }
      if (i > 0 && std::isfinite(cost[(i - 1) * cols + j])) {
        float c = cost[(i - 1) * cols + j] + kUnpairedPageCost;
        if (best > c) {
          best = c;
          step = kMoveSkipA;
        }
      }
      if (j > 0 && std::isfinite(cost[i * cols + (j - 1)])) {
        float c = cost[i * cols + (j - 1)] + kUnpairedPageCost;
        if (best > c) {
          best = c;
          step = kMoveSkipB;
        }
      }
      cost[i * cols + j] = best;
      move[i * cols + j] = step;
    }
  }

  std::vector<PagePair> pairs;
  pairs.reserve(na + nb);
  size_t i = na, j = nb;
  while (i > 0 || j > 0) {
    uint8_t m = move[i * cols + j];
    if (m == kMoveNone) m = (i > 0 && j > 0) ? kMovePair : (i == 0 ? kMoveSkipB : kMoveSkipA);
    if (m == kMovePair) {
      pairs.push_back(PagePair{uint32_t(i - 1), uint32_t(j - 1)});
      --i;
      --j;
    } else if (m == kMoveSkipA) {
      pairs.push_back(PagePair{uint32_t(i - 1), std::nullopt});
      --i;
    } else {
      pairs.push_back(PagePair{std::nullopt, uint32_t(j - 1)});
      --j;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace qv
