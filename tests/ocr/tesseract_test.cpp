// The Tesseract runner: the language check, the temporary image, the
// command line, exit codes, and reading the TSV.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "fake_tesseract.h"
#include "pdf/ocr/ocr_info.h"
#include "pdf/ocr/tesseract/grey_tiff.h"
#include "pdf/ocr/tesseract/process.h"
#include "pdf/ocr/tesseract/tesseract_runner.h"

namespace qv::ocr {
namespace {

std::string tsv_row(const std::string& level, const std::string& key, const std::string& box, const std::string& conf,
                    const std::string& text) {
  return level + "\t" + key + "\t" + box + "\t" + conf + "\t" + text + "\n";
}

std::vector<std::string> tsv_words(const std::vector<RecognizedLine>& lines) {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const auto& w : lines[i]) out.push_back(std::to_string(i) + ":" + w.text);
  }
  return out;
}

TEST(TesseractTsv, RowsAndLines) {
  std::string tsv = test::kTsvHeader;
  tsv += tsv_row("1", "1\t0\t0\t0\t0", "0\t0\t100\t100", "-1", "");
  tsv += tsv_row("4", "1\t1\t1\t1\t0", "0\t0\t100\t10", "-1", "line text ignored");
  tsv += tsv_row("5", "1\t1\t1\t1\t1", "10\t20\t30\t40", "96.5", "  Hello ");
  tsv += tsv_row("5", "1\t1\t1\t1\t2", "50\t20\t30\t40", "0", "tab\tinside");
  tsv += tsv_row("5", "1\t1\t1\t1\t3", "90\t20\t30\t40", "-3", "negative");
  tsv += tsv_row("5", "1\t1\t1\t1\t4", "x\t20\t30\t40", "abc", "nonnumeric");
  tsv += "5\t1\t1\t1\t1\t5\t1\t2\t3\t4\t90\n";  // 11 fields
  tsv += tsv_row(" 5", "1\t1\t1\t1\t6", "1\t2\t3\t4", "90", "spaced level");
  tsv += tsv_row("5", "1\t1\t1\t1\t7", "1\t2\t3\t4", "90", "   ");
  tsv += tsv_row("5", "1\t1\t1\t2\t1", "1\t2\t3\t4", "90", "next");
  tsv += tsv_row("5", "1\t1\t2\t2\t1", "1\t2\t3\t4", "nan", "para");
  tsv += tsv_row("5", "1\t1\t1\t1\t1", "1\t2\t3\t4", "90", "back");
  tsv += tsv_row("5", "1\t1\t1\t1\t2", "1\t2\t3\t4", "90", "same");
  auto lines = parse_tesseract_tsv(tsv);
  EXPECT_EQ(tsv_words(lines), (std::vector<std::string>{"0:Hello", "0:tab\tinside", "0:nonnumeric", "1:next", "2:para",
                                                        "3:back", "3:same"}));
  EXPECT_EQ(lines[0][0].left, 10);
  EXPECT_EQ(lines[0][0].height, 40);
  EXPECT_EQ(lines[0][2].left, 0);  // not a number: 0
  EXPECT_TRUE(parse_tesseract_tsv("").empty());
  // The first line is the header whatever it holds.
  EXPECT_TRUE(parse_tesseract_tsv(tsv_row("5", "1\t1\t1\t1\t1", "1\t2\t3\t4", "90", "x")).empty());
  EXPECT_EQ(parse_tesseract_tsv("h\r\n" + tsv_row("5", "1\t1\t1\t1\t1", "1\t2\t3\t4", "90", "x\r")).size(), 1u);
  // Keys read as numbers: 1.9 and 1 are the same line, -5 counts as 0.
  std::string keys = std::string("h\n") + tsv_row("5", "1\t1\t1\t1.9\t1", "1\t2\t3\t4", "90", "a") +
                     tsv_row("5", "1\t1\t1\t1\t1", "1\t2\t3\t4", "90", "b") +
                     tsv_row("5", "1\t1\t1\t-5\t1", "1\t2\t3\t4", "90", "c") +
                     tsv_row("5", "1\t1\t1\tzero\t1", "1\t2\t3\t4", "90", "d");
  EXPECT_EQ(tsv_words(parse_tesseract_tsv(keys)), (std::vector<std::string>{"0:a", "0:b", "1:c", "1:d"}));
}

// One page written and read, as the OCR job reads a batch of one.
Result<std::vector<RecognizedLine>> run_tesseract(const BgraImage& image, const std::string& language) {
  auto page = TesseractPage::write(image);
  if (!page) return std::unexpected(page.error());
  auto lines = run_tesseract_pages(std::span<const TesseractPage>(&*page, 1), language);
  if (!lines) return std::unexpected(lines.error());
  return std::move(lines->front());
}

TEST(TesseractRunner, LanguageCheckedBeforeAnything) {
  test::FakeTesseract fake;
  EXPECT_TRUE(valid_tesseract_language("eng"));
  EXPECT_TRUE(valid_tesseract_language("eng+chi_sim"));
  EXPECT_TRUE(valid_tesseract_language("A9"));
  for (const char* bad : {"", "chi-sim", "e ng", "\xc3\xa9ng", "eng;rm"}) {
    EXPECT_FALSE(valid_tesseract_language(bad)) << bad;
    auto r = run_tesseract(BgraImage{1, 1, {1, 2, 3, 4}}, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "OCR_LANGUAGE_UNAVAILABLE");
  }
  EXPECT_TRUE(fake.last_args().empty());  // never started
}

std::vector<std::filesystem::path> leftover_images() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    std::string name = e.path().filename().string();
    if (name.rfind("quorvane-pdf-ocr-" + std::to_string(::getpid()) + "-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

TEST(TesseractRunner, CommandImageAndResult) {
  test::FakeTesseract fake;
  fake.set_tsv(std::string(test::kTsvHeader) + tsv_row("5", "1\t1\t1\t1\t1", "4\t5\t6\t7", "91", "word"));
  // Two pixels, blue-green-red-alpha, the second fully transparent.
  BgraImage image{2, 1, {10, 20, 30, 255, 40, 50, 60, 0}};
  auto lines = run_tesseract(image, "eng+deu");
  ASSERT_TRUE(lines) << lines.error().message;
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0][0].text, "word");
  EXPECT_EQ((*lines)[0][0].width, 6);

  auto args = fake.last_args();
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"stdout", "--dpi", "300", "-l", "eng+deu", "--psm", "3", "tsv"}));
  std::filesystem::path image_path = args[0];
  EXPECT_EQ(image_path.parent_path(), std::filesystem::temp_directory_path());
  EXPECT_EQ(image_path.filename().string().rfind("quorvane-pdf-ocr-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_EQ(image_path.extension(), ".tif");
  EXPECT_FALSE(std::filesystem::exists(image_path));
  EXPECT_TRUE(leftover_images().empty());

  // The image: 8-bit grey at 300 dpi (the luma of each pixel, the
  // transparent one as drawn), as ImageMagick reads it (the search path
  // is the fake's).
  auto seen = test::run_process({"/usr/bin/identify", "-format", "%wx%h %[colorspace] %z %x", "tiff:" + fake.seen_image().string()});
  EXPECT_EQ(seen.out, "2x1 Gray 8 300") << seen.out;
  auto pixels = test::run_process({"/usr/bin/convert", "tiff:" + fake.seen_image().string(), "-depth", "8", "gray:-"});
  EXPECT_EQ(pixels.out, std::string({char(22), char(52)}));
}

// The page's pixels come back as they went in, whatever runs they hold:
// long runs and long stretches without any (beyond PackBits' 128 a
// record), pairs, a lone pixel, rows of one pixel, an odd packed length.
TEST(GreyTiff, PixelsReadBackByImageMagick) {
  struct Case {
    const char* what;
    uint32_t width, height;
  };
  test::TempDir dir;
  for (const Case& c : {Case{"one pixel", 1, 1}, Case{"a column", 1, 7}, Case{"a page", 301, 5}, Case{"wide", 1000, 3}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pixels(size_t(c.width) * c.height);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        // Row by row: white, a ramp (no run), pairs, a run then a ramp.
        const uint32_t kind = y % 4;
        uint8_t v = 255;
        if (kind == 1) v = uint8_t(x * 7 + y);
        if (kind == 2) v = uint8_t((x / 2) * 13);
        if (kind == 3) v = x < c.width / 2 ? 0 : uint8_t(x);
        pixels[size_t(y) * c.width + x] = v;
      }
    }
    const auto path = dir / (std::string("page-") + std::to_string(c.width) + "x" + std::to_string(c.height) + ".tif");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    auto written = write_grey_tiff(fd, c.width, c.height, pixels, 300);
    ::close(fd);
    ASSERT_TRUE(written) << written.error().message;
    auto back = test::run_process({"convert", "tiff:" + path.string(), "-depth", "8", "gray:-"});
    ASSERT_EQ(back.status, 0);
    EXPECT_TRUE(back.out == std::string(pixels.begin(), pixels.end())) << "pixels differ";
    // And as we read our own file back (a page asked again turned).
    auto ours = read_grey_tiff(path);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->width, c.width);
    EXPECT_TRUE(ours->pixels == pixels);
  }
  // White packs to two bytes per 128 pixels.
  std::vector<uint8_t> white(1000, 255), packed(1000 + 1000 / 128 + 1);
  EXPECT_EQ(pack_bits_row(white, packed.data()), 16u);
}

// Orientation is asked (a second run of Tesseract, "--psm 0") only where
// the words read like a page turned: an upright page of code or tables
// reads near 60, one upside down near 30.
TEST(TesseractRunner, OrientationAskedOnlyForPagesThatReadTurned) {
  struct Case {
    const char* confidence;
    bool asked;
  };
  for (const Case& c : {Case{"96", false}, Case{"58", false}, Case{"50", false}, Case{"30", true}}) {
    SCOPED_TRACE(c.confidence);
    test::FakeTesseract fake;
    std::string tsv = test::kTsvHeader;
    for (int i = 0; i < 5; ++i) tsv += tsv_row("5", "1\t1\t1\t1\t" + std::to_string(i + 1), "4\t5\t30\t10", c.confidence, "word");
    fake.set_tsv(tsv);
    BgraImage image{2, 1, {10, 20, 30, 255, 40, 50, 60, 255}};
    ASSERT_TRUE(run_tesseract(image, "eng"));
    const auto args = fake.last_args();
    const bool asked = std::find(args.begin(), args.end(), "0") != args.end();
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(TesseractRunner, FailuresRemoveTheImage) {
  {
    test::FakeTesseract fake;
    fake.set_tsv("whatever", 3);
    auto r = run_tesseract(BgraImage{1, 1, {0, 0, 0, 0}}, "eng");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "OCR_FAILED");
    EXPECT_EQ(r.error().message, "OCR_FAILED");
    EXPECT_TRUE(leftover_images().empty());
  }
  {
    test::TempDir empty;
    test::SearchPath path(empty.path().string());
    auto r = run_tesseract(BgraImage{1, 1, {0, 0, 0, 0}}, "eng");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "OCR_UNAVAILABLE");
    EXPECT_TRUE(leftover_images().empty());
  }
  {
    // A temporary folder that cannot be written.
    test::FakeTesseract fake;
    test::EnvVar tmpdir("TMPDIR", (fake.dir() / "no-such-folder").string());
    auto r = run_tesseract(BgraImage{1, 1, {0, 0, 0, 0}}, "eng");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "OCR_FAILED");
    EXPECT_NE(r.error().message, "OCR_FAILED");
  }
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
  ProcessCommand command;
  command.program = "printf";
  command.args = {"%s|", "a b", "$(echo no)", ";", "*"};
  command.stdout_mode = ProcessOutput::Capture;
  auto run = run_process_command(command);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, "a b|$(echo no)|;|*|");

  ProcessCommand both;
  both.program = "sh";
  both.args = {"-c", "echo out; echo err >&2; exit 7"};
  both.stdout_mode = ProcessOutput::Capture;
  both.stderr_mode = ProcessOutput::Capture;
  run = run_process_command(both);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_EQ(run->out, "out\n");
  EXPECT_EQ(run->err, "err\n");

  ProcessCommand missing;
  missing.program = "quorvane-no-such-program";
  std::string why;
  EXPECT_FALSE(run_process_command(missing, &why));
  EXPECT_FALSE(why.empty());

  // Standard input is the null device: a reader ends at once.
  ProcessCommand reader;
  reader.program = "cat";
  reader.stdout_mode = ProcessOutput::Capture;
  run = run_process_command(reader);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "");

  EXPECT_EQ(tesseract_command().program, "tesseract");
  EXPECT_TRUE(tesseract_command().args.empty());
}

TEST(Process, EnvironmentDefaultsReachTheChildUnlessSetAlready) {
  ::setenv("QV_PROCESS_TEST_SET", "mine", 1);
  ::unsetenv("QV_PROCESS_TEST_UNSET");
  ProcessCommand command;
  command.program = "sh";
  command.args = {"-c", "echo \"$QV_PROCESS_TEST_SET|$QV_PROCESS_TEST_UNSET|${PATH:+path}\""};
  command.stdout_mode = ProcessOutput::Capture;
  command.environment_defaults = {"QV_PROCESS_TEST_SET=default", "QV_PROCESS_TEST_UNSET=default"};
  auto run = run_process_command(command);
  ::unsetenv("QV_PROCESS_TEST_SET");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "mine|default|path\n") << "the person's setting stands, the rest of the environment passes";

  // Tesseract runs on one thread unless the person asked otherwise.
  const auto defaults = tesseract_command().environment_defaults;
  EXPECT_NE(std::find(defaults.begin(), defaults.end(), "OMP_THREAD_LIMIT=1"), defaults.end());
}

// Starting a program leaves our memory as it was: a fork write-protected
// every page of the process until the child had run the program, and each
// page written next took a fault of its own (the raster threads' pages
// being drawn while recognisers start).
TEST(Process, StartingAProgramLeavesOurMemoryWritable) {
  constexpr size_t kBytes = size_t{16} << 20;
  void* mapped = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  // Small pages, so that faults count pages.
  ::madvise(mapped, kBytes, MADV_NOHUGEPAGE);
  auto* bytes = static_cast<volatile uint8_t*>(mapped);
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  auto write_all = [&](uint8_t value) {
    for (size_t at = 0; at < kBytes; at += page) bytes[at] = value;
  };
  auto faults = [] {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  write_all(1);
  ProcessCommand command;
  command.program = "true";
  auto run = run_process_command(command);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  const long before = faults();
  write_all(2);
  const long taken = faults() - before;
  ::munmap(mapped, kBytes);
  EXPECT_LT(taken, long(kBytes / page / 8)) << "pages written after a start fault again";
}

// The program gets the caller's signal mask and default handlers, and the
// caller's mask is as it was once the program has started.
TEST(Process, SignalsReachTheProgramAsTheCallerHasThem) {
  struct sigaction handler{}, saved{};
  handler.sa_handler = [](int) {};
  ::sigaction(SIGUSR1, &handler, &saved);
  sigset_t usr2, before, after;
  ::sigemptyset(&usr2);
  ::sigaddset(&usr2, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &usr2, &before);
  // The mask as the kernel shows it to the program.
  ProcessCommand mask;
  mask.program = "grep";
  mask.args = {"SigBlk", "/proc/self/status"};
  mask.stdout_mode = ProcessOutput::Capture;
  auto masked = run_process_command(mask);
  // A signal we catch ourselves ends the program as the default does.
  ProcessCommand command;
  command.program = "sh";
  command.args = {"-c", "kill -USR1 $$; echo still here"};
  command.stdout_mode = ProcessOutput::Capture;
  auto run = run_process_command(command);
  ::pthread_sigmask(SIG_SETMASK, &before, &after);
  ::sigaction(SIGUSR1, &saved, nullptr);
  ASSERT_TRUE(masked);
  // SIGUSR2 (12) alone: bit 11.
  EXPECT_NE(masked->out.find("0000000000000800"), std::string::npos) << masked->out;
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->exit_code) << "ended by the signal";
  EXPECT_EQ(run->out.find("still here"), std::string::npos);
  EXPECT_TRUE(::sigismember(&after, SIGUSR2));
  EXPECT_FALSE(::sigismember(&after, SIGUSR1));
  EXPECT_FALSE(::sigismember(&after, SIGTERM));
}

// A program we started must not outlive us: when the application dies while
// a recogniser runs, the recogniser goes too.
TEST(Process, TheChildDiesWithTheProcessThatWaitsForIt) {
  std::string pid_file = ::testing::TempDir() + "/qv-child-pid-" + std::to_string(::getpid());
  std::remove(pid_file.c_str());
  pid_t waiter = ::fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    ProcessCommand sleeper;
    sleeper.program = "sh";
    sleeper.args = {"-c", "echo $$ > \"$0\"; exec sleep 60", pid_file};
    run_process_command(sleeper);
    ::_exit(0);
  }
  pid_t child = 0;
  for (int i = 0; i < 500 && child <= 0; ++i) {
    std::ifstream in(pid_file);
    if (!(in >> child)) child = 0;
    if (child <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 0);
  ::kill(waiter, SIGKILL);
  ::waitpid(waiter, nullptr, 0);
  // Gone, or a zombie waiting for whoever adopted it.
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  for (int i = 0; i < 200 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool still_alive = alive();
  if (still_alive) ::kill(child, SIGKILL);
  EXPECT_FALSE(still_alive);
  std::remove(pid_file.c_str());
}

// A cancelled recognition does not wait for the recogniser: the run under
// way is killed (a run reads several pages, some seconds each), and the
// pages' reading answers "CANCELLED".
TEST(Process, ACancelledRunIsKilled) {
  std::atomic<bool> cancel{false};
  ProcessCommand sleeper;
  sleeper.program = "sh";
  sleeper.args = {"-c", "echo started; exec sleep 600"};
  sleeper.stdout_mode = ProcessOutput::Capture;
  sleeper.cancel = &cancel;
  auto running = std::async(std::launch::async, [&] { return run_process_command(sleeper); });
  // Cancelled while it runs (its first words are out), not before it starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel = true;
  ASSERT_EQ(running.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the sleeper was not killed";
  auto run = running.get();
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->exit_code) << "ended by its signal";

  test::FakeTesseract fake;
  fake.set_tsv(std::string(test::kTsvHeader));
  auto page = TesseractPage::write_grey(1, 1, std::vector<uint8_t>{255});
  ASSERT_TRUE(page);
  auto read = run_tesseract_pages(std::span<const TesseractPage>(&*page, 1), "eng", &cancel);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "CANCELLED");
}

}  // namespace
}  // namespace qv::ocr

namespace qv::ocr {
namespace {

TEST(TesseractTsv, RandomTextNeverFails) {
  std::mt19937 rng(7);
  const char alphabet[] = "5\t\t\t\r\n-1.e+x \xff\xc3";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 400; ++i) text.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    for (const auto& line : parse_tesseract_tsv(text)) {
      EXPECT_FALSE(line.empty());
      for (const auto& w : line) EXPECT_FALSE(w.text.empty());
    }
    (void)parse_tesseract_language_list(text);
  }
}

}  // namespace
}  // namespace qv::ocr
