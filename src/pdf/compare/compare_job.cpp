/*
 * Compares two documents in stages: it reads both page counts, fetches the words of every page of
 * a and then of b, aligns the two page sequences and turns the resulting pairs into one list of
 * changes. The documents are reached only through jobs run on the engine, and between those jobs
 * the worker works on word lists of its own. One counter numbers text, page and visual changes
 * alike, so an id is unique within a result. An error at any stage ends the comparison without a
 * partial result.
 */
#include "pdf/compare/compare_job.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf/compare/diff/text_diff.h"
#include "pdf/compare/visual.h"
#include "pdf/engine/context.h"
#include "base/json.h"

namespace qv {

namespace {

struct ComparePageCounts {
  uint32_t a = 0;
  uint32_t b = 0;
};

// Both counts come from a single engine job. Document a is looked up first, so when neither can be
// found the error is the one for a.
Result<ComparePageCounts> compare_page_counts(EngineContext& ctx, uint32_t a, uint32_t b) {
  auto doc_a = find_document(ctx, a);
  if (!doc_a) return std::unexpected(doc_a.error());
  const uint32_t pages_a = (*doc_a)->page_count();
  auto doc_b = find_document(ctx, b);
  if (!doc_b) return std::unexpected(doc_b.error());
  return ComparePageCounts{pages_a, (*doc_b)->page_count()};
}

// Passed by reference through both fetches and the visual stage, so that the count runs on from
// one document to the next instead of starting again.
struct CompareProgress {
  uint32_t done = 0;
  uint32_t total = 0;
};

Result<std::vector<std::vector<PageToken>>> fetch_document_tokens(JobContext& job, uint32_t doc, uint32_t pages,
                                                                  CompareProgress& progress) {
  std::vector<std::vector<PageToken>> tokens;
  tokens.reserve(pages);
  for (uint32_t page = 0; page < pages; ++page) {
    // Looked at before each page, so a cancelled job finishes at most the page it is already
    // waiting for.
    if (job.cancelled()) return fail("CANCELLED");
    auto words = run_on_engine<std::vector<PageToken>>(
        *job.engine, priority::kBackground, [doc, page](EngineContext& ctx) { return tokenize_page(ctx, doc, page); });
    if (!words) return std::unexpected(words.error());
    tokens.push_back(std::move(*words));
    send_progress(job.channel, ++progress.done, progress.total);
  }
  return tokens;
}

// The top edge in tenths of a unit, cut to a whole number: 12.34 and 12.39 both give 123 and keep
// their existing order. The rectangles of b win, and those of a serve for deletions. A
// whole-number key keeps the ordering consistent even for NaN, which sorts as 0.
int64_t compare_sort_top(const Change& change) {
  const std::vector<Area>& rects = !change.rects_b.empty() ? change.rects_b : change.rects_a;
  if (rects.empty()) return 0;
  const double v = double(rects.front().y) * 10.0;
  if (std::isnan(v)) return 0;
  // As a double this constant is 2^63, the first value that no longer fits, so the test must be >=
  // to keep the cast below defined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

std::string page_excerpt(const std::vector<PageToken>& tokens) {
  std::string out;
  const size_t n = std::min(tokens.size(), kExcerptWords);
  for (size_t i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    out += tokens[i].text;
  }
  return out;
}

void build_pair_changes(const std::vector<PagePair>& pairs, const std::vector<std::vector<PageToken>>& tokens_a,
                        const std::vector<std::vector<PageToken>>& tokens_b, uint32_t& counter,
                        std::vector<Change>& changes) {
  const uint32_t pages_a = uint32_t(tokens_a.size()), pages_b = uint32_t(tokens_b.size());
  // The latest matched page on each side, used to place an unpaired page in the other document.
  // For the pairs (0,0), (1,none), (2,1) the deleted page 1 of a is placed at page 0 of b. Before
  // any match the place is page 0.
  uint32_t last_a = 0, last_b = 0;
  for (const PagePair& pair : pairs) {
    if (pair.page_a && pair.page_b) {
      diff_page_pair(tokens_a[*pair.page_a], tokens_b[*pair.page_b], *pair.page_a, *pair.page_b, counter, changes);
      last_a = *pair.page_a;
      last_b = *pair.page_b;
      continue;
    }
    Change change;
    change.id = ++counter;
    if (pair.page_a) {
      change.kind = "pageDeleted";
      change.page_a = *pair.page_a;
      // When b has no pages there is nothing to point at, and page_b stays unset.
      if (pages_b > 0) change.page_b = std::min(pages_b - 1, last_b);
      change.text_a = page_excerpt(tokens_a[*pair.page_a]);
    } else {
      change.kind = "pageAdded";
      if (pages_a > 0) change.page_a = std::min(pages_a - 1, last_a);
      change.page_b = *pair.page_b;
      change.text_b = page_excerpt(tokens_b[*pair.page_b]);
    }
    changes.push_back(std::move(change));
  }
}

void sort_changes(std::vector<Change>& changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const Change& x, const Change& y) {
    // A missing page sorts as page 0. Ids are not renumbered, so they need not ascend after the
    // sort.
    const uint32_t xb = x.page_b.value_or(0), yb = y.page_b.value_or(0);
    if (xb != yb) return xb < yb;
    const uint32_t xa = x.page_a.value_or(0), ya = y.page_a.value_or(0);
    if (xa != ya) return xa < ya;
    return compare_sort_top(x) < compare_sort_top(y);
  });
}

Result<CompareResult> compare_documents(JobContext& job, uint32_t a, uint32_t b, const CompareOptions& options) {
  auto counts = run_on_engine<ComparePageCounts>(*job.engine, priority::kBackground,
                                                 [a, b](EngineContext& ctx) { return compare_page_counts(ctx, a, b); });
  if (!counts) return std::unexpected(counts.error());
  const uint32_t pages_a = counts->a, pages_b = counts->b;

  CompareProgress progress;
  // Summed in 64 bits because two 32-bit counts can overflow. The visual share is an upper limit,
  // as no more pages can pair than the shorter document has: 10 and 12 pages give 10 + 12 + 10 =
  // 32.
  const uint64_t total = uint64_t(pages_a) + pages_b + (options.visual ? std::min(pages_a, pages_b) : 0);
  progress.total = uint32_t(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
  send_progress(job.channel, 0, progress.total);

  auto tokens_a = fetch_document_tokens(job, a, pages_a, progress);
  if (!tokens_a) return std::unexpected(tokens_a.error());
  auto tokens_b = fetch_document_tokens(job, b, pages_b, progress);
  if (!tokens_b) return std::unexpected(tokens_b.error());

  // These lists are sorted and have lost the reading order, so they serve the alignment only; the
  // text differences are taken from the tokens.
  std::vector<std::vector<uint64_t>> hashes_a, hashes_b;
  hashes_a.reserve(pages_a);
  hashes_b.reserve(pages_b);
  for (const auto& t : *tokens_a) hashes_a.push_back(page_hash_list(t));
  for (const auto& t : *tokens_b) hashes_b.push_back(page_hash_list(t));

  CompareResult result;
  result.pages_a = pages_a;
  result.pages_b = pages_b;
  result.pairs = align_pages(hashes_a, hashes_b);
  uint32_t counter = 0;
  build_pair_changes(result.pairs, *tokens_a, *tokens_b, counter, result.changes);

  if (options.visual) {
    std::vector<std::pair<uint32_t, uint32_t>> aligned;
    for (const PagePair& pair : result.pairs) {
      if (pair.page_a && pair.page_b) aligned.emplace_back(*pair.page_a, *pair.page_b);
    }
    // Catches a cancel that arrived during alignment and text comparison, before pages are
    // compared visually.
    if (job.cancelled()) return fail("CANCELLED");
    auto boxes = visual_diff_pages(
        *job.engine, a, b, aligned, [&] { send_progress(job.channel, ++progress.done, progress.total); },
        job.cancel.get());
    if (!boxes) return std::unexpected(boxes.error());
    // Boxes are matched to pairs by index alone, so `aligned` must stay unchanged after the call
    // above.
    for (size_t i = 0; i < aligned.size(); ++i) {
      append_visual_changes((*boxes)[i], aligned[i].first, aligned[i].second, counter, result.changes);
    }
    // Visual changes were appended after all the text changes and have to be sorted in among them.
    // Without them the list stays in pair order.
    sort_changes(result.changes);
  }
  return result;
}

Result<uint64_t> start_compare_thread(std::shared_ptr<EngineShared> engine, Channel channel, uint32_t a, uint32_t b,
                                      CompareOptions options) {
  if (a == b) return fail("SAME_DOCUMENT");
  // The lambda holds ids and a copy of the options, nothing that refers to this call's locals,
  // because it runs on the job's own thread.
  return start_long_job("pdf-compare", std::move(engine), std::move(channel),
                        [a, b, options](JobContext& job) -> JobOutcome {
                          auto result = compare_documents(job, a, b, options);
                          if (!result) return std::unexpected(result.error());
                          return done_with_result(compare_result_to_json(*result));
                        });
}

}  // namespace qv
