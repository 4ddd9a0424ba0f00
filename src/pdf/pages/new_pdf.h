#pragma once
// What the page commands share for PDF files other than the open document:
// new documents that receive imported pages, sources opened only to import
// from, and the open documents whose file a new output replaces.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/pdfium/handles.h"

namespace qv {

struct EngineContext;

// A new empty PDFium document; "PDFIUM_ERROR" when PDFium refuses.
Result<pdfium::RawDocument> create_new_pdf();

// A document's bytes as a new file: file version 17 (PDF 1.7), flags 0.
Result<std::vector<uint8_t>> save_new_pdf(FPDF_DOCUMENT document);

// Opens PDF bytes (taken over) to import pages from. The result must
// outlive every document that receives pages from it: hand it to the
// receiving document with keep_import_source, or keep it beside a new
// document until that is saved and closed. `password` absent means none was
// given (an empty one counts as given); it is in the bytes the file takes
// (model::password_for_file of what was typed, or a document's own).
// Failures as map_open_error names them.
Result<pdfium::ImportSource> open_source_pdf(std::vector<uint8_t> bytes, const std::optional<std::string>& password);

// The source to import `pages` (indices; none: every page) of PDF bytes
// from into another file, where the bytes cannot serve themselves: a file
// whose pages reach a stream it encrypts apart (model/plain_copy.h) is
// opened as a copy with its encryption taken away; without the password
// that decrypts such a stream, "PASSWORD_REQUIRED". None where the bytes
// serve as they are.
Result<std::optional<pdfium::ImportSource>> plain_import_source(std::span<const uint8_t> bytes,
                                                                const std::optional<std::string>& password,
                                                                std::optional<std::span<const uint32_t>> pages);
// Opens PDF bytes (taken over) to import every page into another file:
// plain_import_source where it gives one, open_source_pdf otherwise.
Result<pdfium::ImportSource> open_import_source(std::vector<uint8_t> bytes, const std::optional<std::string>& password);

// The entry a joined file's bookmarks hang under: the file's name without
// its extension.
std::string file_bookmark_title(const std::filesystem::path& path);

// After a new file was written at `target`: every open document read from
// that file no longer matches it, so it counts as changed until saved.
void mark_documents_at_path_changed(EngineContext& ctx, const std::filesystem::path& target);

}  // namespace qv
