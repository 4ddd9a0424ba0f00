#include "pdf/pages/merge.h"

#include "pdf/engine/context.h"
#include "base/files.h"
#include "pdf/model/file_parts.h"
#include "pdf/model/page_merge.h"
#include "pdf/pages/new_pdf.h"

namespace qv {

namespace {

// Appends every page of one input file to `merged`; the opened input joins
// `sources`, which must outlive `merged` (its pages read them until it is saved).
Status append_file(FPDF_DOCUMENT merged, const std::string& input, std::vector<pdfium::ImportSource>& sources) {
  auto bytes = read_pdf_file(input);
  if (!bytes) return std::unexpected(bytes.error());
  auto source = open_import_source(std::move(*bytes), std::nullopt);
  if (!source) return std::unexpected(source.error());
  const pdfium::Api& a = pdfium::api();
  int count = a.FPDF_GetPageCount(source->get());
  // An input without pages asks for its page 0, which PDFium refuses: a
  // merge never silently drops a file.
  std::vector<int> indices(static_cast<size_t>(count > 0 ? count : 1), 0);
  for (int i = 0; i < count; ++i) indices[static_cast<size_t>(i)] = i;
  int at = a.FPDF_GetPageCount(merged);
  bool imported = a.FPDF_ImportPagesByIndex(merged, source->get(), indices.data(), indices.size(), at);
  sources.push_back(std::move(*source));
  if (!imported) {
    return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDF_ImportPagesByIndex")));
  }
  return {};
}

// The files joined by PDFium's import, which repairs damaged files and
// refuses encrypted ones as an open does. PDFium carries nothing of the
// files' catalogs: their named destinations, outlines and page labels are
// put into its file afterwards.
Result<std::vector<uint8_t>> merge_by_import(const std::vector<std::string>& paths) {
  std::vector<pdfium::ImportSource> sources;  // declared first: closed after `merged`
  auto merged = create_new_pdf();
  if (!merged) return std::unexpected(merged.error());
  std::vector<model::InsertedFile> inputs;
  for (const auto& input : paths) {
    const uint32_t first = static_cast<uint32_t>(pdfium::api().FPDF_GetPageCount(merged->get()));
    auto appended = append_file(merged->get(), input, sources);
    if (!appended) return std::unexpected(appended.error());
    inputs.push_back({{}, first, file_bookmark_title(input)});
  }
  auto saved = save_new_pdf(merged->get());
  if (!saved) return saved;
  for (size_t i = 0; i < inputs.size(); ++i) inputs[i].bytes = sources[i].bytes;
  if (auto carried = model::carry_file_parts(*saved, std::nullopt, inputs, std::nullopt, std::nullopt)) {
    return std::move(*carried);
  }
  return saved;
}

// The files joined by copying their pages' objects, each file read only as
// far as its pages reach; none when a file does not read so (damaged,
// encrypted, without pages), and the error of a file that cannot be read.
Result<std::optional<std::vector<uint8_t>>> merge_by_copy(const std::vector<std::string>& paths) {
  size_t total = 0;
  for (const auto& input : paths) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(input, ec);
    if (!ec) total += size;
  }
  model::PageMerge merge(total);
  for (const auto& input : paths) {
    // Each file's bytes go once its objects are copied: the next one reads
    // into the same memory.
    auto bytes = read_pdf_file(input);
    if (!bytes) return std::unexpected(bytes.error());
    if (!merge.append(*bytes, file_bookmark_title(input))) return std::nullopt;
  }
  auto written = std::move(merge).write();
  if (!written) return fail(app_error_with_message("SAVE_FAILED", std::move(written.error())));
  return std::move(*written);
}

}  // namespace

Result<DocState> merge_files_job(EngineContext& ctx, const std::vector<std::string>& paths,
                                 const std::filesystem::path& path) {
  if (paths.size() < 2) return fail("NO_FILES");
  if (!has_pdf_extension(path)) return fail(open_refusal("NOT_A_PDF", false));
  if (auto lib = get_pdfium(ctx); !lib) return std::unexpected(lib.error());
  // Well-formed files are joined by copying; any other file sends the
  // whole merge through PDFium's import, which reads every file again.
  auto copied = merge_by_copy(paths);
  if (!copied) return std::unexpected(copied.error());
  std::vector<uint8_t> bytes;
  if (*copied) {
    bytes = std::move(**copied);
  } else {
    auto imported = merge_by_import(paths);
    if (!imported) return std::unexpected(imported.error());
    bytes = std::move(*imported);
  }
  if (auto written = write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
  mark_documents_at_path_changed(ctx, path);
  return open_document(ctx, std::move(bytes), path, display_name(path), std::nullopt);
}

}  // namespace qv
