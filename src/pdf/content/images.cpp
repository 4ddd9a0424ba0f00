/*
 * Both edits look up the document, check the page number and decode the picture before they enter
 * commit_pdfium_edit, so a bad path or page fails without starting an edit. Inside the commit
 * callback, an image object is built in the document's PDFium handle, given its matrix, inserted
 * into a loaded page, and the page's content is generated again. Adding derives that matrix from a
 * rectangle in view coordinates; replacing copies it from the old object.
 */
#include "pdf/content/images.h"

#include <algorithm>

#include "pdf/content/kept_content.h"
#include "pdf/content/page_objects.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"
#include "pdf/images/image_file.h"
#include "pdf/images/image_object.h"

namespace qv {

namespace {

AppError images_pdfium_failure(std::string_view call) {
  return app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed(call));
}

}  // namespace

Area default_image_rect(float page_width, float page_height, uint32_t image_width, uint32_t image_height) {
  // For a 400 x 200 pixel picture on a 600 x 800 point page, the width is min(240, 300) = 240, the
  // height 200 * 240 / 400 = 120, and the corner (180, 340). A 10 pixel wide picture would get 7.5
  // points and is raised to 24. The width in pixels must not be zero, as the height is divided by
  // it.
  float w = std::min(0.4f * page_width, 0.75f * static_cast<float>(image_width));
  w = std::max(w, 24.0f);
  const float h = static_cast<float>(image_height) * w / static_cast<float>(image_width);
  return Area{(page_width - w) * 0.5f, (page_height - h) * 0.5f, w, h};
}

Matrix image_matrix_for_rect(const Matrix& inverse_view, const Area& rect) {
  // PDF draws an image in the unit square, so the matrix sends (0,0), (1,0) and (0,1) to the
  // rectangle's bottom left, bottom right and top left. View y grows downwards, hence y + h for
  // the bottom. With an inverse view of (x, 800 - y), the rectangle 180, 340, 240, 120 gives 240,
  // 0, 0, 120, 180, 340.
  const auto bl = map_point(inverse_view, rect.x, rect.y + rect.h);
  const auto br = map_point(inverse_view, rect.x + rect.w, rect.y + rect.h);
  const auto tl = map_point(inverse_view, rect.x, rect.y);
  return Matrix{br[0] - bl[0], br[1] - bl[1], tl[0] - bl[0], tl[1] - bl[1], bl[0], bl[1]};
}

Result<DocState> add_image_object(EngineContext& ctx, uint32_t doc, uint32_t page, const std::filesystem::path& path,
                                  const std::optional<Area>& rect) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  const PageSize size = (*found)->page_sizes[page];
  auto image = load_image_file(path);
  if (!image) return std::unexpected(image.error());
  const Area target = rect ? *rect : default_image_rect(size[0], size[1], image->width(), image->height());

  return commit_pdfium_edit(ctx, doc, "add_image", [&](Document& d) -> Status {
    note_content_regenerated(d, page);
    auto inverse = page_view_inverse(d, page);
    if (!inverse) return std::unexpected(inverse.error());
    auto object = new_image_object(d.pdf.get(), *image);
    if (!object) return std::unexpected(object.error());
    const Matrix m = image_matrix_for_rect(*inverse, target);
    const pdfium::Api& a = pdfium::api();
    a.FPDFPageObj_Transform(object->get(), m[0], m[1], m[2], m[3], m[4], m[5]);
    auto loaded_or = load_document_page(d, page);
    if (!loaded_or) return std::unexpected(loaded_or.error());
    pdfium::Page loaded = std::move(*loaded_or);
    // The page owns the object from here, so the wrapper must let go of it.
    a.FPDFPage_InsertObject(loaded.get(), object->release());
    // PDFium writes inserted objects into the page's content stream only through this call.
    if (!a.FPDFPage_GenerateContent(loaded.get())) return std::unexpected(images_pdfium_failure("FPDFPage_GenerateContent"));
    return {};
  });
}

Result<DocState> replace_image_object(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t index,
                                      const std::filesystem::path& path) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  auto image = load_image_file(path);
  if (!image) return std::unexpected(image.error());

  return commit_pdfium_edit(ctx, doc, "replace_image", [&](Document& d) -> Status {
    note_content_regenerated(d, page);
    // This may reopen the document and swap d.pdf, so it must come before any page or object
    // handle is taken.
    auto kept = keep_unwritable_content(d, page, index);
    if (!kept) return std::unexpected(kept.error());
    // Folding can shift the target: with two Type 3 objects of one block before it, index 3
    // becomes 2. The caller's index is hidden from here on.
    const uint32_t index = kept->index;
    const pdfium::Api& a = pdfium::api();
    FS_MATRIX old_matrix{};
    {
      auto loaded_or = load_document_page(d, page);
      if (!loaded_or) return std::unexpected(loaded_or.error());
      pdfium::Page loaded = std::move(*loaded_or);
      const int count = a.FPDFPage_CountObjects(loaded.get());
      // The count is tested for being positive first, since a negative one would turn into a huge
      // unsigned number.
      FPDF_PAGEOBJECT old = count > 0 && index < static_cast<uint32_t>(count)
                                ? a.FPDFPage_GetObject(loaded.get(), static_cast<int>(index))
                                : nullptr;
      if (old == nullptr) return fail("OBJECT_NOT_FOUND");
      if (a.FPDFPageObj_GetType(old) != pdfium::kPageObjectImage) return fail("NOT_IMAGE");
      if (!a.FPDFPageObj_GetMatrix(old, &old_matrix)) return std::unexpected(images_pdfium_failure("FPDFPageObj_GetMatrix"));
    }
    auto object = new_image_object(d.pdf.get(), *image);
    if (!object) return std::unexpected(object.error());
    // Only the frame carries over: the new picture fills the old one's.
    a.FPDFPageObj_Transform(object->get(), old_matrix.a, old_matrix.b, old_matrix.c, old_matrix.d, old_matrix.e,
                            old_matrix.f);
    auto loaded_or = load_document_page(d, page);
    if (!loaded_or) return std::unexpected(loaded_or.error());
    pdfium::Page loaded = std::move(*loaded_or);
    auto taken = take_page_object(loaded.get(), index);
    if (!taken) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", taken.error()));
    taken->reset();
    const int count = a.FPDFPage_CountObjects(loaded.get());
    // The count is now one lower, so index may equal it when the old object was last, which
    // appends the new one.
    if (count >= 0 && index <= static_cast<uint32_t>(count)) {
      if (!a.FPDFPage_InsertObjectAtIndex(loaded.get(), object->get(), index)) {
        return std::unexpected(images_pdfium_failure("FPDFPage_InsertObjectAtIndex"));
      }
      (void)object->release();
    } else {
      a.FPDFPage_InsertObject(loaded.get(), object->release());
    }
    if (!a.FPDFPage_GenerateContent(loaded.get())) return std::unexpected(images_pdfium_failure("FPDFPage_GenerateContent"));
    // The page is closed first because putting the inline images back replaces d.pdf.
    loaded.reset();
    if (kept->inline_images) return put_back_inline_images(d, page);
    return {};
  });
}

}  // namespace qv
