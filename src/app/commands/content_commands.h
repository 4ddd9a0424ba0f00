/*
 * Declares nine functions with one shared signature: each takes the call handle and returns
 * nothing, so a body has to give its answer through the call itself.
 */
#pragma once
// Bodies of the content-editing commands.
#include "app/call.h"

namespace qv {
void pdf_content_objects(const CallPtr& call);
void pdf_content_transform(const CallPtr& call);
void pdf_content_edit_text(const CallPtr& call);
void pdf_content_add_text(const CallPtr& call);
void pdf_content_add_image(const CallPtr& call);
void pdf_content_replace_image(const CallPtr& call);
void pdf_content_delete(const CallPtr& call);
void pdf_content_whiteout(const CallPtr& call);
void pdf_content_add_link(const CallPtr& call);
}  // namespace qv
