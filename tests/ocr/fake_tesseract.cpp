/*
 * Puts a shell script named tesseract in a temporary directory and makes that directory the whole
 * of PATH, so code that looks the program up runs the script. The two sides talk only through
 * files there: the setters write the output and exit codes, which the script reads afresh on each
 * run, and the script leaves arguments, run marks and an image copy for the accessors. A setter
 * therefore takes effect from the next run on, with the script unchanged.
 */
#include "fake_tesseract.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv::test {

EnvVar::EnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    // Copied before setenv, which may invalidate the storage getenv points into.
    saved_ = old;
    // Tells a variable that was set but empty from one that was not set, which the destructor has
    // to unset.
    had_ = true;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

EnvVar::~EnvVar() {
  if (had_) {
    ::setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// dir_ is declared before path_, so it exists when PATH is built from it and outlives the
// restoring of PATH.
FakeTesseract::FakeTesseract() : path_(dir_.path().string()) {
  // PATH holds nothing but this directory, so the script calls cat, cp, awk and the like by
  // absolute path.
  std::string script =
      "#!/bin/sh\n"
      "d=\"${0%/*}\"\n"
      "printf '%s\\n' \"$@\" > \"$d/args.txt\"\n"
      "if [ \"$1\" = \"--list-langs\" ]; then\n"
      "  /bin/cat \"$d/list_out.txt\"\n"
      "  /bin/cat \"$d/list_err.txt\" >&2\n"
      "  exit \"$(/bin/cat \"$d/list_code.txt\")\"\n"
      "fi\n"
      "echo run >> \"$d/runs.txt\"\n"
      "case \"$1\" in\n"
      "  *.txt)\n"
      // A list of images: the TSV's rows for each, numbered as its page.
      "    /usr/bin/head -n 1 \"$d/tsv.txt\"\n"
      "    n=0\n"
      "    while IFS= read -r image; do\n"
      "      n=$((n + 1))\n"
      "      /bin/cp \"$image\" \"$d/seen.tif\"\n"
      "      /usr/bin/tail -n +2 \"$d/tsv.txt\" | /usr/bin/awk -F '\\t' -v OFS='\\t' -v n=$n '{ $2 = n; print }'\n"
      "    done < \"$1\" ;;\n"
      "  *)\n"
      "    /bin/cp \"$1\" \"$d/seen.tif\"\n"
      "    /bin/cat \"$d/tsv.txt\" ;;\n"
      "esac\n"
      "echo 'noise on the error stream' >&2\n"
      "exit \"$(/bin/cat \"$d/ocr_code.txt\")\"\n";
  write_file(dir_ / "tesseract", script);
  ::chmod((dir_ / "tesseract").c_str(), 0755);
  set_listing("List of available languages in \"/usr/share/tessdata/\" (3):\neng\nosd\ndeu\n");
  set_tsv(kTsvHeader);
}

void FakeTesseract::set_listing(const std::string& out, const std::string& err, int code) {
  write_file(dir_ / "list_out.txt", out);
  write_file(dir_ / "list_err.txt", err);
  write_file(dir_ / "list_code.txt", std::to_string(code));
}

void FakeTesseract::set_tsv(const std::string& tsv, int code) {
  write_file(dir_ / "tsv.txt", tsv);
  write_file(dir_ / "ocr_code.txt", std::to_string(code));
}

size_t FakeTesseract::runs() const {
  // The script exits from a language listing before it appends to runs.txt, so listings are not
  // counted; with no file yet the loop reads nothing and the count is 0.
  std::ifstream in(dir_ / "runs.txt");
  size_t count = 0;
  std::string line;
  while (std::getline(in, line)) ++count;
  return count;
}

std::vector<std::string> FakeTesseract::last_args() const {
  std::ifstream in(dir_ / "args.txt");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace qv::test
