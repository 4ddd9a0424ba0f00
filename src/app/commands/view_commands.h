#pragma once
// Bodies of the reading commands: rendering (and letting go of a hidden
// document's rendered pages), page text, search, document
// information, links and outline.
#include "app/call.h"

namespace qv {
void pdf_render(const CallPtr& call);
void pdf_render_release(const CallPtr& call);
void pdf_page_text(const CallPtr& call);
void pdf_page_plain_text(const CallPtr& call);
void pdf_search_start(const CallPtr& call);
void pdf_search_cancel(const CallPtr& call);
void pdf_info(const CallPtr& call);
void pdf_links(const CallPtr& call);
void pdf_outline(const CallPtr& call);
}  // namespace qv
