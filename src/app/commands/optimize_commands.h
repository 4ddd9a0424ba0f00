#pragma once
// Command body of the optimiser.

#include "app/args.h"
#include "app/call.h"
#include "pdf/optimize/options.h"

namespace qv {

// An object with the optional keys "level" ("small", "balanced", "high",
// "custom", or an object whose only key is one of them with null), "dpi"
// (u32 or null), "quality" (u8 or null), "images", "fonts", "dedupe",
// "objectStreams" (bool) and "path" (text or null); or an array of those
// values in that order, missing trailing values taking their defaults.
template <>
struct Decode<OptimizeOptions> {
  static std::expected<OptimizeOptions, std::string> from(const Json& v);
};

void pdf_optimize_start(const CallPtr& call);

}  // namespace qv
