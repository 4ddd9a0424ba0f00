#pragma once
// Bodies of the conversion and OCR commands: exporting pages, building a PDF
// from images, the OCR engine probe and the OCR job.
#include "app/call.h"

namespace qv {
void pdf_export_start(const CallPtr& call);
void pdf_images_to_pdf_start(const CallPtr& call);
void pdf_ocr_info(const CallPtr& call);
void pdf_ocr_start(const CallPtr& call);
}  // namespace qv
