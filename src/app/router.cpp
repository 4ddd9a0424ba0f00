/*
 * Maps a command name to its handler and runs that handler on the thread that delivers the call.
 * Control passes from dispatch_command to route_command, which asks find_command for the matching
 * row of kCommands and calls the function stored there. The two entry points differ only for a
 * name that has no row: route_command leaves the answer to its caller, while dispatch_command
 * rejects the call. The table is constant and the index over it does not change once built, so
 * lookups take no lock.
 */
#include "app/router.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "app/commands/commands.h"
#include "app/library/library.h"
#include "app/opened_files.h"
#include "base/error.h"
#include "base/json.h"

namespace qv {

namespace {

using Handler = void (*)(const CallPtr&);

// One row of the table. The handler is a plain function pointer and carries no state of its own,
// so a handler reaches the application through the call it is given, as opened_files_take does
// with call->app().
struct CommandEntry {
  std::string_view name;
  Handler handler;
};

// A new command needs a row here, a handler of the Handler signature and a new total in the
// assertion below. Row order has no effect on lookup.
constexpr std::array kCommands = std::to_array<CommandEntry>({
    {"app_info", app_info},
    {"app_licenses", app_licenses},
    {"print_window", print_window},
    {"pdf_print", pdf_print},
    {"opened_files_take", opened_files_take},
    {"library_touch", library_touch},
    {"library_recent", library_recent},
    {"library_forget", library_forget},
    {"library_last_page", library_last_page},
    {"library_clear_recent", library_clear_recent},
    {"bookmarks_get", bookmarks_get},
    {"bookmarks_toggle", bookmarks_toggle},
    {"pdf_render_cancel", pdf_render_cancel},
    {"pdf_job_cancel", pdf_job_cancel},
    {"pdf_search_start", pdf_search_start},
    {"pdf_search_cancel", pdf_search_cancel},
    {"pdf_open", pdf_open},
    {"pdf_close", pdf_close},
    {"pdf_state", pdf_state},
    {"pdf_save", pdf_save},
    {"pdf_save_as", pdf_save_as},
    {"pdf_undo", pdf_undo},
    {"pdf_redo", pdf_redo},
    {"pdf_info", pdf_info},
    {"pdf_links", pdf_links},
    {"pdf_outline", pdf_outline},
    {"pdf_render", pdf_render},
    {"pdf_render_release", pdf_render_release},
    {"pdf_page_text", pdf_page_text},
    {"pdf_page_plain_text", pdf_page_plain_text},
    {"pdf_merge_files", pdf_merge_files},
    {"pdf_pages_split", pdf_pages_split},
    {"pdf_pages_extract", pdf_pages_extract},
    {"pdf_pages_insert_files", pdf_pages_insert_files},
    {"pdf_pages_insert_blank", pdf_pages_insert_blank},
    {"pdf_pages_duplicate", pdf_pages_duplicate},
    {"pdf_pages_delete", pdf_pages_delete},
    {"pdf_pages_rotate", pdf_pages_rotate},
    {"pdf_pages_reorder", pdf_pages_reorder},
    {"pdf_pages_crop", pdf_pages_crop},
    {"pdf_pages_resize", pdf_pages_resize},
    {"pdf_content_objects", pdf_content_objects},
    {"pdf_content_transform", pdf_content_transform},
    {"pdf_content_edit_text", pdf_content_edit_text},
    {"pdf_content_add_text", pdf_content_add_text},
    {"pdf_content_add_image", pdf_content_add_image},
    {"pdf_content_replace_image", pdf_content_replace_image},
    {"pdf_content_delete", pdf_content_delete},
    {"pdf_content_whiteout", pdf_content_whiteout},
    {"pdf_content_add_link", pdf_content_add_link},
    {"pdf_annotate_list", pdf_annotate_list},
    {"pdf_annotate_add", pdf_annotate_add},
    {"pdf_annotate_update", pdf_annotate_update},
    {"pdf_annotate_delete", pdf_annotate_delete},
    {"signatures_list", signatures_list},
    {"signatures_add", signatures_add},
    {"signatures_remove", signatures_remove},
    {"pdf_forms_list", pdf_forms_list},
    {"pdf_forms_set", pdf_forms_set},
    {"pdf_forms_reset", pdf_forms_reset},
    {"pdf_forms_flatten", pdf_forms_flatten},
    {"pdf_stamp_list", pdf_stamp_list},
    {"pdf_stamp_text", pdf_stamp_text},
    {"pdf_stamp_watermark", pdf_stamp_watermark},
    {"pdf_stamp_background", pdf_stamp_background},
    {"pdf_stamp_remove", pdf_stamp_remove},
    {"pdf_redact_rects", pdf_redact_rects},
    {"pdf_redact_analyze", pdf_redact_analyze},
    {"pdf_redact_sanitize", pdf_redact_sanitize},
    {"pdf_redact_hidden_info", pdf_redact_hidden_info},
    {"pdf_redact_find_start", pdf_redact_find_start},
    {"pdf_redact_apply_start", pdf_redact_apply_start},
    {"pdf_compare_start", pdf_compare_start},
    {"pdf_compare_overlay", pdf_compare_overlay},
    {"pdf_compare_report_start", pdf_compare_report_start},
    {"pdf_security_info", pdf_security_info},
    {"pdf_security_apply", pdf_security_apply},
    {"pdf_optimize_start", pdf_optimize_start},
    {"pdf_export_start", pdf_export_start},
    {"pdf_images_to_pdf_start", pdf_images_to_pdf_start},
    {"pdf_ocr_info", pdf_ocr_info},
    {"pdf_ocr_start", pdf_ocr_start},
    {"update_check", update_check},
    {"update_download", update_download},
    {"update_install", update_install},
});
// The array length is deduced from the rows, so adding or dropping one stops the build until this
// number is changed as well. It counts rows, not distinct names.
static_assert(kCommands.size() == 85);

// Built once from the table; any name of any length is looked up.
const CommandEntry* find_command(std::string_view name) {
  // A function-local static is initialised by the first caller while concurrent callers wait, so
  // the index is complete before anyone reads it.
  static const std::unordered_map<std::string_view, const CommandEntry*> by_name = [] {
    std::unordered_map<std::string_view, const CommandEntry*> map;
    // Keys view string literals and values point into kCommands, both of which live as long as the
    // program, so nothing here can dangle. emplace keeps the first row if a name is repeated.
    for (const auto& entry : kCommands) map.emplace(entry.name, &entry);
    return map;
  }();
  auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

}  // namespace

bool route_command(const CallPtr& call) {
  const CommandEntry* entry = find_command(call->name());
  // Returns before anything but the name has been used, so the caller can still answer the call.
  if (!entry) return false;
  // Every body either answers at once or hands its work on (to the engine
  // queue or the blocking pool) without waiting, so every call starts on the
  // delivering thread.
  try {
    // The try covers only what is thrown before the handler returns. Work handed to another thread
    // runs outside it and has to report its own failures.
    entry->handler(call);
  } catch (const std::exception& e) {
    call->reject(write_error_json(app_error("INTERNAL", e.what())));
  }
  // True means the name was recognised, not that the command succeeded: this is also reached after
  // the rejection above.
  return true;
}

void dispatch_command(const CallPtr& call) {
  // The answer is a bare JSON string, not an error built by app_error: the name "pdf_opn" gives
  // "Command pdf_opn not found".
  if (!route_command(call)) call->reject(Json("Command " + call->name() + " not found"));
}

}  // namespace qv
