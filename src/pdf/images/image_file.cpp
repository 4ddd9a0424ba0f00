#include "pdf/images/image_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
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

uint32_t be16(std::span<const uint8_t> d, size_t at) { return (uint32_t(d[at]) << 8) | d[at + 1]; }

bool is_frame_marker(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// libpng reports failures through a callback that must not return; it jumps
// back to the setjmp below. Everything the jump passes over is plain C data.
struct PngSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  char error[256] = {};
};

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->size - src->pos < n) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

void png_fail(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(src->error, sizeof src->error, "%s", message ? message : "PNG decoding failed");
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

enum class PngOutcome { Decoded, BadHeader, TooLarge, BadFrame };

struct PngFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = 0;
  size_t row_bytes = 0;
  std::vector<uint8_t> bytes;
  std::vector<png_bytep> rows;
};

// Runs libpng over the data. Every C++ object it touches lives in the
// caller's frame, so the error jump never skips a destructor.
PngOutcome run_png_decoder(PngSource* src, PngFrame* frame) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, png_fail, png_warn);
  if (!png) {
    std::snprintf(src->error, sizeof src->error, "cannot create the PNG decoder");
    return PngOutcome::BadHeader;
  }
  png_infop info = png_create_info_struct(png);
  volatile PngOutcome on_error = PngOutcome::BadHeader;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(src->error, sizeof src->error, "cannot create the PNG decoder");
    return PngOutcome::BadHeader;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return on_error;
  }
  png_set_read_fn(png, src, png_read_bytes);
  png_read_info(png, info);
  frame->width = png_get_image_width(png, info);
  frame->height = png_get_image_height(png, info);
  if (uint64_t(frame->width) * frame->height > kMaxImagePixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngOutcome::TooLarge;
  }
  // Palette to RGB(A), low-bit grey to 8 bits, tRNS to alpha; 16-bit
  // samples keep their high byte. No gamma handling is asked for.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  frame->color_type = png_get_color_type(png, info);
  frame->row_bytes = png_get_rowbytes(png, info);
  if (frame->row_bytes == 0 || frame->height == 0 ||
      frame->row_bytes > std::numeric_limits<size_t>::max() / frame->height) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngOutcome::TooLarge;
  }
  try {
    frame->bytes.assign(frame->row_bytes * frame->height, 0);
    frame->rows.resize(frame->height);
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngOutcome::TooLarge;
  }
  for (uint32_t y = 0; y < frame->height; ++y) frame->rows[y] = frame->bytes.data() + size_t(y) * frame->row_bytes;
  on_error = PngOutcome::BadFrame;
  png_read_image(png, frame->rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return PngOutcome::Decoded;
}

}  // namespace

std::optional<JpegFrameHeader> scan_jpeg_frame_header(std::span<const uint8_t> d) {
  size_t pos = 2;
  while (pos + 4 < d.size()) {
    if (d[pos] != 0xFF) {
      pos += 1;
      continue;
    }
    uint8_t marker = d[pos + 1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
    } else if (marker == 0xFF) {
      pos += 1;
    } else if (is_frame_marker(marker) && pos + 9 < d.size()) {
      JpegFrameHeader h{be16(d, pos + 7), be16(d, pos + 5), d[pos + 9]};
      if (h.width == 0 || h.height == 0) return std::nullopt;
      return h;
    } else {
      pos += 2 + be16(d, pos + 2);
    }
  }
  return std::nullopt;
}

Result<LoadedImage::Rgba> decode_png_rgba(std::span<const uint8_t> data) {
  PngSource src;
  src.data = data.data();
  src.size = data.size();
  PngFrame frame;
  switch (run_png_decoder(&src, &frame)) {
    case PngOutcome::Decoded: break;
    case PngOutcome::TooLarge: return fail("IMAGE_TOO_LARGE");
    case PngOutcome::BadHeader:
    case PngOutcome::BadFrame: return std::unexpected(app_error_from_png("UNSUPPORTED_IMAGE", src.error));
  }
  size_t channels;
  switch (frame.color_type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: return fail("UNSUPPORTED_IMAGE");
  }
  if (frame.row_bytes < size_t(frame.width) * channels) return fail("UNSUPPORTED_IMAGE");
  LoadedImage::Rgba out;
  out.width = frame.width;
  out.height = frame.height;
  out.pixels.resize(size_t(frame.width) * frame.height * 4);
  uint8_t* dst = out.pixels.data();
  for (uint32_t y = 0; y < frame.height; ++y) {
    const uint8_t* s = frame.rows[y];
    for (uint32_t x = 0; x < frame.width; ++x, s += channels, dst += 4) {
      switch (channels) {
        case 1: dst[0] = dst[1] = dst[2] = s[0]; dst[3] = 255; break;
        case 2: dst[0] = dst[1] = dst[2] = s[0]; dst[3] = s[1]; break;
        case 3: dst[0] = s[0]; dst[1] = s[1]; dst[2] = s[2]; dst[3] = 255; break;
        default: std::memcpy(dst, s, 4); break;
      }
    }
  }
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

  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    auto header = scan_jpeg_frame_header(b);
    if (!header) return fail("UNSUPPORTED_IMAGE");
    if (uint64_t(header->width) * header->height > kMaxImagePixels) return fail("IMAGE_TOO_LARGE");
    return LoadedImage{LoadedImage::Jpeg{std::move(*bytes), header->width, header->height, header->components}};
  }
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) {
    auto rgba = decode_png_rgba(b);
    if (!rgba) return std::unexpected(rgba.error());
    return LoadedImage{std::move(*rgba)};
  }
  return fail("UNSUPPORTED_IMAGE");
}

}  // namespace qv
