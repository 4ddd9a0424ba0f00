/*
 * Each function returns nothing: answers and errors go back through the call it is given.
 */
#pragma once
// Command bodies of redaction.

#include "app/call.h"

namespace qv {

void pdf_redact_rects(const CallPtr& call);
void pdf_redact_analyze(const CallPtr& call);
void pdf_redact_sanitize(const CallPtr& call);
void pdf_redact_hidden_info(const CallPtr& call);
void pdf_redact_find_start(const CallPtr& call);
void pdf_redact_apply_start(const CallPtr& call);

}  // namespace qv
