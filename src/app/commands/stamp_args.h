#pragma once
// Reading the records of the stamp commands (and the font family that the
// content commands share) from their JSON arguments.

#include "app/args.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/stamp/stamp_stream.h"
#include "pdf/stamp/text_stamp.h"
#include "pdf/stamp/watermark.h"

namespace qv {

// A unit variant: its name as a string, or an object holding only that name
// with the value null.
template <>
struct Decode<FontFamily> {
  static std::expected<FontFamily, std::string> from(const Json& v);
};
template <>
struct Decode<StampKind> {
  static std::expected<StampKind, std::string> from(const Json& v);
};
template <>
struct Decode<StampSlot> {
  static std::expected<StampSlot, std::string> from(const Json& v);
};
// {"slot", "text"}, both required; other keys ignored.
template <>
struct Decode<SlotText> {
  static std::expected<SlotText, std::string> from(const Json& v);
};
// An object: "kind" and "items" required, the other keys with their defaults.
template <>
struct Decode<TextStamp> {
  static std::expected<TextStamp, std::string> from(const Json& v);
};
// An object with any of the ten keys, or an array of at most ten values in
// their order (missing trailing values take their defaults).
template <>
struct Decode<Watermark> {
  static std::expected<Watermark, std::string> from(const Json& v);
};

}  // namespace qv
