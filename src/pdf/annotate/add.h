#pragma once
// Adding one annotation to a page (`pdf_annotate_add`): the front end's
// record checked and completed per kind, text boxes built from character
// ranges, the picture of an image stamp loaded and embedded, the dictionary
// written with its appearance and appended to the page's /Annots, as one
// undoable step "add_<kind>".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/annotate/annotation.h"
#include "base/error.h"
#include "base/area.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;
struct PageText;

// Largest picture file or decoded Base64 of an image stamp (30 MiB).
inline constexpr uint64_t kMaxStampImageBytes = 31'457'280;
// Largest side of a PNG stamp picture.
inline constexpr uint32_t kMaxStampImageSide = 8000;

// The character ranges (either order, each index taken once, white space
// and characters without a box skipped) merged into line boxes.
std::vector<Area> text_boxes_from_ranges(const PageText& text, std::span<const CharIndexRange> ranges);

// The account's full name from the password database; none when it has
// none (or only blanks, or text that is not UTF-8).
std::optional<std::string> account_full_name();
// The full name when there is one; else USERNAME, or USER when that is
// unset or not valid UTF-8; none when the value is empty or blank.
std::optional<std::string> author_from(std::optional<std::string> full_name);
// The author of new annotations when the person has named none: the
// account's full name, else the environment's user name.
std::optional<std::string> annotation_author();
// The author the person named for new annotations, or the default when the
// name is missing, blank or not UTF-8.
std::optional<std::string> chosen_author(const std::optional<std::string>& given);

// The picture's bytes from a file ("IMAGE_UNSUPPORTED", "FILE_NOT_FOUND",
// "IMAGE_TOO_LARGE", "READ_FAILED") or from Base64 ("IMAGE_INVALID").
Result<std::vector<uint8_t>> load_stamp_image(const ImageSource& source);

struct StampImage {
  model::ObjectId id;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The picture as an image XObject (with a soft mask when a PNG has real
// transparency). "IMAGE_TOO_LARGE", "IMAGE_UNSUPPORTED", "IMAGE_INVALID".
Result<StampImage> embed_stamp_image(model::ObjectModel& document, std::span<const uint8_t> bytes);

// The record the add command writes, from the Spec: completed values,
// per-kind checks and the rectangle. `text` is needed for ranges of the
// text-markup kinds; `picture` is the image stamp's pixel size. Errors:
// "INVALID_ANNOTATION", "NO_TEXT_SELECTED".
Result<AnnotationInfo> complete_annotation(const Spec& spec, uint32_t page, const PageText* text,
                                           std::optional<std::pair<uint32_t, uint32_t>> picture);

struct AddedAnnotation {
  std::string id;  // "N G" of the new annotation dictionary
};

// The job: checks, then the edit road; answers the new annotation's id.
Result<AddedAnnotation> add_annotation(EngineContext& ctx, uint32_t doc, uint32_t page, const Spec& spec);

}  // namespace qv
