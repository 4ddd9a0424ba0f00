#include "pdf/pages/insert_files.h"

#include <algorithm>
#include <variant>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "base/files.h"
#include "pdf/images/image_file.h"
#include "pdf/images/image_object.h"
#include "pdf/model/file_parts.h"
#include "pdf/model/password.h"
#include "pdf/pages/new_pdf.h"

namespace qv {

namespace {

using LoadedInput = std::variant<std::vector<uint8_t>, LoadedImage>;

AppError pdfium_failure(std::string_view call) {
  return app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed(call));
}

// Inserts every page of a PDF at `at`; answers how many. The opened file
// stays with the document, whose new pages go on reading it; `kept` is
// where its bytes stay while the document does. The password is as typed:
// each file is opened with the form of it that file takes.
Result<uint32_t> insert_pdf(Document& d, std::vector<uint8_t> bytes, const std::optional<std::string>& password,
                            int at, std::span<const uint8_t>& kept) {
  std::optional<std::string> prepared;
  if (password) prepared = model::password_for_file(bytes, *password);
  auto source = open_import_source(std::move(bytes), prepared);
  if (!source) return std::unexpected(source.error());
  const pdfium::Api& a = pdfium::api();
  int count = a.FPDF_GetPageCount(source->get());
  if (count <= 0) return 0u;  // nothing to insert, and no error
  std::vector<int> indices(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) indices[static_cast<size_t>(i)] = i;
  bool imported = a.FPDF_ImportPagesByIndex(d.pdf.get(), source->get(), indices.data(), indices.size(), at);
  // A vector's data stays where it is when the vector is moved.
  kept = source->bytes;
  d.pdf.keep_import_source(std::move(*source));
  if (!imported) return std::unexpected(pdfium_failure("FPDF_ImportPagesByIndex"));
  return static_cast<uint32_t>(count);
}

// PDFium's import carries nothing of the files' catalogs: the named
// destinations, outlines and page labels of the inserted files are put
// into the document beside its own (whose labels are set again for its
// pages around the new ones), and PDFium reads the document anew.
Status carry_inserted_parts(Document& d, std::span<const model::InsertedFile> inserted, uint32_t original_pages,
                            const std::optional<std::string>& password) {
  if (inserted.empty()) return {};
  auto joined = save_pdfium_bytes(d);
  if (!joined) return std::unexpected(joined.error());
  auto carried = model::carry_file_parts(*joined, d.password, inserted, password, original_pages);
  if (!carried) return {};
  auto reopened = load_pdfium_bytes(std::move(*carried), d.password);
  if (!reopened) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", reopened.error()));
  d.pdf = std::move(*reopened);
  return {};
}

// A new page at `at` whose only content is the image, stretched over it.
Status insert_image_page(Document& d, const LoadedImage& image, int at) {
  const pdfium::Api& a = pdfium::api();
  auto [width, height] = image_page_size(image.width(), image.height());
  {
    pdfium::Page created(a.FPDFPage_New(d.pdf.get(), at, width, height));
    if (!created) return std::unexpected(pdfium_failure("FPDFPage_New"));
  }
  auto object = new_image_object(d.pdf.get(), image);
  if (!object) return std::unexpected(object.error());
  a.FPDFPageObj_Transform(object->get(), width, 0, 0, height, 0, 0);
  pdfium::Page page = d.pdf.load_page(at);
  if (!page) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  a.FPDFPage_InsertObject(page.get(), object->release());
  if (!a.FPDFPage_GenerateContent(page.get())) return std::unexpected(pdfium_failure("FPDFPage_GenerateContent"));
  return {};
}

}  // namespace

std::array<float, 2> image_page_size(uint32_t width_px, uint32_t height_px) {
  float w = static_cast<float>(width_px) * 0.75f;
  float h = static_cast<float>(height_px) * 0.75f;
  float longest = std::max(w, h);
  float scale = longest > 1440.0f ? 1440.0f / longest : 1.0f;
  return {std::max(w * scale, 36.0f), std::max(h * scale, 36.0f)};
}

Result<InsertFilesResult> insert_files_job(EngineContext& ctx, uint32_t doc, uint32_t at,
                                           const std::vector<std::string>& paths,
                                           const std::optional<std::string>& password) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (at > (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  if (paths.empty()) return fail("NO_FILES");
  if (auto lib = get_pdfium(ctx); !lib) return std::unexpected(lib.error());

  // Every file is read before the document changes: a bad file fails the
  // command with the document untouched.
  std::vector<LoadedInput> inputs;
  inputs.reserve(paths.size());
  for (const auto& path : paths) {
    if (has_pdf_extension(path)) {
      auto bytes = read_pdf_file(path);
      if (!bytes) return std::unexpected(bytes.error());
      inputs.emplace_back(std::move(*bytes));
    } else {
      auto image = load_image_file(path);
      if (!image) return std::unexpected(image.error());
      inputs.emplace_back(std::move(*image));
    }
  }

  uint32_t next = at;
  auto state = commit_pdfium_edit(ctx, doc, kInsertFilesLabel, [&](Document& d) -> Status {
    const uint32_t original_pages = static_cast<uint32_t>(pdfium::api().FPDF_GetPageCount(d.pdf.get()));
    std::vector<model::InsertedFile> inserted;
    size_t pdf_files = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (std::holds_alternative<std::vector<uint8_t>>(inputs[i])) pdf_files += 1;
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      auto& input = inputs[i];
      if (auto* bytes = std::get_if<std::vector<uint8_t>>(&input)) {
        // A path listed twice is read twice, so each input is used once and
        // its bytes can go with the document.
        std::span<const uint8_t> kept;
        auto count = insert_pdf(d, std::move(*bytes), password, static_cast<int>(next), kept);
        if (!count) return std::unexpected(count.error());
        // One file's bookmarks stand as they were; several files' each hang
        // under an entry named after the file.
        if (*count > 0) inserted.push_back({kept, next, pdf_files > 1 ? file_bookmark_title(paths[i]) : std::string()});
        next += *count;
      } else {
        if (auto placed = insert_image_page(d, std::get<LoadedImage>(input), static_cast<int>(next)); !placed) {
          return placed;
        }
        next += 1;
        // An image page belongs to no file's runs of labels: it is labelled
        // as one without labels.
        inserted.push_back({{}, next - 1, std::string()});
      }
    }
    if (std::none_of(inserted.begin(), inserted.end(), [](const auto& f) { return !f.bytes.empty(); })) return {};
    return carry_inserted_parts(d, inserted, original_pages, password);
  });
  if (!state) return std::unexpected(state.error());
  return InsertFilesResult{std::move(*state), next - at};
}

}  // namespace qv
