#pragma once
// Reading the records of the content-editing commands from their JSON arguments.

#include "app/args.h"
#include "pdf/content/add_text.h"
#include "pdf/content/edit_text.h"
#include "pdf/content/links.h"
#include "pdf/content/transform.h"

namespace qv {

// {"x", "y", "w", "h"} (all required, other keys ignored) or an array of exactly four numbers.
template <>
struct Decode<InRect> {
  static std::expected<InRect, std::string> from(const Json& v);
};
// {"text"} required, "size" and "color" optional (null counts as absent).
template <>
struct Decode<TextChange> {
  static std::expected<TextChange, std::string> from(const Json& v);
};
// "x", "y", "text", "size", "color" required; "font" optional.
template <>
struct Decode<NewText> {
  static std::expected<NewText, std::string> from(const Json& v);
};
// {"rect"} required, "uri" and "targetPage" optional; or an array of one to
// three elements in that order.
template <>
struct Decode<NewLink> {
  static std::expected<NewLink, std::string> from(const Json& v);
};

}  // namespace qv
