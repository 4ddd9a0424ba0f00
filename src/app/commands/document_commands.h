#pragma once
// Bodies of the engine-core commands: opening, closing, state, saving,
// undo and redo, and the two cancellations.
#include "app/call.h"

namespace qv {
void pdf_open(const CallPtr& call);
void pdf_close(const CallPtr& call);
void pdf_state(const CallPtr& call);
void pdf_save(const CallPtr& call);
void pdf_save_as(const CallPtr& call);
void pdf_undo(const CallPtr& call);
void pdf_redo(const CallPtr& call);
void pdf_render_cancel(const CallPtr& call);
void pdf_job_cancel(const CallPtr& call);
}  // namespace qv
