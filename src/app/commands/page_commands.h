#pragma once
// Bodies of the page-organisation commands.
#include "app/call.h"

namespace qv {
void pdf_pages_rotate(const CallPtr& call);
}  // namespace qv
