#include "pdf/ocr/tesseract/tesseract_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <span>
#include <utility>

#include "pdf/model/text.h"
#include "pdf/ocr/tesseract/grey_tiff.h"
#include "pdf/ocr/tesseract/process.h"
#include "base/files.h"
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
  return folder / ("quorvane-pdf-ocr-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + ".tif");
}

namespace {

// The resolution the page is drawn at for Tesseract (kOcrMaxScale), which
// sizes what it takes for noise and for text.
constexpr uint32_t kTesseractDpi = 300;

// A grey view of the page: its own pixels when drawn grey, else a grey
// copy kept in `copy`.
struct GreyView {
  uint32_t width = 0, height = 0;
  std::span<const uint8_t> pixels;
};

GreyView grey_view(const BgraImage& image, BgraImage& copy) {
  if (image.grey) return {image.width, image.height, image.pixels};
  copy = image;
  make_grey(copy);
  return {copy.width, copy.height, copy.pixels};
}

// The page turned clockwise by a number of quarter turns.
GreyPixels turned_clockwise(const GreyView& g, int quarters) {
  const uint32_t w = g.width, h = g.height;
  GreyPixels out;
  out.width = quarters % 2 ? h : w;
  out.height = quarters % 2 ? w : h;
  out.pixels.resize(size_t(w) * h);
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sx = x, sy = y;
      if (quarters == 1) {
        sx = y;
        sy = h - 1 - x;
      } else if (quarters == 2) {
        sx = w - 1 - x;
        sy = h - 1 - y;
      } else if (quarters == 3) {
        sx = w - 1 - y;
        sy = x;
      }
      out.pixels[size_t(y) * out.width + x] = g.pixels[size_t(sy) * w + sx];
    }
  }
  return out;
}

// "CANCELLED" once `cancel` is set: the run is killed at once.
Result<std::string> run_tesseract_on(const std::filesystem::path& image, std::vector<std::string> args,
                                     const std::atomic<bool>* cancel) {
  ProcessCommand command = tesseract_command();
  command.cancel = cancel;
  command.args = {image.string(), "stdout"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.stdout_mode = ProcessOutput::Capture;
  auto run = run_process_command(command);
  if (cancel && cancel->load(std::memory_order_relaxed)) return fail("CANCELLED");
  if (!run) return fail("OCR_UNAVAILABLE");
  if (run->exit_code != 0) return fail("OCR_FAILED");
  return std::move(run->out);
}

// How well the words read: the mean of Tesseract's confidences, and how
// many words of two characters or more stand taller than wide, which is
// how text read across a page turned a quarter comes out.
struct ReadingQuality {
  size_t words = 0;
  double mean_confidence = 100;
  bool mostly_upright_boxes = false;
};

ReadingQuality reading_quality(const std::vector<RecognizedLine>& lines) {
  ReadingQuality q;
  double sum = 0;
  size_t scored = 0, long_words = 0, tall = 0;
  for (const RecognizedLine& line : lines) {
    for (const RecognizedWord& w : line) {
      ++q.words;
      if (!std::isnan(w.confidence)) {
        sum += w.confidence;
        ++scored;
      }
      if (w.text.size() >= 2) {
        ++long_words;
        if (w.height > 1.5f * w.width) ++tall;
      }
    }
  }
  if (scored) q.mean_confidence = sum / double(scored);
  q.mostly_upright_boxes = long_words >= 3 && tall * 2 > long_words;
  return q;
}

// Below this mean confidence over at least three words the page may be
// turned, and its orientation is asked for. Upright pages of code, tables
// or figures read near 60, a page upside down near 30: asking a page that
// is upright costs a second run of Tesseract for nothing.
constexpr double kDoubtfulConfidence = 45;

// Tesseract's orientation detection: how many quarter turns clockwise make
// the page upright; 0 when it cannot tell (no orientation data, too little
// text, a failed run).
int upright_quarters(const std::filesystem::path& image, const std::atomic<bool>* cancel) {
  auto out = run_tesseract_on(image, {"--psm", "0"}, cancel);
  if (!out) return 0;
  const std::string text = model::utf8_lossy(*out);
  const size_t at = text.find("Rotate:");
  if (at == std::string::npos) return 0;
  const auto degrees = tsv_float(std::string_view(text).substr(at + 7, text.find('\n', at) - at - 7));
  if (!degrees) return 0;
  const int d = int(std::lround(*degrees));
  return d == 90 ? 1 : d == 180 ? 2 : d == 270 ? 3 : 0;
}

// Words read on the page turned clockwise by `quarters`, put back in the
// pixels of the page as drawn: the box turned back, and the direction the
// text runs there.
void turn_back(std::vector<RecognizedLine>& lines, int quarters, float width, float height) {
  for (RecognizedLine& line : lines) {
    for (RecognizedWord& w : line) {
      const float l = w.left, t = w.top, ww = w.width, hh = w.height;
      if (quarters == 1) {
        w.left = t;
        w.top = height - l - ww;
      } else if (quarters == 2) {
        w.left = width - l - ww;
        w.top = height - t - hh;
      } else if (quarters == 3) {
        w.left = width - t - hh;
        w.top = l;
      }
      if (quarters % 2) std::swap(w.width, w.height);
      // Upright after `quarters` turns clockwise: the text runs that many
      // quarters anticlockwise from left-to-right on the page as drawn.
      w.quarter_turns = uint8_t((4 - quarters) % 4);
    }
  }
}

}  // namespace

TesseractPage::TesseractPage(TesseractPage&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TesseractPage& TesseractPage::operator=(TesseractPage&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TesseractPage::~TesseractPage() { remove(); }

void TesseractPage::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  path_.clear();
}

Result<TesseractPage> TesseractPage::write(const BgraImage& image) {
  BgraImage copy;
  const GreyView view = grey_view(image, copy);
  return write_grey(view.width, view.height, view.pixels);
}

namespace {

// Writes a file of our own at `path` with `write`, which is given the open
// file: never a file that someone placed at the name beforehand (a link
// would redirect the write), and readable only by us. "OCR_FAILED" with the
// system's text; a file it made is removed again when the write fails.
Status write_own_file(const std::filesystem::path& path, const std::function<Status(int)>& write) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(app_error_with_message("OCR_FAILED", errno_text(errno)));
  Status written = write(fd);
  if (::close(fd) != 0 && written) written = fail(app_error_with_message("OCR_FAILED", errno_text(errno)));
  if (!written) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return written;
}

}  // namespace

Result<TesseractPage> TesseractPage::write_grey(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  // Its path absolute, as a list of pages names it.
  const std::filesystem::path path = tesseract_temp_path();
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  Status written = write_own_file(
      absolute, [&](int fd) { return write_grey_tiff(fd, width, height, pixels, kTesseractDpi); });
  if (!written) return std::unexpected(written.error());
  TesseractPage page;
  page.path_ = std::move(absolute);
  return page;
}

namespace {

// Tesseract's list of images: a file of our own beside the pages, removed
// when the object goes.
class TesseractListFile {
 public:
  TesseractListFile(TesseractListFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TesseractListFile& operator=(TesseractListFile&&) = delete;
  ~TesseractListFile() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  static Result<TesseractListFile> write(const std::string& text) {
    std::filesystem::path path = std::filesystem::path(tesseract_temp_path()).replace_extension(".txt");
    Status written = write_own_file(path, [&](int fd) -> Status {
      const int error = write_all(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      if (error != 0) return fail(app_error_with_message("OCR_FAILED", errno_text(error)));
      return {};
    });
    if (!written) return std::unexpected(written.error());
    return TesseractListFile(std::move(path));
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TesseractListFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

std::vector<std::string> read_words_args(const std::string& language) {
  return {"--dpi", std::to_string(kTesseractDpi), "-l", language, "--psm", "3", "tsv"};
}

// A scan turned sideways or upside down by the page's rotation reads as
// nonsense, or as words standing on end: ask which way is up, and read the
// page again turned that way where that reads better.
std::vector<RecognizedLine> upright_reading(const TesseractPage& page, std::vector<RecognizedLine> lines,
                                            const std::string& language, const std::atomic<bool>* cancel) {
  const ReadingQuality first = reading_quality(lines);
  const bool doubtful = first.words >= 3 && first.mean_confidence < kDoubtfulConfidence;
  if (!doubtful && !first.mostly_upright_boxes) return lines;
  const int quarters = upright_quarters(page.path(), cancel);
  if (quarters == 0) return lines;
  // The pixels come back from the file: a page waits for its turn on disk,
  // not in memory.
  const std::optional<GreyPixels> pixels = read_grey_tiff(page.path());
  if (!pixels) return lines;
  const GreyPixels upright = turned_clockwise({pixels->width, pixels->height, pixels->pixels}, quarters);
  auto turned = TesseractPage::write_grey(upright.width, upright.height, upright.pixels);
  if (!turned) return lines;
  auto again = run_tesseract_on(turned->path(), read_words_args(language), cancel);
  if (!again) return lines;
  std::vector<RecognizedLine> upright_lines = parse_tesseract_tsv(model::utf8_lossy(*again));
  const ReadingQuality second = reading_quality(upright_lines);
  // Words on end are placed badly even where they read right: the upright
  // reading wins unless it reads clearly worse.
  const double allowance = first.mostly_upright_boxes ? 10 : 0;
  if (second.words == 0 || second.mean_confidence + allowance <= first.mean_confidence) return lines;
  turn_back(upright_lines, quarters, float(pixels->width), float(pixels->height));
  return upright_lines;
}

// The list's text: one absolute path a line (Tesseract reads each into a
// buffer of 4096 bytes); none when a path cannot be listed.
std::optional<std::string> image_list(std::span<const TesseractPage> pages) {
  std::string list;
  for (const TesseractPage& page : pages) {
    const std::string path = page.path().string();
    if (path.empty() || path.front() != '/' || path.size() >= 4000 || path.find_first_of("\r\n") != std::string::npos) {
      return std::nullopt;
    }
    list += path + "\n";
  }
  return list;
}

// The TSV of a run over a list, one TSV (the header, then the page's rows)
// per page of the list by the rows' page numbers (1 for the first).
std::vector<std::string> tsv_by_page(std::string_view text, size_t count) {
  std::vector<std::string> out(count);
  const size_t header_end = text.find('\n');
  if (header_end == std::string_view::npos) return out;
  const std::string_view header = text.substr(0, header_end + 1);
  for (std::string& page : out) page = header;
  size_t start = header_end + 1;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view row = text.substr(start, end - start);
    start = end;
    const size_t tab = row.find('\t');
    if (tab == std::string_view::npos) continue;
    const size_t next = row.find('\t', tab + 1);
    const uint32_t number =
        tsv_u32(row.substr(tab + 1, next == std::string_view::npos ? std::string_view::npos : next - tab - 1));
    if (number >= 1 && number <= count) out[number - 1].append(row);
  }
  return out;
}

}  // namespace

Result<std::vector<std::vector<RecognizedLine>>> run_tesseract_pages(std::span<const TesseractPage> pages,
                                                                     const std::string& language,
                                                                     const std::atomic<bool>* cancel) {
  if (!valid_tesseract_language(language)) return fail("OCR_LANGUAGE_UNAVAILABLE");
  auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  std::vector<std::vector<RecognizedLine>> out;
  const std::optional<std::string> list = pages.size() > 1 ? image_list(pages) : std::nullopt;
  if (!list) {
    // One run a page.
    for (const TesseractPage& page : pages) {
      auto tsv = run_tesseract_on(page.path(), read_words_args(language), cancel);
      if (!tsv) return std::unexpected(tsv.error());
      out.push_back(upright_reading(page, parse_tesseract_tsv(model::utf8_lossy(*tsv)), language, cancel));
      if (cancelled()) return fail("CANCELLED");
    }
    return out;
  }
  // One run for all: Tesseract loads its language model once, not once a
  // page (a fifth of a second of CPU each time), and reads the pages in
  // turn with the same settings.
  auto list_file = TesseractListFile::write(*list);
  if (!list_file) return std::unexpected(list_file.error());
  auto tsv = run_tesseract_on(list_file->path(), read_words_args(language), cancel);
  if (!tsv) return std::unexpected(tsv.error());
  const std::vector<std::string> each = tsv_by_page(model::utf8_lossy(*tsv), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    out.push_back(upright_reading(pages[i], parse_tesseract_tsv(each[i]), language, cancel));
    if (cancelled()) return fail("CANCELLED");
  }
  return out;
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
        w.confidence = confidence.value_or(std::numeric_limits<float>::quiet_NaN());
        lines.back().push_back(std::move(w));
      }
    }
    if (last) break;
  }
  std::erase_if(lines, [](const RecognizedLine& l) { return l.empty(); });
  return lines;
}

}  // namespace qv::ocr
