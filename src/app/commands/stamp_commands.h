#pragma once
// Bodies of the stamp commands.
#include "app/call.h"

namespace qv {
void pdf_stamp_list(const CallPtr& call);
void pdf_stamp_remove(const CallPtr& call);
void pdf_stamp_background(const CallPtr& call);
void pdf_stamp_text(const CallPtr& call);
void pdf_stamp_watermark(const CallPtr& call);
}  // namespace qv
