#pragma once
// A stand-in "tesseract" on the search path for the OCR tests: a script
// that prints a chosen language listing and TSV (for a list of images, the
// TSV's rows for each, numbered as its page), exits with chosen codes, and
// records its arguments, its runs and the image it was given. The real
// search path comes back when the object goes away.

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qv::test {

// An environment variable set for the object's life, then restored.
class EnvVar {
 public:
  EnvVar(std::string name, const std::string& value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::string saved_;
  bool had_ = false;
};

class SearchPath : public EnvVar {
 public:
  explicit SearchPath(const std::string& value) : EnvVar("PATH", value) {}
};

class FakeTesseract {
 public:
  FakeTesseract();

  void set_listing(const std::string& out, const std::string& err = "", int code = 0);
  void set_tsv(const std::string& tsv, int code = 0);

  // The arguments of the last run, one per element; empty before any run.
  std::vector<std::string> last_args() const;
  // Recognition runs so far.
  size_t runs() const;
  // The (last) image of the last recognition run, copied before it was deleted.
  std::filesystem::path seen_image() const { return dir_ / "seen.tif"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  SearchPath path_;
};

// The header line of Tesseract's TSV output.
inline constexpr const char* kTsvHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

}  // namespace qv::test
