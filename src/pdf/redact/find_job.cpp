#include "pdf/redact/find_job.h"

#include <set>
#include <unordered_set>

#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/model/text.h"
#include "pdf/redact/rects.h"
#include "pdf/search/find.h"
#include "pdf/text/page_geometry.h"
#include "pdf/text/page_text.h"
#include "pdf/text/unicode.h"

namespace qv {

namespace {

bool find_has_query_text(const FindQuery& query) { return query.text && !trim_white_space(*query.text).empty(); }

struct PairHash {
  size_t operator()(const std::pair<size_t, size_t>& p) const {
    return std::hash<size_t>()(p.first * 1000003u ^ p.second);
  }
};

}  // namespace

Json redaction_hit_json(const RedactionHit& hit) {
  Json out = Json::object();
  out["page"] = hit.page;
  out["rects"] = write_area_list(hit.rects);
  out["text"] = hit.text;
  out["source"] = hit.source;
  return out;
}

void write_find_event(const Channel& channel, const JobEvent& event) { write_job_event(channel, event); }

Result<std::vector<RedactionHit>> find_page_marks(EngineContext& ctx, uint32_t doc, uint32_t page,
                                                  const FindQuery& query,
                                                  const std::shared_ptr<const std::vector<RedactPattern>>& patterns) {
  auto text = page_text(ctx, doc, page);
  if (!text) return std::unexpected(text.error());
  const PageText& pt = **text;
  std::vector<RedactionHit> hits;

  if (find_has_query_text(query)) {
    for (SearchHit& hit : find_in_page_text(pt, page, *query.text, query.match_case, query.whole_word)) {
      hits.push_back(RedactionHit{page, std::move(hit.rects), std::move(hit.matched), "search"});
    }
  }
  if (!patterns || patterns->empty()) return hits;

  std::string page_string;
  std::vector<size_t> byte_map;
  const size_t count = pt.chars.size();
  page_string.reserve(count);
  byte_map.reserve(count + 1);
  for (size_t i = 0; i < count; ++i) {
    char32_t c = pt.chars[i];
    if (is_line_end_hyphen(c)) {
      // The word goes on past the line end: patterns see it whole.
      while (i + 1 < count && is_white_space(pt.chars[i + 1])) ++i;
      continue;
    }
    if (c == U'\r' || c == U'\n') c = U' ';
    const size_t before = page_string.size();
    model::append_utf8(page_string, c);
    for (size_t b = before; b < page_string.size(); ++b) byte_map.push_back(i);
  }
  byte_map.push_back(count);

  std::unordered_set<std::pair<size_t, size_t>, PairHash> seen;
  for (const RedactPattern& pattern : *patterns) {
    for (const auto& [bs, be] : redact_matches(*pattern.expression, page_string)) {
      if (bs == be) continue;
      const std::string_view matched(page_string.data() + bs, be - bs);
      std::string trimmed = utf8_lossy(trim_white_space(matched));
      if (trimmed.empty()) continue;
      if (!redact_hit_passes(pattern, matched)) continue;
      const std::pair<size_t, size_t> range{byte_map[bs], byte_map[be]};
      if (!seen.insert(range).second) continue;
      const CharRange one[1] = {range};
      std::vector<Area> rects = char_ranges_to_rects(pt.boxes, one);
      if (rects.empty()) continue;
      hits.push_back(RedactionHit{page, std::move(rects), std::move(trimmed), pattern.label});
    }
  }
  return hits;
}

Result<std::vector<RedactionHit>> run_redact_find(EngineShared& engine, uint32_t doc, const FindQuery& query,
                                                  const Channel& channel, const CancelFlagPtr& cancel) {
  auto built = build_redact_patterns(query);
  if (!built) return std::unexpected(built.error());
  auto patterns = std::make_shared<const std::vector<RedactPattern>>(std::move(*built));
  std::vector<RedactionHit> hits;
  if (patterns->empty() && !find_has_query_text(query)) return hits;

  auto count = engine_page_count(engine, doc);
  if (!count) return std::unexpected(count.error());
  auto pages = resolve_page_list(query.pages, *count);
  if (!pages) return std::unexpected(pages.error());
  const uint32_t total = static_cast<uint32_t>(pages->size());
  uint32_t done = 0;
  for (uint32_t page : *pages) {
    if (cancel->load()) return fail("CANCELLED");
    auto page_hits = run_on_engine<std::vector<RedactionHit>>(
        engine, priority::kBackground,
        [doc, page, query, patterns](EngineContext& ctx) { return find_page_marks(ctx, doc, page, query, patterns); });
    done += 1;
    if (!page_hits) return std::unexpected(page_hits.error());
    for (RedactionHit& hit : *page_hits) hits.push_back(std::move(hit));
    if (hits.size() > kMaxRedactionHits) break;
    write_find_event(channel, JobProgress{done, total});
  }
  return hits;
}

Result<uint64_t> start_redact_find(std::shared_ptr<EngineShared> engine, uint32_t doc, FindQuery query,
                                   Channel channel) {
  if (auto built = build_redact_patterns(query); !built) return std::unexpected(built.error());
  return start_long_job("pdf-redact-find", std::move(engine), std::move(channel),
                        [doc, query = std::move(query)](JobContext& job) -> JobOutcome {
                          auto hits = run_redact_find(*job.engine, doc, query, job.channel, job.cancel);
                          if (!hits) return std::unexpected(hits.error());
                          Json result = Json::array();
                          for (const RedactionHit& hit : *hits) result.push_back(redaction_hit_json(hit));
                          return done_with_result(std::move(result));
                        });
}

}  // namespace qv
