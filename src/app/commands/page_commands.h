/*
 * Declares eleven functions that take only the call handle and return nothing. Arguments and
 * answer both travel through the call, so a new command needs no other signature.
 */
#pragma once
// Bodies of the page-organisation commands.
#include "app/call.h"

namespace qv {
void pdf_pages_rotate(const CallPtr& call);
void pdf_pages_reorder(const CallPtr& call);
void pdf_pages_delete(const CallPtr& call);
void pdf_pages_duplicate(const CallPtr& call);
void pdf_pages_insert_blank(const CallPtr& call);
void pdf_pages_insert_files(const CallPtr& call);
void pdf_pages_crop(const CallPtr& call);
void pdf_pages_resize(const CallPtr& call);
void pdf_pages_extract(const CallPtr& call);
void pdf_pages_split(const CallPtr& call);
void pdf_merge_files(const CallPtr& call);
}  // namespace qv
