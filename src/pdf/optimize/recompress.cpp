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

bool recompress_general(std::string_view f) {
  return f == "FlateDecode" || f == "Fl" || f == "LZWDecode" || f == "LZW" || f == "ASCIIHexDecode" || f == "AHx" ||
         f == "ASCII85Decode" || f == "A85" || f == "RunLengthDecode" || f == "RL";
}

bool recompress_image_codec(std::string_view f) {
  return f == "DCTDecode" || f == "DCT" || f == "JPXDecode" || f == "CCITTFaxDecode" || f == "CCF" ||
         f == "JBIG2Decode";
}

struct FilterStage {
  std::string name;
  std::optional<Object> parms;  // resolved; none or null when absent
};

// The stream's filters with their parameters; none when they are not plain names.
std::optional<std::vector<FilterStage>> recompress_stages(const model::ObjectModel& document,
                                                          const model::Stream& stream) {
  const Object* filter = stream.dict.get("Filter");
  if (!filter) return std::nullopt;
  const Object& f = model::resolve_reference(document, *filter);
  const Object* parms_entry = stream.dict.get("DecodeParms");
  const Object* parms = parms_entry ? &model::resolve_reference(document, *parms_entry) : nullptr;
  std::vector<FilterStage> stages;
  if (const model::Name* name = f.as_name()) {
    stages.push_back({name->bytes, parms ? std::optional<Object>(*parms) : std::nullopt});
  } else if (const model::Array* array = f.as_array()) {
    const model::Array* parms_array = parms ? parms->as_array() : nullptr;
    for (size_t i = 0; i < array->items.size(); ++i) {
      const model::Name* name = model::resolve_reference(document, array->items[i]).as_name();
      if (!name) return std::nullopt;
      std::optional<Object> p;
      if (parms_array && i < parms_array->items.size()) p = model::resolve_reference(document, parms_array->items[i]);
      stages.push_back({name->bytes, std::move(p)});
    }
  } else {
    return std::nullopt;
  }
  return stages;
}

}  // namespace

std::map<model::ObjectId, model::Stream> simplify_stream_filters(model::ObjectModel& document) {
  std::map<model::ObjectId, model::Stream> grown;
  for (auto& [id, object] : document.objects) {
    model::Stream* stream = object.as_stream();
    // External file data stays where it is.
    if (!stream || stream->dict.has("F")) continue;
    auto stages = recompress_stages(document, *stream);
    if (!stages || stages->empty()) continue;
    // The leading general-purpose stages; at most one image codec may follow, last.
    size_t general = 0;
    while (general < stages->size() && recompress_general((*stages)[general].name)) ++general;
    const bool codec_last = general + 1 == stages->size() && recompress_image_codec(stages->back().name);
    if (general == 0 || (general != stages->size() && !codec_last)) continue;

    std::vector<uint8_t> data = stream->content;
    bool ok = true;
    for (size_t i = 0; i < general && ok; ++i) {
      const FilterStage& stage = (*stages)[i];
      const model::Dictionary* parms = stage.parms ? stage.parms->as_dict() : nullptr;
      auto decoded = model::decode_filter(stage.name, parms, data);
      if (!decoded) {
        ok = false;
      } else {
        data = std::move(*decoded);
      }
    }
    if (!ok) continue;

    model::Stream before = *stream;
    stream->dict.remove("Filter");
    stream->dict.remove("DecodeParms");
    stream->dict.remove("DL");
    if (codec_last) {
      const FilterStage& codec = stages->back();
      stream->dict.set("Filter", Object::name(codec.name));
      if (codec.parms && !codec.parms->is_null()) stream->dict.set("DecodeParms", *codec.parms);
    }
    stream->content = std::move(data);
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
