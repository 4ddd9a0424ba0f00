#include "pdf/optimize/recompress.h"

#include <optional>
#include <string>
#include <vector>

#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"

namespace qv {

namespace {

using model::Object;

bool recompress_image_codec(std::string_view f) {
  return f == "DCTDecode" || f == "DCT" || f == "JPXDecode" || f == "CCITTFaxDecode" || f == "CCF" ||
         f == "JBIG2Decode";
}

bool recompress_plain_flate(const model::FilterStage& stage) {
  return (stage.name == "FlateDecode" || stage.name == "Fl") && stage.parms.is_null();
}

}  // namespace

std::map<model::ObjectId, model::Stream> simplify_stream_filters(model::ObjectModel& document,
                                                                 const std::atomic<bool>& cancel) {
  std::map<model::ObjectId, model::Stream> grown;
  for (auto& [id, object] : document.objects) {
    if (cancel.load(std::memory_order_relaxed)) break;
    model::Stream* stream = object.as_stream();
    // External file data stays where it is.
    if (!stream || stream->dict.has("F")) continue;
    auto stages = model::filter_stages(document, *stream);
    if (!stages || stages->empty()) continue;
    // The leading general-purpose stages; at most one image codec may follow, last.
    size_t general = 0;
    while (general < stages->size() && model::is_general_filter((*stages)[general].name, true)) ++general;
    const bool codec_last = general + 1 == stages->size() && recompress_image_codec(stages->back().name);
    if (general == 0 || (general != stages->size() && !codec_last)) continue;
    // A stream in Flate alone is what the last step would make of it:
    // inflating and deflating it again costs a second a thousand pages for
    // a few bytes.
    if (stages->size() == 1 && recompress_plain_flate((*stages)[0])) continue;

    const std::span<const model::FilterStage> all(*stages);
    auto data = model::undo_filter_stages(stream->content, all.first(general));
    if (!data) continue;

    model::Stream before = *stream;
    model::set_filter_stages(stream->dict, all.subspan(general));
    stream->content = std::move(*data);
    stream->dict.set("Length", Object::integer(int64_t(stream->content.size())));
    if (codec_last) {
      if (stream->content.size() > before.content.size()) grown.emplace(id, std::move(before));
      continue;
    }
    // XMP metadata stays readable; everything else is kept in Flate only
    // when that beats the old filters (a predictor may have done better).
    const Object* type = stream->dict.get("Type");
    if (type && type->is_name("Metadata")) continue;
    model::compress_stream(*stream);
    if (stream->content.size() >= before.content.size()) *stream = std::move(before);
  }
  return grown;
}

void restore_grown_streams(model::ObjectModel& document, std::map<model::ObjectId, model::Stream> originals) {
  for (auto& [id, original] : originals) {
    model::Object* object = document.get_mut(id);
    model::Stream* stream = object ? object->as_stream() : nullptr;
    if (stream && stream->content.size() > original.content.size()) *object = Object(std::move(original));
  }
}

}  // namespace qv
