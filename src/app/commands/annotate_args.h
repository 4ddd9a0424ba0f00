#pragma once
// Reading the annotation input record (`Spec`) and the form field input
// (`FieldInput`) from their JSON arguments. The readers check shapes and
// types only; what a kind needs belongs to the commands.

#include "app/args.h"
#include "pdf/annotate/annotation.h"
#include "pdf/forms/set_value.h"

namespace qv {

// A JSON object of the fourteen keys (others skipped, null as absent) or an
// array of at most fourteen values in field order.
template <>
struct Decode<Spec> {
  static std::expected<Spec, std::string> from(const Json& v);
};
template <>
struct Decode<Box4> {
  static std::expected<Box4, std::string> from(const Json& v);
};
template <>
struct Decode<AnnotationKind> {
  static std::expected<AnnotationKind, std::string> from(const Json& v);
};
template <>
struct Decode<ImageSource> {
  static std::expected<ImageSource, std::string> from(const Json& v);
};
// {"value", "values", "checked"} or an array of at most three in that order.
template <>
struct Decode<FieldInput> {
  static std::expected<FieldInput, std::string> from(const Json& v);
};

}  // namespace qv
