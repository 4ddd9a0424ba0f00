#include "pdf/ocr/tesseract/tesseract_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/png_encode.h"
#include "pdf/model/text.h"
#include "pdf/ocr/tesseract/process.h"
#include "base/utf8.h"

namespace qv::ocr {

namespace {

// The field trimmed of Unicode white space, as UTF-8.
std::string tsv_trimmed(std::string_view field) {
  return utf8_lossy(trim_white_space(field));
}

// A number as Rust-like float parsing reads it; none when it does not read.
std::optional<float> tsv_float(std::string_view field) {
  std::string t = tsv_trimmed(field);
  if (t.empty()) return std::nullopt;
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  if (*begin == '+') ++begin;
  float value = 0;
  auto res = std::from_chars(begin, end, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for f32: read as infinity or zero.
    double wide = 0;
    auto again = std::from_chars(begin, end, wide);
    if (again.ptr != end) return std::nullopt;
    return static_cast<float>(wide);
  }
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  return value;
}

uint32_t tsv_u32(std::string_view field) {
  auto v = tsv_float(field);
  if (!v || std::isnan(*v) || *v <= 0) return 0;
  if (*v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(*v);
}

std::vector<std::string_view> tsv_split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(line.substr(start));
      break;
    }
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool valid_tesseract_language(std::string_view language) {
  if (language.empty()) return false;
  for (char c : language) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path tesseract_temp_path() {
  // The account's temporary folder as the environment names it.
  const char* tmpdir = std::getenv("TMPDIR");
  std::filesystem::path folder = tmpdir && *tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (nanos < 0) nanos = 0;
  return folder / ("quorvane-pdf-ocr-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + ".png");
}

Result<std::vector<RecognizedLine>> run_tesseract(const BgraImage& image, const std::string& language) {
  if (!valid_tesseract_language(language)) return fail("OCR_LANGUAGE_UNAVAILABLE");
  const size_t pixels = image.pixels.size() / 4;
  std::vector<uint8_t> rgba(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    rgba[4 * i] = image.pixels[4 * i + 2];
    rgba[4 * i + 1] = image.pixels[4 * i + 1];
    rgba[4 * i + 2] = image.pixels[4 * i];
    rgba[4 * i + 3] = 255;
  }
  // The file only carries the pixels to Tesseract and is deleted after the
  // run: the fastest deflate setting is enough.
  auto png = encode_png_level(image.width, image.height, rgba, 300, 1);
  if (!png) return std::unexpected(png.error());
  rgba = {};

  // A fresh file of our own: never one that someone placed at the name
  // beforehand (a link would redirect the write), readable only by us.
  const std::filesystem::path path = tesseract_temp_path();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(app_error_with_message("OCR_FAILED", errno_text(errno)));
  const uint8_t* data = png->data();
  size_t left = png->size();
  int write_error = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error = errno;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && write_error == 0) write_error = errno;
  png = {};
  if (write_error != 0) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected(app_error_with_message("OCR_FAILED", errno_text(write_error)));
  }

  ProcessCommand command = tesseract_command();
  command.args = {path.string(), "stdout", "-l", language, "--psm", "3", "tsv"};
  command.stdout_mode = ProcessOutput::Capture;
  auto run = run_process_command(command);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!run) return fail("OCR_UNAVAILABLE");
  if (run->exit_code != 0) return fail("OCR_FAILED");
  return parse_tesseract_tsv(model::utf8_lossy(run->out));
}

std::vector<RecognizedLine> parse_tesseract_tsv(std::string_view text) {
  std::vector<RecognizedLine> lines;
  std::array<uint32_t, 4> previous_key{};
  bool have_previous = false;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (first) {
      first = false;
      if (last) break;
      continue;
    }
    std::vector<std::string_view> fields = tsv_split(line, '\t');
    if (fields.size() >= 12 && fields[0] == "5") {
      std::string word;
      for (size_t i = 11; i < fields.size(); ++i) {
        if (i > 11) word.push_back('\t');
        word.append(fields[i]);
      }
      word = tsv_trimmed(word);
      auto confidence = tsv_float(fields[10]);
      bool negative = confidence && !std::isnan(*confidence) && *confidence < 0;
      if (!word.empty() && !negative) {
        std::array<uint32_t, 4> key{tsv_u32(fields[1]), tsv_u32(fields[2]), tsv_u32(fields[3]), tsv_u32(fields[4])};
        if (!have_previous || key != previous_key) lines.emplace_back();
        previous_key = key;
        have_previous = true;
        RecognizedWord w;
        w.text = std::move(word);
        w.left = tsv_float(fields[6]).value_or(0.0f);
        w.top = tsv_float(fields[7]).value_or(0.0f);
        w.width = tsv_float(fields[8]).value_or(0.0f);
        w.height = tsv_float(fields[9]).value_or(0.0f);
        lines.back().push_back(std::move(w));
      }
    }
    if (last) break;
  }
  std::erase_if(lines, [](const RecognizedLine& l) { return l.empty(); });
  return lines;
}

}  // namespace qv::ocr
