#pragma once
// The records that the command bodies read from their JSON arguments, each
// through its Decode<T> reader (defined in the *_args.cpp of its commands).
// The readers check shapes and types only; what a command needs of the
// values belongs to its body.

#include <string>

#include "app/args.h"
#include "pdf/annotate/annotation.h"
#include "pdf/compare/records.h"
#include "pdf/content/add_text.h"
#include "pdf/content/edit_text.h"
#include "pdf/content/links.h"
#include "pdf/content/transform.h"
#include "pdf/convert/export_options.h"
#include "pdf/convert/topdf/images_to_pdf.h"
#include "pdf/engine/render_cache.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/forms/set_value.h"
#include "pdf/ocr/ocr_job.h"
#include "pdf/optimize/options.h"
#include "pdf/pages/crop.h"
#include "pdf/pages/split.h"
#include "pdf/redact/apply_options.h"
#include "pdf/redact/hidden_data.h"
#include "pdf/redact/marks.h"
#include "pdf/redact/patterns.h"
#include "pdf/redact/rects.h"
#include "pdf/search/search.h"
#include "pdf/security/apply_security.h"
#include "pdf/stamp/stamp_stream.h"
#include "pdf/stamp/text_stamp.h"
#include "pdf/stamp/watermark.h"

namespace qv {

// The rectangle of the content commands and the one of the annotation
// record: an Area each, under the names their argument readers give in
// their errors ("struct InRect", "struct Box4"), which read them apart.
struct InRect : Area {};
struct Box4 : Area {};

// Rendering and search.

enum class RenderFormat { Rgba, Png };
enum class RenderPriority { Visible, Prefetch };

// An object {"x", "y", "w", "h"} (other keys ignored) or an array of four integers.
template <>
std::expected<Tile, std::string> Decode<Tile>::from(const Json& v);
// "rgba" or "png".
template <>
std::expected<RenderFormat, std::string> Decode<RenderFormat>::from(const Json& v);
// "visible" or "prefetch".
template <>
std::expected<RenderPriority, std::string> Decode<RenderPriority>::from(const Json& v);
// An object {"matchCase", "wholeWord"} (each optional, other keys ignored) or
// an array of at most two booleans [matchCase, wholeWord].
template <>
std::expected<SearchOptions, std::string> Decode<SearchOptions>::from(const Json& v);

// Page organisation.

// An object with the optional keys "top", "right", "bottom", "left" (absent
// is 0, other keys ignored), or an array of at most four numbers in that order.
template <>
std::expected<Margins, std::string> Decode<Margins>::from(const Json& v);

// An object tagged by its "mode" key: {"mode": "ranges", "ranges": text},
// {"mode": "every", "pages": u32} or {"mode": "bookmarks"}.
template <>
std::expected<SplitMode, std::string> Decode<SplitMode>::from(const Json& v);

// Content editing.

// {"x", "y", "w", "h"} (all required, other keys ignored) or an array of exactly four numbers.
template <>
std::expected<InRect, std::string> Decode<InRect>::from(const Json& v);
// {"text"} required, "size" and "color" optional (null counts as absent).
template <>
std::expected<TextChange, std::string> Decode<TextChange>::from(const Json& v);
// "x", "y", "text", "size", "color" required; "font" optional.
template <>
std::expected<NewText, std::string> Decode<NewText>::from(const Json& v);
// {"rect"} required, "uri" and "targetPage" optional; or an array of one to
// three elements in that order.
template <>
std::expected<NewLink, std::string> Decode<NewLink>::from(const Json& v);

// The annotation input record (`Spec`) and the form field input (`FieldInput`).

// A JSON object of the fourteen keys (others skipped, null as absent) or an
// array of at most fourteen values in field order.
template <>
std::expected<Spec, std::string> Decode<Spec>::from(const Json& v);
template <>
std::expected<Box4, std::string> Decode<Box4>::from(const Json& v);
template <>
std::expected<AnnotationKind, std::string> Decode<AnnotationKind>::from(const Json& v);
template <>
std::expected<ImageSource, std::string> Decode<ImageSource>::from(const Json& v);
// {"value", "values", "checked"} or an array of at most three in that order.
template <>
std::expected<FieldInput, std::string> Decode<FieldInput>::from(const Json& v);

// Stamps (and the font family that the content commands share).

// A unit variant: its name as a string, or an object holding only that name
// with the value null.
template <>
std::expected<FontFamily, std::string> Decode<FontFamily>::from(const Json& v);
template <>
std::expected<StampKind, std::string> Decode<StampKind>::from(const Json& v);
template <>
std::expected<StampSlot, std::string> Decode<StampSlot>::from(const Json& v);
// {"slot", "text"}, both required; other keys ignored.
template <>
std::expected<SlotText, std::string> Decode<SlotText>::from(const Json& v);
// An object: "kind" and "items" required, the other keys with their defaults.
template <>
std::expected<TextStamp, std::string> Decode<TextStamp>::from(const Json& v);
// An object with any of the ten keys, or an array of at most ten values in
// their order (missing trailing values take their defaults).
template <>
std::expected<Watermark, std::string> Decode<Watermark>::from(const Json& v);

// Redaction.

// {"page", "rects", "text", "source"} or [page, rects, text?, source?].
template <>
std::expected<Mark, std::string> Decode<Mark>::from(const Json& v);

// {"fill", "overlayText", "rasterize", "touchedPaths", "rasterDpi"} (all
// optional) or an array of at most five values in that order.
template <>
std::expected<ApplyOptions, std::string> Decode<ApplyOptions>::from(const Json& v);

// {"text", "pattern", "presets", "matchCase", "wholeWord", "pages"} (all
// optional) or an array of at most six values in that order.
template <>
std::expected<FindQuery, std::string> Decode<FindQuery>::from(const Json& v);

template <>
std::expected<RedactPreset, std::string> Decode<RedactPreset>::from(const Json& v);

// Five booleans by key, or an array of at most five.
template <>
std::expected<SanitizeOptions, std::string> Decode<SanitizeOptions>::from(const Json& v);

// [start, end]: exactly two non-negative integers.
template <>
std::expected<RedactRange, std::string> Decode<RedactRange>::from(const Json& v);

// The "marks" argument of the analysis and apply commands.
std::expected<std::vector<Mark>, Json> read_mark_list(const Args& args, std::string_view key);

// Compare: the job's options, and the result and labels that the front end
// hands back to the report command.

// An object with an optional bool "visual"; an array that is empty or holds
// one bool. (Absent or null is handled by the caller: every default.)
template <>
std::expected<CompareOptions, std::string> Decode<CompareOptions>::from(const Json& v);

// [pageA, pageB], each a u32 or null.
template <>
std::expected<PagePair, std::string> Decode<PagePair>::from(const Json& v);

// An object (id, kind, rectsA, rectsB, textA, textB required; pageA and
// pageB optional) or an array of the eight values in that key order.
template <>
std::expected<Change, std::string> Decode<Change>::from(const Json& v);

// An object with pagesA, pagesB, pairs and changes, or an array of the four.
template <>
std::expected<CompareResult, std::string> Decode<CompareResult>::from(const Json& v);

// An object with the eight texts ("kinds" optional, an object of strings),
// or an array of the eight values.
template <>
std::expected<ReportLabels, std::string> Decode<ReportLabels>::from(const Json& v);

// The optimiser's and the security command's options.

// An object with the optional keys "level" ("small", "balanced", "high",
// "custom", or an object whose only key is one of them with null), "dpi"
// (u32 or null), "quality" (u8 or null), "images", "fonts", "dedupe",
// "objectStreams" (bool) and "path" (text or null); or an array of those
// values in that order, missing trailing values taking their defaults.
template <>
std::expected<OptimizeOptions, std::string> Decode<OptimizeOptions>::from(const Json& v);

// An object with optional "openPassword", "permissionsPassword",
// "currentPassword" (text or null) and "allowPrint", "allowCopy",
// "allowEdit" (bool); or an array of those six values in that order, missing
// trailing values taking their defaults.
template <>
std::expected<SecurityOptions, std::string> Decode<SecurityOptions>::from(const Json& v);

// Conversion and OCR: each record is an object (keys it does not name
// ignored, null as absent) or an array of its values in key order.

template <>
std::expected<convert::ExportKind, std::string> Decode<convert::ExportKind>::from(const Json& v);
// {"kind", "dpi", "quality", "pages"} or [kind, dpi?, quality?, pages?].
template <>
std::expected<convert::ExportOptions, std::string> Decode<convert::ExportOptions>::from(const Json& v);
// "image", "a4" or "letter".
template <>
std::expected<convert::ImagePageSize, std::string> Decode<convert::ImagePageSize>::from(const Json& v);
// {"language", "pages", "skipText"} or [language, pages?, skipText?].
template <>
std::expected<ocr::OcrOptions, std::string> Decode<ocr::OcrOptions>::from(const Json& v);

}  // namespace qv
