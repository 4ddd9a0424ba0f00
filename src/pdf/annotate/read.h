#pragma once
// Reading annotations back from the object model into `AnnotationInfo`
// records in view coordinates, and the listing of a document's annotations.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/annotate/annotation.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "pdf/model/object_model.h"
#include "pdf/text/page_geometry.h"

namespace qv {

struct EngineContext;

// The kind a /Subtype name reads as; none for names that are never listed
// (Link, Popup, Widget and the empty name).
std::optional<AnnotationKind> annotation_kind_of_subtype(std::string_view subtype);

// The annotation dictionary as a record, with the page's view matrix (user
// space to view); none when it is left out (no listed subtype, or a /Rect
// that is not four numbers).
std::optional<AnnotationInfo> read_annotation(const model::ObjectModel& document, uint32_t page, const Matrix& view,
                                              std::optional<model::ObjectId> id, const model::Dictionary& annotation);

// The annotations of the pages [first, last) of `pages` (the document's
// pages in order), pages in order and /Annots in order, appended to `out`.
void read_pages_annotations(const model::ObjectModel& document, const std::vector<model::ObjectId>& pages,
                            size_t first, size_t last, std::vector<AnnotationInfo>& out);

// A listing read in turns (the job of `pdf_annotate_list`): each turn reads a
// few pages, so that what the reader asks for meanwhile (a page moved, the
// outline, the pages in sight) runs between turns instead of waiting for
// every page of a long document.
struct AnnotationListing {
  uint32_t doc = 0;
  bool started = false;
  // The document's revision the pages were read at.
  uint64_t revision = 0;
  std::vector<model::ObjectId> pages;
  size_t next_page = 0;
  std::vector<AnnotationInfo> found;
};

// Pages read in one turn of a listing.
inline constexpr uint32_t kAnnotationPagesPerTurn = 64;

// Reads the next `pages_per_turn` pages; true once every page has been read
// (`found` then holds the whole list, of the revision in `revision`). The
// document changed since the last turn: the listing starts over.
Result<bool> list_annotations_turn(EngineContext& ctx, AnnotationListing& listing,
                                   uint32_t pages_per_turn = kAnnotationPagesPerTurn);

// A decimal number (an optional '+' or '-', digits with an optional point
// and exponent), as a PDF reader of operand texts takes it.
std::optional<float> parse_decimal_token(const std::string& token);
// The view-space bounds of the points (pairs of numbers) mapped by the view
// matrix; none for fewer than two numbers.
std::optional<Area> quad_bounds(const Matrix& view, std::span<const float> numbers);
// The bytes of a Name item.
std::optional<std::string> name_item_text(const model::Object& item);
// The boxes whose numbers are finite and whose width and height are above 0
// and below 100000, in order.
std::vector<Area> positive_rects(std::span<const Area> boxes);

// The text colour of a default-appearance text: the operands of its last
// "rg" when three numbers stand before it, else of its last "g" as grey;
// none otherwise.
std::optional<Rgb> da_text_color(const std::vector<std::string>& tokens);

// Splits at Unicode white space (runs count as one; no empty pieces).
std::vector<std::string> split_white_space(std::string_view text);

// The record as the listing writes it (every key, in declared order).
Json annotation_info_to_json(const AnnotationInfo& info);
Json annotation_list_to_json(const std::vector<AnnotationInfo>& list);

}  // namespace qv
