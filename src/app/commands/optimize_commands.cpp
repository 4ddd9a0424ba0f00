/*
 * Reads the optimiser's options from JSON and starts its job. The decoder first lines up object
 * keys or array elements in one table of eight pointers, then decodes each filled slot over the
 * defaults of OptimizeOptions, so both input forms share the same checks. The start command passes
 * the decoded options, the event channel and the engine's shared state to the job starter and
 * responds with its result.
 */
#include "app/commands/commands.h"

#include "app/command.h"
#include "app/commands/records.h"
#include "pdf/optimize/optimize_job.h"

namespace qv {

namespace {

// Text for the error only; it has to be kept in step with the names that optimize_level_from_name
// knows.
constexpr const char* kOptimizeLevelExpected = "one of `small`, `balanced`, `high`, `custom`";

// Takes "small" and {"small": null} as the same level. The size test comes before begin() is
// dereferenced, since an empty object has no first entry.
std::expected<OptimizeLevel, std::string> optimize_read_level(const Json& v) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return std::unexpected(invalid_type(v, "enum OptimizeLevel"));
  }
  auto level = optimize_level_from_name(name);
  if (!level) return std::unexpected("unknown variant `" + name + "`, expected " + kOptimizeLevelExpected);
  return *level;
}

}  // namespace

template <>
std::expected<OptimizeOptions, std::string> Decode<OptimizeOptions>::from(const Json& v) {
  // The position is both the array order and the slot number used below: 0 level, 1 dpi, 2
  // quality, 3 to 6 the switches, 7 path. Moving a key means changing those indexes.
  static constexpr const char* kKeys[8] = {"level", "dpi",    "quality",       "images",
                                           "fonts", "dedupe", "objectStreams", "path"};
  // A null slot means the value was not given and its default stays.
  const Json* values[8] = {};
  if (v.is_array()) {
    if (v.size() > 8) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    // An array of two fills slots 0 and 1 and leaves the other six null.
    for (size_t i = 0; i < v.size(); ++i) values[i] = &v[i];
  } else if (v.is_object()) {
    // Looks up the known keys instead of walking the object, so other keys are ignored.
    for (size_t i = 0; i < 8; ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) values[i] = &*it;
    }
  } else {
    return std::unexpected(invalid_type(v, "struct OptimizeOptions"));
  }
  OptimizeOptions options;
  if (values[0]) {
    auto level = optimize_read_level(*values[0]);
    if (!level) return std::unexpected(level.error());
    options.level = *level;
  }
  if (values[1]) {
    // Decoded as an optional so that an explicit null is accepted and overwrites the default,
    // while an absent value leaves it.
    auto dpi = decode<std::optional<uint32_t>>(*values[1]);
    if (!dpi) return std::unexpected(dpi.error());
    options.dpi = *dpi;
  }
  if (values[2]) {
    auto quality = decode<std::optional<uint8_t>>(*values[2]);
    if (!quality) return std::unexpected(quality.error());
    options.quality = *quality;
  }
  // Must follow the order of slots 3 to 6: at i = 2, `dedupe` is read from values[5].
  bool* switches[4] = {&options.images, &options.fonts, &options.dedupe, &options.object_streams};
  for (size_t i = 0; i < 4; ++i) {
    if (!values[3 + i]) continue;
    auto flag = decode<bool>(*values[3 + i]);
    if (!flag) return std::unexpected(flag.error());
    *switches[i] = *flag;
  }
  if (values[7]) {
    auto path = decode<std::optional<std::string>>(*values[7]);
    if (!path) return std::unexpected(path.error());
    options.path = std::move(*path);
  }
  return options;
}

void pdf_optimize_start(const CallPtr& call) {
  Args args(*call);
  QV_ARG(call, doc, args.required<uint32_t>("doc"));
  QV_ARG(call, options, args.required<OptimizeOptions>("options"));
  QV_ARG(call, channel, args.channel("onEvent"));
  respond_result(call, start_optimize_job(call->app().engine->shared, std::move(channel), doc, std::move(options)));
}

}  // namespace qv
