#pragma once
// Image files that the user places into documents: PNG or JPEG, read once
// and held in memory. JPEG data is kept exactly as read (only its frame
// header is looked at, and a cut file is refused); PNG files are decoded to
// 8-bit RGBA.

#include <cstdint>
#include <filesystem>
#include <span>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/image_file.h"

namespace qv {

struct LoadedImage {
  struct Jpeg {
    std::vector<uint8_t> bytes;  // the whole file, unchanged
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t components = 0;  // as the frame header says, not validated
  };
  struct Rgba {
    std::vector<uint8_t> pixels;  // R, G, B, A per pixel, rows top to bottom, no padding
    uint32_t width = 0;
    uint32_t height = 0;
  };
  std::variant<Jpeg, Rgba> form;

  uint32_t width() const;
  uint32_t height() const;
};

// Limits of one load: the file's size and the picture's pixel count.
inline constexpr uint64_t kMaxImageFileSize = 67'108'864;
inline constexpr uint64_t kMaxImagePixels = 64'000'000;

// Loads a .png, .jpg or .jpeg file (the content decides which decoder runs).
// "UNSUPPORTED_IMAGE", "FILE_NOT_FOUND", "FILE_TOO_LARGE", "READ_FAILED",
// "IMAGE_TOO_LARGE".
Result<LoadedImage> load_image_file(const std::filesystem::path& path);

// Decodes PNG data to RGBA (palette, grey and 16-bit samples widened or
// reduced to 8-bit RGBA; no gamma correction).
Result<LoadedImage::Rgba> decode_png_rgba(std::span<const uint8_t> data);

}  // namespace qv
