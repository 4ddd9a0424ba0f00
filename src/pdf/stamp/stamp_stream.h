#pragma once
// Stamps as page content: every stamp is a content stream of its own in the
// page's /Contents, marked in its dictionary with its kind (/QvStamp) and,
// when it is drawn beneath the page, /QvLayer /Behind. The marker is the only
// record of a stamp, so stamps can be listed and taken off by kind later.
//
// A page's content is kept in the order: backgrounds, behind stamps, the
// page's own content, front stamps. While front stamps exist the own content
// is wrapped in a q ... Q pair of streams (/QvStamp /Wrap), so that the front
// stamps start from the page's initial graphics state.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

enum class StampKind : uint8_t { header = 0, page_number = 1, bates = 2, watermark = 3, background = 4 };

inline constexpr std::array kAllStampKinds = {StampKind::header, StampKind::page_number, StampKind::bates,
                                              StampKind::watermark, StampKind::background};

// "header", "pageNumber", "bates", "watermark", "background".
std::string_view stamp_kind_json_name(StampKind kind);
// "Header", "PageNumber", "Bates", "Watermark", "Background".
std::string_view stamp_kind_marker(StampKind kind);
std::optional<StampKind> stamp_kind_from_marker(std::string_view marker);

// A stamp stream just added to the document, for rebuild_page_contents.
struct AddedStamp {
  model::ObjectId id;
  StampKind kind = StampKind::header;
  bool behind = false;
};

// The kind named by the /QvStamp marker of the stream with this id; none for
// a missing object, no stream, no or a malformed marker, a wrap stream.
std::optional<StampKind> stamp_kind_of_stream(const model::ObjectModel& model, model::ObjectId id);

// A new stamp stream (not yet in the document): the kind's artifact line,
// "q", the caller's operators (ending with a line feed), "Q", "EMC";
// compressed when that saves more than 19 bytes.
model::Stream add_stamp_stream(StampKind kind, bool behind, std::string operators);

// Adds a wrap stream holding the operator ("q" or "Q") and a line feed.
model::ObjectId make_wrap_stream(model::ObjectModel& model, std::string_view op);

// Rebuilds the page's /Contents: streams of the removed kinds and old wraps
// dropped, the added stamps placed in their class, new wraps around the
// own content when any front stamp remains. "PDF_REWRITE_FAILED" when the
// page's /Contents cannot be read or written.
Status rebuild_page_contents(model::ObjectModel& model, model::ObjectId page, const std::vector<AddedStamp>& added,
                             const std::vector<StampKind>& removed);

}  // namespace qv
