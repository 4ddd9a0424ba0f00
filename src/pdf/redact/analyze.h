#pragma once
// Analysis of marks before applying them: where applying would remove more
// than the marked areas (a whole page's content, whole text operations,
// whole images), found by a dry run of the content walk, and where a marked
// term also stands in text no page draws (outline, information, XMP, names,
// attachments, labels, layers, links, structure, form fields).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "pdf/engine/queue.h"
#include "pdf/model/object_model.h"
#include "pdf/redact/document_text.h"
#include "pdf/redact/marks.h"

namespace qv {

struct MarkAnalysis {
  uint32_t page = 0;
  // A subsequence of "content", "text", "image" (what applying removes
  // beyond the marks); then "font" (a font on the page whose text map is
  // known wrong, so that find may have missed or misplaced words); then
  // "annotations" (annotations under the marks, which applying removes
  // whole with what they draw and carry: a note's comment, a stamp, a
  // field with its value); then the
  // places of `DocumentTextPlaces::reasons` where the page's marked terms
  // also stand; then "xfa" (on the first marked page, when the form has an
  // XFA copy, which applying drops).
  std::vector<std::string> reasons;
  // Each place outside the page content where the page's marked terms
  // stand, and what applying with documentText does there.
  std::vector<TextPlace> places;
};

using AnalysisReply = std::function<void(Result<std::vector<MarkAnalysis>>)>;

// The analysis of pdf_redact_analyze on a thread of its own: the engine
// only hands over the document's object model (a background job), so that
// renders and document commands never wait behind the page walks. `reply`
// is called once, on that thread. A document that changed while it was
// walked is analysed afresh (a few times, then "DOCUMENT_CHANGED").
void start_mark_analysis(std::shared_ptr<EngineShared> engine, uint32_t doc, std::vector<Mark> marks,
                         AnalysisReply reply);

struct KeptPageWalks;

// The analysis of a model read from a document of `page_count` pages. With
// `kept`, each page is walked as the apply walks it (kept_walks.h) and the
// walks go into `kept`.
Result<std::vector<MarkAnalysis>> analyze_model(model::ObjectModel& model, uint32_t page_count,
                                                const std::vector<Mark>& marks, KeptPageWalks* kept = nullptr);

// [{"page", "reasons"}, ...], with "places" ([{"at", "reason", "change"},
// ...], change "cut" or "removed") where there are any.
Json mark_analysis_json(const std::vector<MarkAnalysis>& list);

}  // namespace qv
