#pragma once
// The long job behind pdf_images_to_pdf_start: a new PDF with one page per
// image file, built with the object model alone (no engine, no PDFium) on
// the worker thread "pdf-images" and written atomically at the end.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/convert/topdf/prepared_image.h"
#include "pdf/engine/channel.h"
#include "base/error.h"
#include "pdf/engine/queue.h"

namespace qv::convert {

enum class ImagePageSize : uint8_t { Image = 0, A4 = 1, Letter = 2 };

// Largest image file read (a file of exactly this size is read).
inline constexpr uint64_t kMaxImagesToPdfFileSize = 268'435'456;

struct ImagePageGeometry {
  float page_width = 0;
  float page_height = 0;
  float width = 0;  // drawn size
  float height = 0;
  float x = 0;  // offset of the drawn image
  float y = 0;
};

// The page and the drawn image for pixels pw × ph shown with an Exif orientation.
ImagePageGeometry image_page_geometry(uint32_t pixel_width, uint32_t pixel_height, uint8_t orientation,
                                      ImagePageSize size);
// "q a b c d e f cm /Im0 Do Q" for the geometry and orientation.
std::string image_page_content(const ImagePageGeometry& geometry, uint8_t orientation);
// Four decimals at most, trailing zeros and point dropped, never "-0".
std::string image_page_number(float value);

// Whether the file name's extension admits the file (png, jpg, jpeg, webp in any case).
bool admits_image_extension(const std::filesystem::path& path);

// Whether a file of this size is read (at most kMaxImagesToPdfFileSize bytes).
inline bool admits_image_file_size(uint64_t size) { return size <= kMaxImagesToPdfFileSize; }

// The PDF of the prepared images, one page each (exposed for tests).
Result<std::vector<uint8_t>> assemble_images_pdf(std::vector<PreparedImage> images, ImagePageSize size);

// Reads, checks and prepares every file in order, then assembles the PDF.
// Sends the progress events. "CANCELLED", "UNSUPPORTED_IMAGE",
// "FILE_NOT_FOUND", "FILE_TOO_LARGE", "READ_FAILED", "ENCODE_FAILED".
Result<std::vector<uint8_t>> build_pdf_from_images(const std::vector<std::string>& paths, ImagePageSize size,
                                                   const Channel& channel, const std::atomic<bool>& cancel);

// "NO_IMAGES" for an empty list (nothing starts); otherwise registers the
// job, starts "pdf-images" and answers its id.
Result<uint64_t> start_images_thread(std::vector<std::string> paths, const std::filesystem::path& output,
                                     std::optional<ImagePageSize> size, Channel channel);

}  // namespace qv::convert
