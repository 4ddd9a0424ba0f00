/*
 * Reads the stamp records and their enums from JSON. One template handles the three enums by
 * matching a name against a table and turning its position into the enum value. SlotText and
 * TextStamp are read from objects and build on those enums, while Watermark also takes an array by
 * position. Errors are strings, and the first one found is returned.
 */
#include "app/commands/records.h"

#include <array>
#include <string_view>

namespace qv {

namespace {

// The position of a name is cast straight to E, so `names` must follow the numeric values of the
// enum, from 0 without gaps. "serif" at index 1 of the font names becomes
// static_cast<FontFamily>(1).
template <class E, size_t N>
std::expected<E, std::string> stamp_read_unit_variant(const Json& v, const std::array<std::string_view, N>& names,
                                                      std::string_view enum_name) {
  std::string tag;
  if (v.is_string()) {
    // Both {"serif": null} and "serif" end up as the tag "serif". The size test comes before
    // begin() is read, so an empty object goes to the type error.
    tag = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    tag = v.begin().key();
  } else {
    return std::unexpected(invalid_type(v, "enum " + std::string(enum_name)));
  }
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == tag) return static_cast<E>(i);
  }
  // Joins the names with a comma before all but the first, giving `sans`, `serif`, `mono` for the
  // fonts.
  std::string expected;
  for (size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  return std::unexpected("unknown variant `" + tag + "`, expected one of " + expected);
}

}  // namespace

template <>
std::expected<FontFamily, std::string> Decode<FontFamily>::from(const Json& v) {
  return stamp_read_unit_variant<FontFamily>(v, std::array<std::string_view, 3>{"sans", "serif", "mono"},
                                             "FontFamily");
}

template <>
std::expected<StampKind, std::string> Decode<StampKind>::from(const Json& v) {
  std::array<std::string_view, kAllStampKinds.size()> names;
  // Filled by enum value and not by place in kAllStampKinds, so that list may be in another order.
  // It must hold each value from 0 to its size minus 1: a gap would leave an empty name, and a
  // larger value would write past the array.
  for (StampKind kind : kAllStampKinds) names[static_cast<size_t>(kind)] = stamp_kind_json_name(kind);
  return stamp_read_unit_variant<StampKind>(v, names, "StampKind");
}

template <>
std::expected<StampSlot, std::string> Decode<StampSlot>::from(const Json& v) {
  // The 6 has to match the number of StampSlot values, since every index below it is cast to one.
  std::array<std::string_view, 6> names;
  for (size_t i = 0; i < names.size(); ++i) names[i] = stamp_slot_json_name(static_cast<StampSlot>(i));
  return stamp_read_unit_variant<StampSlot>(v, names, "StampSlot");
}

template <>
std::expected<SlotText, std::string> Decode<SlotText>::from(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct SlotText"));
  FieldReader reader(v);
  auto slot = reader.required<StampSlot>("slot");
  if (!slot) return std::unexpected(slot.error());
  auto text = reader.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  return SlotText{*slot, std::move(*text)};
}

template <>
std::expected<TextStamp, std::string> Decode<TextStamp>::from(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct TextStamp"));
  TextStamp out;
  FieldReader reader(v);
  auto kind = reader.required<StampKind>("kind");
  if (!kind) return std::unexpected(kind.error());
  out.kind = *kind;
  auto items = reader.required<std::vector<SlotText>>("items");
  if (!items) return std::unexpected(items.error());
  out.items = std::move(*items);
  // The braced list is evaluated in full, left to right, before the loop looks at any result.
  // Later keys are thus read even after a failure, but the error returned is the first in this
  // order, and `out` is then discarded.
  for (auto read : {read_key_into(v, "font", out.font), read_key_into(v, "size", out.size),
                    read_key_into(v, "color", out.color), read_key_into(v, "margin", out.margin),
                    read_key_into(v, "pages", out.pages), read_key_into(v, "start", out.start),
                    read_key_into(v, "digits", out.digits)}) {
    if (!read) return std::unexpected(read.error());
  }
  return out;
}

template <>
std::expected<Watermark, std::string> Decode<Watermark>::from(const Json& v) {
  Watermark out;
  if (v.is_array()) {
    if (v.size() > 10) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct Watermark with 10 elements");
    }
    // Starts out as success, which lets the loop begin; the loop condition then stops it after the
    // first failed element. An empty array skips the loop and returns the defaults.
    std::expected<void, std::string> read;
    // The case numbers are the order of the array shape. Three elements fill text, image and font,
    // and the rest keep their defaults.
    for (size_t i = 0; i < v.size() && read; ++i) {
      const Json& item = v[i];
      switch (i) {
        case 0: read = read_into(item, out.text); break;
        case 1: read = read_into(item, out.image); break;
        case 2: read = read_into(item, out.font); break;
        case 3: read = read_into(item, out.size); break;
        case 4: read = read_into(item, out.color); break;
        case 5: read = read_into(item, out.opacity); break;
        case 6: read = read_into(item, out.rotation); break;
        case 7: read = read_into(item, out.scale); break;
        case 8: read = read_into(item, out.behind); break;
        // Reached for index 9 alone, because longer arrays were refused above.
        default: read = read_into(item, out.pages); break;
      }
    }
    if (!read) return std::unexpected(read.error());
    return out;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Watermark"));
  // Same pattern as in TextStamp: all ten keys are read first, then the first error in this order
  // is returned.
  for (auto read : {read_key_into(v, "text", out.text), read_key_into(v, "image", out.image),
                    read_key_into(v, "font", out.font), read_key_into(v, "size", out.size),
                    read_key_into(v, "color", out.color), read_key_into(v, "opacity", out.opacity),
                    read_key_into(v, "rotation", out.rotation), read_key_into(v, "scale", out.scale),
                    read_key_into(v, "behind", out.behind), read_key_into(v, "pages", out.pages)}) {
    if (!read) return std::unexpected(read.error());
  }
  return out;
}

}  // namespace qv
