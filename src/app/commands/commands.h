#pragma once
// The command bodies that the router's table names, by subsystem. Each body
// either answers its call at once or hands the work on (to the engine queue
// or the blocking pool) without waiting.

#include "app/call.h"

namespace qv {

// The application: its information and licences, and printing the window.
void app_info(const CallPtr& call);
void app_licenses(const CallPtr& call);
void print_window(const CallPtr& call);

// The library of recent files and per-file bookmarks (answered at once).
void library_touch(const CallPtr& call);
void library_recent(const CallPtr& call);
void library_last_page(const CallPtr& call);
void library_forget(const CallPtr& call);
void library_clear_recent(const CallPtr& call);
void bookmarks_get(const CallPtr& call);
void bookmarks_toggle(const CallPtr& call);

// The engine core: opening, closing, state, saving, undo and redo, and the
// two cancellations.
void pdf_open(const CallPtr& call);
void pdf_close(const CallPtr& call);
void pdf_state(const CallPtr& call);
void pdf_save(const CallPtr& call);
void pdf_save_as(const CallPtr& call);
void pdf_undo(const CallPtr& call);
void pdf_redo(const CallPtr& call);
void pdf_render_cancel(const CallPtr& call);
void pdf_job_cancel(const CallPtr& call);

// Reading: rendering (and letting go of a hidden document's rendered pages),
// page text, search, document information, links and outline.
void pdf_render(const CallPtr& call);
// Hands the document to the system print operation; answers once its dialog is on its way.
void pdf_print(const CallPtr& call);
void pdf_render_release(const CallPtr& call);
void pdf_page_text(const CallPtr& call);
void pdf_page_plain_text(const CallPtr& call);
void pdf_search_start(const CallPtr& call);
void pdf_search_cancel(const CallPtr& call);
void pdf_info(const CallPtr& call);
void pdf_links(const CallPtr& call);
void pdf_outline(const CallPtr& call);

// Page organisation.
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

// Content editing.
void pdf_content_objects(const CallPtr& call);
void pdf_content_transform(const CallPtr& call);
void pdf_content_edit_text(const CallPtr& call);
void pdf_content_add_text(const CallPtr& call);
void pdf_content_add_image(const CallPtr& call);
void pdf_content_replace_image(const CallPtr& call);
void pdf_content_delete(const CallPtr& call);
void pdf_content_whiteout(const CallPtr& call);
void pdf_content_add_link(const CallPtr& call);

// Annotations and the signature store.
void pdf_annotate_list(const CallPtr& call);
void pdf_annotate_add(const CallPtr& call);
void pdf_annotate_update(const CallPtr& call);
void pdf_annotate_delete(const CallPtr& call);
void signatures_list(const CallPtr& call);
void signatures_add(const CallPtr& call);
void signatures_remove(const CallPtr& call);

// Forms.
void pdf_forms_list(const CallPtr& call);
void pdf_forms_set(const CallPtr& call);
void pdf_forms_reset(const CallPtr& call);
void pdf_forms_flatten(const CallPtr& call);

// Stamps.
void pdf_stamp_list(const CallPtr& call);
void pdf_stamp_remove(const CallPtr& call);
void pdf_stamp_background(const CallPtr& call);
void pdf_stamp_text(const CallPtr& call);
void pdf_stamp_watermark(const CallPtr& call);

// Redaction.
void pdf_redact_rects(const CallPtr& call);
void pdf_redact_analyze(const CallPtr& call);
void pdf_redact_sanitize(const CallPtr& call);
void pdf_redact_hidden_info(const CallPtr& call);
void pdf_redact_find_start(const CallPtr& call);
void pdf_redact_apply_start(const CallPtr& call);

// Compare: the compare job, the difference overlay and the report job.
void pdf_compare_start(const CallPtr& call);
void pdf_compare_overlay(const CallPtr& call);
void pdf_compare_report_start(const CallPtr& call);

// Security (reading and applying passwords and permissions) and the optimiser.
void pdf_security_info(const CallPtr& call);
void pdf_security_apply(const CallPtr& call);
void pdf_optimize_start(const CallPtr& call);

// Conversion and OCR: exporting pages, building a PDF from images, the OCR
// engine probe and the OCR job.
void pdf_export_start(const CallPtr& call);
void pdf_images_to_pdf_start(const CallPtr& call);
void pdf_ocr_info(const CallPtr& call);
void pdf_ocr_start(const CallPtr& call);

// Updates. Each does its work on the blocking pool and answers its call
// exactly once: resolved with JSON, or rejected with a JSON string holding
// the plain failure text ("CODE: detail").
// No arguments. Answers {current, latest, available, automatic, ready} and
// remembers the manifest for the two commands below.
void update_check(const CallPtr& call);
// No arguments. Downloads and verifies the newer release's installer, with
// "update-progress" events; answers null.
void update_download(const CallPtr& call);
// No arguments. Starts the newer release's verified installer (downloading
// it first when needed), asks the application to exit with code 0, and
// answers null.
void update_install(const CallPtr& call);

}  // namespace qv
