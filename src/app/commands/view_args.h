#pragma once
// Argument records of the rendering and search commands.

#include <string>

#include "app/args.h"
#include "pdf/search/search.h"
#include "pdf/engine/render_cache.h"

namespace qv {

enum class RenderFormat { Rgba, Png };
enum class RenderPriority { Visible, Prefetch };

// An object {"x", "y", "w", "h"} (other keys ignored) or an array of four integers.
template <>
struct Decode<Tile> {
  static std::expected<Tile, std::string> from(const Json& v);
};
// "rgba" or "png".
template <>
struct Decode<RenderFormat> {
  static std::expected<RenderFormat, std::string> from(const Json& v);
};
// "visible" or "prefetch".
template <>
struct Decode<RenderPriority> {
  static std::expected<RenderPriority, std::string> from(const Json& v);
};
// An object {"matchCase", "wholeWord"} (each optional, other keys ignored) or
// an array of at most two booleans [matchCase, wholeWord].
template <>
struct Decode<SearchOptions> {
  static std::expected<SearchOptions, std::string> from(const Json& v);
};

}  // namespace qv
