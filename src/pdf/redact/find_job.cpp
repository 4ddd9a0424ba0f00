#include "pdf/redact/find_job.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_set>

#include "pdf/engine/content.h"
#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/text.h"
#include "pdf/redact/annotation_text.h"
#include "pdf/redact/rects.h"
#include "pdf/search/find.h"
#include "pdf/text/page_geometry.h"
#include "pdf/text/page_text.h"
#include "base/unicode.h"

namespace qv {

namespace {

bool find_has_query_text(const FindQuery& query) { return query.text && !trim_white_space(*query.text).empty(); }

struct PairHash {
  size_t operator()(const std::pair<size_t, size_t>& p) const {
    return std::hash<size_t>()(p.first * 1000003u ^ p.second);
  }
};

bool same_box(const Area& a, const Area& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Fonts whose text map is wrong put words where they are not drawn. A hit
// spans the characters [first, last] of the page text:
// - Where all of them stand in one glyph's box together with letters of
//   other words (a map that gives one glyph the text of several words), that
//   glyph does not draw the hit: it is misplaced, and nothing is answered.
// - Where drawn glyphs of the same text object next to the hit have no text
//   in the map (PDFium reads their codes instead), they draw the rest of the
//   hit's word: the hit reaches over them (and the spaces and marks between
//   them), and its boxes are theirs too.
std::optional<std::pair<size_t, size_t>> place_by_glyphs(const PageText& pt, size_t first, size_t last) {
  const size_t n = std::min({pt.chars.size(), pt.boxes.size(), pt.unmapped.size(), pt.runs.size()});
  if (first > last || last >= n) return std::pair{first, last};
  const Area* box = nullptr;
  bool one_box = true;
  size_t count = 0;
  for (size_t k = first; k <= last; ++k) {
    const Area& b = pt.boxes[k];
    if (is_unicode_space(pt.chars[k]) || !(b.w > 0) || !(b.h > 0)) continue;
    count += 1;
    if (!box) {
      box = &b;
    } else if (!same_box(*box, b)) {
      one_box = false;
    }
  }
  if (box && one_box) {
    size_t group = 0, other_letters = 0;
    for (size_t k = 0; k < n; ++k) {
      if (!same_box(pt.boxes[k], *box) || pt.runs[k] != pt.runs[first]) continue;
      group += 1;
      if ((k < first || k > last) && is_alphanumeric(pt.chars[k])) other_letters += 1;
    }
    if (group > count && group >= 4 && other_letters > 0) return std::nullopt;
  }
  const uint32_t run = pt.runs[first];
  if (run == 0) return std::pair{first, last};
  // Spaces and marks between the glyphs of the run (PDFium's own, or what
  // the map gives) are passed over on the way to a glyph without text.
  auto unmapped_at = [&](size_t k) { return pt.unmapped[k] != 0 && pt.runs[k] == run; };
  auto between = [&](size_t k) {
    return (pt.runs[k] == 0 || pt.runs[k] == run) && !pt.unmapped[k] && !is_alphanumeric(pt.chars[k]);
  };
  for (size_t k = first; k > 0;) {
    size_t j = k - 1;
    while (j > 0 && between(j)) --j;
    if (!unmapped_at(j)) break;
    first = k = j;
  }
  for (size_t k = last; k + 1 < n;) {
    size_t j = k + 1;
    while (j + 1 < n && between(j)) ++j;
    if (!unmapped_at(j)) break;
    last = k = j;
  }
  return std::pair{first, last};
}

// The text the patterns run over, with the character index of each byte
// and one final entry holding the number of characters.
struct PatternText {
  std::string text;
  std::vector<size_t> byte_map;
};

PatternText pattern_text(std::u32string_view chars) {
  PatternText out;
  const size_t count = chars.size();
  out.text.reserve(count);
  out.byte_map.reserve(count + 1);
  // The patterns see the text composed (NFC), as their own text is: a
  // letter written decomposed (a base letter and a combining mark) matches
  // one written composed. Composition works on pieces that start where it
  // cannot join a character to the one before; every byte of a piece maps
  // to the piece's first character.
  std::u32string piece;
  size_t piece_start = 0;
  bool piece_plain = true;
  auto flush_piece = [&]() {
    if (piece.empty()) return;
    const std::u32string composed = piece_plain ? piece : canonical_composition(piece);
    const size_t before = out.text.size();
    for (char32_t c : composed) model::append_utf8(out.text, c);
    out.byte_map.insert(out.byte_map.end(), out.text.size() - before, piece_start);
    piece.clear();
    piece_plain = true;
  };
  for (size_t i = 0; i < count; ++i) {
    char32_t c = chars[i];
    if (is_line_end_hyphen(c)) {
      // The word goes on past the line end: patterns see it whole.
      while (i + 1 < count && is_unicode_space(chars[i + 1])) ++i;
      continue;
    }
    if (c == U'\r' || c == U'\n') c = U' ';
    if (composition_boundary_before(c)) {
      flush_piece();
      piece_start = i;
    }
    piece.push_back(c);
    piece_plain = piece_plain && c < 0x80;
  }
  flush_piece();
  out.byte_map.push_back(count);
  return out;
}

// Each match of each pattern, in list order, that is not empty, not only
// white space, passes its pattern's filter and covers a range of characters
// no earlier match covered exactly: `found`(pattern, [start, end), the
// matched text trimmed).
template <typename Found>
void for_each_pattern_match(const std::vector<RedactPattern>& patterns, const PatternText& text, Found&& found) {
  std::unordered_set<std::pair<size_t, size_t>, PairHash> seen;
  for (const RedactPattern& pattern : patterns) {
    for (const auto& [bs, be] : redact_matches(*pattern.expression, text.text)) {
      if (bs == be) continue;
      const std::string_view matched(text.text.data() + bs, be - bs);
      std::string trimmed = utf8_lossy(trim_white_space(matched));
      if (trimmed.empty()) continue;
      if (!redact_hit_passes(pattern, matched)) continue;
      std::pair<size_t, size_t> range{text.byte_map[bs], text.byte_map[be]};
      if (!seen.insert(range).second) continue;
      found(pattern, range, std::move(trimmed));
    }
  }
}

// The annotation's area as a rectangle of view coordinates.
Area view_area(const PageBox& box, const PdfRect& r) {
  const auto p = pdf_to_view_point(box, r.x0, r.y0);
  const auto q = pdf_to_view_point(box, r.x1, r.y1);
  const float x0 = std::fmin(p[0], q[0]), y0 = std::fmin(p[1], q[1]);
  return Area{x0, y0, std::fmax(p[0], q[0]) - x0, std::fmax(p[1], q[1]) - y0};
}

// Hits in what the page's annotations draw (appearances, a widget's value)
// and carry (comments), after the page text's: the plain query and the
// patterns run over each text of each annotation. An annotation answers a
// found text once per source, whatever number of its places hold it; its
// hit covers its whole area. A document whose objects cannot be read
// answers none here (its page text was searched all the same).
void find_in_annotations(EngineContext& ctx, uint32_t doc, uint32_t page, const FindQuery& query,
                         const std::shared_ptr<const std::vector<RedactPattern>>& patterns,
                         std::vector<RedactionHit>& hits, FindModels& models) {
  // The listing's few objects tell whether the page has annotations at
  // all; only then is the whole document read (once, and kept).
  if (auto listing = listing_view(ctx, doc); listing && *listing) {
    const std::vector<model::ObjectId>& listed = models.listing.of(*listing);
    if (page < listed.size() && model::page_annots(**listing, listed[page]).empty()) return;
  }
  auto view = content_model(ctx, doc, "PDF_PARSE_FAILED");
  if (!view || !*view) return;
  const model::ObjectModel& model = **view;
  const std::vector<model::ObjectId>& ids = models.whole.of(*view);
  if (page >= ids.size()) return;
  const std::vector<PageAnnotation> annotations = page_annotation_texts(model, ids[page]);
  if (annotations.empty()) return;
  const PageBox box = page_box(model, ids[page]);
  for (const PageAnnotation& annotation : annotations) {
    Area area = view_area(box, annotation.area);
    if (!std::isfinite(area.x) || !std::isfinite(area.y) || !std::isfinite(area.w) || !std::isfinite(area.h)) continue;
    // A note of no size still shows (its icon) and carries its comment: its
    // hit gets a point of size around where it stands, which still takes
    // it off the page.
    if (area.w < 1) {
      area.x -= 0.5f;
      area.w += 1;
    }
    if (area.h < 1) {
      area.y -= 0.5f;
      area.h += 1;
    }
    std::set<std::pair<std::string, std::string>> answered;  // (source, text)
    auto add = [&](std::string matched, const std::string& source, AnnotationTextPlace place) {
      if (!answered.emplace(source, matched).second) return;
      HitAnnotation where;
      if (annotation.id) where.id = std::to_string(annotation.id->number) + " " + std::to_string(annotation.id->generation);
      where.subtype = annotation.subtype;
      where.place = annotation_text_place_name(place);
      where.field = annotation.field;
      hits.push_back(RedactionHit{page, {area}, std::move(matched), source, std::move(where)});
    };
    for (const AnnotationText& text : annotation.texts) {
      if (find_has_query_text(query)) {
        PageText chars;
        chars.chars.assign(text.text.begin(), text.text.end());
        chars.boxes.assign(text.text.size(), Area{});
        for (SearchHit& hit : find_in_page_text(chars, page, *query.text, query.match_case, query.whole_word)) {
          add(std::move(hit.matched), "search", text.place);
        }
      }
      if (patterns && !patterns->empty()) {
        for_each_pattern_match(*patterns, pattern_text(text.text),
                               [&](const RedactPattern& pattern, std::pair<size_t, size_t>, std::string trimmed) {
                                 add(std::move(trimmed), pattern.label, text.place);
                               });
      }
    }
  }
}

}  // namespace

Json redaction_hit_json(const RedactionHit& hit) {
  Json out = Json::object();
  out["page"] = hit.page;
  out["rects"] = write_area_list(hit.rects);
  out["text"] = hit.text;
  out["source"] = hit.source;
  if (hit.annotation) {
    out["annotation"] = hit.annotation->id ? Json(*hit.annotation->id) : Json(nullptr);
    out["subtype"] = hit.annotation->subtype;
    out["place"] = hit.annotation->place;
    if (hit.annotation->field) out["field"] = *hit.annotation->field;
  }
  return out;
}

void write_find_event(const Channel& channel, const JobEvent& event) { write_job_event(channel, event); }

const std::vector<model::ObjectId>& FindPageIds::of(const std::shared_ptr<const model::ObjectModel>& now) {
  const bool same = !model.expired() && !model.owner_before(now) && !now.owner_before(model);
  if (!same) {
    ids = model::page_ids(*now);
    model = now;
  }
  return ids;
}

Result<std::vector<RedactionHit>> find_page_marks(EngineContext& ctx, uint32_t doc, uint32_t page,
                                                  const FindQuery& query,
                                                  const std::shared_ptr<const std::vector<RedactPattern>>& patterns,
                                                  FindModels* models) {
  auto text = page_text(ctx, doc, page);
  if (!text) return std::unexpected(text.error());
  const PageText& pt = **text;
  std::vector<RedactionHit> hits;
  const bool any_patterns = patterns && !patterns->empty();

  if (find_has_query_text(query)) {
    for (SearchHit& hit : find_in_page_text(pt, page, *query.text, query.match_case, query.whole_word)) {
      auto placed = place_by_glyphs(pt, hit.first_char, hit.last_char);
      if (!placed) continue;
      if (*placed != std::pair{hit.first_char, hit.last_char}) {
        const CharRange one[1] = {{placed->first, placed->second + 1}};
        hit.rects = char_ranges_to_rects(pt.boxes, one);
      }
      hits.push_back(RedactionHit{page, std::move(hit.rects), std::move(hit.matched), "search", std::nullopt});
    }
  }
  if (any_patterns) {
    const PatternText ptext = pattern_text(std::u32string_view(reinterpret_cast<const char32_t*>(pt.chars.data()),
                                                               pt.chars.size()));
    for_each_pattern_match(*patterns, ptext, [&](const RedactPattern& pattern, std::pair<size_t, size_t> range,
                                                 std::string trimmed) {
      if (range.second > range.first) {
        auto placed = place_by_glyphs(pt, range.first, range.second - 1);
        if (!placed) return;
        range = {placed->first, placed->second + 1};
      }
      const CharRange one[1] = {range};
      std::vector<Area> rects = char_ranges_to_rects(pt.boxes, one);
      if (rects.empty()) return;
      hits.push_back(RedactionHit{page, std::move(rects), std::move(trimmed), pattern.label, std::nullopt});
    });
  }
  if (!find_has_query_text(query) && !any_patterns) return hits;
  FindModels own;
  find_in_annotations(ctx, doc, page, query, patterns, hits, models ? *models : own);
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
  // Read and written only on the engine thread, one page after another.
  auto models = std::make_shared<FindModels>();
  for (uint32_t page : *pages) {
    if (cancel->load()) return fail("CANCELLED");
    auto page_hits = run_on_engine<std::vector<RedactionHit>>(
        engine, priority::kBackground, [doc, page, query, patterns, models](EngineContext& ctx) {
          return find_page_marks(ctx, doc, page, query, patterns, models.get());
        });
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
