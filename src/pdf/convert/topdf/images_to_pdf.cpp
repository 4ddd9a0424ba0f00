/*
 * Turns a list of image files into one PDF with a page per image. start_images_thread starts the
 * job, whose body calls build_pdf_from_images and writes the finished bytes to the target. The
 * build prepares the files on a few workers, each filling its own slot in a shared list, while an
 * atomic index tracks the earliest failure and a mutex guards the progress count. Only when every
 * slot holds an image does assemble_images_pdf run, on one thread, placing each picture with
 * image_page_geometry and image_page_content.
 */
#include "pdf/convert/topdf/images_to_pdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "base/parallel.h"
#include "pdf/engine/jobs.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"

namespace qv::convert {

namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;

// Files prepared at once: each holds its file and, when decoded, its
// samples, so a few threads take most of the gain.
constexpr size_t kMaxImageWorkers = 4;

// A PDF matrix on the unit square: x' = a·x + c·y + e and y' = b·x + d·y + f.
struct ImagesOrientation {
  float a, b, c, d, e, f;
};

// Each matrix maps the unit square onto itself, so size and offset can be applied afterwards. For
// 6, (x, y) goes to (y, 1 - x): the stored top left corner (0, 1) lands at (1, 1), the top right,
// a quarter turn clockwise. Values outside 2 to 8 leave the picture as stored.
ImagesOrientation images_orientation(uint8_t o) {
  switch (o) {
    case 2:
      return {-1, 0, 0, 1, 1, 0};
    case 3:
      return {-1, 0, 0, -1, 1, 1};
    case 4:
      return {1, 0, 0, -1, 0, 1};
    case 5:
      return {0, -1, -1, 0, 1, 1};
    case 6:
      return {0, -1, 1, 0, 0, 1};
    case 7:
      return {0, 1, 1, 0, 0, 0};
    case 8:
      return {0, 1, -1, 0, 1, 0};
    default:
      return {1, 0, 0, 1, 0, 0};
  }
}

std::string images_ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads a whole file: "READ_FAILED" with the system's text.
Result<std::vector<uint8_t>> images_read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(app_error_with_message("READ_FAILED", errno_text(errno)));
  struct stat st {};
  size_t expected = 0;
  // The size is only a first guess for the buffer. When it is unknown or zero, reading starts with
  // one byte and the loop grows the buffer.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<size_t>(std::min<uint64_t>(st.st_size, kMaxImagesToPdfFileSize));
  }
  // One byte more than expected shows a file that grew after its size was read.
  std::vector<uint8_t> bytes(expected + 1);
  size_t filled = 0;
  for (;;) {
    // A full buffer means more data may follow. It grows to at most one byte over the limit, so
    // filling that last byte proves the file too large, while a file of exactly the limit still
    // ends normally. From one byte the next size is 65538.
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxImagesToPdfFileSize) {
        ::close(fd);
        return fail("FILE_TOO_LARGE");
      }
      bytes.resize(std::min<size_t>(bytes.size() * 2 + 65536, kMaxImagesToPdfFileSize + 1));
    }
    // The buffer has room here, so a result of 0 can only mean the end of the file.
    ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int error = errno;
      ::close(fd);
      return std::unexpected(app_error_with_message("READ_FAILED", errno_text(error)));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  ::close(fd);
  if (filled > kMaxImagesToPdfFileSize) return fail("FILE_TOO_LARGE");
  bytes.resize(filled);
  return bytes;
}

// Reads, checks and prepares one file: "UNSUPPORTED_IMAGE",
// "FILE_NOT_FOUND", "FILE_TOO_LARGE", "READ_FAILED" or the preparation's error.
Result<PreparedImage> images_prepare_file(const std::string& text) {
  std::filesystem::path path(text);
  if (!admits_image_extension(path)) return fail("UNSUPPORTED_IMAGE");
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail("FILE_NOT_FOUND");
  uint64_t file_size = 0;
  // Anything but a regular file keeps size 0 and passes the size check; the limit inside
  // images_read_file then bounds it.
  if (std::filesystem::is_regular_file(status)) {
    file_size = std::filesystem::file_size(path, ec);
    if (ec) return fail("FILE_NOT_FOUND");
  }
  // Refuses a large file before any memory is taken for it; the read checks again because the file
  // may grow in between.
  if (!admits_image_file_size(file_size)) return fail("FILE_TOO_LARGE");
  auto bytes = images_read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return prepare_image(*bytes);
}

}  // namespace

std::string image_page_number(float value) { return model::format_pdf_number_fine(value); }

ImagePageGeometry image_page_geometry(uint32_t pixel_width, uint32_t pixel_height, uint8_t orientation,
                                      ImagePageSize size) {
  // 0.75 point per pixel is 96 pixels per inch: 800 pixels give 600 points.
  const float iw = static_cast<float>(pixel_width) * 0.75f;
  const float ih = static_cast<float>(pixel_height) * 0.75f;
  // Orientations 5 to 8 swap the sides, so everything below works with the size as shown.
  const bool turned = orientation >= 5 && orientation <= 8;
  const float w0 = turned ? ih : iw;
  const float h0 = turned ? iw : ih;
  ImagePageGeometry g;
  if (size == ImagePageSize::Image) {
    g.page_width = g.width = w0;
    g.page_height = g.height = h0;
    return g;
  }
  const float short_side = size == ImagePageSize::A4 ? 595.28f : 612.0f;
  const float long_side = size == ImagePageSize::A4 ? 841.89f : 792.0f;
  // The paper turns to follow the picture; a square one gets an upright page.
  if (w0 > h0) {
    g.page_width = long_side;
    g.page_height = short_side;
  } else {
    g.page_width = short_side;
    g.page_height = long_side;
  }
  // Leaves at least 36 points on each side and also enlarges small pictures. For 800 × 600 pixels
  // on A4, 600 × 450 points on a landscape page, the height decides: s = 523.28 / 450 ≈ 1.163, the
  // drawn width is about 697.7, x about 72.1 and y 36.
  const float s = std::min((g.page_width - 72.0f) / w0, (g.page_height - 72.0f) / h0);
  g.width = w0 * s;
  g.height = h0 * s;
  g.x = (g.page_width - g.width) * 0.5f;
  g.y = (g.page_height - g.height) * 0.5f;
  return g;
}

std::string image_page_content(const ImagePageGeometry& g, uint8_t orientation) {
  ImagesOrientation m = images_orientation(orientation);
  // a, c and e make x and scale with the width; b, d and f make y and scale with the height; the
  // offset comes last. Orientation 6 drawn 300 × 400 at the origin gives "q 0 -400 300 0 0 400 cm
  // /Im0 Do Q".
  const float numbers[6] = {m.a * g.width,  m.b * g.height,      m.c * g.width,
                            m.d * g.height, m.e * g.width + g.x, m.f * g.height + g.y};
  std::string out = "q";
  for (float n : numbers) {
    out += ' ';
    out += image_page_number(n);
  }
  out += " cm /Im0 Do Q";
  return out;
}

bool admits_image_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // A name such as ".png" has no extension here and is refused.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = images_ascii_lower(name.substr(dot + 1));
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

Result<std::vector<uint8_t>> assemble_images_pdf(std::vector<PreparedImage> images, ImagePageSize size) {
  model::ObjectModel doc = model::new_pdf_object_model();
  // Reserves the page tree's id, since each page names it as its parent before the list of pages
  // is complete; the real object replaces this one after the loop.
  const ObjectId pages_id = doc.add_object(Object());
  model::Array kids;
  for (PreparedImage& prepared : images) {
    ImagePageGeometry g = image_page_geometry(prepared.width, prepared.height, prepared.orientation, size);
    // The mask is added first because the image's dictionary must hold its reference before the
    // image is moved into the document.
    if (prepared.soft_mask) {
      ObjectId mask = doc.add_object(Object(std::move(*prepared.soft_mask)));
      prepared.image.dict.set("SMask", Object::reference(mask));
    }
    ObjectId image = doc.add_object(Object(std::move(prepared.image)));
    std::string text = image_page_content(g, prepared.orientation);
    Dictionary content_dict;
    content_dict.set("Length", Object::integer(static_cast<int64_t>(text.size())));
    ObjectId content = doc.add_object(Object(model::Stream{std::move(content_dict), std::vector<uint8_t>(text.begin(), text.end())}));

    Dictionary xobjects;
    // The same name serves every page, as each has its own resources; it must match the one
    // image_page_content draws.
    xobjects.set("Im0", Object::reference(image));
    Dictionary resources;
    resources.set("XObject", Object(std::move(xobjects)));
    model::Array media_box;
    media_box.items = {Object::integer(0), Object::integer(0), Object::real(g.page_width), Object::real(g.page_height)};
    Dictionary page;
    page.set("Type", Object::name("Page"));
    page.set("Parent", Object::reference(pages_id));
    page.set("MediaBox", Object(std::move(media_box)));
    page.set("Resources", Object(std::move(resources)));
    page.set("Contents", Object::reference(content));
    kids.items.push_back(Object::reference(doc.add_object(Object(std::move(page)))));
  }
  images.clear();
  // Counted before the array is moved away.
  const int64_t count = static_cast<int64_t>(kids.items.size());
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  pages.set("Kids", Object(std::move(kids)));
  pages.set("Count", Object::integer(count));
  doc.set_object(pages_id, Object(std::move(pages)));
  Dictionary info;
  info.set("Producer", Object::string("Quorvane PDF"));
  ObjectId info_id = doc.add_object(Object(std::move(info)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(pages_id));
  ObjectId catalog_id = doc.add_object(Object(std::move(catalog)));
  doc.trailer.set("Root", Object::reference(catalog_id));
  doc.trailer.set("Info", Object::reference(info_id));
  auto bytes = model::write_pdf(doc);
  if (!bytes) return std::unexpected(app_error_with_message("ENCODE_FAILED", std::move(bytes.error())));
  return std::move(*bytes);
}

Result<std::vector<uint8_t>> build_pdf_from_images(const std::vector<std::string>& paths, ImagePageSize size,
                                                   const Channel& channel, const std::atomic<bool>& cancel) {
  const uint32_t total = static_cast<uint32_t>(paths.size());
  send_progress(channel, 0, total);
  // Files are read and prepared side by side (a PNG scan is checked by
  // inflating its rows, another decoded and packed anew): the work of one
  // file never depends on another's. The first failing file in the list
  // decides the error, as if they were taken one by one: files after it are
  // left alone once it has failed, those before it still run.
  std::vector<std::optional<Result<PreparedImage>>> results(paths.size());
  // The list's size stands for "none failed".
  std::atomic<size_t> first_failed{paths.size()};
  std::mutex progress_mu;
  uint32_t done = 0;
  parallel_for(paths.size(), parallel_workers(kMaxImageWorkers), [&](size_t i) {
    if (cancel.load(std::memory_order_relaxed) || i > first_failed.load()) return;
    Result<PreparedImage> image = images_prepare_file(paths[i]);
    if (!image) {
      size_t seen = first_failed.load();
      // Lowers the index to the smallest failure whatever the finishing order: if 5 fails before
      // 2, 2 replaces it; if 2 came first, 5 leaves it. A failed exchange reloads `seen`.
      while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
      }
    }
    const bool ok = image.has_value();
    results[i] = std::move(image);
    if (ok) {
      // Counting and sending under one lock keeps the reported numbers rising; failed files are
      // not counted.
      std::lock_guard lock(progress_mu);
      send_progress(channel, ++done, total);
    }
  });
  // A failure takes precedence over a cancellation. Its slot is filled, since only a file that ran
  // can set the index.
  if (first_failed.load() < paths.size()) return std::unexpected((*results[first_failed.load()]).error());
  // Must come before the unwrapping below: a cancelled run leaves skipped slots empty.
  if (cancel.load(std::memory_order_relaxed)) return fail("CANCELLED");
  std::vector<PreparedImage> prepared;
  prepared.reserve(paths.size());
  for (auto& result : results) prepared.push_back(std::move(**result));
  results.clear();
  return assemble_images_pdf(std::move(prepared), size);
}

Result<uint64_t> start_images_thread(std::vector<std::string> paths, const std::filesystem::path& output,
                                     std::optional<ImagePageSize> size, Channel channel) {
  if (paths.empty()) return fail("NO_IMAGES");
  std::filesystem::path target = with_extension(output, "pdf");
  ImagePageSize page_size = size.value_or(ImagePageSize::A4);
  return start_long_job(
      "pdf-images", nullptr, std::move(channel),
      [paths = std::move(paths), target = std::move(target), page_size](JobContext& job) -> JobOutcome {
        auto bytes = build_pdf_from_images(paths, page_size, job.channel, *job.cancel);
        if (!bytes) return std::unexpected(bytes.error());
        // Reached only with a complete PDF, so a failed or cancelled build leaves the target
        // untouched.
        if (auto saved = write_file_atomic(target, *bytes); !saved) {
          return std::unexpected(app_error_with_message("WRITE_FAILED", saved.error().message));
        }
        ExportResult result;
        result.outputs.push_back(path_text(target));
        return done_with_export(std::move(result));
      });
}

}  // namespace qv::convert
