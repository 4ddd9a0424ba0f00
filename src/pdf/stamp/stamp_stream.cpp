/*
 * Builds the marked streams that stamps are made of, recognises them again, and puts a page's
 * /Contents in layer order. The name table links a StampKind to its marker; add_stamp_stream
 * writes that marker, and stamp_kind_of_stream and classify_content_stream read it back. A new
 * stamp must first be added to the model, since rebuild_page_contents takes its id. The rebuild
 * sorts the existing ids into layers, appends the added ones, and makes fresh wraps from the save
 * depth of the page's own content.
 */
#include "pdf/stamp/stamp_stream.h"

#include <algorithm>

#include "pdf/model/content.h"
#include "pdf/model/helpers.h"
#include "pdf/model/page_content.h"
#include "pdf/model/stream_compress.h"

namespace qv {

using model::Dictionary;
using model::Object;
using model::ObjectId;

namespace {

struct StampKindNames {
  StampKind kind;
  std::string_view json;
  std::string_view marker;
  std::string_view artifact;
};

// The rows must stay in the order of the StampKind values, because stamp_names_of uses the value
// as the index. Header, page number and Bates stamps share one artifact line, so only the marker
// tells them apart.
constexpr StampKindNames kStampKindNames[] = {
    {StampKind::header, "header", "Header", "/Artifact <</Type /Pagination /Subtype /Header>> BDC"},
    {StampKind::page_number, "pageNumber", "PageNumber", "/Artifact <</Type /Pagination /Subtype /Header>> BDC"},
    {StampKind::bates, "bates", "Bates", "/Artifact <</Type /Pagination /Subtype /Header>> BDC"},
    {StampKind::watermark, "watermark", "Watermark", "/Artifact <</Type /Pagination /Subtype /Watermark>> BDC"},
    {StampKind::background, "background", "Background", "/Artifact <</Type /Background>> BDC"},
};

const StampKindNames& stamp_names_of(StampKind kind) { return kStampKindNames[static_cast<size_t>(kind)]; }

constexpr std::string_view kWrapMarker = "Wrap";

// The stream's /QvStamp name, when the object is a stream with one.
const model::Name* stamp_marker_name(const model::ObjectModel& model, ObjectId id) {
  const Object* object = model.get(id);
  if (object == nullptr) return nullptr;
  const model::Stream* stream = object->as_stream();
  if (stream == nullptr) return nullptr;
  const Object* marker = stream->dict.get("QvStamp");
  return marker ? marker->as_name() : nullptr;
}

// The first four are layers, named from the bottom up. A wrap belongs to no layer, as it is
// replaced at the next rebuild.
enum class StampClass { backgrounds, behind, own, front, wrap };

StampClass classify_content_stream(const model::ObjectModel& model, ObjectId id) {
  const model::Name* marker = stamp_marker_name(model, id);
  if (marker == nullptr) return StampClass::own;
  if (marker->bytes == kWrapMarker) return StampClass::wrap;
  auto kind = stamp_kind_from_marker(marker->bytes);
  // A marker that is not in the table counts as the page's own content, so a stream of an unknown
  // kind is kept and not dropped.
  if (!kind) return StampClass::own;
  if (*kind == StampKind::background) return StampClass::backgrounds;
  // The stream needs no further null check: a marker was found, which proves that the object
  // exists and is a stream. A missing /QvLayer means front.
  const Object* layer = model.get(id)->as_stream()->dict.get("QvLayer");
  return layer && layer->is_name("Behind") ? StampClass::behind : StampClass::front;
}

}  // namespace

std::string_view stamp_kind_json_name(StampKind kind) { return stamp_names_of(kind).json; }
std::string_view stamp_kind_marker(StampKind kind) { return stamp_names_of(kind).marker; }

std::optional<StampKind> stamp_kind_from_marker(std::string_view marker) {
  for (const auto& names : kStampKindNames) {
    if (names.marker == marker) return names.kind;
  }
  return std::nullopt;
}

std::optional<StampKind> stamp_kind_of_stream(const model::ObjectModel& model, ObjectId id) {
  const model::Name* marker = stamp_marker_name(model, id);
  if (marker == nullptr) return std::nullopt;
  // "Wrap" is not in the kind table, so wrap streams give no kind here.
  return stamp_kind_from_marker(marker->bytes);
}

model::Stream add_stamp_stream(StampKind kind, bool behind, std::string operators) {
  std::string text;
  text.reserve(operators.size() + 80);
  text += stamp_names_of(kind).artifact;
  text += "\nq\n";
  // The operators must end with a line feed, or the closing "Q" would run into the last token. The
  // q ... Q pair keeps colours, matrices and graphics states set by the stamp from reaching the
  // streams after it.
  text += operators;
  text += "Q\nEMC\n";
  Dictionary dict;
  dict.set("QvStamp", Object::name(std::string(stamp_kind_marker(kind))));
  if (behind) dict.set("QvLayer", Object::name("Behind"));
  model::Stream stream = model::new_stream(std::move(dict), std::vector<uint8_t>(text.begin(), text.end()));
  model::compress_stream(stream);
  return stream;
}

// The text may hold several operators parted by line feeds, as the rebuild passes when more than
// one level must be saved or restored.
ObjectId make_wrap_stream(model::ObjectModel& model, std::string_view op) {
  std::vector<uint8_t> content(op.begin(), op.end());
  content.push_back('\n');
  Dictionary dict;
  dict.set("QvStamp", Object::name(std::string(kWrapMarker)));
  return model.add_object(Object(model::new_stream(std::move(dict), std::move(content))));
}

namespace {

// The save depth the content ends at, counted from where it started (below
// zero when it closes more than it opens), and how many "Q" it runs below
// that start at its lowest (`closed`), the streams read as one. Content we
// cannot read counts as balanced.
std::pair<int64_t, int64_t> own_content_balance(const model::ObjectModel& model, const std::vector<ObjectId>& ids) {
  // Joining matters because a "q" in one stream may have its "Q" in the next; counted apart, both
  // would look unbalanced.
  auto parsed = model::parse_content(model::join_content_streams(model, ids).bytes);
  if (!parsed) return {0, 0};
  int64_t depth = 0, lowest = 0;
  for (const model::Operation& op : parsed->operations) {
    if (op.op == "q") ++depth;
    // For "Q Q q" the depth goes -1, -2, -1, so the result is a depth of -1 and 2 closed levels.
    if (op.op == "Q") lowest = std::min(lowest, --depth);
  }
  return {depth, -lowest};
}

}  // namespace

Status rebuild_page_contents(model::ObjectModel& model, ObjectId page, const std::vector<AddedStamp>& added,
                             const std::vector<StampKind>& removed) {
  auto ids = model::page_content_ids(model, page);
  if (!ids) return std::unexpected(ids.error());

  // Ids are appended as they are met, so streams of one layer keep their drawing order.
  std::vector<ObjectId> backgrounds, behind, own, front;
  for (ObjectId id : *ids) {
    if (auto kind = stamp_kind_of_stream(model, id);
        kind && std::find(removed.begin(), removed.end(), *kind) != removed.end()) {
      // Leaving the id out only detaches the stream; the object itself stays in the model.
      continue;
    }
    switch (classify_content_stream(model, id)) {
      case StampClass::backgrounds: backgrounds.push_back(id); break;
      case StampClass::behind: behind.push_back(id); break;
      case StampClass::own: own.push_back(id); break;
      case StampClass::front: front.push_back(id); break;
      case StampClass::wrap: break;  // wraps are made anew below when still needed
    }
  }
  // Added stamps go behind the existing ones of their layer in the list and are therefore painted
  // over them.
  for (const AddedStamp& stamp : added) {
    if (stamp.kind == StampKind::background) {
      backgrounds.push_back(stamp.id);
    } else if (stamp.behind) {
      behind.push_back(stamp.id);
    } else {
      front.push_back(stamp.id);
    }
  }

  std::vector<ObjectId> contents;
  // The extra two places are for the opening and closing wrap.
  contents.reserve(backgrounds.size() + behind.size() + own.size() + front.size() + 2);
  contents.insert(contents.end(), backgrounds.begin(), backgrounds.end());
  contents.insert(contents.end(), behind.begin(), behind.end());
  // Without front stamps nothing is drawn after the own content, so an unbalanced state at its end
  // affects no stamp and no wraps are needed.
  if (front.empty()) {
    contents.insert(contents.end(), own.begin(), own.end());
  } else {
    // The own content may leave saves open (a "q" without its "Q", and the
    // matrix it set still in force) or close more than it opened: the
    // wraps save and restore enough levels that the front stamps start
    // from the page's initial state either way.
    const auto [depth, closed] = own_content_balance(model, own);
    // One level is always saved, plus one for each level the content closes below its start. With
    // depth -1 and closed 2, three "q" are written; the content leaves 3 - 1 = 2 levels open, and
    // 1 + (2 - 1) = 2 "Q" bring the state back.
    std::string open_ops = "q", close_ops = "Q";
    for (int64_t i = 0; i < closed; ++i) open_ops += "\nq";
    for (int64_t i = 0; i < closed + depth; ++i) close_ops += "\nQ";
    const ObjectId open = make_wrap_stream(model, open_ops);
    const ObjectId close = make_wrap_stream(model, close_ops);
    contents.push_back(open);
    contents.insert(contents.end(), own.begin(), own.end());
    contents.push_back(close);
    contents.insert(contents.end(), front.begin(), front.end());
  }
  return model::set_page_contents(model, page, contents);
}

}  // namespace qv
