#include "pdf/images/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>

namespace qv {

uint32_t LoadedImage::width() const {
  return std::visit([](const auto& f) { return f.width; }, form);
}

uint32_t LoadedImage::height() const {
  return std::visit([](const auto& f) { return f.height; }, form);
}

namespace {

// The extension of the path's last component, ASCII letters lowered; a name
// without a dot, or whose only dot comes first, has none.
std::optional<std::string> lowered_extension(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

AppError io_failure(std::string_view code, int err) {
  return app_error_from_io(code, std::error_code(err, std::system_category()));
}

Result<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path, uint64_t expected_size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_failure("READ_FAILED", errno));
  // Read straight into a buffer of the measured size (plus one byte, to see
  // whether the file grew); a file that grew past the limit is refused too.
  std::vector<uint8_t> bytes(static_cast<size_t>(expected_size) + 1);
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > kMaxImageFileSize) {
        ::close(fd);
        return fail("FILE_TOO_LARGE");
      }
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxImageFileSize + 1));
    }
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(io_failure("READ_FAILED", err));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

}  // namespace

Result<LoadedImage::Rgba> decode_png_rgba(std::span<const uint8_t> data) {
  auto decoded = decode_png(data, ImageLimits{.max_pixels = kMaxImagePixels});
  if (!decoded) {
    const ImageDecodeError& e = decoded.error();
    switch (e.kind) {
      case ImageDecodeError::Kind::invalid: return std::unexpected(app_error_from_png("UNSUPPORTED_IMAGE", e.text));
      case ImageDecodeError::Kind::unsupported: return fail("UNSUPPORTED_IMAGE");
      case ImageDecodeError::Kind::too_many_pixels:
      case ImageDecodeError::Kind::too_large: return fail("IMAGE_TOO_LARGE");
    }
  }
  LoadedImage::Rgba out;
  out.width = decoded->width;
  out.height = decoded->height;
  out.pixels = rgba_samples(std::move(*decoded));
  return out;
}

Result<LoadedImage> load_image_file(const std::filesystem::path& path) {
  auto ext = lowered_extension(path);
  if (!ext || (*ext != "png" && *ext != "jpg" && *ext != "jpeg")) return fail("UNSUPPORTED_IMAGE");

  // A name with an embedded NUL cannot name a file here; it must not be cut
  // short into another file's name.
  struct stat st {};
  if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return fail("FILE_NOT_FOUND");
  if (static_cast<uint64_t>(st.st_size) > kMaxImageFileSize) return fail("FILE_TOO_LARGE");

  auto bytes = read_whole_file(path, static_cast<uint64_t>(st.st_size));
  if (!bytes) return std::unexpected(bytes.error());
  const std::vector<uint8_t>& b = *bytes;

  switch (detect_image_format(b)) {
    case ImageFormat::jpeg: {
      auto header = find_jpeg_frame(b);
      if (!header) return fail("UNSUPPORTED_IMAGE");
      if (uint64_t(header->width) * header->height > kMaxImagePixels) return fail("IMAGE_TOO_LARGE");
      // The data goes into the document as it is: a cut file would make a
      // page that readers warn about or draw half of.
      if (!jpeg_is_complete(b)) {
        return std::unexpected(app_error_with_message("UNSUPPORTED_IMAGE", "the JPEG file is incomplete"));
      }
      return LoadedImage{LoadedImage::Jpeg{std::move(*bytes), header->width, header->height, header->components}};
    }
    case ImageFormat::png: {
      auto rgba = decode_png_rgba(b);
      if (!rgba) return std::unexpected(rgba.error());
      return LoadedImage{std::move(*rgba)};
    }
    case ImageFormat::webp:
    case ImageFormat::unknown: break;
  }
  return fail("UNSUPPORTED_IMAGE");
}

}  // namespace qv
