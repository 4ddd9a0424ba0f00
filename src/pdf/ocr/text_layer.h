#pragma once
// The invisible text layer that OCR writes into pages: a composite font
// "QuorvaneOCR" (Identity-H, every code 500 units wide, not embedded, with a
// ToUnicode map of every code to itself) under the resource name "QvOcrF",
// the page's earlier content wrapped in q/Q, then one text stream drawn in
// rendering mode 3. Written in one class-0 engine job as one undo step.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/object_model.h"
#include "pdf/ocr/ocr_records.h"

namespace qv {
struct EngineContext;
}  // namespace qv

namespace qv::ocr {

inline constexpr const char* kOcrHistoryLabel = "ocr";
inline constexpr const char* kOcrFontResource = "QvOcrF";
inline constexpr const char* kOcrFontName = "QuorvaneOCR";

// Engine job: refuses with "DOCUMENT_CHANGED" when the document's revision is
// not the request's; writes the pages (when any) and answers the state and
// the skipped count.
Result<std::pair<DocState, uint32_t>> write_ocr_text_layer(EngineContext& ctx, const OcrCommitRequest& request);

// The write itself, with the restore from the snapshot on failure.
Status add_ocr_text_layer(EngineContext& ctx, uint32_t doc, const std::vector<OcrPageLayer>& pages);

// The object-model part of the write (exposed for tests): the font objects,
// and per page the text stream, its own resources and the wrapped contents.
// "PAGE_OUT_OF_RANGE", "OCR_WRITE_FAILED".
Status add_ocr_layer_objects(model::ObjectModel& model, const std::vector<OcrPageLayer>& pages);

// A copy of a dictionary, or of the dictionary a reference names.
std::optional<model::Dictionary> resolve_dictionary(const model::ObjectModel& model, const model::Object& object);

// As format_pdf_number: three decimals at most, never "-0".
std::string format_ocr_number(float value);

// The ToUnicode CMap that maps every two-byte code outside the surrogates to itself.
std::string ocr_to_unicode_cmap();
// The page's text stream.
std::string ocr_text_stream(const std::vector<PlacedOcrWord>& words);
// Four upper-case hex digits per character (FFFD for those outside
// U+0020..U+FFFF and for surrogates).
std::string ocr_code_string(const std::string& utf8_text);

}  // namespace qv::ocr
