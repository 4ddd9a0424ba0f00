#pragma once
// The compare job: two open documents compared page by page on a worker
// thread ("pdf-compare"), every piece of document work sent to the engine
// thread as a class-3 job, progress and one final event over the call's
// channel, the whole CompareResult in the "done" event.

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/compare/alignment.h"
#include "pdf/compare/records.h"
#include "pdf/engine/channel.h"
#include "base/error.h"
#include "pdf/engine/jobs.h"

namespace qv {

struct EngineShared;

// How many words of an unpaired page its change carries.
inline constexpr size_t kExcerptWords = 40;

// "SAME_DOCUMENT" when a equals b; otherwise registers the job, starts its
// thread and answers the id. The documents are not looked up here.
Result<uint64_t> start_compare_thread(std::shared_ptr<EngineShared> engine, Channel channel, uint32_t a, uint32_t b,
                                      CompareOptions options);

// The job's steps; "CANCELLED" when the flag is seen set.
Result<CompareResult> compare_documents(JobContext& job, uint32_t a, uint32_t b, const CompareOptions& options);

// The texts of the page's first 40 words joined with single spaces.
std::string page_excerpt(const std::vector<PageToken>& tokens);

// The page-level changes and the text differences of the pairs, in pair order.
void build_pair_changes(const std::vector<PagePair>& pairs, const std::vector<std::vector<PageToken>>& tokens_a,
                        const std::vector<std::vector<PageToken>>& tokens_b, uint32_t& counter,
                        std::vector<Change>& changes);

// Stable sort by page of b, page of a, then the top of the first rectangle.
void sort_changes(std::vector<Change>& changes);

}  // namespace qv
