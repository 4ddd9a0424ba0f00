#pragma once
// The find job ("pdf-redact-find"): a plain query, the preset patterns and a
// custom pattern run over the chosen pages, one engine job per page; the
// hits have the shape of marks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/channel.h"
#include "pdf/model/object_model.h"
#include "pdf/engine/jobs.h"
#include "base/area.h"
#include "pdf/redact/patterns.h"

namespace qv {

struct EngineContext;

// Once more hits than this are collected after a page, no further page is scanned.
inline constexpr size_t kMaxRedactionHits = 20'000;

// Where a hit found in an annotation stands: the annotation's id as the
// annotation commands name it ("12 0"; none for one written into /Annots),
// its subtype, what holds the text ("appearance", "contents" or "field")
// and, for a widget, its field's name.
struct HitAnnotation {
  std::optional<std::string> id;
  std::string subtype;
  std::string place;
  std::optional<std::string> field;
};

struct RedactionHit {
  uint32_t page = 0;
  std::vector<Area> rects;  // view coordinates of the page text
  std::string text;
  std::string source;  // "search", "pattern" or a preset's name
  // A hit in what an annotation draws or carries rather than in the page's
  // text: its rectangle is the annotation's area, so that the hit, applied
  // as a mark, removes the annotation.
  std::optional<HitAnnotation> annotation;
};

// {"page", "rects", "text", "source"}, then for a hit in an annotation
// "annotation" (the id, or null), "subtype", "place" and, for a widget,
// "field".
Json redaction_hit_json(const RedactionHit& hit);

// The page ids of a model a find reads for the annotations, kept from one
// page of the find to the next: walking a large page tree again for each of
// its pages costs the square of its size. A model a record holds never
// changes, so the same model (still alive) has the same ids. Engine thread.
struct FindPageIds {
  std::weak_ptr<const model::ObjectModel> model;
  std::vector<model::ObjectId> ids;
  const std::vector<model::ObjectId>& of(const std::shared_ptr<const model::ObjectModel>& now);
};
struct FindModels {
  FindPageIds listing;
  FindPageIds whole;
};

// The hits of one page (engine thread): the plain query's first, then each
// pattern's in list order. "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
// `models`: what the pages before found of the models' page ids.
Result<std::vector<RedactionHit>> find_page_marks(EngineContext& ctx, uint32_t doc, uint32_t page,
                                                  const FindQuery& query,
                                                  const std::shared_ptr<const std::vector<RedactPattern>>& patterns,
                                                  FindModels* models = nullptr);

// Compiles the patterns ("INVALID_PATTERN"), registers the job and starts its thread.
Result<uint64_t> start_redact_find(std::shared_ptr<EngineShared> engine, uint32_t doc, FindQuery query,
                                   Channel channel);

// The job's body; its result is the hit list.
Result<std::vector<RedactionHit>> run_redact_find(EngineShared& engine, uint32_t doc, const FindQuery& query,
                                                  const Channel& channel, const CancelFlagPtr& cancel);

void write_find_event(const Channel& channel, const JobEvent& event);

}  // namespace qv
