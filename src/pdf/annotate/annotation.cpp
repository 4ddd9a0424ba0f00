/*
 * Maps annotation kinds to and from their JSON names, gives the PDF /Subtype written for a kind
 * and looks up the standard stamps. The lookups read constant tables, change nothing and may be
 * called in any order. An unknown name or stamp gives an empty result, not an error.
 */
#include "pdf/annotate/annotation.h"

#include <array>

namespace qv {

namespace {

// Indexed by the enum's value, so the order must follow `AnnotationKind`: note is 4 and its name
// is the fifth entry.
constexpr std::array<std::string_view, kAnnotationKindCount> kAnnotationKindNames = {
    "highlight", "underline", "strikeout", "squiggly", "note",  "ink",   "square",
    "circle",    "line",      "arrow",     "freetext", "stamp", "other",
};

constexpr std::array<StampEntry, 7> kStampEntries = {{
    {"Approved", "APPROVED", {0.09f, 0.55f, 0.27f}},
    {"NotApproved", "NOT APPROVED", {0.8f, 0.13f, 0.16f}},
    {"Draft", "DRAFT", {0.15f, 0.39f, 0.92f}},
    {"Final", "FINAL", {0.09f, 0.55f, 0.27f}},
    {"Confidential", "CONFIDENTIAL", {0.8f, 0.13f, 0.16f}},
    {"ForComment", "FOR COMMENT", {0.15f, 0.39f, 0.92f}},
    {"Expired", "EXPIRED", {0.8f, 0.13f, 0.16f}},
}};

}  // namespace

std::string_view annotation_kind_name(AnnotationKind kind) {
  auto index = static_cast<size_t>(kind);
  // A value cast from outside the enum must not index past the table.
  return index < kAnnotationKindNames.size() ? kAnnotationKindNames[index] : "other";
}

std::optional<AnnotationKind> annotation_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kAnnotationKindNames.size(); ++i) {
    if (kAnnotationKindNames[i] == name) return static_cast<AnnotationKind>(i);
  }
  return std::nullopt;
}

// Holds only while the four text-markup kinds keep the values 0 to 3.
bool is_text_markup(AnnotationKind kind) { return static_cast<uint8_t>(kind) <= 3; }

std::optional<std::string_view> annotation_subtype(AnnotationKind kind) {
  switch (kind) {
    case AnnotationKind::highlight: return "Highlight";
    case AnnotationKind::underline: return "Underline";
    case AnnotationKind::strikeout: return "StrikeOut";
    case AnnotationKind::squiggly: return "Squiggly";
    case AnnotationKind::note: return "Text";
    case AnnotationKind::ink: return "Ink";
    case AnnotationKind::square: return "Square";
    case AnnotationKind::circle: return "Circle";
    // Both share one /Subtype, so it alone cannot tell an arrow from a line.
    case AnnotationKind::line:
    case AnnotationKind::arrow: return "Line";
    case AnnotationKind::freetext: return "FreeText";
    case AnnotationKind::stamp: return "Stamp";
    case AnnotationKind::other: break;
  }
  return std::nullopt;
}

const StampEntry* stamp_name_table(std::string_view name) {
  for (const auto& entry : kStampEntries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace qv
