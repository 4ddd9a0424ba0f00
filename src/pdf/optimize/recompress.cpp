#include "pdf/optimize/recompress.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel.h"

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

bool recompress_is_flate(const model::FilterStage& stage) { return stage.name == "FlateDecode" || stage.name == "Fl"; }

// Packing many streams at once holds each one's data two or three times
// over: a few threads take most of the gain.
constexpr size_t kMaxPackWorkers = 4;

struct PackTask {
  model::Stream* stream = nullptr;
  bool flate = false;  // deflated already (else stored raw)
};

bool recompress_is_image(const model::Stream& stream) {
  const Object* subtype = stream.dict.get("Subtype");
  return subtype && subtype->is_name("Image");
}

// Inflates the stream's Flate data (its predictor, if any, not undone) and
// packs it anew; the new data replaces the old when shorter. Samples try
// both of zlib's strategies at its strongest level; other data (page
// content, font programs) goes to libdeflate, which packs it tighter than
// zlib's strongest level in under half the time.
void recompress_flate(model::Stream& stream) {
  auto raw = model::decode_filter("FlateDecode", nullptr, stream.content);
  if (!raw) return;
  auto packed = recompress_is_image(stream) ? model::deflate_smallest(*raw) : model::deflate_dense(*raw);
  if (!packed || packed->size() >= stream.content.size()) return;
  stream.content = std::move(*packed);
  stream.dict.set("Length", Object::integer(int64_t(stream.content.size())));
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
    // A stream in Flate alone, with or without a predictor, is left to the
    // last step, which packs it anew only where a faster level packed it.
    // Undoing a predictor here would cost a scanned figure's samples
    // deflated twice over for nothing it keeps.
    if (stages->size() == 1 && recompress_is_flate((*stages)[0])) continue;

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

bool deflated_below_strongest(std::span<const uint8_t> d) {
  if (d.size() < 3) return false;
  // CMF: method 8 (deflate); FLG: the header check and no preset dictionary.
  if ((d[0] & 0x0F) != 8 || ((unsigned(d[0]) << 8) | d[1]) % 31 != 0 || (d[1] & 0x20)) return false;
  const unsigned level = d[1] >> 6;              // 0 fastest … 3 strongest
  const unsigned first_block = (d[2] >> 1) & 3;  // 0: stored
  return level < 3 || first_block == 0;
}

bool worth_deflating_anew(std::span<const uint8_t> d) {
  if (!deflated_below_strongest(d)) return false;
  const unsigned level = d[1] >> 6;
  return level < 2 || ((d[2] >> 1) & 3) == 0 || d.size() <= kDefaultLevelRedone;
}

void compress_streams(model::ObjectModel& document, const std::atomic<bool>& cancel) {
  std::vector<PackTask> tasks;
  for (auto& [id, object] : document.objects) {
    model::Stream* stream = object.as_stream();
    if (!stream || stream->dict.has("F")) continue;
    const Object* type = stream->dict.get("Type");
    if (type && type->is_name("Metadata")) continue;
    if (!stream->dict.has("Filter")) {
      tasks.push_back({stream, false});
      continue;
    }
    auto stages = model::filter_stages(document, *stream);
    if (stages && stages->size() == 1 && recompress_is_flate((*stages)[0]) && worth_deflating_anew(stream->content)) {
      tasks.push_back({stream, true});
    }
  }
  // The largest first, so that no thread is left with a long one at the end.
  std::stable_sort(tasks.begin(), tasks.end(), [](const PackTask& a, const PackTask& b) {
    return a.stream->content.size() > b.stream->content.size();
  });
  // Each call changes its own stream only: the map of objects stays as it is.
  parallel_for(tasks.size(), parallel_workers(kMaxPackWorkers), [&](size_t i) {
    if (cancel.load(std::memory_order_relaxed)) return;
    if (tasks[i].flate) {
      recompress_flate(*tasks[i].stream);
    } else {
      model::compress_stream(*tasks[i].stream);
    }
  });
}

}  // namespace qv
