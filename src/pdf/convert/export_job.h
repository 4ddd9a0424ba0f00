#pragma once
// The long job behind pdf_export_start: pages of an open document to one
// image file per page (PNG, JPEG, WebP) or to one text document (plain
// text, DOCX, Markdown, HTML). The worker thread "pdf-export" sends every
// piece of PDFium work to the engine at class 3 and does the layout, the
// encoding and the writing itself.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "pdf/convert/export_options.h"
#include "pdf/engine/channel.h"
#include "base/error.h"
#include "pdf/engine/queue.h"

namespace qv::convert {

// Registers the job, starts "pdf-export" and answers the job id at once.
Result<uint64_t> start_export_thread(std::shared_ptr<EngineShared> engine, uint32_t doc, ExportOptions options,
                                     std::filesystem::path path, Channel channel);

// The job body: the paths written, in order. Sends the progress events.
Result<std::vector<std::filesystem::path>> export_pages(EngineShared& engine, uint32_t doc,
                                                        const ExportOptions& options, const std::filesystem::path& path,
                                                        const Channel& channel, const std::atomic<bool>& cancel);

// Deletes each file; failures are ignored.
void remove_outputs(const std::vector<std::filesystem::path>& paths);

// The width page numbers are padded to: the digits of the page count, at least 2.
int page_number_width(uint32_t page_count);
// The file of one page of a multi-page image export: the output's folder,
// its stem ("page" without a file name), "-", the 1-based page number padded
// to `width` digits, "." and the kind's extension.
std::filesystem::path numbered_page_path(const std::filesystem::path& output, ExportKind kind, uint32_t page,
                                         int width);

}  // namespace qv::convert
