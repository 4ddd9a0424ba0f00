#include "app/router.h"

#include <array>
#include <string_view>

#include "app/app_info.h"
#include "app/commands/annotate_commands.h"
#include "app/commands/compare_commands.h"
#include "app/commands/content_commands.h"
#include "app/commands/convert_commands.h"
#include "app/commands/document_commands.h"
#include "app/commands/forms_commands.h"
#include "app/commands/optimize_commands.h"
#include "app/commands/page_commands.h"
#include "app/commands/redact_commands.h"
#include "app/commands/security_commands.h"
#include "app/commands/stamp_commands.h"
#include "app/commands/view_commands.h"
#include "app/library/library.h"
#include "app/opened_files.h"
#include "pdf/engine/error.h"
#include "pdf/engine/json.h"
#include "updater/commands.h"

namespace qv {

namespace {

enum class Dispatch { AtOnce, JobStart, Async };

using Handler = void (*)(const CallPtr&);

struct CommandEntry {
  std::string_view name;
  Dispatch dispatch;
  Handler handler;
};

// Commands whose subsystem is not part of this build answer an error record
// naming the command.
void not_built(const CallPtr& call) {
  call->reject(write_error_json(app_error("INTERNAL", "command " + call->name() + " is not available in this build")));
}

constexpr std::array kCommands = std::to_array<CommandEntry>({
    {"app_info", Dispatch::AtOnce, app_info},
    {"app_licenses", Dispatch::AtOnce, app_licenses},
    {"print_window", Dispatch::AtOnce, print_window},
    {"opened_files_take", Dispatch::AtOnce, opened_files_take},
    {"library_touch", Dispatch::AtOnce, library_touch},
    {"library_recent", Dispatch::AtOnce, library_recent},
    {"library_forget", Dispatch::AtOnce, library_forget},
    {"library_last_page", Dispatch::AtOnce, library_last_page},
    {"library_clear_recent", Dispatch::AtOnce, library_clear_recent},
    {"bookmarks_get", Dispatch::AtOnce, bookmarks_get},
    {"bookmarks_toggle", Dispatch::AtOnce, bookmarks_toggle},
    {"pdf_render_cancel", Dispatch::AtOnce, pdf_render_cancel},
    {"pdf_job_cancel", Dispatch::AtOnce, pdf_job_cancel},
    {"pdf_search_start", Dispatch::AtOnce, pdf_search_start},
    {"pdf_search_cancel", Dispatch::AtOnce, pdf_search_cancel},
    {"pdf_open", Dispatch::Async, pdf_open},
    {"pdf_close", Dispatch::Async, pdf_close},
    {"pdf_state", Dispatch::Async, pdf_state},
    {"pdf_save", Dispatch::Async, pdf_save},
    {"pdf_save_as", Dispatch::Async, pdf_save_as},
    {"pdf_undo", Dispatch::Async, pdf_undo},
    {"pdf_redo", Dispatch::Async, pdf_redo},
    {"pdf_info", Dispatch::Async, pdf_info},
    {"pdf_links", Dispatch::Async, pdf_links},
    {"pdf_outline", Dispatch::Async, pdf_outline},
    {"pdf_render", Dispatch::Async, pdf_render},
    {"pdf_page_text", Dispatch::Async, pdf_page_text},
    {"pdf_page_plain_text", Dispatch::Async, pdf_page_plain_text},
    {"pdf_merge_files", Dispatch::Async, pdf_merge_files},
    {"pdf_pages_split", Dispatch::Async, pdf_pages_split},
    {"pdf_pages_extract", Dispatch::Async, pdf_pages_extract},
    {"pdf_pages_insert_files", Dispatch::Async, pdf_pages_insert_files},
    {"pdf_pages_insert_blank", Dispatch::Async, pdf_pages_insert_blank},
    {"pdf_pages_duplicate", Dispatch::Async, pdf_pages_duplicate},
    {"pdf_pages_delete", Dispatch::Async, pdf_pages_delete},
    {"pdf_pages_rotate", Dispatch::Async, pdf_pages_rotate},
    {"pdf_pages_reorder", Dispatch::Async, pdf_pages_reorder},
    {"pdf_pages_crop", Dispatch::Async, pdf_pages_crop},
    {"pdf_pages_resize", Dispatch::Async, pdf_pages_resize},
    {"pdf_content_objects", Dispatch::Async, pdf_content_objects},
    {"pdf_content_transform", Dispatch::Async, pdf_content_transform},
    {"pdf_content_edit_text", Dispatch::Async, pdf_content_edit_text},
    {"pdf_content_add_text", Dispatch::Async, pdf_content_add_text},
    {"pdf_content_add_image", Dispatch::Async, pdf_content_add_image},
    {"pdf_content_replace_image", Dispatch::Async, pdf_content_replace_image},
    {"pdf_content_delete", Dispatch::Async, pdf_content_delete},
    {"pdf_content_whiteout", Dispatch::Async, pdf_content_whiteout},
    {"pdf_content_add_link", Dispatch::Async, pdf_content_add_link},
    {"pdf_annotate_list", Dispatch::Async, pdf_annotate_list},
    {"pdf_annotate_add", Dispatch::Async, pdf_annotate_add},
    {"pdf_annotate_update", Dispatch::Async, pdf_annotate_update},
    {"pdf_annotate_delete", Dispatch::Async, pdf_annotate_delete},
    {"signatures_list", Dispatch::Async, signatures_list},
    {"signatures_add", Dispatch::Async, signatures_add},
    {"signatures_remove", Dispatch::Async, signatures_remove},
    {"pdf_forms_list", Dispatch::Async, pdf_forms_list},
    {"pdf_forms_set", Dispatch::Async, pdf_forms_set},
    {"pdf_forms_reset", Dispatch::Async, pdf_forms_reset},
    {"pdf_forms_flatten", Dispatch::Async, pdf_forms_flatten},
    {"pdf_stamp_list", Dispatch::Async, pdf_stamp_list},
    {"pdf_stamp_text", Dispatch::Async, pdf_stamp_text},
    {"pdf_stamp_watermark", Dispatch::Async, pdf_stamp_watermark},
    {"pdf_stamp_background", Dispatch::Async, pdf_stamp_background},
    {"pdf_stamp_remove", Dispatch::Async, pdf_stamp_remove},
    {"pdf_redact_rects", Dispatch::Async, pdf_redact_rects},
    {"pdf_redact_analyze", Dispatch::Async, pdf_redact_analyze},
    {"pdf_redact_sanitize", Dispatch::Async, pdf_redact_sanitize},
    {"pdf_redact_hidden_info", Dispatch::Async, pdf_redact_hidden_info},
    {"pdf_redact_find_start", Dispatch::JobStart, pdf_redact_find_start},
    {"pdf_redact_apply_start", Dispatch::JobStart, pdf_redact_apply_start},
    {"pdf_compare_start", Dispatch::JobStart, pdf_compare_start},
    {"pdf_compare_overlay", Dispatch::Async, pdf_compare_overlay},
    {"pdf_compare_report_start", Dispatch::JobStart, pdf_compare_report_start},
    {"pdf_security_info", Dispatch::Async, pdf_security_info},
    {"pdf_security_apply", Dispatch::Async, pdf_security_apply},
    {"pdf_optimize_start", Dispatch::JobStart, pdf_optimize_start},
    {"pdf_export_start", Dispatch::JobStart, pdf_export_start},
    {"pdf_images_to_pdf_start", Dispatch::JobStart, pdf_images_to_pdf_start},
    {"pdf_ocr_info", Dispatch::Async, pdf_ocr_info},
    {"pdf_ocr_start", Dispatch::JobStart, pdf_ocr_start},
    {"update_check", Dispatch::Async, update_check},
    {"update_download", Dispatch::Async, update_download},
    {"update_install", Dispatch::Async, update_install},
});
static_assert(kCommands.size() == 83);

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < 8 || name.size() > 25) return nullptr;
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool route_command(const CallPtr& call) {
  const CommandEntry* entry = find_command(call->name());
  if (!entry) return false;
  // Every body either answers at once or hands its work on (to the engine
  // queue or the blocking pool) without waiting, so all three dispatch kinds
  // start on the delivering thread.
  try {
    entry->handler(call);
  } catch (const std::exception& e) {
    call->reject(write_error_json(app_error("INTERNAL", e.what())));
  }
  return true;
}

void dispatch_command(const CallPtr& call) {
  if (!route_command(call)) call->reject(Json("Command " + call->name() + " not found"));
}

}  // namespace qv
