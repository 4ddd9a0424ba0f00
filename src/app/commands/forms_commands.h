#pragma once
// Command bodies of forms.

#include "app/call.h"

namespace qv {

void pdf_forms_list(const CallPtr& call);
void pdf_forms_set(const CallPtr& call);
void pdf_forms_reset(const CallPtr& call);
void pdf_forms_flatten(const CallPtr& call);

}  // namespace qv
