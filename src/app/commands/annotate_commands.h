#pragma once
// Command bodies of annotations and the signature store.

#include "app/call.h"

namespace qv {

void pdf_annotate_list(const CallPtr& call);
void pdf_annotate_add(const CallPtr& call);
void pdf_annotate_update(const CallPtr& call);
void pdf_annotate_delete(const CallPtr& call);

void signatures_list(const CallPtr& call);
void signatures_add(const CallPtr& call);
void signatures_remove(const CallPtr& call);

}  // namespace qv
